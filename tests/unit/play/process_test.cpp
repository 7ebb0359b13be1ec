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
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk {
namespace {

using namespace std::chrono_literals;
using test::demo_env;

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
        auto waited = child->wait();
        ASSERT_TRUE(waited) << c.label;
        EXPECT_EQ(*waited, c.code) << c.label;
    }
}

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
    Path env_file = dir / "env.txt", args_file = dir / "args.txt";
    auto child = ChildProcess::spawn({SK_DEMO_GAME_BIN,
                                      {"-skbackend=http://x", "two words", ""},
                                      {"SK_DEMO_MODE=no-connect", "SK_DEMO_ENV_FILE=" + env_file.string(),
                                       "SK_DEMO_ARGS_FILE=" + args_file.string(), "ONLY=this"},
                                      dir.path().string()});
    ASSERT_TRUE(child);
    ASSERT_EQ(child->wait().value_or(-1), 0);
    EXPECT_EQ(read_file(args_file).value_or(""), "-skbackend=http://x\ntwo words\n\n");
    EXPECT_EQ(read_file(env_file).value_or(""),
              "SK_DEMO_MODE=no-connect\nSK_DEMO_ENV_FILE=" + env_file.string() +
                  "\nSK_DEMO_ARGS_FILE=" + args_file.string() + "\nONLY=this\n");
}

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
