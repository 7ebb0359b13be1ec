#pragma once
// A /tmp of its own for one test: the calling thread moves into a mount namespace of its own with a
// fresh tmpfs on /tmp, so a test can plant what another user could plant at a fixed /tmp path
// without touching the machine's /tmp or the tests running beside it. Processes the thread starts
// see the same /tmp. The thread goes back to the machine's mounts when the object goes (everything
// started in between must have ended by then). Needs root; tests skip when it is refused.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace sk::test {

class PrivateTmp {
  public:
    PrivateTmp() : home_(::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC)) {
        if (home_ < 0) {
            error_ = std::string("/proc/self/ns/mnt: ") + std::strerror(errno);
            return;
        }
        if (::unshare(CLONE_NEWNS) != 0) {
            error_ = std::string("unshare: ") + std::strerror(errno);
            return;
        }
        moved_ = true;
        // Nothing mounted from here on reaches the machine's mounts.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
            error_ = std::string("mount: ") + std::strerror(errno);
            return;
        }
        ready_ = true;
    }
    ~PrivateTmp() {
        if (moved_ && ::setns(home_, CLONE_NEWNS) != 0)
            ADD_FAILURE() << "cannot go back to the machine's mounts: " << std::strerror(errno);
        if (home_ >= 0) ::close(home_);
    }
    PrivateTmp(const PrivateTmp&) = delete;
    PrivateTmp& operator=(const PrivateTmp&) = delete;

    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }

  private:
    int home_;
    bool moved_ = false;
    bool ready_ = false;
    std::string error_;
};

}  // namespace sk::test

#define PRIVATE_TMP_OR_SKIP(t) \
    if (!(t).ready())          \
    GTEST_SKIP() << "a private /tmp needs a mount namespace of the test's own (" << (t).error() << ")"
