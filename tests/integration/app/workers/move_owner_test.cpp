// The folder move through sk-app-host where owners are in play: a drive that shows the copy as
// another uid's fails the move and keeps the game where it was; a rename the system refuses for a
// permission says so and names the folder; entries of another user's inside the player's install
// are neither copied as the player's nor deleted.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/install/install.hpp"
#include "platform/files.hpp"
#include "tests/support/app_host.hpp"
#include "tests/support/ntfs_image_mount.hpp"
#include "tests/support/other_user.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tmpfs_mount.hpp"
#include "tests/support/tree_listing.hpp"
#include "tests/support/wait.hpp"

namespace sk::test {
namespace {

namespace fs = std::filesystem;

// The player's game installed through the sandbox, and a desktop host to move it.
class AppMoveOwners : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(src / "Data");
        ASSERT_TRUE(write_file(src / "Game.exe", std::string(3000, 'g')));
        ASSERT_TRUE(write_file(src / "Data" / "data0.pak", std::string(20000, 'p')));
        write_config(env, {{"backend_url", sb.url()},
                           {"site_url", sb.url()},
                           {"install_dir", inst.string()},
                           {"install_dir_chosen", true}});
        sb.control("/_sandbox/publish", Json{{"dir", src.string()}, {"version", "2.0.1"}});
        auto r = run_launcher({"--headless", "update"}, env);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        auto installed = read_installed(inst);
        ASSERT_TRUE(installed);
        build = inst / "versions" / installed->dir;
    }

    // Starts a move and answers its sk-move-done payload.
    Json move_to(AppHost& host, const Path& target) {
        host.take();
        EXPECT_EQ(host.value("move_install", {{"path", target.string()}}), nullptr);
        auto done = host.wait_line([](const Json& l) { return is_event(l, "sk-move-done"); }, kPatience);
        EXPECT_TRUE(done) << host.raw_output();
        return done ? (*done)["payload"] : Json(nullptr);
    }

    // The command line's status of the folder the settings name: the build, complete.
    void expect_up_to_date() {
        auto r = run_launcher({"--headless", "status"}, env);
        ASSERT_EQ(r.exit_code, 0) << r.out;
        const Json status = r.lines().at(0)["status"];
        EXPECT_EQ(status["installed"], "2.0.1") << r.out;
        EXPECT_EQ(status["needs_update"], false) << r.out;
    }

    std::string config_text() const { return text_of(tmp / "data" / "config.json"); }

    TempDir tmp;
    Path src = tmp / "src";
    Path inst = tmp / "games" / "Skelmont";
    Path build;
    Sandbox sb{{"--files-dir", (tmp / "served").string()}};
    Env env = launcher_env(tmp.path());
};

// On a drive that shows what the player writes as uid 65534's, the copy would be a game nobody
// could launch, update or repair as the player's: the move fails before copying any file, the old
// folder stays whole and in use, and the message says what the drive does.
TEST_F(AppMoveOwners, ADriveThatShowsTheCopyAsAnotherUidsKeepsTheSource) {
    NtfsImageMount drive(tmp / "drive.img", tmp / "drive",
                         "uid=" + std::to_string(kOtherUid) + ",gid=" + std::to_string(kOtherGid));
    if (!drive.mounted()) GTEST_SKIP() << drive.error();
    AppHost host(env);
    ASSERT_TRUE(host.ready());
    const auto tree = tree_listing(tmp / "games");
    const std::string config = config_text();

    for (const Path& target : {tmp / "drive" / "Skelmont", tmp / "drive" / "Jogos" / "Skelmont",
                               tmp / "drive" / "Jogos" / "Novos" / "Skelmont"}) {
        SCOPED_TRACE(target);
        Json done = move_to(host, target);
        EXPECT_EQ(done,
                  (Json{{"ok", false},
                        {"error", "A unidade mostra os arquivos do jogo como do uid 65534, nao como seus: " +
                                      target.string() + " Nada mudou: o jogo continua na pasta antiga."}}));
        for (const auto& e : host.take_events()) {
            EXPECT_FALSE(is_event(e, "sk-move-progress") && e["payload"]["phase"] == "copiando") << e.dump();
        }
        EXPECT_FALSE(fs::exists(target)) << "the copy's folder is removed again";
        EXPECT_FALSE(fs::exists(tmp / "drive" / "Jogos")) << "so are the folders the move made above it";
        EXPECT_EQ(tree_listing(tmp / "games"), tree) << "nothing of the old folder changed";
        EXPECT_EQ(config_text(), config);
        expect_up_to_date();
        Json status = host.value("status")["status"];
        EXPECT_EQ(status["installed"], "2.0.1");
        EXPECT_EQ(status["needs_update"], false);
    }
}

// The player's game on a drive that now shows the player's files as uid 65534's (mounted again
// without the player's mapping) is refused before anything is copied, and the message names the
// drive: the player's own game is not called another user's install.
TEST_F(AppMoveOwners, AGameOnADriveNowShowingAnotherUidIsRefusedNamingTheDrive) {
    NtfsImageMount drive(tmp / "drive.img", tmp / "drive", "uid=0,gid=0");
    if (!drive.mounted()) GTEST_SKIP() << "an NTFS drive is needed: " << drive.error();
    const Path on_drive = tmp / "drive" / "Skelmont";
    write_config(env, {{"backend_url", sb.url()},
                       {"site_url", sb.url()},
                       {"install_dir", on_drive.string()},
                       {"install_dir_chosen", true}});
    auto installed = run_launcher({"--headless", "update"}, env);
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    ASSERT_TRUE(drive.remount("uid=65534,gid=65534")) << drive.error();
    AppHost host(env);
    ASSERT_TRUE(host.ready());
    const auto tree = tree_listing(on_drive);
    const std::string config = config_text();

    const Path target = tmp / "elsewhere" / "Skelmont";
    Json done = move_to(host, target);
    EXPECT_EQ(done,
              (Json{{"ok", false},
                    {"error", "A unidade mostra os arquivos do jogo como do uid 65534, nao como seus: " +
                                  (on_drive / "current.json").string()}}));
    EXPECT_FALSE(fs::exists(tmp / "elsewhere"));
    EXPECT_EQ(tree_listing(on_drive), tree) << "nothing of the game changed";
    EXPECT_EQ(config_text(), config);
}

// A rename on one file system that the system refuses for a permission (the folder that holds
// the game may not change its entries) names that folder and the system's reason; it does not
// send the player to close windows.
TEST_F(AppMoveOwners, ARenameRefusedForAPermissionNamesTheFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a folder immutable needs root";
    const Path games = tmp / "games";
    auto chattr = [&](const char* flag) {
        return run_process({"/usr/bin/chattr", flag, games.string()}, Env{{"PATH", "/usr/bin:/bin"}});
    };
    if (auto r = chattr("+i"); r.exit_code != 0) GTEST_SKIP() << "no immutable folders here: " << r.err;
    struct Undo {
        std::function<void()> f;
        ~Undo() { f(); }
    } undo{[&] { (void)chattr("-i"); }};
    AppHost host(env);
    ASSERT_TRUE(host.ready());
    const auto tree = tree_listing(games);
    const std::string config = config_text();

    const Path target = tmp / "elsewhere" / "Skelmont";
    Json done = move_to(host, target);
    EXPECT_EQ(
        done,
        (Json{{"ok", false},
              {"error", "Nao foi possivel mover a pasta do jogo: o sistema nao deu permissao para mudar " +
                            games.string() +
                            ": Operation not permitted (os error 1). Nada mudou: o jogo continua na "
                            "pasta antiga."}}));
    EXPECT_EQ(done.value("error", "").find("janelas"), std::string::npos);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(target.parent_path())) << "the folder the move made above the target goes again";
    EXPECT_EQ(tree_listing(games), tree);
    EXPECT_EQ(config_text(), config);
    expect_up_to_date();
}

// Entries of another user's inside the player's install: a copy to another file system leaves
// them where they are (never made the player's at the new place) and deletes only what it copied
// and found the player's. The game lives on at the new folder; the report names what stayed.
TEST_F(AppMoveOwners, AnotherUsersEntriesStayInTheOldFolder) {
    if (auto why = other_user_unavailable()) GTEST_SKIP() << *why;
    TmpfsMount drive(tmp / "drive", "size=256m");
    MOUNT_OR_SKIP(drive);
    const Path theirs = build / "Data" / "notes.txt";
    ASSERT_TRUE(write_file(theirs, "not the player's"));
    ASSERT_EQ(::chown(theirs.c_str(), kOtherUid, kOtherGid), 0);
    AppHost host(env);
    ASSERT_TRUE(host.ready());

    const Path target = tmp / "drive" / "Skelmont";
    Json done = move_to(host, target);
    ASSERT_EQ(done["ok"], true) << done.dump();
    EXPECT_EQ(done["report"]["source_left"], true);
    EXPECT_EQ(done["report"]["left"],
              "Pertence a outro usuario (nobody), ficou na pasta antiga sem ser copiado: " + theirs.string());
    EXPECT_EQ(done["config"]["install_dir"], target.string());
    // What stayed is their file and the folders on the way to it; nothing of theirs at the copy.
    std::vector<std::string> left;
    for (const auto& [rel, what] : tree_listing(inst)) left.push_back(rel);
    const Path rel_build = build.lexically_relative(inst);
    EXPECT_EQ(left, (std::vector<std::string>{"versions", rel_build.string(), (rel_build / "Data").string(),
                                              (rel_build / "Data" / "notes.txt").string()}));
    EXPECT_EQ(text_of(theirs), "not the player's");
    EXPECT_FALSE(fs::exists(target / rel_build / "Data" / "notes.txt"));
    expect_up_to_date();
}

}  // namespace
}  // namespace sk::test
