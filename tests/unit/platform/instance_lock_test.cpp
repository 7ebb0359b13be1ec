// The guard's lock and wake-up FIFO, named inside a folder held open: only a regular file or a
// FIFO of ours serves, never through a link.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "platform/instance_lock.hpp"
#include "tests/support/other_user.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk {
namespace {

namespace fs = std::filesystem;
using Path = fs::path;

// Every case plants its entry at this one name inside its own fresh folder, so the entry sits
// exactly where try_lock_file looks.
constexpr const char* kLockName = "SkelmontLauncher-0123456789abcdef.lock";

// The descriptor is what the lock and wake-FIFO calls resolve names against; O_DIRECTORY makes the
// open fail unless the path is a folder.
UniqueFd hold(const Path& dir) {
    return UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Each case puts something (or nothing) at the lock's name, then try_lock_file either takes the
// lock or fails with the case's error.
TEST(InstanceLock, LockIsARegularFileOfOursNeverALink) {
    struct Case {
        const char* label;
        // The second path is a sibling in the same temporary folder, used as a link's target so
        // that writing through the link would show there.
        std::function<void(const Path& at, const Path& outside)> make;
        // Giving a file to another user needs root, so this case is skipped for anyone else.
        bool needs_root;
        // No error means try_lock_file succeeds and the lock is held.
        std::optional<int> error;  // none: locked
    };
    const std::vector<Case> cases = {
        {"missing: made", [](const Path&, const Path&) {}, false, std::nullopt},
        {"our file", [](const Path& at, const Path&) { std::ofstream(at) << ""; }, false, std::nullopt},
        {"a link to a file of ours",
         [](const Path& at, const Path& outside) {
             // The known contents let the check after the call see whether anything was truncated
             // or written through the link.
             std::ofstream(outside) << "keep";
             fs::create_symlink(outside, at);
         },
         false, ELOOP},
        {"a dangling link", [](const Path& at, const Path& outside) { fs::create_symlink(outside, at); },
         false, ELOOP},
        {"another user's file",
         [](const Path& at, const Path&) {
             std::ofstream(at) << "";
             ASSERT_EQ(::chown(at.c_str(), test::kOtherUid, test::kOtherGid), 0);
         },
         true, EPERM},
        {"a FIFO", [](const Path& at, const Path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, false,
         EPERM},
        {"a folder", [](const Path& at, const Path&) { fs::create_directory(at); }, false, EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Skipped, not failed: the chown in the case would fail without root.
        if (c.needs_root && ::geteuid() != 0) continue;
        // A fresh folder per case, so nothing planted by an earlier case is still at the name.
        test::TempDir tmp;
        const Path at = tmp / kLockName, outside = tmp / "outside";
        c.make(at, outside);
        UniqueFd dir = hold(tmp.path());
        // Two levels: an error when the entry is refused, else a value that is empty when the lock
        // is already taken.
        auto locked = try_lock_file(dir.get(), kLockName);
        if (c.error) {
            ASSERT_FALSE(locked);
            EXPECT_EQ(locked.error().value(), *c.error) << locked.error().message();
        } else {
            ASSERT_TRUE(locked) << locked.error().message();
            // A non-empty value is the held lock.
            ASSERT_TRUE(*locked);
            // Held: another open of the same file cannot take it, and it is freed with the descriptor.
            auto again = try_lock_file(dir.get(), kLockName);
            // A second open of a held lock is not an error; it comes back empty (the next line).
            ASSERT_TRUE(again);
            EXPECT_FALSE(*again);
            // Dropping the held value releases the lock, so the open after it takes it again.
            locked->reset();
            auto after = try_lock_file(dir.get(), kLockName);
            ASSERT_TRUE(after);
            EXPECT_TRUE(*after);
        }
        // Nothing was written through a link.
        if (fs::is_regular_file(outside)) {
            std::ifstream in(outside);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(text, "keep");
        } else {
            EXPECT_FALSE(fs::exists(outside));
        }
    }
}

TEST(InstanceLock, WakeFifoIsAFifoOfOurs) {
    test::TempDir tmp;
    UniqueFd dir = hold(tmp.path());
    // Nobody listens yet.
    EXPECT_EQ(signal_wake_fifo(dir.get(), "show").error().value(), ENOENT);
    auto fifo = open_wake_fifo(dir.get(), "show");
    ASSERT_TRUE(fifo) << fifo.error().message();
    ASSERT_TRUE(signal_wake_fifo(dir.get(), "show"));
    ASSERT_TRUE(signal_wake_fifo(dir.get(), "show"));
    // After two signals, a single wait on the holder's descriptor returns success.
    EXPECT_TRUE(wait_wake_fifo(fifo->get()));

    // Something else where the FIFO belongs is refused, by the holder and by a later launch.
    std::ofstream(tmp / "file") << "x";
    // A regular file at the FIFO's name is refused with EPERM, whether opened to listen or to
    // signal.
    EXPECT_EQ(open_wake_fifo(dir.get(), "file").error().value(), EPERM);
    EXPECT_EQ(signal_wake_fifo(dir.get(), "file").error().value(), EPERM);
    ASSERT_EQ(::mkfifo((tmp / "real").c_str(), 0600), 0);
    fs::create_symlink(tmp / "real", tmp / "link");
    // A link is refused with ELOOP even when it points at a real FIFO.
    EXPECT_EQ(open_wake_fifo(dir.get(), "link").error().value(), ELOOP);
    EXPECT_EQ(signal_wake_fifo(dir.get(), "link").error().value(), ELOOP);
    // Only root can give the FIFO to another user for this check.
    if (::geteuid() == 0) {
        ASSERT_EQ(::mkfifo((tmp / "theirs").c_str(), 0666), 0);
        ASSERT_EQ(::chown((tmp / "theirs").c_str(), test::kOtherUid, test::kOtherGid), 0);
        EXPECT_EQ(open_wake_fifo(dir.get(), "theirs").error().value(), EPERM);
    }
}

}  // namespace
}  // namespace sk
