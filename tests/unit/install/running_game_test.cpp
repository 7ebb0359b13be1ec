/*
 * Checks running_game_pid, which reads a process id from game.pid in a folder. It returns the id
 * while that process lives and deletes the file once the process has ended or the id is out of
 * range. Text that cannot be read as an id leaves the file alone. Live, reaped and zombie
 * processes come from forked children that block on a pipe.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/install/running_game.hpp"
#include "platform/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk {
namespace {

using test::TempDir;

// A child process that lives until the returned descriptor is closed.
struct Child {
    pid_t pid = -1;
    // The child returns only after every write end is closed, so this descriptor alone decides
    // when it exits.
    int hold = -1;  // closing the write end ends the child
};

// The pipe uses O_CLOEXEC so its ends do not pass into programs started elsewhere.
Child start_child() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[1]);
        char c;
        while (::read(fds[0], &c, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(fds[0]);
    return Child{pid, fds[1]};
}

void write_pid(const TempDir& dir, const std::string& text) {
    ASSERT_TRUE(write_file(dir / "game.pid", text));
}

TEST(RunningGame, LiveProcessIsRunningAndTheFileStays) {
    TempDir dir;
    Child child = start_child();
    // Surrounding spaces and a CRLF ending are still read as the id.
    write_pid(dir, fmt::format(" {}\r\n", child.pid));
    EXPECT_EQ(running_game_pid(dir.path()), static_cast<uint32_t>(child.pid));
    EXPECT_TRUE(std::filesystem::exists(dir / "game.pid"));
    ::close(child.hold);
    ::waitpid(child.pid, nullptr, 0);
}

// Once waitpid has reaped the child, its id names no process, so it counts as ended.
TEST(RunningGame, ReapedProcessHasEndedAndTheFileGoes) {
    TempDir dir;
    Child child = start_child();
    ::close(child.hold);
    ::waitpid(child.pid, nullptr, 0);
    write_pid(dir, std::to_string(child.pid));
    EXPECT_EQ(running_game_pid(dir.path()), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir / "game.pid"));
}

// waitid with WNOWAIT leaves a zombie, which must also count as ended.
TEST(RunningGame, ZombieCountsAsEnded) {
    TempDir dir;
    Child child = start_child();
    ::close(child.hold);
    siginfo_t info{};
    // Wait for the exit without reaping: the child stays a zombie.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT), 0);
    write_pid(dir, std::to_string(child.pid));
    EXPECT_EQ(running_game_pid(dir.path()), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir / "game.pid"));
    ::waitpid(child.pid, nullptr, 0);
}

// 4294967295 fits in 32 bits but not in pid_t, so the file is deleted. By contrast, 4294967296 in
// the next test is unreadable and the file is kept.
TEST(RunningGame, IdsOutsideTheProcessRangeNeverReachTheSystem) {
    // 0 would mean "our own process group" and a value above INT32_MAX turns negative in a pid_t.
    for (std::string text : {"0", "4294967295", "2147483648"}) {
        TempDir dir;
        write_pid(dir, text);
        EXPECT_EQ(running_game_pid(dir.path()), std::nullopt) << text;
        EXPECT_FALSE(std::filesystem::exists(dir / "game.pid")) << text;
    }
    // process_alive refuses 0 and any value of 2^32 or more before asking the system.
    EXPECT_FALSE(process_alive(0));
    EXPECT_FALSE(process_alive(uint64_t{1} << 32));
    EXPECT_TRUE(process_alive(static_cast<uint64_t>(::getpid())));
}

TEST(RunningGame, UnreadableFileIsNoGameAndStays) {
    // Empty text, letters, two numbers, a sign, a value above 32 bits and a stray byte are all
    // unreadable, so the file stays.
    for (std::string text : {"", "abc", "12 34", "-5", "4294967296", "\xFF"}) {
        TempDir dir;
        write_pid(dir, text);
        EXPECT_EQ(running_game_pid(dir.path()), std::nullopt) << text;
        EXPECT_TRUE(std::filesystem::exists(dir / "game.pid")) << text;
    }
    TempDir empty;
    // When there is no game.pid at all, there is also no game.
    EXPECT_EQ(running_game_pid(empty.path()), std::nullopt);
}

}  // namespace
}  // namespace sk
