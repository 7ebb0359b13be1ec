// One run at a time on an install folder, through the real executables: while an update of the
// command line or of sk-app-host downloads, a second update, repair or folder move of the same
// folder from either face fails at once with one message and changes nothing, and the first run
// completes. A run killed mid-download leaves no lock behind. Another user who locks whatever of
// the install folder they can read holds no run of the player's back.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "core/install/install.hpp"
#include "platform/files.hpp"
#include "tests/support/app_host.hpp"
#include "tests/support/other_user.hpp"
#include "tests/support/pattern.hpp"
#include "tests/support/private_tmp.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tree_listing.hpp"
#include "tests/support/wait.hpp"

namespace sk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr size_t kFileSize = 20000;

// Run by the other user with the install folder as $1: takes an exclusive flock on the folder and
// on every entry below it that it can open, prints {"held":<how many>}, then keeps them until it is
// killed.
constexpr const char* kHoldEverything = R"(n=0
while IFS= read -r -d '' entry; do
  exec {fd}<"$entry" || continue
  flock -n "$fd" && n=$((n + 1))
done < <(find "$1" -print0)
echo "{\"held\":$n}"
exec sleep infinity)";

enum class Face { cli, host };

class InstallLockRun : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(src);
        write_config(env, {{"backend_url", sb.url()},
                           {"site_url", sb.url()},
                           {"install_dir", inst.string()},
                           {"install_dir_chosen", true}});
    }

    // Publishes `version` with two files of new bytes. The first request for "b.bin" is held
    // until the test lets it go: a run downloading it has "a.bin" complete in staging and stays
    // there.
    void publish_held(const std::string& version, unsigned seed) {
        ASSERT_TRUE(write_file(src / "a.bin", pattern(kFileSize, seed)));
        ASSERT_TRUE(write_file(src / "b.bin", pattern(kFileSize, seed + 1)));
        sb.control("/_sandbox/publish", Json{{"dir", src.string()}, {"version", version}});
        sb.script(Json{{"method", "GET"},
                       {"path", "/files/builds/" + version + "/b.bin"},
                       {"pass", true},
                       {"wait_for_file", gate(version).string()},
                       {"times", 1}});
    }
    Path gate(const std::string& version) const { return tmp / ("go-" + version); }
    void let_go(const std::string& version) const { std::ofstream(gate(version)) << "go"; }

    // Waits until a run of `version` is held in its download.
    [[nodiscard]] bool downloading(const std::string& version) const {
        const Path first = inst / ".sk_staging" / version / "a.bin";
        return wait_until([&] {
            std::error_code ec;
            return fs::file_size(first, ec) == kFileSize;
        });
    }

    // The status line of a run that ended with "update" then "status": the install is `version`
    // and needs nothing.
    static void expect_up_to_date(const RunResult& r, const std::string& version) {
        EXPECT_EQ(r.exit_code, 0) << r.out;
        auto lines = r.lines();
        ASSERT_GE(lines.size(), 2u) << r.out;
        EXPECT_EQ(lines[lines.size() - 2]["event"], "update") << r.out;
        const Json status = lines.back().value("status", Json::object());
        EXPECT_EQ(status["installed"], version) << r.out;
        EXPECT_EQ(status["needs_update"], false) << r.out;
    }

    std::string busy() const {
        return "Outra execucao do launcher ja esta atualizando, reparando ou movendo a pasta do jogo (" +
               inst.string() + "). Espere ela terminar e tente de novo.";
    }

    TempDir tmp;
    Path served = tmp / "served";
    Path src = tmp / "src";
    Path inst = tmp / "game";
    Sandbox sb{{"--files-dir", served.string()}};
    Env env = launcher_env(tmp.path());
};

TEST_F(InstallLockRun, ASecondRunOfTheFolderFailsAtOnceAndChangesNothing) {
    struct Case {
        const char* label;
        Face first;        // whose update downloads
        Face second;       // who starts the second run
        const char* what;  // the second run: "update", "repair" or "move"
    } cases[] = {
        {"command line update during a command line update", Face::cli, Face::cli, "update"},
        {"command line repair during a command line update", Face::cli, Face::cli, "repair"},
        {"desktop update during a command line update", Face::cli, Face::host, "update"},
        {"command line update during a desktop update", Face::host, Face::cli, "update"},
        {"desktop folder move during a command line update", Face::cli, Face::host, "move"},
    };
    AppHost host(env);
    ASSERT_TRUE(host.ready());
    unsigned seed = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string version = "1.0." + std::to_string(seed);
        publish_held(version, seed);
        seed += 2;
        const Path target = tmp / "moved";

        std::optional<LiveLauncher> first_cli;
        if (c.first == Face::cli) {
            first_cli.emplace(std::vector<std::string>{"--headless", "update", "status"}, env);
        } else {
            host.take();
            ASSERT_EQ(host.value("start_update", {{"deep", false}}), nullptr);
        }
        ASSERT_TRUE(downloading(version)) << sb.requests_seen();
        const auto before = tree_listing(inst);
        const std::string config = text_of(tmp / "data" / "config.json");

        const std::string what = c.what;
        if (c.second == Face::cli) {
            auto r = run_launcher({"--headless", what}, env);
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out,
                      dump_compact(Json{{"command", what}, {"event", "error"}, {"message", busy()}}) + "\n");
        } else if (what == "update") {
            host.take();
            ASSERT_EQ(host.value("start_update", {{"deep", false}}), nullptr);
            auto done = host.wait_line([](const Json& l) { return is_event(l, "sk-update-done"); });
            ASSERT_TRUE(done) << host.raw_output();
            EXPECT_EQ((*done)["payload"], (Json{{"deep", false}, {"error", busy()}, {"ok", false}}));
        } else {
            host.take();
            ASSERT_EQ(host.value("move_install", {{"path", target.string()}}), nullptr);
            auto done = host.wait_line([](const Json& l) { return is_event(l, "sk-move-done"); });
            ASSERT_TRUE(done) << host.raw_output();
            EXPECT_EQ((*done)["payload"], (Json{{"error", busy()}, {"ok", false}}));
        }
        // The first run's staging build, the installed build and the settings are as they were.
        EXPECT_EQ(tree_listing(inst), before);
        EXPECT_EQ(text_of(tmp / "data" / "config.json"), config);
        EXPECT_FALSE(fs::exists(target));

        let_go(version);
        if (first_cli) {
            expect_up_to_date(first_cli->finish(kPatience), version);
        } else {
            auto done =
                host.wait_line([](const Json& l) { return is_event(l, "sk-update-done"); }, kPatience);
            ASSERT_TRUE(done) << host.raw_output();
            EXPECT_EQ((*done)["payload"]["ok"], true) << (*done).dump();
            Json status = host.value("status")["status"];
            EXPECT_EQ(status["installed"], version);
            EXPECT_EQ(status["needs_update"], false);
        }
        auto installed = read_installed(inst);
        ASSERT_TRUE(installed);
        for (const char* name : {"a.bin", "b.bin"})
            EXPECT_EQ(text_of(inst / "versions" / installed->dir / name), text_of(src / name)) << name;
    }
}

TEST_F(InstallLockRun, AKilledRunLeavesNoLockBehind) {
    publish_held("2.0.0", 40);
    {
        LiveLauncher first({"--headless", "update"}, env);
        ASSERT_TRUE(downloading("2.0.0")) << sb.requests_seen();
        const int status = first.kill_and_wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    let_go("2.0.0");
    expect_up_to_date(run_launcher({"--headless", "update", "status"}, env), "2.0.0");
}

// Anyone who may read the player's install folder (0755, as the launcher makes it) can flock it and
// everything in it, and keep it so. None of that is the player's lock: their update runs and
// completes, and a second run of theirs is still kept out, also where the other user took the
// runtime place "/tmp/skelmont-<uid>", and where the two runs come from different sessions (one
// with a runtime folder of its own, one without).
TEST_F(InstallLockRun, AnotherUserLockingTheFolderHoldsNoRunOfThePlayersBack) {
    if (auto why = other_user_unavailable()) GTEST_SKIP() << *why;
    // A /tmp of the test's own, so the runtime place can be taken without touching the machine's;
    // the test's folder stays in it, now reachable by the other user.
    PrivateTmp private_tmp{tmp.path(), SK_LAUNCHER_BIN};
    PRIVATE_TMP_OR_SKIP(private_tmp);
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    const Path runtime = "/tmp/skelmont-" + std::to_string(::geteuid());

    struct Case {
        const char* label;
        bool runtime_taken;     // "/tmp/skelmont-<uid>" is a folder of the other user's
        bool first_in_session;  // the first run has a runtime folder of its session, the second none
    } cases[] = {
        {"the runs come from different sessions", false, true},
        {"the runtime place is the player's", false, false},
        {"another user took the runtime place", true, false},
    };
    const Path session = tmp / "session";
    fs::create_directory(session);
    ASSERT_EQ(::chmod(session.c_str(), 0700), 0);
    unsigned seed = 60;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(runtime);
        if (c.runtime_taken) {
            fs::create_directory(runtime);
            ASSERT_EQ(::chown(runtime.c_str(), kOtherUid, kOtherGid), 0);
        }
        // A build installed first, so there is more than the folder for the other user to lock.
        const std::string installed = "3.0." + std::to_string(seed);
        publish_held(installed, seed);
        let_go(installed);
        expect_up_to_date(run_launcher({"--headless", "update", "status"}, env), installed);

        LiveProcess holder(as_other_user({"/bin/bash", "-c", kHoldEverything, "hold", inst.string()}),
                           Env{{"PATH", "/usr/bin:/bin"}});
        auto held = holder.next_line(kPatience);
        ASSERT_TRUE(held) << "the other user's locks were not taken";
        EXPECT_EQ((*held)["held"], tree_listing(inst).size() + 1) << "every entry and the folder itself";

        const std::string version = "3.0." + std::to_string(seed + 2);
        publish_held(version, seed + 2);
        seed += 4;
        Env first_env = env;
        if (c.first_in_session) first_env["XDG_RUNTIME_DIR"] = session.string();
        LiveLauncher first({"--headless", "update", "status"}, first_env);
        // Its first line is its first download's progress, unless it was refused.
        auto line = first.next_line(kPatience);
        ASSERT_TRUE(line);
        ASSERT_EQ((*line)["event"], "progress") << line->dump();
        ASSERT_TRUE(downloading(version)) << sb.requests_seen();
        auto second = run_launcher({"--headless", "update"}, env);
        EXPECT_EQ(second.exit_code, 1);
        EXPECT_EQ(second.out,
                  dump_compact(Json{{"command", "update"}, {"event", "error"}, {"message", busy()}}) + "\n");
        let_go(version);
        expect_up_to_date(first.finish(kPatience), version);
        if (c.runtime_taken) {
            EXPECT_EQ(fs::status(runtime).type(), fs::file_type::directory);
            EXPECT_TRUE(fs::is_empty(runtime)) << "nothing is put in another user's folder";
        }
    }
}

}  // namespace
}  // namespace sk::test
