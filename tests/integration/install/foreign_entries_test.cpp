// Entries of another user's in the player's own install folder, and a drive that shows the
// player's files as another uid's, through the real executable against sk-sandbox: an update or a
// repair never builds on them. It refuses at once naming the entry and its owner (or the drive),
// fetching nothing and leaving the version in use as it was, or it succeeds with a build in use
// that is the player's in every entry, closed to others, and that the next launch starts.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/install/install.hpp"
#include "core/install/owner_messages.hpp"
#include "platform/credstore.hpp"
#include "platform/syserr.hpp"
#include "tests/support/ntfs_image_mount.hpp"
#include "tests/support/other_user.hpp"
#include "tests/support/pattern.hpp"
#include "tests/support/private_tmp.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kForeignGame = "sk-demo-game";
constexpr const char* kForeignData = "Data/data0.pak";

class ForeignEntries : public ::testing::Test {
  protected:
    void SetUp() override {
        env["SK_LAUNCHER_PASSWORD"] = "demo-password";
        fs::create_directories(pub / "Data");
        fs::copy_file(SK_DEMO_GAME_BIN, pub / kForeignGame);
    }
    void TearDown() override { secret_service_store().remove(env["SK_LAUNCHER_CRED_TARGET"]); }

    // Publishes `version`, whose data file differs from every other version's.
    void publish(const std::string& version) {
        put(pub / kForeignData, pattern(40000, static_cast<unsigned>(std::hash<std::string>{}(version))));
        sb.control("/_sandbox/publish",
                   Json{{"dir", pub.string()}, {"version", version}, {"executable", kForeignGame}});
    }

    RunResult run(const Path& inst, std::vector<std::string> cmds) {
        std::vector<std::string> args{"--headless",         "--backend",     sb.url(),      "--email",
                                      "demo@skelmont.test", "--install-dir", inst.string(), "--wait"};
        args.insert(args.end(), cmds.begin(), cmds.end());
        return run_launcher(args, env);
    }

    size_t objects_fetched() {
        size_t n = 0;
        for (auto& e : sb.log())
            if (e["path"].get<std::string>().starts_with("/files/")) ++n;
        return n;
    }

    // The build in use is `version`, the player's in every entry, nothing of it (nor the record or
    // "versions") writable by group or others, and the next launch starts it.
    void expect_sound_build(const Path& inst, const std::string& version) {
        auto rec = read_installed(inst);
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->version, version);
        const Path build = installed_build_dir(inst, *rec);
        std::vector<Path> entries{inst / "current.json", inst / "versions", build};
        for (const auto& e : fs::recursive_directory_iterator(build)) entries.push_back(e.path());
        for (const Path& p : entries) {
            struct stat st {};
            ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
            EXPECT_FALSE(S_ISLNK(st.st_mode)) << p;
            EXPECT_EQ(st.st_uid, ::geteuid()) << p << " is not the player's";
            EXPECT_EQ(st.st_mode & 022, 0u) << p << " is open to others: " << std::oct << st.st_mode;
        }
        auto launched = run(inst, {"login", "launch"});
        ASSERT_FALSE(launched.lines().empty()) << launched.out << launched.err;
        EXPECT_EQ(launched.lines().back(), (Json{{"event", "game_exit"}, {"exit_code", 0}})) << launched.out;
    }

    TempDir tmp;
    Sandbox sb;
    Path pub = tmp / "pub";
    Env env = launcher_env(tmp.path());
};

// Plants an entry of the other user's in the install folder; `target` is the version the run
// builds.
using PlantForeignEntry = std::function<void(const Path& inst, const std::string& target)>;

void hand_to_other_user(const Path& p, uint32_t mode) {
    ASSERT_EQ(::lchown(p.c_str(), kOtherUid, kOtherGid), 0) << p;
    if (mode != 0) {
        ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
    }
}

TEST_F(ForeignEntries, AnUpdateOrRepairNeverBuildsOnAnotherUsersEntry) {
    if (auto why = other_user_unavailable()) GTEST_SKIP() << *why;
    struct Row {
        const char* label;
        PlantForeignEntry plant;
        // The entry the refusal names, below the install folder; "<target>" stands for the version.
        std::string entry;
        // Whether the whole install may be refused as another user's (the record, "versions"),
        // before the run reaches its own check.
        bool whole_install;
    } rows[] = {
        {"another user's .sk_staging, open to all",
         [](const Path& inst, const std::string&) {
             fs::create_directory(inst / ".sk_staging");
             hand_to_other_user(inst / ".sk_staging", 0777);
         },
         ".sk_staging", false},
        {"another user's staging build in the player's .sk_staging, open to all",
         [](const Path& inst, const std::string& target) {
             fs::create_directories(inst / ".sk_staging" / target);
             hand_to_other_user(inst / ".sk_staging" / target, 0777);
         },
         ".sk_staging/<target>", false},
        {"another user's folder in the player's staging build, open to all",
         [](const Path& inst, const std::string& target) {
             fs::create_directories(inst / ".sk_staging" / target / "Data");
             hand_to_other_user(inst / ".sk_staging" / target / "Data", 0777);
         },
         ".sk_staging/<target>/Data", false},
        {"another user's versions, open to all",
         [](const Path& inst, const std::string&) { hand_to_other_user(inst / "versions", 0777); },
         "versions", true},
        {"another user's versions, closed to others",
         [](const Path& inst, const std::string&) { hand_to_other_user(inst / "versions", 0755); },
         "versions", true},
        {"another user's link at current.json, to the player's record",
         [](const Path& inst, const std::string&) {
             fs::rename(inst / "current.json", inst / "kept-record.json");
             fs::create_symlink("kept-record.json", inst / "current.json");
             hand_to_other_user(inst / "current.json", 0);
         },
         "current.json", true},
    };
    enum class Change { new_version, damaged_file, nothing };
    const struct Run {
        const char* cmd;
        Change change;
        const char* label;
    } runs[] = {
        {"update", Change::new_version, "an update to a new version"},
        {"repair", Change::damaged_file, "a repair of a damaged file"},
        {"update", Change::nothing, "an update with nothing to fetch"},
    };
    unsigned n = 0;
    for (const auto& row : rows) {
        for (const auto& [cmd, change, run_label] : runs) {
            SCOPED_TRACE(std::string(row.label) + ", " + run_label);
            const Path inst = tmp / ("game-" + std::to_string(n));
            const std::string installed = "1.0." + std::to_string(n);
            ++n;
            publish(installed);
            auto first = run(inst, {"update"});
            ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
            std::string target = installed;
            if (change == Change::new_version) {
                target = "1.1." + std::to_string(n);
                publish(target);
            } else if (change == Change::damaged_file) {
                put(installed_build_dir(inst, *read_installed(inst)) / kForeignData, "damaged");
            }
            // The player left the install folder open; the other user took an entry of it.
            ASSERT_EQ(::chmod(inst.c_str(), 0777), 0);
            row.plant(inst, target);
            const std::string before = read_installed(inst)->dir;
            const size_t fetched = objects_fetched();

            auto r = run(inst, {cmd});
            auto lines = r.lines();
            ASSERT_FALSE(lines.empty()) << r.out << r.err;
            if (r.exit_code == 0) {
                expect_sound_build(inst, target);
                continue;
            }
            std::string entry = row.entry;
            if (auto at = entry.find("<target>"); at != std::string::npos) entry.replace(at, 8, target);
            // Once the up-front check of the whole install is there, it may answer first for the
            // record and "versions", with its own words; either refusal names the entry and owner.
            std::set<std::string> refusals{not_built_on(inst / entry, kOtherUid)};
            if (row.whole_install) refusals.insert(not_the_players_install(inst / entry, kOtherUid));
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_TRUE(refusals.contains(lines.back().value("message", ""))) << r.out;
            EXPECT_EQ(objects_fetched(), fetched) << "the refused run fetched something";
            auto after = read_installed(inst);
            ASSERT_TRUE(after);
            EXPECT_EQ(after->version, installed);
            EXPECT_EQ(after->dir, before);
            EXPECT_TRUE(fs::is_regular_file(inst / "versions" / before / kForeignGame));
        }
    }
}

// A permission refused to the player by a folder of another user's (root's here, the player being
// the other account) names the folder that refused and its owner; a folder of theirs where the
// run would build is named before anything is fetched.
TEST_F(ForeignEntries, APermissionRefusedByAnotherUsersFolderNamesItAndItsOwner) {
    if (auto why = other_user_unavailable()) GTEST_SKIP() << *why;
    // A /tmp of the test's own, so the player's lock place there is not left on the machine.
    PrivateTmp private_tmp{tmp.path(), SK_LAUNCHER_BIN};
    PRIVATE_TMP_OR_SKIP(private_tmp);
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    // The player is the other account: a home and a data folder of theirs.
    Env player{{"PATH", "/usr/bin:/bin"},
               {"HOME", (tmp / "player-home").string()},
               {"SK_LAUNCHER_DATA", (tmp / "player-data").string()},
               {"LANG", "C.UTF-8"}};
    for (const char* name : {"player-home", "player-data"}) {
        fs::create_directory(tmp / name);
        hand_to_other_user(tmp / name, 0700);
    }
    auto run_as_player = [&](const Path& inst, const std::string& cmd) {
        return run_process(as_other_user({SK_LAUNCHER_BIN, "--headless", "--backend", sb.url(),
                                          "--install-dir", inst.string(), cmd}),
                           player);
    };
    struct Case {
        const char* label;
        std::function<void(const Path& inst)> prepare;  // what root did to the player's install folder
        std::function<std::string(const Path& inst)> message;
    } cases[] = {
        {"an install folder of root's the player may not write",
         [](const Path& inst) { fs::create_directory(inst); },
         [](const Path& inst) { return with_owner(path_error(inst, EACCES), 0); }},
        {"the player's install in a folder of root's the player may not write",
         [&](const Path& inst) {
             fs::create_directory(inst);
             hand_to_other_user(inst, 0755);
             auto installed = run_as_player(inst, "update");
             ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
             fs::create_directory(inst / ".sk_staging");
             hand_to_other_user(inst / ".sk_staging", 0755);
             ASSERT_EQ(::chown(inst.c_str(), 0, 0), 0);
             publish("2.0.0");
         },
         [](const Path& inst) { return with_owner(path_error(inst, EACCES), 0); }},
        {"root's .sk_staging in the player's install folder",
         [](const Path& inst) {
             fs::create_directories(inst / ".sk_staging");
             hand_to_other_user(inst, 0755);
         },
         [](const Path& inst) { return not_built_on(inst / ".sk_staging", 0); }},
        {"root's versions in the player's install",
         [&](const Path& inst) {
             fs::create_directory(inst);
             hand_to_other_user(inst, 0755);
             auto installed = run_as_player(inst, "update");
             ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
             ASSERT_EQ(::chown((inst / "versions").c_str(), 0, 0), 0);
             publish("2.0.0");
         },
         [](const Path& inst) { return not_built_on(inst / "versions", 0); }},
    };
    unsigned n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        publish("1.0.0");
        const Path inst = tmp / ("shared-" + std::to_string(n++));
        c.prepare(inst);
        const size_t fetched = objects_fetched();
        auto r = run_as_player(inst, "update");
        auto lines = r.lines();
        ASSERT_FALSE(lines.empty()) << r.out << r.err;
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(lines.back().value("message", ""), c.message(inst)) << r.out;
        EXPECT_EQ(objects_fetched(), fetched) << "the refused run fetched something";
    }
}

// An NTFS drive mounted to show every file as uid 65534's: a first install there says so before it
// fetches anything, and so does the next attempt, which fetches nothing either.
TEST_F(ForeignEntries, AFirstInstallOntoADriveShowingAnotherUidSaysSoAndFetchesNothing) {
    NtfsImageMount drive(tmp / "drive.img", tmp / "drive", "uid=65534,gid=65534");
    if (!drive.mounted()) GTEST_SKIP() << "an NTFS drive mapped to another uid is needed: " << drive.error();
    publish("1.0.0");
    const Path inst = tmp / "drive" / "Skelmont";
    for (const std::string cmd : {"update", "update", "repair"}) {
        SCOPED_TRACE(cmd);
        auto r = run(inst, {cmd});
        auto lines = r.lines();
        ASSERT_FALSE(lines.empty()) << r.out << r.err;
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(lines.back().value("message", ""), drive_shows_other_owner(inst / ".sk_staging", kOtherUid))
            << r.out;
        EXPECT_EQ(objects_fetched(), 0u) << sb.requests_seen();
        EXPECT_FALSE(fs::exists(inst / ".sk_staging")) << "a folder the player can never keep was left there";
    }
}

// A game installed on an NTFS drive that then shows every file as uid 65534's (mounted again with
// that mapping): an update or a repair names the drive's mapping before fetching anything, and the
// version in use stays.
TEST_F(ForeignEntries, AnUpdateOrRepairOnADriveNowShowingAnotherUidSaysSoAndFetchesNothing) {
    NtfsImageMount drive(tmp / "drive.img", tmp / "drive", "uid=0,gid=0");
    if (!drive.mounted()) GTEST_SKIP() << "an NTFS drive is needed: " << drive.error();
    const Path inst = tmp / "drive" / "Skelmont";
    publish("1.0.0");
    auto first = run(inst, {"update"});
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    const std::string dir = read_installed(inst)->dir;
    publish("1.1.0");
    ASSERT_TRUE(drive.remount("uid=65534,gid=65534")) << drive.error();
    const size_t fetched = objects_fetched();
    for (const std::string cmd : {"update", "repair"}) {
        SCOPED_TRACE(cmd);
        auto r = run(inst, {cmd});
        auto lines = r.lines();
        ASSERT_FALSE(lines.empty()) << r.out << r.err;
        EXPECT_EQ(r.exit_code, 1);
        // The up-front check of the whole install answers first, about the record, and names the
        // drive: the player's own game is not taken for another user's install.
        EXPECT_EQ(lines.back().value("message", ""),
                  drive_shows_other_owner(inst / "current.json", kOtherUid))
            << r.out;
        EXPECT_EQ(objects_fetched(), fetched) << sb.requests_seen();
        auto rec = read_installed(inst);
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->version, "1.0.0");
        EXPECT_EQ(rec->dir, dir);
    }
}

}  // namespace
}  // namespace sk::test
