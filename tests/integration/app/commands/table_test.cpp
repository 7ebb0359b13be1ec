// The desktop application's command table through sk-app-host: every name dispatches, other names
// and bad arguments are refused with nothing run, and the busy-flag rules.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/app_host.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace sk::test {
namespace {

const std::string kBusy = "Ja ha uma operacao em andamento.";

struct AppCommands : ::testing::Test {
    TempDir tmp;
    Env env = launcher_env(tmp.path());
};

// Arguments that pass each command's argument check; the window-ending commands come last.
const std::vector<std::pair<std::string, Json>> kAllCommands = {
    {"boot", Json::object()},
    {"status", Json::object()},
    {"content", Json::object()},
    {"logout", Json::object()},
    {"save_settings", {{"settings", Json::object()}}},
    {"start_update", {{"deep", false}}},
    {"cancel_update", Json::object()},
    {"move_install", {{"path", "/nowhere"}}},
    {"self_update", Json::object()},
    {"open_game_dir", Json::object()},
    {"tray_labels", {{"show", "Open"}, {"quit", "Quit"}}},
    {"win_minimize", Json::object()},
    {"play", Json::object()},
    {"open_url", {{"url", "https://example.test/"}}},
    {"win_tray", Json::object()},
    {"set_view", {{"view", "login"}}},
    {"web_login_start", Json::object()},
    {"web_login_code", {{"code", "x"}}},
    {"web_login_cancel", Json::object()},
    {"login", {{"email", "a@b.c"}, {"password", "p"}, {"keep", false}}},
    {"gpu_check", Json::object()},
    {"vc_check", Json::object()},
    {"vc_install", Json::object()},
    {"pick_folder", Json::object()},
    {"install_check", {{"path", "/x"}, {"purpose", "install"}}},
    {"install_confirm", {{"path", "/x"}, {"existing", false}}},
};

// The commands that start a background job, with the job's last event. On the refused backend
// each job ends soon with an error.
const std::map<std::string, std::function<bool(const Json&)>> kJobEnds = {
    {"start_update", [](const Json& l) { return is_event(l, "sk-update-done"); }},
    {"move_install", [](const Json& l) { return is_event(l, "sk-move-done"); }},
    {"self_update",
     [](const Json& l) {
         return is_event(l, "sk-self-update") && l["payload"].value("stage", "") == "error";
     }},
    {"play", [](const Json& l) { return is_event(l, "sk-play"); }},
};

TEST_F(AppCommands, EveryNameDispatchesAndOthersAreRefused) {
    // Nothing answers from the network: the sandbox-free backend address is refused at once.
    write_config(env, {{"backend_url", "http://127.0.0.1:1"}, {"site_url", "http://127.0.0.1:1"}});
    // The runtime installer's download goes nowhere either.
    AppHost host(env, {"--vc-url", "http://127.0.0.1:1/vc_redist.x64.exe"});
    ASSERT_TRUE(host.ready());
    for (const auto& [name, args] : kAllCommands) {
        Json answer;
        if (name == "pick_folder") {
            // The picker stays open until the desktop answers it.
            int id = host.send(name, args);
            (void)host.wait_line(
                [](const Json& l) { return l.contains("shell") && l["shell"] == "pick_folder"; });
            host.ctl("picker_answer", {{"path", nullptr}});
            answer = host.wait_answer(id).value_or(Json());
        } else {
            answer = host.call(name, args);
        }
        ASSERT_TRUE(answer.is_object()) << name;
        if (auto job = kJobEnds.find(name); job != kJobEnds.end()) {
            // Each job has ended and given busy_flag back before the next command, so every one of
            // them runs (a self-update finding the flag taken does nothing) and none still reports
            // while the refused names below are answered.
            EXPECT_EQ(answer["ok"], true) << name << ": " << answer;
            EXPECT_TRUE(host.wait_line(job->second, kPatience)) << name << ": " << host.raw_output();
            Json state;
            EXPECT_TRUE(wait_until([&] { return (state = host.state())["busy"] == false; }))
                << name << ": " << state;
        }
        if (answer["ok"] == false) {
            std::string error = answer["error"];
            EXPECT_EQ(error.find("comando desconhecido"), std::string::npos) << name;
            EXPECT_EQ(error.find("argumento"), std::string::npos) << name << ": " << error;
        }
    }
    for (const std::string name : {"Boot", "boot ", "", "win_exit2", "invoke"}) {
        host.take();
        EXPECT_EQ(host.error(name), "comando desconhecido: " + name);
        EXPECT_TRUE(host.take().empty()) << name;
    }
    // move_install cleared the flag cancel_update had set before it; its worker (refusing
    // "/nowhere") and every other job gave busy_flag back.
    EXPECT_EQ(host.state(), (Json{{"busy", false}, {"cancel", false}, {"launch_state", "Idle"}}));
    // The last two names end the application (idle: the close rule exits at once).
    host.send("win_close");
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_EQ(host.take_shell(), std::vector<Json>{Json::parse(R"({"shell":"exit","code":0})")});

    AppHost again(env);
    again.send("win_exit");
    EXPECT_EQ(again.wait_exit(), 0);
    EXPECT_EQ(again.take_shell(), std::vector<Json>{Json::parse(R"({"shell":"exit","code":0})")});
}

TEST_F(AppCommands, ArgumentErrorsRunNothing) {
    struct Case {
        std::string name;
        std::optional<Json> args;  // none: the line carries no "args"
        std::string error;
    };
    const std::vector<Case> cases = {
        {"start_update", std::nullopt, "argumento `deep` invalido no comando `start_update`: ausente"},
        {"start_update", Json{{"deep", "yes"}},
         "argumento `deep` invalido no comando `start_update`: esperado true ou false"},
        {"start_update", Json::array({true}), "argumento `deep` invalido no comando `start_update`: ausente"},
        {"move_install", Json{{"path", 1}},
         "argumento `path` invalido no comando `move_install`: esperado um texto"},
        {"move_install", Json{{"path", nullptr}},
         "argumento `path` invalido no comando `move_install`: esperado um texto"},
        {"tray_labels", Json{{"show", "a"}}, "argumento `quit` invalido no comando `tray_labels`: ausente"},
        {"save_settings", Json::object(),
         "argumento `settings` invalido no comando `save_settings`: ausente"},
        {"set_view", Json{{"view", 2}}, "argumento `view` invalido no comando `set_view`: esperado um texto"},
        {"open_url", Json::object(), "argumento `url` invalido no comando `open_url`: ausente"},
        {"web_login_code", Json{{"code", false}},
         "argumento `code` invalido no comando `web_login_code`: esperado um texto"},
        {"login", Json{{"email", "a"}, {"password", "b"}, {"keep", "true"}},
         "argumento `keep` invalido no comando `login`: esperado true ou false"},
        {"login", Json{{"password", "b"}, {"keep", true}},
         "argumento `email` invalido no comando `login`: ausente"},
        {"pick_folder", Json{{"start", 5}},
         "argumento `start` invalido no comando `pick_folder`: esperado um texto ou null"},
        {"install_check", Json{{"path", "/x"}},
         "argumento `purpose` invalido no comando `install_check`: ausente"},
        {"install_confirm", Json{{"path", "/x"}, {"existing", 0}},
         "argumento `existing` invalido no comando `install_confirm`: esperado true ou false"},
    };
    AppHost host(env);
    for (const Case& c : cases) {
        int id = c.args ? host.send(c.name, *c.args) : host.send_without_args(c.name);
        auto answer = host.wait_answer(id);
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ((*answer)["error"], c.error) << c.name << " " << (c.args ? dump_compact(*c.args) : "-");
    }
    // Nothing was taken, opened or shown.
    EXPECT_TRUE(host.take().empty());
    EXPECT_EQ(host.state(), (Json{{"busy", false}, {"cancel", false}, {"launch_state", "Idle"}}));
}

TEST_F(AppCommands, BusyFlagRefusals) {
    AppHost host(env);
    host.ctl("set_busy", {{"value", true}});
    for (const std::string name : {"play", "vc_install"}) EXPECT_EQ(host.error(name), kBusy) << name;
    EXPECT_EQ(host.error("start_update", {{"deep", true}}), kBusy);
    EXPECT_EQ(host.error("move_install", {{"path", (tmp / "elsewhere").string()}}), kBusy);
    EXPECT_EQ(host.error("install_confirm", {{"path", "/x"}, {"existing", true}}),
              "Aguarde a operacao em andamento terminar.");
    // self_update does nothing and says nothing.
    EXPECT_EQ(host.value("self_update"), nullptr);
    // A refused start leaves the cancel flag as it was; cancel_update sets it whatever runs.
    EXPECT_EQ(host.value("cancel_update"), nullptr);
    EXPECT_EQ(host.error("start_update", {{"deep", false}}), kBusy);
    EXPECT_EQ(host.state(), (Json{{"busy", true}, {"cancel", true}, {"launch_state", "Idle"}}));
    EXPECT_TRUE(host.take_events().empty());
}

TEST_F(AppCommands, SelfUpdateSwitch) {
    struct Case {
        std::optional<std::string> value;
        bool runs;
    };
    for (const Case& c :
         std::vector<Case>{{"1", false}, {"true", true}, {"01", true}, {"", true}, {std::nullopt, true}}) {
        TempDir root;
        Env e = launcher_env(root.path());
        // A backend that refuses at once: a self-update that runs ends with its error event.
        write_config(e, {{"backend_url", "http://127.0.0.1:1"}, {"site_url", "http://127.0.0.1:1"}});
        if (c.value) e["SK_LAUNCHER_NO_SELF_UPDATE"] = *c.value;
        AppHost host(e);
        Json answer = host.call("self_update");
        EXPECT_EQ(answer, (Json{{"id", answer["id"]}, {"ok", true}, {"value", nullptr}}));
        if (c.runs) {
            auto event =
                host.wait_line([](const Json& l) { return l.value("event", "") == "sk-self-update"; });
            ASSERT_TRUE(event) << c.value.value_or("unset");
            EXPECT_EQ((*event)["payload"]["stage"], "error");
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_TRUE(host.take_events().empty());
        }
        EXPECT_EQ(host.state()["busy"], false);
    }
}

TEST_F(AppCommands, OpenGameDir) {
    Path game = tmp / "Jogos 1" / "Skelmont";
    write_config(env, {{"install_dir", game.string()}});
    AppHost host(env);
    EXPECT_EQ(host.error("open_game_dir"), "A pasta do jogo ainda nao existe: instale o jogo primeiro.");
    std::filesystem::create_directories(game);
    host.ctl("hold_core");
    EXPECT_EQ(host.error("open_game_dir"), "Aguarde a operacao em andamento terminar.");
    EXPECT_TRUE(host.take().empty());
    // Once the lock is free the folder is handed over as a file:// address.
    host.ctl("release_core");
    EXPECT_EQ(host.value("open_game_dir"), nullptr);
    std::string uri = "file://" + tmp.path().string() + "/Jogos%201/Skelmont";
    EXPECT_EQ(host.take_shell(), std::vector<Json>{(Json{{"shell", "open_uri"}, {"uri", uri}})});
}

TEST_F(AppCommands, OpenUrl) {
    AppHost host(env);
    for (const std::string bad : {"ftp://example.test/", "https://exa mple.test/", "javascript:alert(1)", "",
                                  "https://example.test/\"x"})
        EXPECT_EQ(host.error("open_url", {{"url", bad}}), "Link invalido.") << bad;
    EXPECT_TRUE(host.take().empty());
    EXPECT_EQ(host.value("open_url", {{"url", "https://conta.skelmont.test/a?b=c"}}), nullptr);
    EXPECT_EQ(host.take_shell(),
              std::vector<Json>{(Json{{"shell", "open_uri"}, {"uri", "https://conta.skelmont.test/a?b=c"}})});
}

TEST_F(AppCommands, TrayLabels) {
    AppHost host(env);
    EXPECT_EQ(host.value("tray_labels", {{"show", "Open launcher"}, {"quit", "Quit"}}), nullptr);
    EXPECT_EQ(host.take_shell(),
              (std::vector<Json>{{{"shell", "tray_label"}, {"id", "show"}, {"text", "Open launcher"}},
                                 {{"shell", "tray_label"}, {"id", "quit"}, {"text", "Quit"}}}));
}

TEST_F(AppCommands, LockWaitingCommandsNeverHoldTheMainThread) {
    AppHost host(env);
    host.ctl("hold_core");
    std::vector<int> waiting = {host.send("boot"),
                                host.send("save_settings", Json{{"settings", {{"dx11_mode", true}}}}),
                                host.send("set_view", Json{{"view", "login"}}), host.send("logout")};
    // The window goes on serving while a job holds the core.
    EXPECT_EQ(host.value("win_minimize"), nullptr);
    EXPECT_EQ(host.value("cancel_update"), nullptr);
    EXPECT_FALSE(host.wait_answer(waiting[0], std::chrono::milliseconds(0)));
    // Once the lock is free the waiting commands are answered in the order they came.
    host.ctl("release_core");
    std::string raw;
    for (int id : waiting) ASSERT_TRUE(host.wait_answer(id)) << id;
    raw = host.raw_output();
    size_t last = 0;
    for (int id : waiting) {
        size_t at = raw.find("{\"id\":" + std::to_string(id) + ",");
        ASSERT_NE(at, std::string::npos);
        EXPECT_GT(at, last) << id;
        last = at;
    }
}

struct AppBackend : AppCommands {
    Sandbox sandbox;
    void SetUp() override {
        write_config(env, {{"backend_url", sandbox.url()},
                           {"site_url", sandbox.url()},
                           {"install_dir", (tmp / "install").string()}});
    }
};

TEST_F(AppBackend, StatusPassesTheCoreReportThrough) {
    TempDir src;
    std::filesystem::create_directories(src / "Bin");
    std::ofstream(src / "Bin" / "Game.exe") << "MZ game";
    sandbox.control("/_sandbox/publish", Json{{"dir", src.path().string()}, {"version", "1.2.0"}});
    auto headless = run_launcher({"--headless", "status"}, env);
    auto lines = headless.lines();
    ASSERT_EQ(lines.size(), 1u) << headless.out;

    AppHost host(env);
    EXPECT_EQ(host.value("status"), (Json{{"game_running", nullptr}, {"status", lines[0]["status"]}}));
    // A running game is named by its process id (this test's own process stands in for it).
    std::ofstream(tmp / "data" / "game.pid") << ::getpid();
    EXPECT_EQ(host.value("status")["game_running"], ::getpid());
    // The computation's failure text is the rejection.
    sandbox.script({{"path", "/api/v1/launcher/release"}, {"drop", true}});
    EXPECT_EQ(host.error("status"), "Servidor indisponivel. Verifique a conexao e tente de novo.");
}

TEST_F(AppBackend, ContentPassesTheDocumentThrough) {
    AppHost host(env);
    const std::string doc = R"({"news":[{"title":"Ola","z":1,"a":null}],"b":1.5})";
    sandbox.script({{"path", "/api/v1/launcher/content"}, {"body", doc}});
    EXPECT_EQ(host.value("content"), Json::parse(doc));
    sandbox.script({{"path", "/api/v1/launcher/content"}, {"status", 204}, {"body", ""}});
    EXPECT_EQ(host.value("content"), nullptr);
    sandbox.script({{"path", "/api/v1/launcher/content"},
                    {"status", 503},
                    {"body", R"({"code":"maintenance","message":"Em manutencao."})"}});
    EXPECT_EQ(host.error("content"), "Em manutencao.");
    sandbox.script({{"path", "/api/v1/launcher/content"}, {"drop", true}});
    EXPECT_EQ(host.error("content"), "Servidor indisponivel. Verifique a conexao e tente de novo.");
}

}  // namespace
}  // namespace sk::test
