#pragma once
// A drive that shows every file as one uid's, whoever wrote it (an NTFS image mounted by ntfs-3g
// with uid= and gid=, as a network drive without an owner mapping for the player does), for one
// test; unmounted when the test ends. Needs root and ntfs-3g; tests skip with the reason otherwise.
#include <sys/mount.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/process.hpp"

namespace sk::test {

class OwnerMappedDrive {
  public:
    // `dir` becomes the drive's root; its image lives beside it.
    OwnerMappedDrive(const std::filesystem::path& dir, uint32_t uid, uint32_t gid) : dir_(dir) {
        if (::geteuid() != 0) {
            error_ = "mounting a drive needs root; these tests run as uid " + std::to_string(::geteuid());
            return;
        }
        std::filesystem::create_directories(dir);
        const std::string image = dir.string() + ".img";
        const Env env{{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
        auto made = run_process({"/usr/bin/truncate", "-s", "256M", image}, env);
        if (made.exit_code == 0) made = run_process({"/usr/sbin/mkfs.ntfs", "-F", "-q", "-f", image}, env);
        if (made.exit_code != 0) {
            error_ = "no NTFS image (" + made.err + ")";
            return;
        }
        const std::string ids = "uid=" + std::to_string(uid) + ",gid=" + std::to_string(gid);
        auto mounted = run_process({"/usr/bin/ntfs-3g", "-o", ids, image, dir.string()}, env);
        if (mounted.exit_code != 0) {
            error_ = "ntfs-3g could not mount the image (" + mounted.err + ")";
            return;
        }
        mounted_ = true;
    }
    ~OwnerMappedDrive() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    OwnerMappedDrive(const OwnerMappedDrive&) = delete;
    OwnerMappedDrive& operator=(const OwnerMappedDrive&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

  private:
    std::filesystem::path dir_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace sk::test
