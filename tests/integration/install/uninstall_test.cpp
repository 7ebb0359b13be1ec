// The uninstaller's helper through the real executable: its exit codes, what it deletes on disk
// and in the keyring, and what it refuses to touch.
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "platform/credstore.hpp"
#include "tests/support/app_host.hpp"
#include "tests/support/other_user.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

namespace fs = std::filesystem;

// The helper reads install_dir and backend_url from this settings file; with no such file it still
// removes the data folder but keeps keyring entries and any install
// (NoSettingsFileKeepsSessionsAndInstall).
void write_config(const Path& data, const Json& config) {
    write_text(data / "config.json", config.dump());
}

// The launcher's items of an install, plus whatever the test adds.
void make_install(const Path& dir) {
    // The three launcher items the helper must remove: the record naming the installed build, the
    // versions tree holding that build, and a partial download under staging. Anything else a test
    // writes beside them counts as the player's and must survive.
    write_text(dir / "current.json", R"({"version":"1.0.0","dir":"1.0.0-abcdef","files":["Game.exe"]})");
    write_text(dir / "versions" / "1.0.0-abcdef" / "Game.exe", "MZ");
    write_text(dir / ".sk_staging" / "1.0.1" / "Game.exe.part", "M");
}

// A process id that no longer names a process.
int ended_pid() {
    // The child exits at once and waitpid reaps it, so the returned id names no process at all,
    // not even a zombie that a liveness check would still find.
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// Each test gets a fresh temporary folder and the launcher's environment built on it. data is the
// data folder the helper will clear. target is the keyring name that environment carries, so
// entries written under it are the ones the helper's removal names.
class UninstallHelper : public ::testing::Test {
  protected:
    void SetUp() override {
        env = launcher_env(tmp.path());
        data = tmp / "data";
        // at() requires launcher_env to have set the credential target;
        // RemoveDataWithoutTargetOverrideDeletesTheFourEntries erases it afterwards to test the
        // derived names.
        target = env.at("SK_LAUNCHER_CRED_TARGET");
    }

    // Prepends the helper's switch to the action. Every call also checks that the helper wrote
    // nothing to stdout or stderr, so callers see only the exit code and the disk.
    RunResult run(const std::vector<std::string>& args) {
        std::vector<std::string> full{"--uninstall-helper"};
        full.insert(full.end(), args.begin(), args.end());
        auto r = run_launcher(full, env);
        EXPECT_EQ(r.out, "") << "the helper prints nothing";
        EXPECT_EQ(r.err, "") << "the helper prints nothing";
        return r;
    }

    // The real keyring of tests/run-ctest; the cases that need it skip without it.
    bool keyring() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }
    void remember(const std::string& t) {
        // The value differs per target, so a read proves that this exact entry still exists. A
        // failed ASSERT inside a void helper ends only this helper, not the calling test.
        ASSERT_TRUE(secret_service_store().write(t, "ana@example.com", "refresh-" + t)) << t;
    }
    bool remembered(const std::string& t) { return secret_service_store().read(t).has_value(); }
    // Only targets listed in written are cleaned up, so a test must fill written before calling
    // remember. That way entries the helper was meant to leave, or failed to remove, do not
    // outlive the test.
    void TearDown() override {
        for (const auto& t : written) secret_service_store().remove(t);
    }

    TempDir tmp;
    Env env;
    Path data;
    std::string target;
    // Keyring targets this test created; TearDown removes each one.
    std::vector<std::string> written;
};

// A bare if with no braces: use it only as a standalone statement at the start of a test.
#define KEYRING_OR_SKIP() \
    if (!keyring()) GTEST_SKIP() << "needs the test keyring: run tests/run-ctest"

// Each argument list here, including none, an empty string, a different letter case and a longer
// name, must give exit code 2. The game.pid naming this live process must stay, so none of them
// may act as a known action.
TEST_F(UninstallHelper, UnknownActionsTouchNothing) {
    fs::create_directories(data);
    write_text(data / "game.pid", std::to_string(::getpid()));
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"bogus"}, {"Remove-Data"}, {"GAME-RUNNING"}, {""}, {"remove-data-now"}}) {
        SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
        EXPECT_EQ(run(args).exit_code, 2);
        EXPECT_TRUE(fs::exists(data / "game.pid"));
    }
}

// The pid file decides the outcome. A live pid (this test process) gives 3 and keeps the file. A
// dead pid gives 0 and removes the stale file. Text that is not a number gives 0 but is left
// alone. A missing file gives 0. The data folder survives every case.
TEST_F(UninstallHelper, GameRunning) {
    struct Case {
        std::string label;
        std::string pid_text;
        int code;
        bool pid_file_stays;
    } cases[] = {
        {"the game runs", std::to_string(::getpid()), 3, true},
        {"the game ended", std::to_string(ended_pid()), 0, false},
        {"an unreadable file is left alone", "not a number", 0, true},
        {"no file", "", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from an empty data folder, so a pid file kept by an earlier case cannot
        // change this case's answer.
        fs::remove_all(data);
        fs::create_directories(data);
        // An empty pid_text means no file at all, not an empty file.
        if (!c.pid_text.empty()) write_text(data / "game.pid", c.pid_text);
        EXPECT_EQ(run({"game-running"}).exit_code, c.code);
        EXPECT_EQ(fs::exists(data / "game.pid"), c.pid_file_stays);
        EXPECT_TRUE(fs::exists(data));
    }
}

TEST_F(UninstallHelper, RemoveDataForgetsSessionsAndTakesOnlyLauncherItems) {
    KEYRING_OR_SKIP();
    const Path install = tmp / "Jogos" / "Skelmont";
    const Path bare = tmp / "Jogos2" / "Skelmont";
    // Shares target as a prefix, so a removal that matched by prefix would take it too.
    const std::string unrelated = target + "-other";
    written = {target, target + "#selfupdate", unrelated};
    for (const auto& t : written) remember(t);

    make_install(install);
    write_text(install / "meu-save.txt", "player's file");
    // The settings point at an install holding launcher items plus a player's file. The helper
    // must strip the launcher items and keep that install folder, because it is not empty.
    write_config(data, {{"backend_url", "https://api.example.invalid/"}, {"install_dir", install.string()}});
    // Extra files in the data folder go with the folder itself.
    write_text(data / "sk_boot.txt", "crumbs");
    write_text(data / "game" / "x", "x");

    EXPECT_EQ(run({"remove-data"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(data));
    EXPECT_FALSE(remembered(target));
    EXPECT_FALSE(remembered(target + "#selfupdate"));
    EXPECT_TRUE(remembered(unrelated)) << "another target is not touched";
    // The staging, versions and record checks below show that each launcher item went
    // individually, while the player's file kept the folder alive.
    EXPECT_FALSE(fs::exists(install / ".sk_staging"));
    EXPECT_FALSE(fs::exists(install / "versions"));
    EXPECT_FALSE(fs::exists(install / "current.json"));
    EXPECT_TRUE(fs::exists(install / "meu-save.txt"));

    // An install holding nothing else goes with its folder.
    make_install(bare);
    // The previous run deleted the data folder, so it is made again for the second settings file.
    fs::create_directories(data);
    write_config(data, {{"install_dir", bare.string()}});
    EXPECT_EQ(run({"remove-data"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(bare));
    // Only the emptied install folder itself goes; its parent stays.
    EXPECT_TRUE(fs::exists(bare.parent_path()));
}

// With no target override, the four names are built from backend_url: two prefixes, each bare and
// with "#selfupdate". The settings hold the URL with a trailing "//", while the entries use the
// bare URL, so trailing slashes must be dropped before the names are formed.
TEST_F(UninstallHelper, RemoveDataWithoutTargetOverrideDeletesTheFourEntries) {
    KEYRING_OR_SKIP();
    env.erase("SK_LAUNCHER_CRED_TARGET");
    // The host part uses this test's temporary folder name, so separate runs never share keyring
    // entries.
    const std::string backend = "https://" + tmp.path().filename().string() + ".example.invalid";
    written = {"SkelmontLauncher:" + backend, "SkelmontLauncher:" + backend + "#selfupdate",
               "SkelmontPortLauncher:" + backend, "SkelmontPortLauncher:" + backend + "#selfupdate"};
    for (const auto& t : written) remember(t);
    write_config(data, {{"backend_url", backend + "//"}});
    EXPECT_EQ(run({"remove-data"}).exit_code, 0);
    for (const auto& t : written) EXPECT_FALSE(remembered(t)) << t;
    EXPECT_FALSE(fs::exists(data));
}

// Each case must end with a nonzero code and touch nothing. The marker beside the data folder, the
// settings, the install's versions, the web view storage and the keyring entry are all checked
// after every case.
TEST_F(UninstallHelper, RemoveDataRefusals) {
    KEYRING_OR_SKIP();
    written = {target};
    remember(target);
    const Path install = tmp / "Jogos" / "Skelmont";
    make_install(install);
    write_config(data, {{"install_dir", install.string()}});
    write_text(tmp / "marker", "x");
    // The same web view storage that RemoveDataTakesTheWebViewsStorageAndCache expects to be
    // removed; here a refusal must leave it.
    const Path view_storage =
        Path(env.at("HOME")) / ".local" / "share" / "local.skelmont.launcher" / "webview";
    write_text(view_storage / "localstorage" / "skapp_app_0.localstorage", "x");

    struct Case {
        std::string label;
        std::optional<std::string> data_env;  // none: the default data folder
        std::string pid;
        int code;
    } cases[] = {
        {"the game runs", std::nullopt, std::to_string(::getpid()), 3},
        {"a relative data folder", "relative/data", "", 1},
        {"too shallow", tmp.path().string(), "", 1},
        {"shallow once normalised", (data / "a" / "b" / ".." / ".." / "..").string(), "", 1},
        {"climbs above the root", "/../../x/y/z", "", 1},
    };
    // Makes data/a/b real, so the path stepping up through ".." crosses existing folders. It
    // normalises to tmp: data/a/b/.. is data/a, then data, then tmp.
    fs::create_directories(data / "a" / "b");
    // The shallow cases name this test's own folder, so a wrong judgement could only delete that;
    // under a deeper temporary folder they would not be shallow at all.
    const Path tmp_names = tmp.path().relative_path();
    const bool tmp_is_shallow = std::distance(tmp_names.begin(), tmp_names.end()) == 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Only the two shallow cases start with tmp's path. The relative and root-climbing cases
        // always run; /../../x/y/z would normalise lexically to /x/y/z, three levels deep, yet
        // must still be refused.
        if (!tmp_is_shallow && c.data_env && c.data_env->starts_with(tmp.path().string())) {
            std::fprintf(stderr, "skipped \"%s\": TMPDIR is deeper than /tmp\n", c.label.c_str());
            continue;
        }
        // nullopt uses the fixture's own data folder, the one holding config.json.
        env["SK_LAUNCHER_DATA"] = c.data_env.value_or(data.string());
        // Cleared every case, so only the case that writes a pid sees a running game.
        fs::remove(data / "game.pid");
        if (!c.pid.empty()) write_text(data / "game.pid", c.pid);
        EXPECT_EQ(run({"remove-data"}).exit_code, c.code);
        // tmp itself is the shallow folder, so a wrong judgement would delete this marker.
        EXPECT_TRUE(fs::exists(tmp / "marker"));
        EXPECT_TRUE(fs::exists(data / "config.json"));
        EXPECT_TRUE(fs::exists(install / "versions"));
        EXPECT_TRUE(fs::exists(view_storage / "localstorage"));
        EXPECT_TRUE(remembered(target));
    }
}

// In every case the data folder goes and the exit code is 0. Whether the install also goes depends
// on what setup built. An install is left when it contains the data folder, lacks current.json or
// versions, is named relatively, or is reached through a link.
TEST_F(UninstallHelper, InstallFolderRules) {
    struct Case {
        std::string label;
        // setup runs before the settings are written, because its returned path becomes
        // install_dir.
        std::function<Path()> setup;  // makes the install, answers the folder named in the settings
        std::function<void()> check;
    };
    const Path outside = tmp / "outside";
    std::vector<Case> cases = {
        {"the install folder contains the data folder",
         [&] {
             // The install folder is tmp, an ancestor of the data folder, so removing it would
             // take the data folder's parent; it must be kept.
             make_install(tmp.path());
             return tmp.path();
         },
         [&] {
             EXPECT_TRUE(fs::exists(tmp / "versions"));
             EXPECT_TRUE(fs::exists(tmp / "current.json"));
         }},
        {"no current.json",
         [&] {
             make_install(outside);
             // Without current.json the folder is not taken as an install, so its versions stay.
             fs::remove(outside / "current.json");
             return outside;
         },
         [&] { EXPECT_TRUE(fs::exists(outside / "versions")); }},
        {"no versions",
         [&] {
             make_install(outside);
             fs::remove_all(outside / "versions");
             return outside;
         },
         [&] { EXPECT_TRUE(fs::exists(outside / ".sk_staging")); }},
        {"a relative install folder",
         [&] {
             make_install(outside);
             // Relative, so not resolved against any folder; the install named outside stays.
             return Path("outside");
         },
         [&] { EXPECT_TRUE(fs::exists(outside / "versions")); }},
        {"the install folder is a link",
         [&] {
             make_install(outside);
             // A link to a real install is not followed, so the install it points to stays.
             fs::create_directory_symlink(outside, tmp / "link");
             return tmp / "link";
         },
         [&] { EXPECT_TRUE(fs::exists(outside / "versions")); }},
        {"links inside are removed, never followed",
         [&] {
             make_install(tmp / "inst");
             write_text(outside / "keep.txt", "x");
             // One link sits inside the install's build and one inside the data folder, both
             // pointing at outside. Each must be removed as a link, so keep.txt survives while
             // inst, holding only launcher items, goes entirely.
             fs::create_directory_symlink(outside, tmp / "inst" / "versions" / "1.0.0-abcdef" / "linked");
             fs::create_directory_symlink(outside, data / "linked");
             return tmp / "inst";
         },
         [&] {
             EXPECT_TRUE(fs::exists(outside / "keep.txt"));
             EXPECT_FALSE(fs::exists(tmp / "inst"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Resets the shared paths between cases; fs::remove on link deletes only the link itself.
        fs::remove_all(outside);
        fs::remove_all(tmp / "inst");
        fs::remove(tmp / "link");
        // The previous case's run deleted the data folder.
        fs::create_directories(data);
        write_config(data, {{"install_dir", c.setup().string()}});
        EXPECT_EQ(run({"remove-data"}).exit_code, 0);
        EXPECT_FALSE(fs::exists(data));
        c.check();
    }
}

TEST_F(UninstallHelper, NoSettingsFileKeepsSessionsAndInstall) {
    KEYRING_OR_SKIP();
    written = {target};
    remember(target);
    make_install(tmp / "elsewhere");
    // A pid file that does not parse counts as no running game, so the removal proceeds.
    write_text(data / "game.pid", "garbage");  // unreadable: no running game
    EXPECT_EQ(run({"remove-data"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(data));
    EXPECT_TRUE(remembered(target));
    // Without settings there is no install_dir, so no install is touched; with no backend_url
    // either, the keyring entry stays even under the target override.
    EXPECT_TRUE(fs::exists(tmp / "elsewhere" / "versions"));  // where it is, nobody can tell
}

// The data folder is parent/Launcher. After it goes, parent is removed only when its name is
// exactly one of the first two in the table and it is then empty. A different letter case, another
// name, or an extra file keeps it.
TEST_F(UninstallHelper, ProductParentGoesOnlyWhenEmpty) {
    struct Case {
        std::string parent;
        bool extra_file;
        bool parent_gone;
    } cases[] = {
        {"Skelmont", false, true},  {"SkelmontPort", false, true}, {"Skelmont", true, false},
        {"skelmont", false, false}, {"Outro", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parent + (c.extra_file ? " with a file" : ""));
        const Path parent = tmp / "base" / c.parent;
        // Each case rebuilds base from nothing, so an earlier case's folders cannot fill the
        // parent.
        fs::remove_all(tmp / "base");
        write_text(parent / "Launcher" / "config.json", "{}");
        if (c.extra_file) write_text(parent / "other.txt", "x");
        // The data folder comes from SK_LAUNCHER_DATA here, not from the fixture's data path.
        env["SK_LAUNCHER_DATA"] = (parent / "Launcher").string();
        EXPECT_EQ(run({"remove-data"}).exit_code, 0);
        EXPECT_FALSE(fs::exists(parent / "Launcher"));
        EXPECT_EQ(fs::exists(parent), !c.parent_gone);
    }
}

// The web view's storage and cache sit outside the data folder, under the application's id in the
// user's data and cache folders.
TEST_F(UninstallHelper, RemoveDataTakesTheWebViewsStorageAndCache) {
    // HOME comes from launcher_env, so the default data and cache bases lie inside this test's
    // temporary folder.
    const Path home = env.at("HOME");
    const Path home_data = home / ".local" / "share";
    const Path home_cache = home / ".cache";
    const Path xdg_data = tmp / "xdg-data";
    const Path xdg_cache = tmp / "xdg-cache";
    const Path elsewhere = tmp / "elsewhere";
    const std::string app = "local.skelmont.launcher";
    // What the view writes: the page's stored keys and the cache's entries, a few levels down.
    const auto fill_view = [](const Path& webview) {
        write_text(webview / "localstorage" / "skapp_app_0.localstorage", "gpu_warning_ack=1");
        write_text(webview / "WebKitCache" / "Version 17" / "Records" / "entry", "cached");
    };
    struct Case {
        std::string label;
        bool xdg;                     // XDG_DATA_HOME and XDG_CACHE_HOME set, else the home's defaults
        std::function<void()> setup;  // with the two application folders' bases chosen
        std::function<void()> check;
        // True only for the case that needs files owned by a different user; it is skipped when
        // that user's ids cannot be used.
        bool needs_other_user = false;
    };
    std::vector<Case> cases = {
        {"under the home's folders", false,
         [&] {
             // The first case uses the home defaults. It also plants an unrelated application's
             // file, which must survive.
             fill_view(home_data / app / "webview");
             fill_view(home_cache / app / "webview");
             write_text(home_data / "other-app" / "keep.txt", "x");
         },
         [&] {
             EXPECT_FALSE(fs::exists(home_data / app));
             EXPECT_FALSE(fs::exists(home_cache / app));
             EXPECT_TRUE(fs::exists(home_data / "other-app" / "keep.txt"));
         }},
        {"under the XDG folders, not the home's", true,
         [&] {
             fill_view(xdg_data / app / "webview");
             fill_view(xdg_cache / app / "webview");
             // A copy under the home's default also exists here. With the XDG variables set, only
             // the XDG bases are cleared, so this copy must stay.
             fill_view(home_data / app / "webview");
         },
         [&] {
             EXPECT_FALSE(fs::exists(xdg_data / app));
             EXPECT_FALSE(fs::exists(xdg_cache / app));
             EXPECT_TRUE(fs::exists(home_data / app / "webview" / "localstorage"));
         }},
        {"the application's folder holds something else", false,
         [&] {
             fill_view(home_data / app / "webview");
             // The application folder holds another file, so only its webview folder goes and the
             // folder itself stays.
             write_text(home_data / app / "notes.txt", "x");
         },
         [&] {
             EXPECT_FALSE(fs::exists(home_data / app / "webview"));
             EXPECT_TRUE(fs::exists(home_data / app / "notes.txt"));
         }},
        {"a link where a webview folder belongs", false,
         [&] {
             fill_view(elsewhere / "storage");
             fill_view(elsewhere / "cache");
             fs::create_directories(home_data / app);
             fs::create_directories(home_cache / app);
             // Each webview folder is a link to storage elsewhere. The links must go while the
             // storage they point to stays whole.
             fs::create_directory_symlink(elsewhere / "storage", home_data / app / "webview");
             fs::create_directory_symlink(elsewhere / "cache", home_cache / app / "webview");
         },
         [&] {
             // symlink_status checks the link itself; exists() alone would follow the link to the
             // still-present target and report true.
             EXPECT_FALSE(fs::exists(fs::symlink_status(home_data / app / "webview")));
             EXPECT_TRUE(fs::exists(elsewhere / "storage" / "localstorage" / "skapp_app_0.localstorage"));
             EXPECT_TRUE(
                 fs::exists(elsewhere / "cache" / "WebKitCache" / "Version 17" / "Records" / "entry"));
         }},
        {"a link where the application's folder belongs", false,
         [&] {
             fill_view(elsewhere / "webview");
             fs::create_directories(home_data);
             // When the application folder itself is a link, the helper must leave both the link
             // and its target alone.
             fs::create_directory_symlink(elsewhere, home_data / app);
         },
         [&] {
             EXPECT_TRUE(fs::is_symlink(home_data / app));
             EXPECT_TRUE(fs::exists(elsewhere / "webview" / "localstorage" / "skapp_app_0.localstorage"));
         }},
        {"a webview folder of another user", false,
         [&] {
             fill_view(home_data / app / "webview");
             // lchown changes each entry's owner without following links. The recursive iterator
             // never yields the webview folder itself, so that folder is changed separately after
             // the loop.
             for (const auto& e : fs::recursive_directory_iterator(home_data / app / "webview"))
                 ASSERT_EQ(::lchown(e.path().c_str(), kOtherUid, kOtherGid), 0) << e.path();
             ASSERT_EQ(::lchown((home_data / app / "webview").c_str(), kOtherUid, kOtherGid), 0);
         },
         [&] {
             EXPECT_TRUE(
                 fs::exists(home_data / app / "webview" / "localstorage" / "skapp_app_0.localstorage"));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needs_other_user) {
            // Changing owners needs privileges. Without them only this case is skipped and the
            // others still run.
            if (auto why = other_user_unavailable()) {
                std::fprintf(stderr, "skipped \"%s\": %s\n", c.label.c_str(), why->c_str());
                continue;
            }
        }
        // All five bases are wiped between cases, so no earlier case's files are judged again.
        for (const auto& p : {home_data, home_cache, xdg_data, xdg_cache, elsewhere}) fs::remove_all(p);
        // Both XDG variables are cleared every case, so the XDG case cannot leak into the cases
        // that follow.
        env.erase("XDG_DATA_HOME");
        env.erase("XDG_CACHE_HOME");
        if (c.xdg) {
            env["XDG_DATA_HOME"] = xdg_data.string();
            env["XDG_CACHE_HOME"] = xdg_cache.string();
        }
        fs::create_directories(data);
        c.setup();
        EXPECT_EQ(run({"remove-data"}).exit_code, 0);
        EXPECT_FALSE(fs::exists(data));
        c.check();
    }
}

// A tmpfs mounted inside versions and then made read-only gives a versions tree that cannot be
// fully deleted. The helper must still exit 0 and clear data and staging, but keep current.json,
// so the record never names a build that has been half removed.
TEST_F(UninstallHelper, VersionsThatCannotBeDeletedKeepCurrentJson) {
    const Path install = tmp / "Jogos" / "Skelmont";
    make_install(install);
    const Path locked = install / "versions" / "locked";
    fs::create_directories(locked);
    // Mounting needs root or an equivalent capability; without it the test is skipped.
    if (::mount("tmpfs", locked.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here (" << std::strerror(errno)
                     << "); a versions tree that cannot be deleted needs root";
    // Detaches the mount in its destructor, so an ASSERT failure further down still unmounts
    // before tmp is deleted.
    struct Unmount {
        Path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{locked};
    // Written before the remount, because after it the mount refuses writes as well as deletions.
    write_text(locked / "Game.pak", "x");
    ASSERT_EQ(::mount(nullptr, locked.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    write_config(data, {{"install_dir", install.string()}});

    EXPECT_EQ(run({"remove-data"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(data));
    EXPECT_FALSE(fs::exists(install / ".sk_staging"));
    EXPECT_TRUE(fs::exists(install / "current.json"));
    EXPECT_TRUE(fs::exists(locked / "Game.pak"));
}

}  // namespace
}  // namespace sk::test
