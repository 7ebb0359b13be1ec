#pragma once
// Mounts of one test's own: the calling thread moves into a mount namespace of its own in which
// nothing mounted reaches the machine's mounts, so a test can bind or cover a folder for the
// processes it starts from that thread while everything else (the tests beside it, processes it
// started before) sees the machine as it is. The thread goes back to the machine's mounts when the
// object goes; what is mounted in between vanishes once nothing uses the namespace any more.
// Needs root.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/wait.hpp"

namespace sk::test {

class OwnMounts {
  public:
    OwnMounts() : home_(::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC)) {
        if (home_ < 0) {
            error_ = std::string("/proc/self/ns/mnt: ") + std::strerror(errno);
            return;
        }
        if (::unshare(CLONE_NEWNS) != 0) {
            error_ = std::string("unshare: ") + std::strerror(errno);
            return;
        }
        moved_ = true;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            error_ = std::string("mount: ") + std::strerror(errno);
            return;
        }
        ready_ = true;
    }
    ~OwnMounts() {
        // The system refuses (EINVAL) while another thread shares this thread's folder state, and
        // a thread started from here (an AppHost's reader, say) lets go of it only a moment after
        // it was joined: the way back is retried until that moment has passed.
        int err = 0;
        if (moved_ && !wait_until([&] {
                err = ::setns(home_, CLONE_NEWNS) == 0 ? 0 : errno;
                return err != EINVAL;
            }))
            err = EINVAL;
        if (err != 0) ADD_FAILURE() << "cannot go back to the machine's mounts: " << std::strerror(err);
        if (home_ >= 0) ::close(home_);
    }
    OwnMounts(const OwnMounts&) = delete;
    OwnMounts& operator=(const OwnMounts&) = delete;

    // `from` seen at `to` as well (a bind mount); false, with the error, when it cannot be.
    bool bind(const std::filesystem::path& from, const std::filesystem::path& to) {
        if (!ready_) return false;
        if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            error_ = "binding " + from.string() + " at " + to.string() + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }

  private:
    int home_;
    bool moved_ = false;
    bool ready_ = false;
    std::string error_;
};

}  // namespace sk::test
