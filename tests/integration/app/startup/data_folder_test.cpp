// The data folder is the player's alone, at every start of every face: one of the player's that
// group or others may write is closed to 0700; a "game.pid" that is not the player's names no game
// of theirs; a data folder of another user's, or reached through another user's link, is refused
// with one message naming it, and nothing is written into it.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/account_name.hpp"
#include "tests/support/app_host.hpp"
#include "tests/support/other_user.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDataFolderDemoEmail = "demo@skelmont.test";

uint32_t mode_of(const Path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

void hand_to_other_user(const Path& p) {
    ASSERT_EQ(::lchown(p.c_str(), kOtherUid, kOtherGid), 0) << p;
}

// The launcher with `args`, started through `runner` (as_other_user({}) for another account; none
// for the player).
std::vector<std::string> launcher_run_through(const std::vector<std::string>& runner,
                                              const std::vector<std::string>& args) {
    std::vector<std::string> argv = runner;
    argv.push_back(SK_LAUNCHER_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// What a status run of the command line prints. Without a backend (nothing listens on port 9) the
// status command fails, after the start did all it does to the data folder.
RunResult headless_status(const Env& env, const std::string& backend = "http://127.0.0.1:9",
                          const std::vector<std::string>& runner = {}) {
    return run_process(launcher_run_through(runner, {"--headless", "--backend", backend, "status"}), env,
                       {.timeout = std::chrono::seconds(20)});
}

// The status command ran (its report, or its own failure), rather than the start refusing.
bool status_ran(const RunResult& r) {
    auto lines = r.lines();
    return !lines.empty() &&
           (lines.front().value("event", "") == "status" || lines.front().value("command", "") == "status");
}

// Every entry under `root` (itself included, links as links): kind, owner, mode, size and the time
// of its last change, so that anything made, removed, written or changed there shows.
using Listing = std::map<std::string, std::tuple<uint32_t, uint32_t, uint64_t, int64_t, int64_t>>;
Listing listing_of(const Path& root) {
    Listing out;
    auto add = [&](const Path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return;
        out[p.lexically_relative(root).string()] = {st.st_mode, st.st_uid, static_cast<uint64_t>(st.st_size),
                                                    st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                                                    st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
    };
    add(root);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        add(it->path());
    return out;
}

// A data folder of the player's left open by hand, or made by an older launcher under a loose
// umask, is closed to 0700 by the next start of either face; one that only others may read stays
// as the player set it.
TEST(DataFolderStart, OneOfThePlayersThatOthersMayWriteIsClosed) {
    struct Case {
        uint32_t before;
        uint32_t after;
    };
    const Case cases[] = {{0777, 0700}, {0770, 0700}, {0702, 0700}, {0755, 0755}, {0700, 0700}};
    for (bool desktop : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(desktop ? "desktop" : "headless") + " " + std::to_string(c.before));
            TempDir tmp;
            Env env = launcher_env(tmp.path());
            const Path data = env.at("SK_LAUNCHER_DATA");
            fs::create_directory(data);
            ASSERT_EQ(::chmod(data.c_str(), c.before), 0);
            if (desktop) {
                AppHost host(env);
                ASSERT_TRUE(host.ready()) << host.raw_output();
                EXPECT_EQ(mode_of(data), c.after);
            } else {
                RunResult r = headless_status(env);
                EXPECT_TRUE(status_ran(r)) << r.out << r.err;
                EXPECT_EQ(mode_of(data), c.after);
            }
        }
    }
}

// A "game.pid" that another user planted (or another user's link in its place) names a live
// process of their choice: it is no running game of the player's. Status and the uninstaller's
// helper see no game, and a launch goes on and records its own game. The player's own file still
// stops the launch.
TEST(DataFolderStart, AGamePidThatIsNotThePlayersIsNoRunningGame) {
    if (auto why = other_user_unavailable()) GTEST_SKIP() << *why;
    struct Case {
        const char* label;
        bool link;                // "game.pid" is a link to a file naming the live process
        bool others;              // the file (or the link) belongs to the other user
        bool counts_as_the_game;  // the player's own: the game runs
    };
    const Case cases[] = {
        {"the player's own file (control)", false, false, true},
        {"another user's file", false, true, false},
        {"another user's link to a file of the player's", true, true, false},
        {"the player's own link, never followed", true, false, false},
    };
    Sandbox sb;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        Env env = launcher_env(tmp.path());
        env["SK_LAUNCHER_PASSWORD"] = "demo-password";
        env["SK_DEMO_CODE_FILE"] = (tmp / "code.txt").string();
        const Path data = env.at("SK_LAUNCHER_DATA");
        fs::create_directory(data);
        ::chmod(data.c_str(), 0700);
        LiveProcess live({"/bin/sleep", "60"}, env);
        const std::string live_pid = std::to_string(live.pid());
        const Path pid_file = data / "game.pid";
        if (c.link) {
            write_text(tmp / "pid.txt", live_pid, 0600);
            fs::create_symlink(tmp / "pid.txt", pid_file);
        } else {
            write_text(pid_file, live_pid, 0644);
        }
        if (c.others) hand_to_other_user(pid_file);

        RunResult status = headless_status(env, sb.url());
        bool status_seen = false;
        for (const Json& line : status.lines()) {
            if (line.value("event", "") != "status") continue;
            status_seen = true;
            EXPECT_EQ(line["game_running"], c.counts_as_the_game ? Json(live.pid()) : Json(nullptr)) << line;
        }
        EXPECT_TRUE(status_seen) << status.out << status.err;
        RunResult helper = run_launcher({"--uninstall-helper", "game-running"}, env);
        EXPECT_EQ(helper.exit_code, c.counts_as_the_game ? 3 : 0);

        RunResult launch =
            run_launcher({"--headless", "--backend", sb.url(), "--email", kDataFolderDemoEmail, "--game-exe",
                          SK_DEMO_GAME_BIN, "--client-version", "1.0.0", "--wait", "login", "launch"},
                         env);
        auto lines = launch.lines();
        ASSERT_GE(lines.size(), 2u) << launch.out << launch.err;
        if (c.counts_as_the_game) {
            EXPECT_EQ(launch.exit_code, 1);
            EXPECT_EQ(lines[1]["message"], "O jogo ja esta aberto (processo " + live_pid + ").")
                << launch.out;
            continue;
        }
        EXPECT_EQ(launch.exit_code, 0) << launch.out << launch.err;
        if (lines[1]["event"] != "launched") {
            ADD_FAILURE() << "the launch did not go on: " << launch.out;
            continue;
        }
        // The launch's own record replaced what was there: a file of the player's naming the game.
        struct stat st {};
        ASSERT_EQ(::lstat(pid_file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        std::ifstream in(pid_file);
        std::string recorded;
        in >> recorded;
        EXPECT_EQ(recorded, std::to_string(lines[1]["pid"].get<uint64_t>()));
        // The file a link led to is left as it was.
        if (c.link) {
            std::ifstream linked(tmp / "pid.txt");
            std::string kept;
            linked >> kept;
            EXPECT_EQ(kept, live_pid);
        }
    }
}

// A data folder that is another user's (whether or not the player may read it), or that its path
// reaches through another user's link (its own name or a name on the way) or through a folder of
// another user's (who may rename what is in it), is not used: the command line prints one error
// line naming it and ends with 1 before any command runs; the desktop still opens and answers the
// page's first command, and every command that would reach the folder, with that message; the
// uninstaller's helper removes nothing. Nothing is written there. A link of the player's own is
// followed as before (control). In the rows where the player is the other account (uid 65534), the
// data folder is root's and the player may at most search and write it.
TEST(DataFolderStart, NotThePlayersIsRefusedAndNothingIsWrittenThere) {
    if (auto why = other_user_unavailable()) GTEST_SKIP() << *why;
    const std::string other = account_name(kOtherUid);
    struct Layout {
        Path data;     // SK_LAUNCHER_DATA
        Path watched;  // the folder whose listing must not change
        std::string message;
    };
    struct Case {
        const char* label;
        // Builds the case inside `root` and answers the data folder, the folder watched and the
        // message expected (empty: the folder is the player's and is used).
        Layout (*make)(const Path& root, const std::string& other);
        // The player is the other account; the folders of the case are root's.
        bool player_is_other = false;
    };
    // Root's data folder with `mode`, a file of root's in it, for a player who is the other account.
    static constexpr auto roots_folder = [](const Path& root, uint32_t mode) {
        const Path data = root / "data";
        fs::create_directory(data);
        write_text(data / "roots.txt", "root's");
        ::chmod(data.c_str(), mode);
        return Layout{data, data,
                      "A pasta de dados pertence a outro usuario (" + account_name(0) +
                          "), nada foi gravado nela: " + data.string()};
    };
    const Case cases[] = {
        {"another user's folder, open to all",
         [](const Path& root, const std::string& other) {
             const Path data = root / "data";
             fs::create_directory(data);
             ::chmod(data.c_str(), 0777);
             write_text(data / "theirs.txt", "theirs");
             hand_to_other_user(data / "theirs.txt");
             hand_to_other_user(data);
             return Layout{data, data,
                           "A pasta de dados pertence a outro usuario (" + other +
                               "), nada foi gravado nela: " + data.string()};
         }},
        {"another user's link to a folder of theirs",
         [](const Path& root, const std::string& other) {
             const Path theirs = root / "theirs";
             fs::create_directory(theirs);
             ::chmod(theirs.c_str(), 0777);
             hand_to_other_user(theirs);
             fs::create_directory_symlink(theirs, root / "data");
             hand_to_other_user(root / "data");
             return Layout{root / "data", theirs,
                           "A pasta de dados passa por um link de outro usuario (" + other + ": " +
                               (root / "data").string() +
                               "), nada foi gravado nela: " + (root / "data").string()};
         }},
        {"another user's link on the way, to a folder of the player's",
         [](const Path& root, const std::string& other) {
             const Path mine = root / "mine";
             fs::create_directories(mine / "Launcher");
             fs::create_directory_symlink(mine, root / "way");
             hand_to_other_user(root / "way");
             const Path data = root / "way" / "Launcher";
             return Layout{data, mine,
                           "A pasta de dados passa por um link de outro usuario (" + other + ": " +
                               (root / "way").string() + "), nada foi gravado nela: " + data.string()};
         }},
        {"another user's link on the way, the data folder not made yet",
         [](const Path& root, const std::string& other) {
             const Path mine = root / "mine";
             fs::create_directories(mine);
             fs::create_directory_symlink(mine, root / "way");
             hand_to_other_user(root / "way");
             const Path data = root / "way" / "Skelmont" / "Launcher";
             return Layout{data, mine,
                           "A pasta de dados passa por um link de outro usuario (" + other + ": " +
                               (root / "way").string() + "), nada foi gravado nela: " + data.string()};
         }},
        {"another user's folder on the way, the data folder the player's",
         [](const Path& root, const std::string& other) {
             const Path way = root / "way";
             fs::create_directories(way / "Launcher");
             ::chmod(way.c_str(), 0755);
             hand_to_other_user(way);
             const Path data = way / "Launcher";
             return Layout{data, way,
                           "A pasta de dados passa por uma pasta de outro usuario (" + other + ": " +
                               way.string() + "), nada foi gravado nela: " + data.string()};
         }},
        {"root's folder the player may not read or search (0700)",
         [](const Path& root, const std::string&) { return roots_folder(root, 0700); }, true},
        {"root's folder the player may write and search but not read (0733)",
         [](const Path& root, const std::string&) { return roots_folder(root, 0733); }, true},
        {"the player's own link to the player's folder (control)",
         [](const Path& root, const std::string&) {
             const Path mine = root / "mine";
             fs::create_directories(mine);
             fs::create_directory_symlink(mine, root / "data");
             return Layout{root / "data", mine, ""};
         }},
    };
    enum class Face { headless, desktop, helper };
    for (Face face : {Face::headless, Face::desktop, Face::helper}) {
        for (const Case& c : cases) {
            const char* face_name = face == Face::headless  ? "headless"
                                    : face == Face::desktop ? "desktop"
                                                            : "helper";
            SCOPED_TRACE(std::string(face_name) + ": " + c.label);
            TempDir tmp;
            Env env = launcher_env(tmp.path());
            const Layout layout = c.make(tmp.path(), other);
            if (::testing::Test::HasFatalFailure()) return;
            env["SK_LAUNCHER_DATA"] = layout.data.string();
            std::vector<std::string> runner;
            if (c.player_is_other) {
                // The other account reaches the case's folder and has a home of its own there.
                ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
                hand_to_other_user(tmp / "home");
                runner = as_other_user({});
            }
            const Listing before = listing_of(layout.watched);
            const bool refused = !layout.message.empty();

            switch (face) {
                case Face::headless: {
                    RunResult r = headless_status(env, "http://127.0.0.1:9", runner);
                    if (refused) {
                        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
                        EXPECT_EQ(r.lines(),
                                  (std::vector<Json>{Json{{"event", "error"}, {"message", layout.message}}}));
                    } else {
                        EXPECT_TRUE(status_ran(r)) << r.out << r.err;
                    }
                    break;
                }
                case Face::desktop: {
                    AppHost host(env, {}, true, runner);
                    ASSERT_TRUE(host.ready()) << host.raw_output();
                    if (refused) {
                        EXPECT_EQ(host.error("boot"), layout.message);
                        EXPECT_EQ(host.error("status"), layout.message);
                        EXPECT_EQ(host.error("save_settings", {{"settings", {{"email", "ana@example.com"}}}}),
                                  layout.message);
                    } else {
                        EXPECT_TRUE(host.value("boot").contains("config"));
                        // The guard was taken in the folder the link leads to.
                        EXPECT_TRUE(fs::is_directory(layout.watched / "instance"));
                    }
                    break;
                }
                case Face::helper: {
                    RunResult r =
                        run_process(launcher_run_through(runner, {"--uninstall-helper", "remove-data"}), env);
                    EXPECT_EQ(r.exit_code, refused ? 1 : 0);
                    if (!refused) {
                        EXPECT_FALSE(fs::exists(layout.data));
                    }
                    break;
                }
            }
            if (refused) {
                EXPECT_EQ(listing_of(layout.watched), before);
            }
        }
    }
}

}  // namespace
}  // namespace sk::test
