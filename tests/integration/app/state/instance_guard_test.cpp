// The single-instance guard: one data folder has one launcher however it is reached and whatever
// the start's environment (with or without the session's runtime folder). The guard lives in the
// data folder's own private folder "instance" and nowhere else: whatever another user plants at
// "/tmp/skelmont-<uid>", where older launchers kept it (or a folder of ours left open there), a
// second sk-app-host for the same data folder wakes the first through the data folder and ends,
// and the planted entry is left as it was. Those cases run in a /tmp of the test's own (a mount
// namespace), so the machine's /tmp and the tests beside it are untouched.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "app/state/single.hpp"
#include "platform/unique_fd.hpp"
#include "tests/support/app_host.hpp"
#include "tests/support/ntfs_image_mount.hpp"
#include "tests/support/other_user.hpp"
#include "tests/support/own_mounts.hpp"
#include "tests/support/private_tmp.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

namespace fs = std::filesystem;

const std::vector<Json> kWindowShown = {Json{{"shell", "show"}}, Json{{"shell", "unminimize"}},
                                        Json{{"shell", "focus"}}};

// A later start on the data folder that `first` holds: it never gets ready, ends with 0 having
// said nothing, and brings the first forward.
void expect_it_wakes_the_first(AppHost& first, AppHost& second) {
    if (second.wait_line([](const Json& j) { return j.contains("ready"); }).has_value()) {
        ADD_FAILURE() << "a second launcher runs on the same data folder";
        return;
    }
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_TRUE(second.lines().empty()) << second.raw_output();
    ASSERT_TRUE(first.wait_line([](const Json& j) {
        return j == Json{{"shell", "focus"}};
    })) << first.raw_output();
    EXPECT_EQ(first.take_shell(), kWindowShown);
}

struct Entry {
    mode_t type = 0;  // S_IFMT bits; 0: nothing there
    uid_t uid = 0;
    mode_t mode = 0;
};

Entry entry_at(const Path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return {};
    return {st.st_mode & S_IFMT, st.st_uid, st.st_mode & 07777};
}

void give_away(const Path& p) {
    ASSERT_EQ(::lchown(p.c_str(), kOtherUid, kOtherGid), 0) << p;
}

// What one case leaves at the guard's usual place before the first launcher starts.
struct Planted {
    Path at;                       // "/tmp/skelmont-<uid>"
    Path outside;                  // a folder of the case's own, for links to point into
    std::string lock_name;         // the guard's lock file for the case's data folder
    std::optional<UniqueFd> held;  // a lock that "the other user" keeps held
};

struct Case {
    const char* label;
    std::function<void(Planted&)> plant;
    // The planted entry is taken away once the first launcher runs.
    bool removed_after_first = false;
};

TEST(InstanceGuard, ASecondInstanceWakesTheFirstThroughTheDataFolderAndLeavesTheOldTmpPlaceAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting another user's files needs root";
    PrivateTmp private_tmp{SK_APP_HOST_BIN};
    PRIVATE_TMP_OR_SKIP(private_tmp);

    const std::vector<Case> cases = {
        {"nothing there", [](Planted&) {}},
        {
            "our own folder open to others (0755)",
            [](Planted& p) {
                fs::create_directory(p.at);
                ::chmod(p.at.c_str(), 0755);
            },
        },
        {
            "our own folder open to all, holding another user's lock file, held",
            [](Planted& p) {
                fs::create_directory(p.at);
                ::chmod(p.at.c_str(), 0777);
                Path lock = p.at / p.lock_name;
                UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
                ASSERT_TRUE(fd);
                give_away(lock);
                ASSERT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
                p.held = std::move(fd);
            },
        },
        {
            "another user's folder",
            [](Planted& p) {
                fs::create_directory(p.at);
                ::chmod(p.at.c_str(), 0700);
                give_away(p.at);
            },
        },
        {
            "another user's folder open to all",
            [](Planted& p) {
                fs::create_directory(p.at);
                ::chmod(p.at.c_str(), 0777);
                give_away(p.at);
            },
        },
        {
            "a link to a private folder of ours",
            [](Planted& p) {
                fs::create_directory(p.outside);
                ::chmod(p.outside.c_str(), 0700);
                fs::create_directory_symlink(p.outside, p.at);
            },
        },
        {
            "another user's link to a folder of theirs",
            [](Planted& p) {
                fs::create_directory(p.outside);
                ::chmod(p.outside.c_str(), 0777);
                give_away(p.outside);
                fs::create_directory_symlink(p.outside, p.at);
                give_away(p.at);
            },
        },
        {
            "another user's FIFO",
            [](Planted& p) {
                ASSERT_EQ(::mkfifo(p.at.c_str(), 0666), 0);
                give_away(p.at);
            },
        },
        {
            "another user's file",
            [](Planted& p) {
                std::ofstream(p.at) << "x";
                give_away(p.at);
            },
        },
        {"another user's folder, taken away once the first launcher runs",
         [](Planted& p) {
             fs::create_directory(p.at);
             ::chmod(p.at.c_str(), 0700);
             give_away(p.at);
         },
         true},
    };
    const Path at = "/tmp/skelmont-" + std::to_string(::geteuid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(at);
        TempDir tmp;
        Env env = launcher_env(tmp.path());
        const Path data = env.at("SK_LAUNCHER_DATA");
        // The guard is named after the data folder itself, so the folder is there first.
        fs::create_directories(data);
        Planted planted{at, tmp / "outside", app::instance_base_name(data) + ".lock", std::nullopt};
        c.plant(planted);
        if (::testing::Test::HasFatalFailure()) return;
        const Entry before = entry_at(at);

        AppHost first(env);
        ASSERT_TRUE(first.ready());
        if (c.removed_after_first) fs::remove_all(at);
        AppHost second(env, {}, false);
        EXPECT_EQ(second.wait_exit(), 0);
        EXPECT_TRUE(second.lines().empty()) << second.raw_output();
        ASSERT_TRUE(first.wait_line([](const Json& j) {
            return j == Json{{"shell", "focus"}};
        })) << first.raw_output();
        EXPECT_EQ(first.take_shell(), kWindowShown);

        // Where the guard lives: the data folder's private folder, whatever is in /tmp.
        const Path place = data / "instance";
        const Entry guard = entry_at(place);
        EXPECT_EQ(guard.type, S_IFDIR);
        EXPECT_EQ(guard.uid, ::geteuid());
        EXPECT_EQ(guard.mode, 0700u);
        EXPECT_TRUE(fs::exists(place / planted.lock_name));
        if (!c.removed_after_first) {
            const Entry after = entry_at(at);
            EXPECT_EQ(after.type, before.type);
            EXPECT_EQ(after.uid, before.uid);
            EXPECT_EQ(after.mode, before.mode);
        }
        // Nothing was made where a planted link points.
        if (fs::exists(planted.outside)) {
            EXPECT_TRUE(fs::is_empty(planted.outside));
        }
    }
    fs::remove_all(at);
}

// Two launchers on one data folder would update one install folder at once: a second launch wakes
// the first and ends whichever way it reaches the folder, a bind mount included; a launch for
// another folder gets ready beside the first, even when the two names differ only in letter case.
TEST(InstanceGuard, EachDataFolderHasOneLauncherHoweverItIsReached) {
    struct Reach {
        const char* label;
        const char* first;   // the first launch's data folder, inside the case's own folder
        const char* second;  // the later launch's
        bool made;           // the data folder exists before the first launch
        // "bound" is "data" bound there, seen only by the later launch (a mount namespace of its
        // own), as another container or session would see it.
        bool bound = false;
        bool same_folder = true;  // else two folders: both launchers run side by side
    };
    const std::vector<Reach> cases = {
        {"trailing slash", "data", "data/", true},
        {"trailing slash, folder not made yet", "data", "data/", false},
        {"trailing slash first", "data/", "data", true},
        {"a \".\" on the way", "data", "./data", true},
        {"a \"..\" through a folder", "data", "a/../data", true},
        {"a \"..\" through a folder that is not there", "data", "missing/../data", false},
        {"a link to the folder", "data", "link", true},
        {"a link to the folder first", "link", "data", true},
        {"a link to the folder above", "data", "up/data", true},
        {"a bind mount of the folder", "data", "bound", true, true},
        {"another folder whose name differs only in letter case", "data", "DATA", true, false, false},
    };
    for (const Reach& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        fs::create_directory(tmp / "a");
        fs::create_directory(tmp / "bound");
        if (c.made) {
            fs::create_directory(tmp / "data");
            fs::create_directory_symlink(tmp / "data", tmp / "link");
        }
        if (!c.same_folder) fs::create_directory(tmp / c.second);
        fs::create_directory_symlink(tmp.path(), tmp / "up");
        Env env = launcher_env(tmp.path());
        env["SK_LAUNCHER_DATA"] = tmp.path().string() + "/" + c.first;
        AppHost first(env);
        ASSERT_TRUE(first.ready());

        // Where the bind mount cannot be made the case fails: it is the one that shows the guard
        // follows the folder rather than its path.
        std::optional<OwnMounts> mounts;
        if (c.bound) {
            mounts.emplace();
            if (!mounts->bind(tmp / "data", tmp / "bound")) {
                ADD_FAILURE() << "cannot bind the data folder in a mount namespace of the test's own: "
                              << mounts->error();
                continue;
            }
        }
        env["SK_LAUNCHER_DATA"] = tmp.path().string() + "/" + c.second;
        AppHost second(env, {}, false);
        // Either it ends or it gets ready beside the first; the lines end when it ends.
        const bool ready = second.wait_line([](const Json& j) { return j.contains("ready"); }).has_value();
        if (!c.same_folder) {
            EXPECT_TRUE(ready) << "a launcher for another folder did not start: " << second.raw_output();
            EXPECT_TRUE(first.take_shell().empty());
            continue;
        }
        if (ready) {
            ADD_FAILURE() << "a second launcher runs on the same data folder";
            continue;
        }
        EXPECT_EQ(second.wait_exit(), 0);
        EXPECT_TRUE(second.lines().empty()) << second.raw_output();
        ASSERT_TRUE(first.wait_line([](const Json& j) {
            return j == Json{{"shell", "focus"}};
        })) << first.raw_output();
        EXPECT_EQ(first.take_shell(), kWindowShown);
    }
}

// A launcher started from the desktop session (with its runtime folder) and one started without
// it (a terminal after "su -", a login over ssh), or from another session with a runtime folder of
// its own, meet one guard on one data folder, in either order: the later one wakes the first and
// ends, so the two never save their settings over each other.
TEST(InstanceGuard, StartsWithAndWithoutTheSessionRuntimeFolderMeetOneGuard) {
    struct Order {
        const char* label;
        const char* first_runtime;  // the first start's XDG_RUNTIME_DIR inside the case's folder; null: unset
        const char* second_runtime;  // the later start's
    };
    const std::vector<Order> orders = {
        {"with the runtime folder, then without", "run", nullptr},
        {"without the runtime folder, then with", nullptr, "run"},
        {"two sessions, each with a runtime folder of its own", "run", "run2"},
    };
    for (const Order& o : orders) {
        SCOPED_TRACE(o.label);
        TempDir tmp;
        Env env = launcher_env(tmp.path());
        auto with_runtime = [&](const char* name) {
            Env e = env;
            if (!name) return e;
            const Path run = tmp / name;
            fs::create_directory(run);
            fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
            e["XDG_RUNTIME_DIR"] = run.string();
            return e;
        };
        AppHost first(with_runtime(o.first_runtime));
        ASSERT_TRUE(first.ready()) << first.raw_output();
        AppHost second(with_runtime(o.second_runtime), {}, false);
        expect_it_wakes_the_first(first, second);
    }
}

// Only where the data folder's own "instance" cannot hold the guard (something not the player's
// folder has its name) does the launcher run without it: it still starts (the guard's failures
// never stop it), says on standard error that it runs without a guard, naming that folder, and
// takes the guard nowhere else, neither where the name leads nor at the old "/tmp/skelmont-<uid>".
TEST(InstanceGuard, RunsUnguardedOnlyWhereTheDataFolderCannotHoldTheGuardAndSaysSo) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting another user's files needs root";
    PrivateTmp private_tmp{SK_APP_HOST_BIN};
    PRIVATE_TMP_OR_SKIP(private_tmp);
    struct Unguarded {
        const char* label;
        // What stands at `instance` (the data folder's guard folder); `elsewhere` is a folder of the
        // case's own, for a link to point into.
        void (*plant)(const Path& instance, const Path& elsewhere);
    };
    const Unguarded cases[] = {
        {"a link of ours to a folder of ours",
         [](const Path& instance, const Path& elsewhere) {
             fs::create_directory_symlink(elsewhere, instance);
         }},
        {"another user's folder",
         [](const Path& instance, const Path&) {
             fs::create_directory(instance);
             ::chmod(instance.c_str(), 0700);
             give_away(instance);
         }},
        {"a file of ours", [](const Path& instance, const Path&) { std::ofstream(instance) << "x"; }},
    };
    const Path at = "/tmp/skelmont-" + std::to_string(::geteuid());
    for (const Unguarded& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(at);
        TempDir tmp;
        Env env = launcher_env(tmp.path());
        const Path data = env.at("SK_LAUNCHER_DATA");
        fs::create_directories(data);
        fs::create_directory(tmp / "elsewhere");
        c.plant(data / "instance", tmp / "elsewhere");
        if (::testing::Test::HasFatalFailure()) return;

        RunResult run = run_process({SK_APP_HOST_BIN}, env);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        auto lines = run.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), (Json{{"ready", true}}));
        EXPECT_NE(run.err.find("aviso: o launcher segue sem a trava de instancia unica: "), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find((data / "instance").string()), std::string::npos) << run.err;
        EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(at))) << "the guard was taken at the old place in /tmp";
    }
}

// A data folder on a drive without Unix modes (NTFS through ntfs-3g, as a game drive shared with
// Windows): every folder there shows open to all whatever chmod asks, and the drive either refuses
// the chmod (as vfat and exFAT do) or ignores it (ntfs-3g's default). The player's own "instance"
// folder there still holds the guard: a second launcher wakes the first and ends.
TEST(InstanceGuard, OnADriveWithoutUnixModesTheDataFolderStillHoldsTheGuard) {
    struct Drive {
        const char* label;
        const char* options;  // ntfs-3g's -o
    };
    const Drive drives[] = {
        {"a drive that refuses the chmod", "no_def_opts"},
        {"a drive that ignores the chmod", "silent"},
    };
    TempDir tmp;
    NtfsImageMount drive(tmp / "drive.img", tmp / "drive", drives[0].options);
    if (!drive.mounted()) GTEST_SKIP() << "an NTFS drive is needed: " << drive.error();
    for (const Drive& d : drives) {
        SCOPED_TRACE(d.label);
        ASSERT_TRUE(drive.remount(d.options)) << drive.error();
        Env env = launcher_env(tmp.path());
        const Path data = tmp / "drive" / d.options / "data";
        env["SK_LAUNCHER_DATA"] = data.string();
        AppHost first(env);
        ASSERT_TRUE(first.ready()) << first.raw_output();
        EXPECT_TRUE(fs::is_directory(data / "instance"));
        AppHost second(env, {}, false);
        expect_it_wakes_the_first(first, second);
    }
}

// The guard is held but nobody here reads its wake-ups, as when the data folder is on a network
// home used from two machines (the lock is seen across them, the wake-up FIFO only on its own): a
// later start does not run beside the holder, and it does not end silently either, which would
// look like a launcher that failed to open: it says on standard error that the launcher is open
// elsewhere with this data folder, and ends with 0.
TEST(InstanceGuard, ASecondStartThatCannotWakeTheFirstSaysSoAndEnds) {
    struct Holder {
        const char* label;
        bool fifo;  // the wake-up FIFO is there, with no reader
    };
    const Holder holders[] = {{"no wake-up FIFO here", false}, {"a wake-up FIFO nobody reads", true}};
    for (const Holder& h : holders) {
        SCOPED_TRACE(h.label);
        TempDir tmp;
        Env env = launcher_env(tmp.path());
        const Path data = env.at("SK_LAUNCHER_DATA");
        fs::create_directories(data / "instance");
        fs::permissions(data / "instance", fs::perms::owner_all, fs::perm_options::replace);
        const std::string base = app::instance_base_name(data);
        const Path lock = data / "instance" / (base + ".lock");
        UniqueFd held(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(held);
        ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
        if (h.fifo) {
            ASSERT_EQ(::mkfifo((data / "instance" / (base + "-show")).c_str(), 0600), 0);
        }

        RunResult run = run_process({SK_APP_HOST_BIN}, env);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_TRUE(run.lines().empty()) << run.out;
        EXPECT_NE(
            run.err.find("O launcher ja esta aberto em outra sessao ou maquina com esta pasta de dados: " +
                         data.string()),
            std::string::npos)
            << run.err;
    }
}

}  // namespace
}  // namespace sk::test
