#pragma once
// A tmpfs of its own for one test (a second file system, a read-only or a full volume), unmounted
// when the test ends. Mounting needs root; tests skip when it is refused.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace sk::test {

class TmpfsMount {
  public:
    TmpfsMount(const std::filesystem::path& dir, const std::string& options, unsigned long flags = 0)
        : dir_(dir) {
        std::filesystem::create_directories(dir);
        if (::mount("tmpfs", dir.c_str(), "tmpfs", flags, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            error_ = std::strerror(errno);
        }
    }
    ~TmpfsMount() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool mounted() const { return mounted_; }
    bool remount_readonly() {
        return ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    const std::string& error() const { return error_; }

  private:
    std::filesystem::path dir_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace sk::test

#define MOUNT_OR_SKIP(m)                                                      \
    if (!(m).mounted())                                                       \
    GTEST_SKIP() << "mounting a tmpfs is not permitted here (" << (m).error() \
                 << "); the cross-volume, mount-root, read-only and out-of-space cases need root"
