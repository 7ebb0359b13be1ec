// Another user's install is left alone, through the real executables: the player installs a build,
// then the install (or its "versions", its build in use, or a link at its record) becomes another
// user's. Every run over the folder (status, update and repair from the command line and the
// desktop, the folder dialog's check and its "use the folder's install", a folder move on one file
// system and onto another) answers with one error naming the entry and its owner, and fetches, copies and
// deletes nothing; the settings stay as they were.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/install/install.hpp"
#include "platform/files.hpp"
#include "tests/support/app_host.hpp"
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

// chown -R without following links.
void chown_tree(const Path& top, uint32_t uid, uint32_t gid) {
    // The top entry is changed first, so a link or a plain file given as top is the only entry
    // that changes. Below a directory, recursive_directory_iterator does not follow directory
    // links by default, and lchown changes the links themselves.
    ASSERT_EQ(::lchown(top.c_str(), uid, gid), 0) << top;
    if (fs::is_symlink(top) || !fs::is_directory(top)) return;
    for (const auto& e : fs::recursive_directory_iterator(top))
        ASSERT_EQ(::lchown(e.path().c_str(), uid, gid), 0) << e.path();
}

class OtherUsersInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without another user to hand files to, the whole suite is skipped.
        if (auto why = other_user_unavailable()) GTEST_SKIP() << *why;
        fs::create_directories(src / "Data");
        ASSERT_TRUE(write_file(src / "Game.exe", std::string(3000, 'g')));
        ASSERT_TRUE(write_file(src / "Data" / "data0.pak", std::string(20000, 'p')));
        write_config(env, {{"backend_url", sb.url()},
                           {"site_url", sb.url()},
                           {"install_dir", inst.string()},
                           {"install_dir_chosen", true}});
        // The player's install comes from a real headless update of 1.1.2. The build folder name
        // it records is kept for the ownership cases below.
        sb.control("/_sandbox/publish", Json{{"dir", src.string()}, {"version", "1.1.2"}});
        auto r = run_launcher({"--headless", "update"}, env);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        auto installed = read_installed(inst);
        ASSERT_TRUE(installed);
        build = installed->dir;
    }

    // The objects of the build the sandbox served, as "GET target" lines.
    std::vector<std::string> objects_fetched() {
        // Only requests whose target contains "/files/" are kept, written as "METHOD target". Each
        // run must leave this list as it found it.
        std::vector<std::string> out;
        for (const auto& r : sb.log()) {
            const std::string target = r.value("target", "");
            if (target.find("/files/") != std::string::npos)
                out.push_back(r.value("method", "?") + " " + target);
        }
        return out;
    }

    // The single refusal every run must give, naming the owner "nobody" and the entry that is not
    // the player's.
    std::string not_yours(const Path& entry) const {
        return "Pertence a outro usuario (nobody), esta instalacao nao e sua: " + entry.string();
    }

    TempDir tmp;
    Path src = tmp / "src";
    Path inst = tmp / "games" / "Skelmont";
    Sandbox sb{{"--files-dir", (tmp / "served").string()}};
    Env env = launcher_env(tmp.path());
    std::string build;
};

TEST_F(OtherUsersInstall, EveryRunRefusesAtOnceNamingTheOwner) {
    // A 256 MB tmpfs gives a second file system for the cross-device move. If mounting fails, that
    // run is left out and the test is reported skipped at its end.
    TmpfsMount drive(tmp / "drive", "size=256m");
    AppHost host(env);
    ASSERT_TRUE(host.ready());

    // What of the install becomes the other user's, and the entry a refusal names.
    struct Owned {
        // Each case has a label, how to give part of the install away, how to give it back, and
        // the entry the refusal must name.
        const char* label;
        std::function<void()> make;
        std::function<void()> undo;
        Path named;
    } owned[] = {
        {"every file", [&] { chown_tree(inst, kOtherUid, kOtherGid); }, [&] { chown_tree(inst, 0, 0); },
         inst / "current.json"},
        {"\"versions\" and all in it", [&] { chown_tree(inst / "versions", kOtherUid, kOtherGid); },
         [&] { chown_tree(inst / "versions", 0, 0); }, inst / "versions"},
        {"the build in use", [&] { chown_tree(inst / "versions" / build, kOtherUid, kOtherGid); },
         [&] { chown_tree(inst / "versions" / build, 0, 0); }, inst / "versions" / build},
        {"a link of theirs at the record, to the player's record",
         [&] {
             // The record is moved aside and replaced by a relative link to it. Only the link is
             // given away, so the file it leads to is still the player's.
             fs::rename(inst / "current.json", inst / "record.json");
             fs::create_symlink("record.json", inst / "current.json");
             ASSERT_EQ(::lchown((inst / "current.json").c_str(), kOtherUid, kOtherGid), 0);
         },
         [&] {
             fs::remove(inst / "current.json");
             fs::rename(inst / "record.json", inst / "current.json");
         },
         inst / "current.json"},
    };

    // A run and how it answers: the refusal's text, or none when it answered something else.
    struct Run {
        const char* label;
        std::function<std::optional<std::string>()> go;
    };
    auto cli = [&](const std::string& what) {
        // The command name is captured by value because the returned closure outlives this call.
        return [&, what]() -> std::optional<std::string> {
            auto r = run_launcher({"--headless", what}, env);
            auto lines = r.lines();
            // A refusal must end the process with code 1 and exactly one line, an error event for
            // this command.
            EXPECT_EQ(r.exit_code, 1) << r.out;
            EXPECT_EQ(lines.size(), 1u) << r.out;
            if (lines.empty() || lines[0].value("event", "") != "error" || lines[0]["command"] != what)
                return std::nullopt;
            return lines[0].value("message", "");
        };
    };
    auto desktop_update = [&](bool deep) {
        return [&, deep]() -> std::optional<std::string> {
            host.take();
            // start_update answers null at once, and the result arrives later as an sk-update-done
            // event. A repair is the same command with deep set.
            EXPECT_EQ(host.value("start_update", {{"deep", deep}}), nullptr);
            auto done =
                host.wait_line([](const Json& l) { return is_event(l, "sk-update-done"); }, kPatience);
            // A timeout or a missing error yields no refusal, which then fails the comparison as
            // "(no refusal)".
            if (!done) return std::nullopt;
            const Json& p = (*done)["payload"];
            EXPECT_EQ(p["ok"], false) << p.dump();
            if (!p.contains("error")) return std::nullopt;
            return p["error"].get<std::string>();
        };
    };
    auto desktop_move = [&](const Path& target) {
        return [&, target]() -> std::optional<std::string> {
            host.take();
            EXPECT_EQ(host.value("move_install", {{"path", target.string()}}), nullptr);
            auto done = host.wait_line([](const Json& l) { return is_event(l, "sk-move-done"); }, kPatience);
            if (!done) return std::nullopt;
            const Json& p = (*done)["payload"];
            EXPECT_EQ(p["ok"], false) << p.dump();
            // A refused move must emit no progress events, only its done event.
            EXPECT_EQ(host.take_events().size(), 1u) << "only sk-move-done";
            if (!p.contains("error")) return std::nullopt;
            return p["error"].get<std::string>();
        };
    };
    std::vector<Run> runs{
        {"command line status", cli("status")},
        {"command line update", cli("update")},
        {"command line repair", cli("repair")},
        {"desktop status", [&]() -> std::optional<std::string> { return host.error("status"); }},
        {"desktop update", desktop_update(false)},
        {"desktop repair", desktop_update(true)},
        {"desktop move on one file system", desktop_move(tmp / "moved" / "Skelmont")},
        {"desktop move dialog's check",
         [&]() -> std::optional<std::string> {
             Json check =
                 host.value("install_check", {{"path", (tmp / "moved").string()}, {"purpose", "change"}});
             // The dialog's check must refuse with not_yours and give the same text as every other
             // run.
             EXPECT_EQ(check["check"]["error_code"], "not_yours") << check.dump();
             return check["check"].value("error", "");
         }},
        {"desktop \"use the folder's install\"",
         [&]() -> std::optional<std::string> {
             return host.error("install_confirm", {{"path", inst.string()}, {"existing", true}});
         }},
    };
    // The cross-file-system move is only run when the tmpfs mounted.
    if (drive.mounted())
        runs.push_back({"desktop move onto another file system", desktop_move(tmp / "drive" / "Skelmont")});

    for (const auto& o : owned) {
        SCOPED_TRACE(o.label);
        o.make();
        for (const auto& run : runs) {
            SCOPED_TRACE(run.label);
            // The install tree, the config and the fetched objects are captured before each run
            // and compared after it. No move target may appear, and the tmpfs must stay empty.
            const auto tree = tree_listing(tmp.path() / "games");
            const std::string config = text_of(tmp / "data" / "config.json");
            const auto fetched = objects_fetched();
            auto said = run.go();
            EXPECT_EQ(said.value_or("(no refusal)"), not_yours(o.named));
            EXPECT_EQ(objects_fetched(), fetched) << "nothing fetched";
            EXPECT_EQ(tree_listing(tmp.path() / "games"), tree) << "nothing changed, copied or deleted";
            EXPECT_EQ(text_of(tmp / "data" / "config.json"), config);
            EXPECT_FALSE(fs::exists(tmp / "moved"));
            if (drive.mounted()) {
                EXPECT_TRUE(fs::is_empty(tmp / "drive"));
            }
        }
        // Ownership is given back before the next case, so each case starts from the player's own
        // install.
        o.undo();
    }
    // The player's own install is the player's again: every run works on it.
    auto status = run_launcher({"--headless", "status"}, env);
    EXPECT_EQ(status.exit_code, 0) << status.out;
    // The skip comes last, so every other check has already run and only the result records the
    // missing cross-device move.
    if (!drive.mounted()) GTEST_SKIP() << "the move onto another file system was not run: " << drive.error();
}

}  // namespace
}  // namespace sk::test
