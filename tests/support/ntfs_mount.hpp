#pragma once
// A drive without Unix modes for one test: a fresh NTFS image made in a file and mounted through
// ntfs-3g, where every entry shows as the mounter's at 0777 whatever chmod does, as a game drive
// shared with Windows does. Unmounted when this object goes (declare it after the folder that holds
// it). Mounting needs root and the ntfs-3g tools; a test skips with error() otherwise.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/process.hpp"

namespace sk::test {

class NtfsMount {
  public:
    // `image` becomes the drive's file (64 MiB, sparse), `dir` its mount point.
    NtfsMount(const std::filesystem::path& image, const std::filesystem::path& dir) : dir_(dir) {
        if (::geteuid() != 0) {
            error_ =
                "mounting an NTFS image needs root; this test runs as uid " + std::to_string(::geteuid());
            return;
        }
        std::filesystem::create_directories(dir);
        std::filesystem::create_directories(image.parent_path());
        const Env env{{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
        const std::vector<std::vector<std::string>> steps{
            {"/usr/bin/truncate", "-s", "64M", image.string()},
            {"/usr/bin/env", "mkfs.ntfs", "-F", "-q", "-f", image.string()},
            {"/usr/bin/env", "ntfs-3g", image.string(), dir.string()}};
        for (const auto& step : steps) {
            RunResult r = run_process(step, env);
            if (r.exit_code != 0) {
                error_ = step[step[0] == "/usr/bin/env" ? 1 : 0] + " failed (exit " +
                         std::to_string(r.exit_code) + "): " + r.err;
                return;
            }
        }
        mounted_ = true;
    }
    ~NtfsMount() {
        if (mounted_ && ::umount(dir_.c_str()) != 0) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    NtfsMount(const NtfsMount&) = delete;
    NtfsMount& operator=(const NtfsMount&) = delete;
    bool mounted() const { return mounted_; }
    // Why there is no drive, for the skip.
    const std::string& error() const { return error_; }

  private:
    std::filesystem::path dir_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace sk::test
