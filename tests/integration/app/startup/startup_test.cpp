// The desktop start-up through sk-app-host: the self-update's leftovers beside the executable, the
// uninstall entry's version, and the install folder counted as chosen when it holds a build. Also
// the start of every face with a FIFO where a file it reads belongs.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/install/install.hpp"
#include "tests/support/app_host.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

struct AppStartup : ::testing::Test {
    TempDir tmp;
    Env env = launcher_env(tmp.path());
    Path bin = tmp / "Skelmont";
    Path exe = bin / "skelmont-launcher";
    Path key = tmp / "config" / "skelmont" / "registry" / "Software" / "Microsoft" / "Windows" /
               "CurrentVersion" / "Uninstall" / "Skelmont.json";

    void SetUp() override {
        std::filesystem::create_directories(bin);
        std::ofstream(exe) << "launcher";
        env["XDG_CONFIG_HOME"] = (tmp / "config").string();
    }
    static void touch(const Path& p) { std::ofstream(p) << "x"; }
};

TEST_F(AppStartup, HousekeepingAroundTheExecutable) {
    touch(exe.string() + ".old");
    touch(exe.string() + ".new");
    touch(bin / "notes.txt");
    std::filesystem::create_directories(key.parent_path());
    std::ofstream(key) << Json{
        {"InstallLocation", {{"type", "REG_SZ"}, {"data", "\"" + bin.string() + "/\""}}},
        {"DisplayVersion",
         {{"type", "REG_SZ"},
          {"data", "1.0.2"}}}}.dump();
    AppHost host(env, {"--self", exe.string()});
    ASSERT_TRUE(host.ready());
    EXPECT_FALSE(std::filesystem::exists(exe.string() + ".old"));
    EXPECT_FALSE(std::filesystem::exists(exe.string() + ".new"));
    EXPECT_TRUE(std::filesystem::exists(exe));
    EXPECT_TRUE(std::filesystem::exists(bin / "notes.txt"));
    std::ifstream in(key);
    Json entry = Json::parse(in);
    EXPECT_EQ(entry["DisplayVersion"], (Json{{"type", "REG_SZ"}, {"data", "1.0.6"}}));
}

TEST_F(AppStartup, InstallFolderHoldingABuildCountsAsChosen) {
    Path install = tmp / "Jogos";
    for (bool has_build : {false, true}) {
        if (has_build) {
            std::filesystem::create_directories(install);
            Installed rec{"1.0.0", "1.0.0-abc123", {}, std::nullopt};
            std::ofstream(install / "current.json") << installed_to_json(rec);
        }
        write_config(env, {{"install_dir", install.string()}, {"language_chosen", true}});
        AppHost host(env);
        // Saved only when start-up changed something.
        EXPECT_EQ(read_config(env)["install_dir_chosen"], has_build ? Json(true) : Json(nullptr));
        EXPECT_EQ(host.value("boot")["config"]["install_dir_chosen"], has_build);
    }
}

// A folder move killed between its rename and the settings save: the next start of either face
// points the settings at the folder that holds the game.
TEST_F(AppStartup, MoveCutShortAfterTheRenameIsFinished) {
    const Path data = env.at("SK_LAUNCHER_DATA");
    const Path from = tmp / "old" / "Skelmont", to = tmp / "new" / "Skelmont";
    for (bool desktop : {true, false}) {
        SCOPED_TRACE(desktop ? "desktop" : "headless");
        std::filesystem::remove_all(data);
        std::filesystem::remove_all(to);
        std::filesystem::create_directories(to);
        std::ofstream(to / "current.json")
            << installed_to_json(Installed{"1.0.0", "1.0.0-abc123", {}, std::nullopt});
        write_config(
            env, {{"install_dir", from.string()}, {"install_dir_chosen", true}, {"language_chosen", true}});
        std::ofstream(data / "move.json") << Json{
            {"from", from.string()},
            {"to", to.string()},
            {"settings",
             (data / "config.json").string()}}.dump();
        if (desktop) {
            AppHost host(env);
            EXPECT_EQ(host.value("boot")["config"]["install_dir"], to.string());
        } else {
            auto r = run_launcher({"--headless", "--backend", "http://127.0.0.1:9", "status"}, env,
                                  {.timeout = std::chrono::seconds(20)});
            EXPECT_GE(r.exit_code, 0) << r.out << r.err;
        }
        EXPECT_EQ(read_config(env)["install_dir"], to.string());
        EXPECT_FALSE(std::filesystem::exists(data / "move.json"));
    }
}

// A FIFO where start-up reads a file (nobody ever writes to it) is refused like a missing file:
// the desktop gets ready, the command line answers, the uninstaller's helper ends, each within its
// deadline instead of waiting for a writer for ever.
TEST_F(AppStartup, FifoWhereAFileBelongsDoesNotHoldUpAnyFace) {
    const Path data = env.at("SK_LAUNCHER_DATA");
    const Path install = tmp / "Jogos";
    enum class Face { Desktop, Headless, Helper };
    struct Case {
        const char* label;
        Face face;
        Path fifo;
    };
    const Case cases[] = {
        {"desktop: uninstall entry key", Face::Desktop, key},
        {"desktop: settings", Face::Desktop, data / "config.json"},
        {"desktop: install record", Face::Desktop, install / "current.json"},
        {"headless: settings", Face::Headless, data / "config.json"},
        {"headless: install record", Face::Headless, install / "current.json"},
        {"headless: running game's id", Face::Headless, data / "game.pid"},
        {"helper: running game's id", Face::Helper, data / "game.pid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(tmp / "config");
        std::filesystem::remove_all(install);
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(key.parent_path());
        std::filesystem::create_directories(install);
        if (c.fifo != data / "config.json")
            write_config(env, {{"install_dir", install.string()}, {"language_chosen", true}});
        std::filesystem::create_directories(c.fifo.parent_path());
        ASSERT_EQ(::mkfifo(c.fifo.c_str(), 0600), 0) << c.fifo;
        switch (c.face) {
            case Face::Desktop: {
                AppHost host(env, {"--self", exe.string()});
                ASSERT_TRUE(host.ready()) << host.raw_output();
                break;
            }
            case Face::Headless: {
                // No backend answers here: the status line may be an error, but it comes.
                auto r = run_launcher({"--headless", "--backend", "http://127.0.0.1:9", "status"}, env,
                                      {.timeout = std::chrono::seconds(20)});
                EXPECT_GE(r.exit_code, 0) << "killed at the deadline\n" << r.out << r.err;
                EXPECT_NE(r.out, "") << r.err;
                break;
            }
            case Face::Helper: {
                auto r = run_launcher({"--uninstall-helper", "game-running"}, env,
                                      {.timeout = std::chrono::seconds(20)});
                EXPECT_EQ(r.exit_code, 0) << "-9: killed at the deadline\n" << r.err;
                break;
            }
        }
    }
}

}  // namespace
}  // namespace sk::test
