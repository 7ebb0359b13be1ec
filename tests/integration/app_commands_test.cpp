// The desktop application's command table through sk-app-host: every name dispatches, other names
// and bad arguments are refused with nothing run, and the busy-flag rules.
#include <gtest/gtest.h>

#include "app_host.hpp"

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

TEST_F(AppCommands, EveryNameDispatchesAndOthersAreRefused) {
    // Nothing answers from the network: the sandbox-free backend address is refused at once.
    write_config(env, {{"backend_url", "http://127.0.0.1:1"}, {"site_url", "http://127.0.0.1:1"}});
    AppHost host(env);
    ASSERT_TRUE(host.ready());
    for (const auto& [name, args] : kAllCommands) {
        Json answer = host.call(name, args);
        ASSERT_TRUE(answer.is_object()) << name;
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

}  // namespace
}  // namespace sk::test
