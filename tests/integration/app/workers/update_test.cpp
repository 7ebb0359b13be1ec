// The update worker through sk-app-host against sk-sandbox's published stand-in game: progress
// events, the one closing sk-update-done of each outcome, and the flags when it arrives.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/process.hpp"
#include "tests/support/app_host.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

using namespace std::chrono_literals;

// Predicate shared by host.wait_line and std::count_if: true only for the event line that closes
// an update or a repair, whatever its outcome.
bool update_done(const Json& l) {
    return is_event(l, "sk-update-done");
}

// Keeps only the payloads of sk-progress events, in arrival order; an empty result means the
// worker reported no progress at all.
std::vector<Json> progress_of(const std::vector<Json>& lines) {
    std::vector<Json> out;
    for (const auto& l : lines)
        if (is_event(l, "sk-progress")) out.push_back(l["payload"]);
    return out;
}

// Each test gets its own temp directory, a sandbox publishing the demo game binary, and a launcher
// environment rooted in that directory; the install directory is a "game" subfolder that does not
// exist yet.
class AppUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        // The config must exist before any AppHost starts; tests that need other settings rewrite
        // it before they construct their host.
        write_config(env,
                     {{"backend_url", sb.url()}, {"site_url", sb.url()}, {"install_dir", inst.string()}});
    }
    // Starts an update (or repair) and answers the lines up to its sk-update-done.
    std::vector<Json> run(AppHost& host, bool deep) {
        // Discards earlier lines, so the batch returned below holds only this operation's output.
        host.take();
        // A null value only means start_update was accepted; the work goes on in the background
        // and reports through events.
        EXPECT_EQ(host.value("start_update", {{"deep", deep}}), nullptr);
        EXPECT_TRUE(host.wait_line(update_done, 60s)) << host.raw_output();
        // The tests read the sk-update-done payload from the back of this batch.
        return host.take();
    }

    TempDir tmp;
    Path inst = tmp / "game";
    // Members are built in declaration order, so tmp exists before inst and env derive their paths
    // from it.
    Sandbox sb{{"--publish-demo-game", SK_DEMO_GAME_BIN}};
    Env env = launcher_env(tmp.path());
};

TEST_F(AppUpdate, UpdateThenRepairReportProgressAndOneDoneEvent) {
    // A stored worker count of 0 runs one worker.
    write_config(env, {{"backend_url", sb.url()}, {"install_dir", inst.string()}, {"download_parallel", 0}});
    AppHost host(env);
    // The same host first updates and then repairs the install it just made, so the repair finds
    // every file present.
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "repair" : "update");
        auto lines = run(host, deep);
        Json done = lines.back()["payload"];
        ASSERT_EQ(done["ok"], true) << done;
        EXPECT_EQ(done["deep"], deep);
        // The closing payload has exactly three keys: ok, deep and report.
        EXPECT_EQ(done.size(), 3u);
        // An update from scratch downloads every file it checked (with 12 checked, 12 downloaded),
        // while the repair that follows downloads 0.
        EXPECT_EQ(done["report"]["downloaded"], deep ? Json(0) : done["report"]["checked"]) << done;
        if (!deep) {
            EXPECT_EQ(done["report"]["max_parallel"], 1) << done;
        }
        auto progress = progress_of(lines);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back()["phase"], "pronto");
        // The final record is phase "pronto" and carries six fields.
        EXPECT_EQ(progress.back().size(), 6u);
        // The page gets each progress record with its fields in their declared order.
        EXPECT_NE(host.raw_output().find("\"payload\":{\"phase\":\"pronto\",\"file\":"), std::string::npos)
            << host.raw_output();
        size_t verifying = 0;
        // Each bool comparison adds 1 or 0, so the count must equal report.checked: one
        // verificando event per checked file.
        for (const auto& p : progress) verifying += p["phase"] == "verificando";
        EXPECT_EQ(verifying, done["report"]["checked"].get<size_t>()) << "no verificando event is dropped";
        // Exactly one closing event per operation, however many lines came before it.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), update_done), 1);
        // The busy flag is already clear once the done event has been seen.
        EXPECT_EQ(host.state()["busy"], false);
    }
    // After both passes the install directory holds current.json, and status reports nothing left
    // to update.
    EXPECT_TRUE(std::filesystem::exists(inst / "current.json"));
    EXPECT_EQ(host.value("status")["status"]["needs_update"], false);
}

TEST_F(AppUpdate, RefusedWhileTheGameRuns) {
    // The game never connects and exits by itself after 30000 ms, so a live process stays around
    // for the whole check.
    auto game = ChildProcess::spawn(
        {SK_DEMO_GAME_BIN, {}, {"SK_DEMO_MODE=no-connect", "SK_DEMO_EXIT_AFTER_MS=30000"}, std::nullopt});
    ASSERT_TRUE(game);
    std::filesystem::create_directories(tmp / "data");
    // Records the game's pid in the data directory; the refusal text below must name this same
    // pid.
    std::ofstream(tmp / "data" / "game.pid") << game->pid();
    AppHost host(env);
    // A repair is attempted while the game runs, and the worker refuses it before reporting any
    // progress.
    auto lines = run(host, true);
    ::kill(static_cast<pid_t>(game->pid()), SIGKILL);
    (void)game->wait();
    EXPECT_TRUE(progress_of(lines).empty());
    // The whole payload is compared, so it must hold no key beyond deep, error and ok.
    EXPECT_EQ(
        lines.back()["payload"],
        (Json{{"deep", true},
              {"error", "Feche o jogo antes de atualizar (processo " + std::to_string(game->pid()) + ")."},
              {"ok", false}}));
}

TEST_F(AppUpdate, CancelledDuringTheDownload) {
    // Every file stalls after its first bytes until the faults are cleared.
    sb.control("/_sandbox/fault", Json{{"path", "*"}, {"kind", "stall"}, {"bytes", 100}, {"times", 0}});
    AppHost host(env);
    host.take();
    EXPECT_EQ(host.value("start_update", {{"deep", false}}), nullptr);
    // Waits for the download phase itself, so the cancel lands while a transfer is stalled.
    ASSERT_TRUE(host.wait_line(
        [](const Json& l) { return is_event(l, "sk-progress") && l["payload"]["phase"] == "baixando"; }));
    // A second start during the first is refused with the busy text and does not end the running
    // update.
    EXPECT_EQ(host.error("start_update", {{"deep", false}}), "Ja ha uma operacao em andamento.");
    // cancel_update answers null at once; the worker then closes with error "cancelado".
    EXPECT_EQ(host.value("cancel_update"), nullptr);
    ASSERT_TRUE(host.wait_line(update_done, 30s));
    auto lines = host.take();
    // The cancelled update's done payload has no report, only deep, error and ok.
    EXPECT_EQ(lines.back()["payload"], (Json{{"deep", false}, {"error", "cancelado"}, {"ok", false}}));
    EXPECT_EQ(host.state()["busy"], false);
    // Clears the stall rule, so the sandbox stops holding connections open.
    sb.control("/_sandbox/fault", Json{{"clear", true}});
    // A cancelled update leaves no current.json behind.
    EXPECT_FALSE(std::filesystem::exists(inst / "current.json"));
}

TEST_F(AppUpdate, NothingPublished) {
    // A second sandbox with nothing published; the test class's sandbox goes unused in this test.
    Sandbox empty;
    write_config(env, {{"backend_url", empty.url()}, {"install_dir", inst.string()}});
    AppHost host(env);
    auto lines = run(host, false);
    EXPECT_EQ(lines.back()["payload"],
              (Json{{"deep", false}, {"error", "Nenhuma build publicada no servidor."}, {"ok", false}}));
    // With nothing to fetch, the worker fails before any progress event.
    EXPECT_TRUE(progress_of(lines).empty());
}

}  // namespace
}  // namespace sk::test
