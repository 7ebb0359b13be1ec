/*
 * Tests ChildProcess against a demo game binary steered by SK_DEMO_* variables. The cases cover
 * exit codes and signals through poll_exit and wait, start errors that carry errno, and the exact
 * arguments, environment and working folder, including a start from a held file descriptor. They
 * also cover reaping of a dropped child and the game environment built by child_environment. The
 * demo writes what it saw into files, and /proc supplies the child's command line and folder, so
 * these tests rely on Linux.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/install/running_game.hpp"
#include "core/play/launch.hpp"
#include "platform/held_folder.hpp"
#include "platform/process.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace sk {
namespace {

using namespace std::chrono_literals;
using test::demo_env;

// A child ended by a signal reports the negated signal number, so signal 9 gives -9, while a
// normal exit keeps its own code.
TEST(ChildProcess, ExitCodesAndSignals) {
    struct Case {
        const char* label;
        std::vector<std::string> env;
        int32_t code;
    } cases[] = {
        {"normal exit", {"SK_DEMO_MODE=no-connect", "SK_DEMO_EXIT_CODE=3"}, 3},
        {"exit 0", {"SK_DEMO_MODE=no-connect"}, 0},
        {"killed by signal 9", {"SK_DEMO_MODE=no-connect", "SK_DEMO_EXIT_SIGNAL=9"}, -9},
        {"ended by SIGSEGV", {"SK_DEMO_MODE=no-connect", "SK_DEMO_EXIT_SIGNAL=11"}, -11},
    };
    for (const auto& c : cases) {
        auto child = ChildProcess::spawn({SK_DEMO_GAME_BIN, {}, demo_env(c.env), std::nullopt});
        ASSERT_TRUE(child) << c.label;
        // Looking without collecting keeps the code for the real wait.
        std::optional<int32_t> seen;
        for (int i = 0; i < 6000 && !seen; ++i) {  // up to a minute
            auto polled = child->poll_exit();
            ASSERT_TRUE(polled) << c.label;
            seen = *polled;
            if (!seen) std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(seen) << c.label;
        EXPECT_EQ(*seen, c.code) << c.label;
        // wait must still return the same code after poll_exit saw the exit, which proves polling
        // did not collect the child.
        auto waited = child->wait();
        ASSERT_TRUE(waited) << c.label;
        EXPECT_EQ(*waited, c.code) << c.label;
    }
}

// A failed spawn returns a std::error_code holding the errno of the start attempt: ENOENT for a
// missing path, EACCES for a file without execute permission.
TEST(ChildProcess, StartFailuresCarryTheSystemError) {
    test::TempDir dir;
    Path not_exec = dir / "game.txt";
    ASSERT_TRUE(write_file(not_exec, "not a program", false));
    struct Case {
        const char* label;
        std::string exe;
        int err;
    } cases[] = {
        {"missing file", (dir / "missing").string(), ENOENT},
        {"not executable", not_exec.string(), EACCES},
    };
    for (const auto& c : cases) {
        auto child = ChildProcess::spawn({c.exe, {}, demo_env({}), std::nullopt});
        ASSERT_FALSE(child) << c.label;
        EXPECT_EQ(child.error().value(), c.err) << c.label;
    }
}

TEST(ChildProcess, ArgumentsEnvironmentAndFolderAreExactlyTheGivenOnes) {
    test::TempDir dir;
    Path env_file = dir / "env.txt", args_file = dir / "args.txt", go = dir / "go";
    // A copy of the game held open, whose name then goes to a program that leaves a mark: started
    // from the held file, it is still the game that runs, under the name it was given.
    const Path named = dir / "game", mark = dir / "mark";
    // The copy is opened through its folder, so the held descriptor keeps the demo's contents
    // whatever later lands at that name.
    std::filesystem::copy_file(SK_DEMO_GAME_BIN, named);
    auto folder = hold_folder(dir.path());
    ASSERT_TRUE(folder);
    auto held = hold_file_in(folder->get(), "game");
    ASSERT_TRUE(held);
    // A shell script that only creates the mark file; renaming it over named swaps what the path
    // points to, while held still refers to the copied demo.
    ASSERT_TRUE(write_file(dir / "other", "#!/bin/sh\n: > '" + mark.string() + "'\n"));
    std::filesystem::permissions(dir / "other", std::filesystem::perms(0755));
    std::filesystem::rename(dir / "other", named);
    struct Case {
        const char* label;
        std::string exe;
        int exe_fd;
    } cases[] = {
        {"started by its path", SK_DEMO_GAME_BIN, -1},
        {"started from its held file", named.string(), held->fd.get()},
    };
    for (const auto& c : cases) {
        for (const Path& p : {env_file, args_file, go}) std::filesystem::remove(p);
        const std::vector<std::string> env{"SK_DEMO_MODE=no-connect", "SK_DEMO_ENV_FILE=" + env_file.string(),
                                           "SK_DEMO_ARGS_FILE=" + args_file.string(),
                                           "SK_DEMO_EXIT_WHEN_FILE=" + go.string(), "ONLY=this"};
        auto child = ChildProcess::spawn(
            {c.exe, {"-skbackend=http://x", "two words", ""}, env, dir.path().string(), c.exe_fd});
        ASSERT_TRUE(child) << c.label;
        // The game has started once it wrote its arguments; it runs on until told to end.
        ASSERT_TRUE(test::wait_until(
            [&] { return std::filesystem::exists(args_file) || std::filesystem::exists(mark); }));
        // The mark would mean spawn reopened the path instead of running the held descriptor.
        ASSERT_FALSE(std::filesystem::exists(mark)) << c.label << ": the program now at that name ran";
        const std::string proc = "/proc/" + std::to_string(child->pid());
        const std::string cmdline = read_file(proc + "/cmdline").value_or("");
        // argv[0] must equal the exe string passed in, even when the program itself came from the
        // descriptor.
        EXPECT_EQ(cmdline.substr(0, cmdline.find('\0')), c.exe) << c.label;
        EXPECT_EQ(std::filesystem::read_symlink(proc + "/cwd"), dir.path()) << c.label;
        // Creating the go file lets the demo end with code 0.
        ASSERT_TRUE(write_file(go, ""));
        ASSERT_EQ(child->wait().value_or(-1), 0) << c.label;
        // One argument per line, so the empty third argument shows as a blank line.
        EXPECT_EQ(read_file(args_file).value_or(""), "-skbackend=http://x\ntwo words\n\n") << c.label;
        std::string env_lines;
        for (const auto& e : env) env_lines += e + "\n";
        // The child sees exactly the given variables in the given order, with nothing inherited
        // from this test's own environment.
        EXPECT_EQ(read_file(env_file).value_or(""), env_lines) << c.label;
    }
}

// Dropping a ChildProcess without waiting must not leave the ended child in the process table.
TEST(ChildProcess, AnUncollectedProcessIsReapedAndNeverLooksAlive) {
    uint32_t pid = 0;
    {
        auto child =
            ChildProcess::spawn({SK_DEMO_GAME_BIN, {}, demo_env({"SK_DEMO_MODE=no-connect"}), std::nullopt});
        ASSERT_TRUE(child);
        pid = child->pid();
    }  // dropped while it may still run: the reaper takes it
    bool gone = false;
    for (int i = 0; i < 6000 && !gone; ++i) {  // up to a minute
        // Checking /proc as well catches an unreaped zombie, which keeps its /proc entry after it
        // has ended.
        gone = !process_alive(pid) && !std::filesystem::exists("/proc/" + std::to_string(pid));
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "the ended process is still in the process table";
}

TEST(ChildProcess, GameEnvironmentDropsThePasswordAndReplacesStaleChannelValues) {
    std::vector<std::string> env;
    {
        test::ScopedEnv stale;
        stale.set("SK_LAUNCHER_PASSWORD", "hunter2");
        stale.set("SK_LAUNCH_PIPE", "/stale/pipe");
        stale.set("SK_LAUNCH_SECRET", "stale");
        stale.set("SK_BOOT_FILE", "/stale/boot");
        stale.set("SK_TEST_KEPT", "yes");
        // kGameEnvDropped names what is removed from the current environment, and the map supplies
        // fresh channel values. The password and boot file must vanish, each channel variable must
        // appear once with its new value, and unrelated variables pass through.
        env = child_environment(kGameEnvDropped,
                                {{"SK_LAUNCH_PIPE", "/new/pipe"}, {"SK_LAUNCH_SECRET", "fresh"}});
    }
    auto count = [&](std::string_view prefix) {
        return std::count_if(env.begin(), env.end(),
                             [&](const std::string& e) { return e.starts_with(prefix); });
    };
    EXPECT_EQ(count("SK_LAUNCHER_PASSWORD="), 0);
    EXPECT_EQ(count("SK_BOOT_FILE="), 0);
    EXPECT_EQ(count("SK_LAUNCH_PIPE="), 1);
    EXPECT_EQ(count("SK_LAUNCH_SECRET="), 1);
    EXPECT_THAT(env, testing::Contains("SK_LAUNCH_PIPE=/new/pipe"));
    EXPECT_THAT(env, testing::Contains("SK_LAUNCH_SECRET=fresh"));
    EXPECT_THAT(env, testing::Contains("SK_TEST_KEPT=yes"));
}

}  // namespace
}  // namespace sk
