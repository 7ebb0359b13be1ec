// The game-folder commands through sk-app-host: install_check and install_confirm over a table of
// folders, their refusals while the core is held, an operation runs or the game runs, and the
// release cache that spares the backend a request per typed folder.
#include <signal.h>
#include <sodium.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/base/text.hpp"
#include "core/install/install.hpp"
#include "core/install/manifest.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "tests/support/app_host.hpp"
#include "tests/support/dev_signature.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

namespace fs = std::filesystem;

// The refusal text expected from install_check and install_confirm while the core is held, and
// from install_confirm alone while an operation is marked busy.
const std::string kWait = "Aguarde a operacao em andamento terminar.";

// Signs with the development key, as the sandbox's publisher does.

// A folder holding an installed build of `version`.
void put_install(const Path& dir, const std::string& version) {
    // The build folder comes from installed_build_dir with the dir field, here the version plus
    // "-abcdef" (for example "0.9.0-abcdef"), listing one 5000-byte file that is also the
    // executable.
    Installed rec{version, version + "-abcdef", {"game.bin"}, "game.bin"};
    fs::create_directories(installed_build_dir(dir, rec));
    std::ofstream(installed_build_dir(dir, rec) / "game.bin") << std::string(5000, 'x');
    // The record is written after the build, and from it install_check reads existing_version
    // ("0.9.0" for has-build) and the current version in move mode.
    std::ofstream(dir / "current.json") << installed_to_json(rec);
}

class AppInstallFolder : public ::testing::Test {
  protected:
    // Three folders are prepared: one holding a file of the user's, one empty, and one holding an
    // installed 0.9.0. The configured install folder, data/game, is never created, so every check
    // here sees nothing installed at the current folder.
    void SetUp() override {
        fs::create_directories(tmp / "full");
        std::ofstream(tmp / "full" / "notes.txt") << "mine";
        fs::create_directories(tmp / "empty");
        put_install(tmp / "has-build", "0.9.0");
        configure(tmp / "data" / "game");
    }
    // This is also called before each confirm case, because a successful install_confirm rewrites
    // install_dir in the config.
    void configure(const Path& install_dir) {
        write_config(
            env, {{"backend_url", sb.url()}, {"site_url", sb.url()}, {"install_dir", install_dir.string()}});
    }
    // Publishes one file of `size` bytes (never downloaded here: only its size matters).
    void publish_size(uint64_t size) {
        // The manifest has format 2 and one file whose digest is 64 'a' characters, only enough to
        // fill the field and derive its object name. The size is what install_check and
        // install_confirm measure against free space.
        Manifest m;
        m.format = 2;
        m.version = "2.0.0";
        m.base_url = sb.url();
        FileEntry e{.path = "huge.pak", .size = size, .sha256 = std::string(64, 'a')};
        e.object = object_name(e.sha256, "");
        m.files.push_back(e);
        std::string text = dump_compact(manifest_to_json(m));
        // This replaces the sandbox's current release with this manifest, signed with the
        // development key, with no launcher entry.
        sb.control(
            "/_sandbox/release",
            Json{{"min_version", "0.1.0"},
                 {"current", Json{{"version", "2.0.0"}, {"manifest", text}, {"signature", sign_dev(text)}}},
                 {"launcher", nullptr}});
    }
    // Counts the release requests the sandbox logged; each comparison adds 1 or 0.
    size_t release_requests() {
        size_t n = 0;
        for (auto& e : sb.log()) n += e["path"] == "/api/v1/launcher/release";
        return n;
    }

    TempDir tmp;
    // The sandbox publishes the demo game so that accepted folders get non-zero download and
    // install sizes.
    Sandbox sb{{"--publish-demo-game", SK_DEMO_GAME_BIN}};
    Env env = launcher_env(tmp.path());
};

TEST_F(AppInstallFolder, CheckAnswersEveryFolderWithTheSizesOfThePublishedBuild) {
    AppHost host(env);
    const std::string t = tmp.path().string();
    struct Case {
        std::string path;
        std::string purpose;
        Json error_code;
        std::string final_path;
        bool appended;
        Json existing_version;
    } cases[] = {
        {"", "install", "empty", "", false, nullptr},
        {"jogos/skelmont", "install", "not_local", "", false, nullptr},
        {"/usr/lib/jogo", "install", "system_dir", "/usr/lib/jogo", false, nullptr},
        {t + "/novo", "install", nullptr, t + "/novo", false, nullptr},
        {t + "/empty", "Change", nullptr, t + "/empty", false, nullptr},
        {t + "/full", "install", nullptr, t + "/full/Skelmont", true, nullptr},
        {t + "/has-build", "change", nullptr, t + "/has-build", false, "0.9.0"},
        {t + "/has-build/versions", "install", "inside_install", t + "/has-build/versions", false, nullptr},
    };
    // All cases share one host, so the release is fetched once for all eight checks. A relative
    // path is refused as not_local and gets no final path, while "full" gets "/Skelmont" appended
    // because it already holds a file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Json reply = host.value("install_check", {{"path", c.path}, {"purpose", c.purpose}});
        Json check = reply["check"];
        EXPECT_EQ(check["error_code"], c.error_code) << check;
        EXPECT_EQ(check["error"].is_null(), c.error_code.is_null());
        EXPECT_EQ(check["input"], c.path);
        // The final path is left unchecked for the empty and relative inputs.
        if (!c.final_path.empty()) {
            EXPECT_EQ(check["final_path"], c.final_path);
        }
        EXPECT_EQ(check["appended"], c.appended);
        EXPECT_EQ(check["existing_version"], c.existing_version);
        // Nothing installed in the current folder: always the install rules.
        EXPECT_EQ(reply["mode"], "install");
        EXPECT_EQ(reply["move_bytes"], 0);
        EXPECT_EQ(reply["current_version"], nullptr);
        // Sizes are reported only for accepted folders.
        if (c.error_code.is_null()) {
            EXPECT_GT(reply["download_bytes"].get<uint64_t>(), 0u);
            EXPECT_GT(reply["install_bytes"].get<uint64_t>(), 0u);
            EXPECT_EQ(reply["same_volume"], true);
        }
        // The seven keys are check, mode, move_bytes, current_version, download_bytes,
        // install_bytes and same_volume.
        EXPECT_EQ(reply.size(), 7u);
    }
    EXPECT_EQ(release_requests(), 1u) << "the published build is fetched once a minute at most";
}

// Port 1 on the loopback address stands for a backend that cannot be reached, so no release sizes
// can be measured.
TEST_F(AppInstallFolder, ChangeWithAnInstallMovesAndAnUnreachableBackendMeasuresNothing) {
    put_install(tmp / "current", "1.0.0");
    write_config(env, {{"backend_url", "http://127.0.0.1:1"}, {"install_dir", (tmp / "current").string()}});
    AppHost host(env);
    Json move = host.value("install_check", {{"path", (tmp / "novo").string()}, {"purpose", "change"}});
    EXPECT_EQ(move["mode"], "move");
    EXPECT_EQ(move["current_version"], "1.0.0");
    // The build's 5000-byte file plus the record make more than 5000 bytes to move.
    EXPECT_GT(move["move_bytes"].get<uint64_t>(), 5000u);
    EXPECT_EQ(move["download_bytes"], 0);
    EXPECT_EQ(move["install_bytes"], 0);
    EXPECT_EQ(move["check"]["error"], nullptr);
    Json same = host.value("install_check", {{"path", (tmp / "current").string()}, {"purpose", "change"}});
    EXPECT_EQ(same["check"]["error_code"], "same");
    // With the install purpose, the same folder is judged under the install rules even though an
    // install exists.
    Json install = host.value("install_check", {{"path", (tmp / "novo").string()}, {"purpose", "install"}});
    EXPECT_EQ(install["mode"], "install");
    EXPECT_EQ(install["move_bytes"], 0);
}

TEST_F(AppInstallFolder, ConfirmStoresTheFinalFolderOrRefuses) {
    const std::string t = tmp.path().string();
    struct Case {
        std::string path;
        bool existing;
        std::string error;        // empty: stored
        std::string install_dir;  // what is stored
    } cases[] = {
        {"", false, "Escolha a pasta onde o jogo vai ficar.", ""},
        {t + "/empty", true, "Nao ha jogo instalado em " + t + "/empty.", ""},
        {t + "/novo", false, "", t + "/novo"},
        {t + "/full", false, "", t + "/full/Skelmont"},
        {t + "/has-build", true, "", t + "/has-build"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Each case starts from data/game again with a fresh host, so a refusal can be checked
        // against an unchanged config.
        configure(tmp / "data" / "game");
        AppHost host(env);
        Json answer = host.call("install_confirm", {{"path", c.path}, {"existing", c.existing}});
        // On a refusal the stored install_dir stays data/game.
        if (!c.error.empty()) {
            EXPECT_EQ(answer["error"], c.error);
            EXPECT_EQ(read_config(env)["install_dir"], (tmp / "data" / "game").string());
            continue;
        }
        ASSERT_EQ(answer["ok"], true) << answer;
        EXPECT_EQ(answer["value"]["install_dir"], c.install_dir);
        EXPECT_EQ(answer["value"]["install_dir_chosen"], true);
        EXPECT_EQ(read_config(env)["install_dir"], c.install_dir);
        EXPECT_EQ(read_config(env)["install_dir_chosen"], true);
    }
}

TEST_F(AppInstallFolder, AFullDriveRefusesANewInstallButNotAnExistingOne) {
    // A size of 2^60 bytes exceeds any real drive's free space.
    publish_size(uint64_t{1} << 60);
    AppHost host(env);
    std::string refused =
        host.error("install_confirm", {{"path", (tmp / "novo").string()}, {"existing", false}});
    EXPECT_TRUE(refused.starts_with("Espaco em disco insuficiente: a instalacao precisa de ")) << refused;
    Json check =
        host.value("install_check", {{"path", (tmp / "has-build").string()}, {"purpose", "install"}});
    EXPECT_EQ(check["check"]["error_code"], "no_space");
    // Choosing an existing install is stored despite the no_space check, since nothing has to be
    // downloaded into it.
    Json stored = host.value("install_confirm", {{"path", (tmp / "has-build").string()}, {"existing", true}});
    EXPECT_EQ(stored["install_dir"], (tmp / "has-build").string());
}

TEST_F(AppInstallFolder, RefusedWhileTheCoreIsHeldAnOperationOrTheGameRuns) {
    AppHost host(env);
    const Json check_args{{"path", (tmp / "novo").string()}, {"purpose", "install"}};
    const Json confirm_args{{"path", (tmp / "novo").string()}, {"existing", false}};

    // While the core is held, neither command is answered, and neither asks the backend for
    // anything.
    host.ctl("hold_core");
    EXPECT_EQ(host.error("install_check", check_args), kWait);
    EXPECT_EQ(host.error("install_confirm", confirm_args), kWait);
    EXPECT_EQ(release_requests(), 0u) << "nothing is asked while the core is held";
    host.ctl("release_core");

    // A busy operation refuses install_confirm only.
    host.ctl("set_busy", {{"value", true}});
    EXPECT_EQ(host.error("install_confirm", confirm_args), kWait);
    EXPECT_TRUE(host.value("install_check", check_args)["check"]["error"].is_null())
        << "only a held core refuses it";
    host.ctl("set_busy", {{"value", false}});

    auto game = ChildProcess::spawn(
        {SK_DEMO_GAME_BIN, {}, {"SK_DEMO_MODE=no-connect", "SK_DEMO_EXIT_AFTER_MS=30000"}, std::nullopt});
    ASSERT_TRUE(game);
    // The host finds the running game through data/game.pid and names its process in the refusal.
    std::ofstream(tmp / "data" / "game.pid") << game->pid();
    EXPECT_EQ(host.error("install_confirm", confirm_args),
              "Feche o jogo antes de trocar a pasta (processo " + std::to_string(game->pid()) + ").");
    ::kill(static_cast<pid_t>(game->pid()), SIGKILL);
    (void)game->wait();
    // Once the game is killed and reaped, the same confirm is stored.
    EXPECT_EQ(host.value("install_confirm", confirm_args)["install_dir"], (tmp / "novo").string());
}

TEST_F(AppInstallFolder, ThePickerOpensAtTheNearestExistingFolder) {
    AppHost host(env);
    const std::string t = tmp.path().string();
    struct Case {
        std::optional<Json> start;  // none: the argument is absent
        Json opened_at;
        Json picked;
    } cases[] = {
        {Json(t + "/full/Novo/x"), t + "/full", t + "/escolhida"},
        {Json(t + "/empty"), t + "/empty", nullptr},
        {Json(nullptr), nullptr, t + "/a b"},
        {std::nullopt, nullptr, nullptr},
        {Json("relativa/x"), nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start ? c.start->dump() : "absent");
        // Lines from earlier cases are dropped, so wait_line only sees this case's picker line.
        host.take();
        // Cases: a missing path inside "full" opens the picker at "full", its nearest existing
        // folder, and an existing folder opens at itself. A null start, an absent start and a
        // relative start all open at null.
        int id = host.send("pick_folder", c.start ? Json{{"start", *c.start}} : Json::object());
        auto shown =
            host.wait_line([](const Json& l) { return l.contains("shell") && l["shell"] == "pick_folder"; });
        ASSERT_TRUE(shown);
        EXPECT_EQ(*shown,
                  (Json{{"shell", "pick_folder"}, {"start", c.opened_at}, {"title", "Pasta do jogo"}}));
        // Whatever the picker answers, null included, comes back unchanged as the command's value.
        host.ctl("picker_answer", {{"path", c.picked}});
        auto answer = host.wait_answer(id);
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)["value"], c.picked);
    }
}

}  // namespace
}  // namespace sk::test
