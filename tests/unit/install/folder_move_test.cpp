/*
 * Tests move_install, which moves the game's install folder. On one filesystem the move is a
 * single rename. Onto a tmpfs mount it copies, verifies the copy and then deletes the source. The
 * tests cover cancelling, refusals, changes to the source during the copy, failed settings saves,
 * and the move record that finish_interrupted_move reads at the next start. make_game builds a
 * small install and snapshot records a tree, so trees can be compared for contents, permission
 * bits and link text. Mover sets up a core state with settings saved on disk and a fake clock,
 * then runs the move and records each progress event.
 */
#include "core/install/folder_move.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "core/account/config.hpp"
#include "core/install/install.hpp"
#include "core/install/install_lock.hpp"
#include "core/install/move_record.hpp"
#include "tests/support/other_user.hpp"
#include "tests/support/pattern.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tmpfs_mount.hpp"

namespace sk {
namespace {

using test::TempDir;
using test::TmpfsMount;
using test::write_text;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The build folder under "versions" that the top-level current.json names.
constexpr std::string_view kBuild = "1.2.3-abcdef";

using test::pattern;

// A small install: an executable, a file of several blocks, a read-only file, a game file that
// happens to be called current.json, a link and a dangling link.
void make_game(const Path& dir, const std::string& version = "1.2.3") {
    // Every file of the build sits under versions/kBuild. The top-level current.json, written last
    // here, is the pointer the move treats specially.
    Path build = dir / "versions" / kBuild;
    write_text(build / "Bin" / "game", pattern(300000, 1), 0755);
    // Two and a half blocks, so the copy reports progress three times for this file: after one
    // block, after two, and at the end.
    write_text(build / "Data" / "big.pak", pattern(2 * kMoveBlock + kMoveBlock / 2, 2));
    write_text(build / "readonly.txt", "keep me", 0444);
    // Shares its name with the pointer but sits deeper, which shows that only the top-level one is
    // special.
    write_text(build / "current.json", "{\"not\":\"the pointer\"}");
    fs::create_symlink("game", build / "Bin" / "link");
    // Its target does not exist, so the link can only be kept as a link.
    fs::create_symlink("/nonexistent/target", build / "dangling");
    write_text(
        dir / "current.json",
        installed_to_json(Installed{version, std::string(kBuild), {"Bin/game"}, std::string("Bin/game")}));
}

// One tree entry as snapshot records it. Mode holds the low nine permission bits for files and
// special files, and 0 for links and folders.
struct Entry {
    char type;  // f, l, d, s (special)
    mode_t mode;
    std::string content;  // bytes of a file, text of a link
    bool operator==(const Entry&) const = default;
};

// Everything below `dir`, links not followed.
std::map<std::string, Entry> snapshot(const Path& dir) {
    std::map<std::string, Entry> out;
    std::error_code ec;
    // Passing an error code makes iteration stop at the first error instead of throwing.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        // Keys are relative paths with forward slashes, such as "versions/1.2.3-abcdef/Bin/game".
        std::string rel = it->path().lexically_relative(dir).generic_string();
        if (S_ISLNK(st.st_mode)) {
            out[rel] = Entry{'l', 0, fs::read_symlink(it->path()).string()};
        } else if (S_ISDIR(st.st_mode)) {
            out[rel] = Entry{'d', 0, ""};
        } else if (!S_ISREG(st.st_mode)) {
            out[rel] = Entry{'s', st.st_mode & 0777, ""};
        } else {
            std::ifstream f(it->path(), std::ios::binary);
            out[rel] = Entry{'f', st.st_mode & 0777, std::string(std::istreambuf_iterator<char>(f), {})};
        }
    }
    return out;
}

// The core of a launcher whose install lives in `source`, with a clock that moves 100 ms per
// reading, so every progress event goes out unless a test says otherwise.
struct Mover {
    // Saves the settings so saved_config can later read back what a restart would see. Marking the
    // folder as chosen matches how a real install is set up.
    explicit Mover(const Path& data, const Path& source) {
        fs::create_directories(data);
        Config config = default_config();
        config.install_dir = source;
        config.install_dir_chosen = true;
        core = new_core_state(config, data, data / "config.json");
        EXPECT_TRUE(save_config(core.config, core.config_path));
        // Each clock reading advances by `step`. 100 ms is past the 66 ms throttle, so no copy
        // event is dropped.
        hooks.now = [this] { return now += step; };
    }

    // Every event is recorded before on_event sees it, so a test can act in the middle of the
    // move.
    std::expected<MoveReport, std::string> run(const std::string& target) {
        return move_install(
            core, target,
            [this](const ProgressEvent& e) {
                events.push_back(e);
                if (on_event) on_event(e);
            },
            hooks);
    }

    // Repeats in a row are collapsed, giving the sequence of phases the move went through.
    std::vector<std::string> phases() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (out.empty() || out.back() != e.phase) out.push_back(e.phase);
        return out;
    }

    // The files in the order the copy started them.
    std::vector<std::string> copy_order() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.phase == "copiando" && (out.empty() || out.back() != e.file)) out.push_back(e.file);
        return out;
    }

    // Reads the settings from disk, unlike core.config, which holds them in memory.
    Config saved_config() const { return load_config(core.config_path); }

    CoreState core;
    MoveHooks hooks;
    std::chrono::steady_clock::time_point now{};
    std::chrono::milliseconds step{100};
    std::vector<ProgressEvent> events;
    std::function<void(const ProgressEvent&)> on_event;
};

// On one filesystem the move is a rename: no copy events, no files or bytes counted, and the
// report's first field (renamed) is true.
TEST(FolderMove, SameVolumeIsOneRename) {
    TempDir dir;
    Path source = dir / "old" / "Skelmont";
    make_game(source);
    auto before = snapshot(source);
    Mover m(dir / "data", source);
    // While the move runs, another run of the folder is kept out under the old name and, once
    // renamed, under the new one.
    auto second_run = [&](const Path& name) {
        auto second = lock_install_folder(name, MissingFolder::fail, dir / "data");
        return second ? std::string("taken") : second.error();
    };
    std::string before_rename, after_rename;
    m.on_event = [&](const ProgressEvent& e) {
        // "movendo" is sent before the rename, so the old path must still be locked then.
        if (e.phase == "movendo") before_rename = second_run(source);
    };
    // Runs right after the rename, when the lock must cover the new path.
    m.hooks.after_rename = [&] { after_rename = second_run(dir / "new" / "Skelmont"); };

    auto r = m.run((dir / "new" / "Skelmont").string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(before_rename.starts_with("Outra execucao do launcher")) << before_rename;
    EXPECT_TRUE(after_rename.starts_with("Outra execucao do launcher")) << after_rename;
    EXPECT_EQ(*r, (MoveReport{true, 0, 0, false}));
    ASSERT_EQ(m.events.size(), 2u);
    EXPECT_EQ(m.events[0], ProgressEvent{"movendo"});
    EXPECT_EQ(m.events[1], ProgressEvent{"pronto"});
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(snapshot(dir / "new" / "Skelmont"), before);
    EXPECT_EQ(m.saved_config().install_dir, dir / "new" / "Skelmont");
    EXPECT_EQ(m.core.config.install_dir, dir / "new" / "Skelmont");
    // After a successful save the record of the move is removed.
    EXPECT_FALSE(fs::exists(dir / "data" / kMoveRecordFile));
}

// A kill between the rename and the settings save: the settings on disk still name the old
// folder, and the record left in the data folder lets the next start point them at the new one.
TEST(FolderMove, KillAfterTheRenameIsFinishedByTheNextStart) {
    struct Killed {};
    TempDir dir;
    const Path data = dir / "data", source = dir / "old" / "Skelmont", target = dir / "new" / "Skelmont";
    make_game(source);
    auto before = snapshot(source);
    Mover m(data, source);
    m.hooks.after_rename = [] { throw Killed{}; };
    EXPECT_THROW((void)m.run(target.string()), Killed);
    ASSERT_FALSE(fs::exists(source));
    ASSERT_EQ(snapshot(target), before);
    ASSERT_EQ(m.saved_config().install_dir, source) << "the kill came before the save";
    ASSERT_TRUE(fs::exists(data / kMoveRecordFile));

    Config config = load_config(m.core.config_path);
    // finish_interrupted_move sets install_dir in the config it is given, saves it and removes the
    // record.
    EXPECT_TRUE(finish_interrupted_move(config, data, m.core.config_path));
    EXPECT_EQ(config.install_dir, target);
    EXPECT_TRUE(config.install_dir_chosen);
    EXPECT_EQ(m.saved_config().install_dir, target);
    EXPECT_FALSE(fs::exists(data / kMoveRecordFile));
    // Done once: a second start has nothing left to finish.
    EXPECT_FALSE(finish_interrupted_move(config, data, m.core.config_path));
}

// What the next start does with a record, by what it finds on disk.
TEST(FolderMove, NextStartReadsTheMoveRecordByWhatIsOnDisk) {
    struct Case {
        const char* label;
        bool game_in_from, game_in_to;
        bool settings_name_from;
        bool other_settings_file;  // the record belongs to another settings file
        std::string record;        // empty: a record naming from, to and the settings
        bool moved;                // the settings now name `to`
        bool record_left;
    };
    // The settings move only when the game is in `to` alone and the settings still name `from`. A
    // record belonging to another settings file is left for that file. Damaged or incomplete
    // records are dropped.
    const Case cases[] = {
        {"rename never happened", true, false, true, false, "", false, false},
        {"game in both folders", true, true, true, false, "", false, false},
        {"game in neither folder", false, false, true, false, "", false, false},
        {"settings already saved", false, true, false, false, "", false, false},
        {"rename done, save missing", false, true, true, false, "", true, false},
        {"record of another settings file", false, true, true, true, "", false, true},
        {"damaged record", false, true, true, false, "{\"from\":", false, false},
        {"record without its target", false, true, true, false, "{\"from\":\"/x\"}", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const Path data = dir / "data", from = dir / "old" / "Skelmont", to = dir / "new" / "Skelmont";
        const Path settings = data / "config.json";
        fs::create_directories(data);
        if (c.game_in_from) make_game(from);
        if (c.game_in_to) make_game(to);
        Config saved = default_config();
        saved.install_dir = c.settings_name_from ? from : to;
        ASSERT_TRUE(save_config(saved, settings));
        // An empty `record` writes a real record through write_move_record; otherwise its raw text
        // is written as the record file.
        if (c.record.empty()) {
            ASSERT_TRUE(
                write_move_record(data, {from, to, c.other_settings_file ? dir / "other.json" : settings}));
        } else {
            write_text(data / kMoveRecordFile, c.record);
        }

        Config config = load_config(settings);
        EXPECT_EQ(finish_interrupted_move(config, data, settings), c.moved);
        // When nothing moves, the settings keep whatever folder was saved.
        const Path expected = c.moved ? to : saved.install_dir;
        EXPECT_EQ(config.install_dir, expected);
        EXPECT_EQ(load_config(settings).install_dir, expected);
        EXPECT_EQ(fs::exists(data / kMoveRecordFile), c.record_left);
    }
}

// The same move whose save fails after the rename: the record stays for the next start.
TEST(FolderMove, FailedSaveAfterTheRenameKeepsTheRecord) {
    TempDir dir;
    const Path data = dir / "data", source = dir / "old" / "Skelmont", target = dir / "new" / "Skelmont";
    make_game(source);
    Mover m(data, source);
    // The save goes through "config.tmp", which is a folder here.
    fs::create_directories(data / "config.tmp" / "x");
    auto r = m.run(target.string());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("O jogo foi movido, mas a configuracao nao foi gravada ("))
        << r.error();
    EXPECT_TRUE(fs::exists(data / kMoveRecordFile));

    // With the obstacle gone, the next start can complete the save the move could not.
    fs::remove_all(data / "config.tmp");
    Config config = load_config(m.core.config_path);
    ASSERT_EQ(config.install_dir, source);
    EXPECT_TRUE(finish_interrupted_move(config, data, m.core.config_path));
    EXPECT_EQ(m.saved_config().install_dir, target);
    EXPECT_FALSE(fs::exists(data / kMoveRecordFile));
}

// The target is on a different filesystem, a tmpfs mount, so the rename fails and the move copies
// instead.
TEST(FolderMove, AcrossFileSystemsCopiesVerifiesThenDeletes) {
    TempDir dir;
    TmpfsMount other(dir / "other", "size=256m");
    // Skips the test when the mount cannot be made.
    MOUNT_OR_SKIP(other);
    Path source = dir / "old" / "Skelmont";
    make_game(source);
    auto before = snapshot(source);
    // An empty folder chosen by the player is used as it is.
    Path target = dir / "other" / "Novo";
    fs::create_directories(target);
    Mover m(dir / "data", source);

    auto r = m.run(target.string());
    ASSERT_TRUE(r) << r.error();
    // Sums file bytes and link text lengths, everything but folders. That makes seven entries:
    // three files, two pointer-named files and two links.
    uint64_t total = 0;
    for (const auto& [rel, e] : before)
        if (e.type != 'd') total += e.content.size();
    EXPECT_EQ(*r, (MoveReport{false, 7, total, false}));
    EXPECT_EQ(snapshot(target), before) << "contents, permission bits and links are kept";
    EXPECT_TRUE(fs::is_symlink(target / "versions" / kBuild / "Bin" / "link"));
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(m.saved_config().install_dir, target);
    // The record written before the failed rename is gone once the copy has been saved.
    EXPECT_FALSE(fs::exists(dir / "data" / kMoveRecordFile)) << "the failed rename drops the record";

    EXPECT_EQ(m.phases(), (std::vector<std::string>{"movendo", "copiando", "limpando", "pronto"}));
    auto order = m.copy_order();
    ASSERT_EQ(order.size(), 7u);
    EXPECT_EQ(order.back(), "current.json") << "the pointer is copied last";
    // The inner current.json is copied once, in its ordinary place, not held back like the
    // pointer.
    EXPECT_EQ(std::count(order.begin(), order.end(), std::string("versions/1.2.3-abcdef/current.json")), 1);
    // The cleanup and end events carry the full totals: all bytes and all 7 files done.
    EXPECT_EQ(m.events[m.events.size() - 2], (ProgressEvent{"limpando", "", total, total, 7, 7}));
    EXPECT_EQ(m.events.back(), (ProgressEvent{"pronto", "", total, total, 7, 7}));

    // The big file reports each 1 MiB block, counting on from the files already copied.
    std::vector<uint64_t> big;
    for (const auto& e : m.events)
        if (e.file == "versions/1.2.3-abcdef/Data/big.pak") big.push_back(e.done);
    // The first big.pak event is its start. It is followed by one event per 1 MiB block and one
    // for the final half block, so each step is measured from big[0].
    ASSERT_EQ(big.size(), 4u);
    EXPECT_EQ(big[1] - big[0], kMoveBlock);
    EXPECT_EQ(big[2] - big[0], 2 * kMoveBlock);
    EXPECT_EQ(big[3] - big[0], 2 * kMoveBlock + kMoveBlock / 2);
}

// With a frozen clock the throttle drops every copy event. The end events still go out.
TEST(FolderMove, FastCopySendsNoCopyEventsButAlwaysTheEnd) {
    TempDir dir;
    TmpfsMount other(dir / "other", "size=256m");
    MOUNT_OR_SKIP(other);
    Path source = dir / "old" / "Skelmont";
    write_text(source / "versions" / kBuild / "a", "a");
    write_text(source / "current.json", installed_to_json(Installed{"1.0.0", std::string(kBuild), {}, {}}));
    Mover m(dir / "data", source);
    m.step = 0ms;  // the whole copy within one instant

    ASSERT_TRUE(m.run((dir / "other" / "Skelmont").string()));
    // Every copy event falls within the instant "movendo" set and is dropped. "limpando" and
    // "pronto" are never dropped.
    EXPECT_EQ(m.phases(), (std::vector<std::string>{"movendo", "limpando", "pronto"}));
}

// MoveProgress passes an event to the sink unless it is a copy event less than 66 whole
// milliseconds after the last event it let through.
TEST(FolderMove, ThrottleLetsOneCopyEventThroughPer66Ms) {
    std::vector<ProgressEvent> sent;
    std::chrono::steady_clock::time_point t{};
    MoveProgress p([&](const ProgressEvent& e) { sent.push_back(e); }, [&] { return t; });
    struct Step {
        std::chrono::microseconds at;
        std::string phase;
        bool sent;
    } steps[] = {
        {0us, "copiando", true},       // a second after the start's instant
        {65999us, "copiando", false},  // 65.999 ms: fractions are cut
        {66000us, "copiando", true},
        {67000us, "limpando", true},  // never dropped, and it resets the
                                      // instant
        {100000us, "copiando", false},
        {133000us, "copiando", true},
        {133000us, "pronto", true},
    };
    // Counts the events that should have been sent so far, checked after every step.
    size_t expected = 0;
    for (const auto& s : steps) {
        t = std::chrono::steady_clock::time_point{} + s.at;
        p.send(ProgressEvent{s.phase});
        if (s.sent) ++expected;
        EXPECT_EQ(sent.size(), expected) << s.phase << " at " << s.at.count() << " us";
    }
}

// Cancelling in the middle of the copy removes what was copied and leaves the target as it was
// found: still an empty folder, or absent again.
TEST(FolderMove, CancelRemovesTheCopyAndRestoresTheEmptyTarget) {
    for (bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "empty target folder" : "no target folder");
        TempDir dir;
        TmpfsMount other(dir / "other", "size=256m");
        MOUNT_OR_SKIP(other);
        Path source = dir / "old" / "Skelmont";
        make_game(source);
        auto before = snapshot(source);
        Path target = dir / "other" / "Skelmont";
        if (existed) fs::create_directories(target);
        Mover m(dir / "data", source);
        Config config_before = m.saved_config();
        // Cancelled after the first block of the big file.
        bool saw_block = false;
        // The first big.pak event is let through; the next one sets the cancel flag, so the copy
        // stops after one block.
        m.on_event = [&](const ProgressEvent& e) {
            if (e.file.ends_with("big.pak") && !saw_block) {
                saw_block = true;
                return;
            }
            if (e.file.ends_with("big.pak")) m.core.cancel_flag->store(true);
        };

        auto r = m.run(target.string());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "cancelado");
        EXPECT_EQ(snapshot(source), before);
        EXPECT_EQ(m.saved_config(), config_before);
        if (existed) {
            EXPECT_TRUE(fs::is_directory(target));
            EXPECT_TRUE(fs::is_empty(target));
        } else {
            EXPECT_FALSE(fs::exists(target));
        }
        // The cleanup phase is never reached, so the source is never touched.
        EXPECT_NE(m.phases().back(), "limpando");
    }
}

// Each refusal must come before any event or any change to the whole temp tree. The cases share
// one tree, so each setup is undone at the end of the loop.
TEST(FolderMove, RefusalsChangeNothing) {
    TempDir dir;
    Path source = dir / "old" / "Skelmont";
    make_game(source);
    write_text(dir / "full" / "note.txt", "mine");
    make_game(dir / "taken", "9.9.9");
    struct Case {
        std::string label;
        std::function<void(Mover&)> setup;
        std::string target;
        std::string error;
    } cases[] = {
        {"game running",
         [](Mover& m) { write_text(m.core.data_dir / "game.pid", std::to_string(::getpid())); },
         (dir / "x").string(),
         "Feche o jogo antes de mover a pasta (processo " + std::to_string(::getpid()) + ")."},
        {"target holds a file", nullptr, (dir / "full" / "Skelmont").string() + "/",
         ""},  // filled below: a file named like the product sub-folder
        {"a game already there", nullptr, (dir / "taken").string(),
         "Ja ha um jogo instalado em " + (dir / "taken").string() + ": use \"Usar pasta existente\"."},
        {"nothing installed", [](Mover& m) { fs::remove(m.core.config.install_dir / "current.json"); },
         (dir / "y").string(), "Nao ha jogo instalado na pasta atual."},
        {"the check refuses", nullptr, source.string(), "O jogo ja esta nessa pasta."},
    };
    // A folder named like the product that already holds a file of the player.
    write_text(dir / "full" / "Skelmont" / "save.dat", "x");
    // The refusal names the folder without the trailing slash passed as the target.
    cases[1].error = "A pasta de destino nao esta vazia: " + (dir / "full" / "Skelmont").string();
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        Mover m(dir / "data", source);
        if (c.setup) c.setup(m);
        // Snapshots the whole temp folder, so a stray file or a changed setting anywhere would
        // show.
        auto snap = snapshot(dir.path());
        auto r = m.run(c.target);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_TRUE(m.events.empty());
        EXPECT_EQ(snapshot(dir.path()), snap);
        // Puts back the pointer the "nothing installed" case removed, so later cases still find a
        // game.
        if (c.label == "nothing installed")
            write_text(source / "current.json",
                       installed_to_json(Installed{"1.2.3", std::string(kBuild), {}, {}}));
        // Removes the pid file, so later cases do not see a running game.
        fs::remove(dir / "data" / "game.pid");
    }
}

// A FIFO in the source must fail the copy with an error instead of blocking while it is opened.
// The copy is removed, and the source and settings are left unchanged.
TEST(FolderMove, PipeSocketOrDeviceFailsTheCopyInsteadOfBlocking) {
    TempDir dir;
    TmpfsMount other(dir / "other", "size=256m");
    MOUNT_OR_SKIP(other);
    Path source = dir / "old" / "Skelmont";
    make_game(source);
    ASSERT_EQ(::mkfifo((source / "versions" / kBuild / "pipe").c_str(), 0644), 0);
    auto before = snapshot(source);
    Mover m(dir / "data", source);

    auto r = m.run((dir / "other" / "Skelmont").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "versions/1.2.3-abcdef/pipe: a copia falhou (Operation not supported (os error 95)). "
              "Nada mudou: o jogo continua na pasta antiga.");
    EXPECT_FALSE(fs::exists(dir / "other" / "Skelmont"));
    EXPECT_EQ(snapshot(source), before);
    EXPECT_EQ(m.saved_config().install_dir, source);
}

// "versions" renamed aside and a tree of another user's put in its place, as a member of a group
// that shares the install's parent folder could do during a long copy; `theirs` is the file or link
// the copy reaches next.
void swap_in_other_users_versions(const Path& source, const std::string& theirs, bool link) {
    fs::rename(source / "versions", source / "versions.aside");
    // copy_symlinks copies links as links rather than the files they point to.
    fs::copy(source / "versions.aside", source / "versions",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const Path entry = source / theirs;
    fs::remove(entry);
    if (link)
        fs::create_symlink("evil", entry);  // as long as the player's link text
    else
        write_text(entry, pattern(300000, 9), 0755);
    // lchown changes the owner of a link itself, not of its target. Giving files to another user
    // needs privileges, so these cases skip when other_user_unavailable says so.
    ASSERT_EQ(::lchown((source / "versions").c_str(), test::kOtherUid, test::kOtherGid), 0);
    for (const auto& e : fs::recursive_directory_iterator(source / "versions"))
        ASSERT_EQ(::lchown(e.path().c_str(), test::kOtherUid, test::kOtherGid), 0) << e.path();
}

// Each change runs at the first copy event of its file, just before that file is copied. Every
// case must fail, remove the copy, and leave the game and settings where they were.
TEST(FolderMove, ChangedSourceFailsAndRemovesTheCopy) {
    const std::string game = "versions/1.2.3-abcdef/Bin/game";
    const std::string link = "versions/1.2.3-abcdef/Bin/link";
    struct Case {
        std::string label;
        std::string file;  // changed just before its copy starts
        std::function<void(const Path& source, const Path& file)> change;
        std::string error;  // "{source}" stands for the old install folder
        bool needs_other_user = false;
        // What of the player's game stays in the old folder.
        std::string kept = "versions/1.2.3-abcdef/Bin/game";
    } cases[] = {
        {"file grew", "versions/1.2.3-abcdef/readonly.txt",
         [](const Path&, const Path& p) {
             ::chmod(p.c_str(), 0644);
             // The file is read-only, so write permission is granted first. The appended bytes
             // make the source longer than what was listed.
             std::ofstream(p, std::ios::app) << "more";
         },
         "versions/1.2.3-abcdef/readonly.txt: a copia ficou incompleta. Nada mudou: o jogo continua na pasta "
         "antiga."},
        {"pointer names another version", "current.json",
         [](const Path&, const Path& p) {
             write_text(p, installed_to_json(Installed{
                               "1.2.4", std::string(kBuild), {"Bin/game"}, std::string("Bin/game")}));
         },
         "A copia nao conferiu. Nada mudou: o jogo continua na pasta antiga."},
        {"pointer unreadable", "current.json",
         [](const Path&, const Path& p) {
             auto size = fs::file_size(p);
             // Same size but unreadable as a pointer, so only the final check catches it.
             write_text(p, std::string(size, '#'));
         },
         "A copia nao conferiu. Nada mudou: o jogo continua na pasta antiga."},
        {"file replaced by another of the player's, of the same size", game,
         [](const Path&, const Path& p) {
             write_text(p.string() + ".new", pattern(300000, 7), 0755);
             // The rename swaps in another file of the same size and content type, which only the
             // file's identity can expose.
             fs::rename(p.string() + ".new", p);
         },
         game + ": a copia falhou (o arquivo foi trocado depois de listado). Nada mudou: o jogo continua na "
                "pasta antiga."},
        {"versions swapped for another user's: a file", game,
         [&](const Path& source, const Path&) { swap_in_other_users_versions(source, game, false); },
         "Pertence a outro usuario (nobody), nao foi copiado como seu: {source}/" + game +
             " Nada mudou: o jogo continua na pasta antiga.",
         true, "versions.aside/1.2.3-abcdef/Bin/game"},
        {"versions swapped for another user's: a link", link,
         [&](const Path& source, const Path&) { swap_in_other_users_versions(source, link, true); },
         "Pertence a outro usuario (nobody), nao foi copiado como seu: {source}/" + link +
             " Nada mudou: o jogo continua na pasta antiga.",
         true, "versions.aside/1.2.3-abcdef/Bin/game"},
    };
    std::optional<std::string> skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needs_other_user && test::other_user_unavailable()) {
            skipped = c.label + ": " + *test::other_user_unavailable();
            continue;
        }
        TempDir dir;
        TmpfsMount other(dir / "other", "size=256m");
        MOUNT_OR_SKIP(other);
        Path source = dir / "old" / "Skelmont";
        make_game(source);
        Mover m(dir / "data", source);
        // `done` makes the change happen once, even though a file sends several copy events.
        m.on_event = [&, done = false](const ProgressEvent& e) mutable {
            if (!done && e.phase == "copiando" && e.file == c.file) {
                done = true;
                c.change(source, source / c.file);
            }
        };
        auto r = m.run((dir / "other" / "Skelmont").string());
        EXPECT_FALSE(r) << "the move succeeded";
        if (r) continue;
        std::string error = c.error;
        // Substitutes the old folder's path for the 8-character "{source}" placeholder.
        if (auto at = error.find("{source}"); at != std::string::npos) error.replace(at, 8, source.string());
        EXPECT_EQ(r.error(), error);
        EXPECT_FALSE(fs::exists(dir / "other" / "Skelmont"));
        EXPECT_TRUE(fs::exists(source / c.kept));
        EXPECT_EQ(m.saved_config().install_dir, source);
    }
    // Skips only after the other cases have run, naming the skipped one.
    if (skipped) GTEST_SKIP() << *skipped;
}

// The settings path lies under a regular file, so the save after a full copy fails. The source
// must be kept, since the settings on disk still name it.
TEST(FolderMove, FailedSaveKeepsTheOldFolder) {
    TempDir dir;
    TmpfsMount other(dir / "other", "size=256m");
    MOUNT_OR_SKIP(other);
    Path source = dir / "old" / "Skelmont";
    make_game(source);
    auto before = snapshot(source);
    Mover m(dir / "data", source);
    // The settings file's folder is a file: the save cannot succeed.
    write_text(dir / "blocker", "x");
    m.core.config_path = dir / "blocker" / "config.json";

    Path target = dir / "other" / "Skelmont";
    auto r = m.run(target.string());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("O jogo foi movido, mas a configuracao nao foi gravada (" +
                                      (dir / "blocker").string()))
        << r.error();
    EXPECT_TRUE(r.error().ends_with(").")) << r.error();
    EXPECT_EQ(snapshot(source), before) << "the settings on disk still name the old folder";
    EXPECT_EQ(snapshot(target), before);
    // The in-memory settings already name the target even though saving them failed.
    EXPECT_EQ(m.core.config.install_dir, target);
    EXPECT_NE(m.phases().back(), "limpando");
    EXPECT_NE(m.phases().back(), "pronto");
}

// The source is on a tmpfs mount, so the move copies. The mount is then made read-only, so the
// delete fails. The move still succeeds and sets source_left.
TEST(FolderMove, OldFolderThatCannotBeDeletedIsReported) {
    TempDir dir;
    TmpfsMount old_fs(dir / "old", "size=256m");
    MOUNT_OR_SKIP(old_fs);
    Path source = dir / "old" / "Skelmont";
    make_game(source);
    auto before = snapshot(source);
    ASSERT_TRUE(old_fs.remount_readonly());
    Mover m(dir / "data", source);

    Path target = dir / "new" / "Skelmont";
    auto r = m.run(target.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->source_left);
    EXPECT_EQ(snapshot(target), before);
    EXPECT_EQ(m.saved_config().install_dir, target);
    EXPECT_EQ(m.phases().back(), "pronto");
}

// Only an entry named exactly "current.json" moves to the end. The others, including a deeper
// current.json and "current.json.tmp", keep their order.
TEST(FolderMove, CurrentJsonOnlyAtTheTopGoesLast) {
    std::vector<MoveFile> files = {
        {"current.json", 1}, {"a", 2}, {"versions/x/current.json", 3}, {"b", 4}, {"current.json.tmp", 5}};
    sort_current_json_last(files);
    std::vector<std::string> order;
    for (const auto& f : files) order.push_back(f.rel);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "versions/x/current.json", "b", "current.json.tmp",
                                               "current.json"}));
}

// The callback receives the running byte total after each block, and the return value is the total
// copied. The snapshot comparison also shows the 0750 mode was kept.
TEST(FolderMove, CopyFileLooksAtTheCancelFlagBeforeEveryBlock) {
    TempDir dir;
    write_text(dir / "src", pattern(2 * kMoveBlock + 10, 3), 0750);
    std::atomic<bool> cancel{false};
    std::vector<uint64_t> seen;
    auto r = copy_file_with_progress(
        dir / "src", dir / "dst", [&](uint64_t n) { seen.push_back(n); }, cancel);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 2 * kMoveBlock + 10);
    EXPECT_EQ(seen, (std::vector<uint64_t>{kMoveBlock, 2 * kMoveBlock, 2 * kMoveBlock + 10}));
    EXPECT_EQ(snapshot(dir.path())["dst"], snapshot(dir.path())["src"]);

    seen.clear();
    // The callback sets the flag after the first block. The check before the second block sees it,
    // so only one callback runs and the copy fails with "cancelado".
    auto stopped = copy_file_with_progress(
        dir / "src", dir / "dst2",
        [&](uint64_t n) {
            seen.push_back(n);
            cancel = true;
        },
        cancel);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "cancelado");
    EXPECT_EQ(seen, std::vector<uint64_t>{kMoveBlock});

    // A missing source fails with the system error text and its number.
    auto missing = copy_file_with_progress(dir / "none", dir / "dst3", nullptr, cancel);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// A success payload holds the settings, ok and the report's four fields, each object with its keys
// sorted. A failure holds only the error and ok false.
TEST(FolderMove, DonePayloads) {
    Json config = Json{{"install_dir", "/x"}};
    EXPECT_EQ(dump_compact(move_done_payload(MoveReport{false, 3, 10, true}, config)),
              "{\"config\":{\"install_dir\":\"/x\"},\"ok\":true,\"report\":{\"bytes\":10,\"files\":3,"
              "\"renamed\":false,\"source_left\":true}}");
    EXPECT_EQ(dump_compact(move_done_payload(std::unexpected(std::string("cancelado")), config)),
              "{\"error\":\"cancelado\",\"ok\":false}");
}

}  // namespace
}  // namespace sk
