#pragma once
// A /tmp of its own for one test: the calling thread moves into a mount namespace of its own
// (tests/support/own_mounts.hpp) with a fresh tmpfs on /tmp, so a test can plant what another user
// could plant at a fixed /tmp path without touching the machine's /tmp or the tests running beside
// it. Processes the thread starts see the same /tmp. The thread goes back to the machine's mounts
// when the object goes (everything started in between must have ended by then). What the test
// needs from the machine's /tmp (a checkout built under it, say) is named in `keep`: the top entry
// of each such path is bound into the fresh /tmp at its own name. Needs root; tests skip when it
// is refused.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "tests/support/own_mounts.hpp"

namespace sk::test {

class PrivateTmp {
  public:
    explicit PrivateTmp(std::initializer_list<std::filesystem::path> keep = {}) {
        if (!mounts_.ready()) {
            error_ = mounts_.error();
            return;
        }
        // The machine's /tmp, still reachable through this descriptor once the fresh one covers it.
        const int machine_tmp = ::open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (machine_tmp < 0 || ::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
            error_ = std::string("mount: ") + std::strerror(errno);
            if (machine_tmp >= 0) ::close(machine_tmp);
            return;
        }
        ready_ = keep_from(machine_tmp, keep);
        ::close(machine_tmp);
    }
    PrivateTmp(const PrivateTmp&) = delete;
    PrivateTmp& operator=(const PrivateTmp&) = delete;

    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }

  private:
    bool keep_from(int machine_tmp, std::initializer_list<std::filesystem::path> keep) {
        for (const auto& path : keep) {
            const auto inside = path.lexically_normal().lexically_relative("/tmp");
            if (inside.empty() || *inside.begin() == "..") continue;  // not under /tmp
            const std::string top = inside.begin()->string();
            const std::string from = "/proc/self/fd/" + std::to_string(machine_tmp) + "/" + top;
            const std::string to = "/tmp/" + top;
            std::error_code ec;
            std::filesystem::create_directories(to, ec);
            if (ec) {
                error_ = "keeping " + to + ": " + ec.message();
                return false;
            }
            if (!mounts_.bind(from, to)) {
                error_ = "keeping " + to + ": " + mounts_.error();
                return false;
            }
        }
        return true;
    }

    OwnMounts mounts_;
    bool ready_ = false;
    std::string error_;
};

}  // namespace sk::test

#define PRIVATE_TMP_OR_SKIP(t) \
    if (!(t).ready())          \
    GTEST_SKIP() << "a private /tmp needs a mount namespace of the test's own (" << (t).error() << ")"
