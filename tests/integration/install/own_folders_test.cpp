// The launcher's own folders in the install folder against links, through the real executable:
// links planted where a ".part", an extracted file, a temporary file or one of our folders
// belongs, and our folders swapped for links while updates and repairs run. Nothing outside the
// install folder may change, and an update still completes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/base/sha256.hpp"
#include "core/install/install.hpp"
#include "core/install/update.hpp"
#include "platform/files.hpp"
#include "tests/support/pattern.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace sk::test {
namespace {

namespace fs = std::filesystem;

using test::pattern;

// What one entry of a tree is, as far as a change to it would show: its kind, its size, its
// permission bits, how many names the file has (a hard link made to it counts) and its bytes'
// digest or a link's text.
struct Seen {
    char kind = '?';
    uint64_t size = 0;
    uint32_t mode = 0;
    uint64_t links = 0;
    std::string content;
    bool operator==(const Seen&) const = default;
};
using Snapshot = std::map<std::string, Seen>;

Snapshot tree_snapshot(const Path& root) {
    Snapshot out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        Seen s{.size = static_cast<uint64_t>(st.st_size),
               .mode = static_cast<uint32_t>(st.st_mode & 07777),
               .links = static_cast<uint64_t>(st.st_nlink)};
        if (S_ISDIR(st.st_mode)) {
            s = Seen{.kind = 'd', .mode = s.mode};
        } else if (S_ISLNK(st.st_mode)) {
            s.kind = 'l';
            s.content = fs::read_symlink(it->path(), ec).string();
        } else if (S_ISREG(st.st_mode)) {
            s.kind = 'f';
            s.content = sha256_hex(text_of(it->path()));
        }
        out[fs::relative(it->path(), root).string()] = s;
    }
    return out;
}

// What differs between two snapshots, for a failure message.
std::string difference(const Snapshot& before, const Snapshot& after) {
    std::string out;
    for (const auto& [name, seen] : before) {
        auto it = after.find(name);
        if (it == after.end())
            out += "gone: " + name + "\n";
        else if (!(it->second == seen))
            out += "changed: " + name + " (size " + std::to_string(seen.size) + " -> " +
                   std::to_string(it->second.size) + ", links " + std::to_string(seen.links) + " -> " +
                   std::to_string(it->second.links) + ")\n";
    }
    for (const auto& [name, seen] : after)
        if (!before.contains(name)) out += "new: " + name + "\n";
    return out;
}

constexpr int kDataFiles = 21;

std::string data_name(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "data/f%02d.bin", i);
    return name;
}

struct PlantedLink;

class OwnFolders : public ::testing::Test {
  public:
    TempDir tmp;
    Sandbox sb;
    Path src = tmp / "src";
    Path inst = tmp / "game";
    Path outside = tmp / "outside";
    Env env = launcher_env(tmp.path());

    // A build of a program, a top-level file and a folder of many files; `seed` changes one of
    // them, so two seeds make two versions that share most files.
    void make_src(unsigned seed) {
        put(src / "Bin" / "game.exe", pattern(20000, 1));
        put(src / "top.txt", "top level\n");
        for (int i = 0; i < kDataFiles; ++i)
            put(src / data_name(i), pattern(3000 + 100 * i, i == 5 ? 100 + seed : 10 + i));
    }

    void publish(const std::string& version, bool lzma) {
        sb.control("/_sandbox/publish", Json{{"dir", src.string()},
                                             {"version", version},
                                             {"format", lzma ? 2 : 1},
                                             {"lzma", lzma},
                                             {"executable", "Bin/game.exe"}});
    }

    // Things a followed link would change: a short and an empty file, and folders holding names
    // that the update's folders hold too.
    void make_outside() {
        put(outside / "short.txt", "0123456789");
        put(outside / "empty.dat", "");
        for (int i = 0; i < kDataFiles; ++i) {
            put(outside / "data" / data_name(i).substr(5), "outside " + std::to_string(i));
            put(outside / "staging" / "1.1.0" / data_name(i), "outside staging " + std::to_string(i));
            put(outside / "build" / data_name(i), "outside build " + std::to_string(i));
        }
        put(outside / "build" / "top.txt", "outside");
        put(outside / "versions" / "1.0.0-aaaaaa" / "data" / "f00.bin", "a player's folder");
        put(outside / "versions" / "notes.txt", "kept");
    }

    std::vector<std::string> launcher_args(const std::string& cmd) const {
        return {"--headless", "--backend", sb.url(), "--install-dir", inst.string(), cmd};
    }

    RunResult run(const std::string& cmd) { return run_launcher(launcher_args(cmd), env); }

    Path build_dir() {
        auto rec = read_installed(inst);
        return rec ? installed_build_dir(inst, *rec) : Path();
    }

    // The installed build is the published one, inside the install folder.
    void expect_installed_build(const std::string& version) {
        auto rec = read_installed(inst);
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->version, version);
        EXPECT_FALSE(fs::is_symlink(inst / "versions"));
        EXPECT_FALSE(fs::is_symlink(build_dir()));
        for (const std::string f :
             {"Bin/game.exe", "top.txt", "data/f00.bin", "data/f05.bin", "data/f20.bin"}) {
            EXPECT_FALSE(fs::is_symlink((build_dir() / f).parent_path())) << f;
            EXPECT_EQ(sha256_hex(text_of(build_dir() / f)), sha256_hex(text_of(src / f))) << f;
        }
    }

    void update_past(const PlantedLink& c);

    Json status() {
        auto r = run("status");
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        auto lines = r.lines();
        return lines.empty() ? Json() : lines.back()["status"];
    }
};

// A link planted before a run where the update will put something of its own.
struct PlantedLink {
    const char* label;
    bool lzma;             // objects compressed: ".lzma.part" downloads, extracted ".part" files
    bool installed_first;  // 1.0.0 installed before the link is planted
    std::string link;      // below the install folder; "{dir}" is the installed build's folder
    std::string target;    // below the outside folder
};

// Plants the link, runs the update to 1.1.0 and checks that it completed inside the install
// folder with nothing outside changed.
void OwnFolders::update_past(const PlantedLink& c) {
    SCOPED_TRACE(c.label);
    fs::remove_all(inst);
    fs::remove_all(outside);
    make_outside();
    make_src(0);
    if (c.installed_first) {
        publish("1.0.0", c.lzma);
        ASSERT_EQ(run("update").exit_code, 0);
    }
    // A copy of the installed files, as a player might keep one: hard-linking these into the new
    // build would give them a second name.
    if (auto rec = read_installed(inst)) fs::copy(installed_build_dir(inst, *rec) / "data", outside / "copy");
    std::string link = c.link;
    if (auto at = link.find("{dir}"); at != std::string::npos) link.replace(at, 5, read_installed(inst)->dir);
    fs::remove_all(inst / link);
    fs::create_directories((inst / link).parent_path());
    fs::create_symlink(outside / c.target, inst / link);
    const Snapshot before = tree_snapshot(outside);

    make_src(1);
    publish("1.1.0", c.lzma);
    auto r = run("update");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(difference(before, tree_snapshot(outside)), "");
    expect_installed_build("1.1.0");
    EXPECT_FALSE(fs::exists(inst / ".sk_staging"));
    EXPECT_FALSE(fs::is_symlink(inst / "current.json"));
}

TEST_F(OwnFolders, LinkAtAFileTheUpdateWritesChangesNothingOutside) {
    const PlantedLink cases[] = {
        {"part file, to a short file", false, false, ".sk_staging/1.1.0/data/f03.bin.part", "short.txt"},
        {"part file, to an empty file", false, false, ".sk_staging/1.1.0/data/f03.bin.part", "empty.dat"},
        {"part file of an update, to a short file", false, true, ".sk_staging/1.1.0/data/f05.bin.part",
         "short.txt"},
        {"compressed part file, to a short file", true, false, ".sk_staging/1.1.0/data/f03.bin.lzma.part",
         "short.txt"},
        {"extracted file, to an empty file", true, false, ".sk_staging/1.1.0/data/f03.bin.part", "empty.dat"},
        {"temporary record, to an empty file", false, false, "current.json.tmp", "empty.dat"},
    };
    for (const auto& c : cases) update_past(c);
}

TEST_F(OwnFolders, LinkAtOneOfOurFoldersChangesNothingOutside) {
    const PlantedLink cases[] = {
        {"staging folder", false, false, ".sk_staging", "staging"},
        {"staging build", false, true, ".sk_staging/1.1.0", "build"},
        {"folder of the staging build", false, false, ".sk_staging/1.1.0/data", "data"},
        {"folder of the staging build, compressed", true, true, ".sk_staging/1.1.0/data", "data"},
        {"versions", false, false, "versions", "versions"},
        {"versions, over an installed build", false, true, "versions", "versions"},
        {"folder of the installed build, to a copy of it", false, true, "versions/{dir}/data", "copy"},
    };
    for (const auto& c : cases) update_past(c);
}

TEST_F(OwnFolders, StatusAndUpdateNeverTakeABuildBehindALinkAtVersions) {
    make_outside();
    make_src(1);
    publish("1.1.0", false);
    // The record names a complete build of the published version, but "versions" leads outside.
    Installed rec{"1.1.0", "1.1.0-aaaaaa", {}, "Bin/game.exe"};
    fs::copy(src, outside / "versions" / rec.dir, fs::copy_options::recursive);
    for (const auto& e : fs::recursive_directory_iterator(src))
        if (e.is_regular_file()) rec.files.push_back(fs::relative(e.path(), src).string());
    put(inst / "current.json", installed_to_json(rec));
    fs::create_symlink(outside / "versions", inst / "versions");
    const Snapshot before = tree_snapshot(outside);

    Json s = status();
    EXPECT_EQ(s["installed"], "1.1.0");
    EXPECT_EQ(s["needs_update"], true);
    EXPECT_EQ(s["files_to_download"], kDataFiles + 2);

    auto r = run("update");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.lines().back()["report"]["downloaded"], kDataFiles + 2) << r.out;
    EXPECT_EQ(difference(before, tree_snapshot(outside)), "");
    expect_installed_build("1.1.0");
    EXPECT_EQ(status()["needs_update"], false);
}

// A file planted where a run takes files from (a complete file of the staging build, a file of the
// installed build, a ".part") with the right bytes, but not ours alone, or ours with every bit set.
struct PlantedFile {
    enum class Kind {
        outside_link,  // a hard link to a file outside (0644)
        foreign,       // another user's file, 0666 (only root can give a file away)
        open_to_all,   // ours, 0777
    };
    enum class Where { staged, installed, part };
    const char* label;
    Kind kind;
    Where where;
    std::string file;      // the manifest path
    bool installed_first;  // 1.0.0 installed before the file is planted
    std::string version;   // published before the planting; "1.0.0" keeps the installed version
    std::string command;   // "update" or "repair"
    int to_fetch;          // what "status" counts to fetch with the file planted
};

TEST_F(OwnFolders, FileNotOursAloneIsFetchedAfreshAndNothingOutsideChanges) {
    using Kind = PlantedFile::Kind;
    using Where = PlantedFile::Where;
    const std::string exe = "Bin/game.exe", data = data_name(3);
    const int all = kDataFiles + 2;
    const PlantedFile cases[] = {
        {"staged executable, a link to an outside file", Kind::outside_link, Where::staged, exe, false,
         "1.1.0", "update", all},
        {"staged data file, a link to an outside file", Kind::outside_link, Where::staged, data, false,
         "1.1.0", "update", all},
        {"installed executable kept by a new version, a link to an outside file", Kind::outside_link,
         Where::installed, exe, true, "1.1.0", "update", 2},
        {"installed executable, a link to an outside file, repaired", Kind::outside_link, Where::installed,
         exe, true, "1.0.0", "repair", 1},
        {"installed data file, a link to an outside file, updated", Kind::outside_link, Where::installed,
         data, true, "1.0.0", "update", 1},
        {"staged executable, another user's", Kind::foreign, Where::staged, exe, false, "1.1.0", "update",
         all},
        {"installed executable kept by a new version, another user's", Kind::foreign, Where::installed, exe,
         true, "1.1.0", "update", 2},
        {"installed data file, another user's, updated", Kind::foreign, Where::installed, data, true, "1.0.0",
         "update", 1},
        {"part file, another user's", Kind::foreign, Where::part, data, false, "1.1.0", "update", all},
        {"staged executable, ours and open to all", Kind::open_to_all, Where::staged, exe, false, "1.1.0",
         "update", all},
        {"installed executable kept by a new version, ours and open to all", Kind::open_to_all,
         Where::installed, exe, true, "1.1.0", "update", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.kind == Kind::foreign && ::geteuid() != 0) continue;  // only root can give a file away
        fs::remove_all(inst);
        fs::remove_all(outside);
        make_outside();
        make_src(0);
        if (c.installed_first) {
            publish("1.0.0", false);
            ASSERT_EQ(run("update").exit_code, 0);
        }
        make_src(c.version == "1.0.0" ? 0 : 1);
        publish(c.version, false);

        const std::string right = text_of(src / c.file);
        Path at = inst / ".sk_staging" / c.version / c.file;
        if (c.where == Where::installed) at = build_dir() / c.file;
        if (c.where == Where::part) at += ".part";
        const std::string bytes = c.where == Where::part ? right.substr(0, right.size() / 2) : right;
        fs::remove(at);
        const Path planted = outside / "planted.bin";
        if (c.kind == Kind::outside_link) {
            put(planted, bytes);
            ASSERT_EQ(::chmod(planted.c_str(), 0644), 0);
            fs::create_directories(at.parent_path());
            fs::create_hard_link(planted, at);
        } else {
            put(at, bytes);
            if (c.kind == Kind::foreign) {
                ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
            }
            ASSERT_EQ(::chmod(at.c_str(), c.kind == Kind::foreign ? 0666 : 0777), 0);
        }

        Json before = status();
        EXPECT_EQ(before["needs_update"], true);
        EXPECT_EQ(before["files_to_download"], c.to_fetch);
        auto r = run(c.command);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        if (c.kind == Kind::outside_link) {
            struct stat st {};
            ASSERT_EQ(::stat(planted.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
            EXPECT_EQ(st.st_nlink, 1u) << "the outside file kept a name in the install folder";
            EXPECT_EQ(text_of(planted), bytes);
        }
        // The installed file is ours alone, with its own mode.
        struct stat st {};
        ASSERT_EQ(::lstat((build_dir() / c.file).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_nlink, 1u);
        if (c.file == exe) {
            EXPECT_EQ(st.st_mode & 07777, 0755u);
        }
        EXPECT_EQ(text_of(build_dir() / c.file), right);
        expect_installed_build(c.version);
        EXPECT_EQ(status()["needs_update"], false);
    }
}

// The update's own hard links between the builds of the install folder, as an interrupted run
// leaves them, are ours: nothing is fetched again because of them. A second name anywhere else
// is not, a player's folder in "versions" included.
TEST_F(OwnFolders, OurOwnLinksBetweenBuildsFetchNothingAgain) {
    struct Case {
        const char* label;
        std::string version;  // published for the run
        // Where the second names go, below the install folder ("{dir}" is the installed build)
        std::string twins;
        int to_fetch;    // what "status" counts to fetch
        int downloaded;  // what the update then downloads
    } cases[] = {
        {"kept files linked into staging by a run that stopped before its swap", "1.1.0", ".sk_staging/1.1.0",
         1, 0},
        {"the build a clean-up that was cut short left", "1.0.0", "versions/1.0.0-aaaaaa", 0, 0},
        {"a player's folder in versions", "1.0.0", "versions/mods", kDataFiles + 2, kDataFiles + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(inst);
        make_src(0);
        publish("1.0.0", false);
        ASSERT_EQ(run("update").exit_code, 0);
        make_src(c.version == "1.0.0" ? 0 : 1);
        publish(c.version, false);
        std::vector<std::string> files{"Bin/game.exe", "top.txt"};
        for (int i = 0; i < kDataFiles; ++i) files.push_back(data_name(i));
        for (const auto& f : files) {
            const Path twin = inst / c.twins / f;
            fs::create_directories(twin.parent_path());
            if (text_of(src / f) == text_of(build_dir() / f)) {
                fs::create_hard_link(build_dir() / f, twin);
            } else {
                put(twin, text_of(src / f));  // downloaded complete before the run stopped
            }
        }

        Json s = status();
        EXPECT_EQ(s["files_to_download"], c.to_fetch);
        auto r = run("update");
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        auto lines = r.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back()["report"]["downloaded"], c.downloaded) << r.out;
        expect_installed_build(c.version);
        EXPECT_EQ(status()["needs_update"], false);
    }
}

// How many update and repair runs the race test makes at most, and for how long it starts new
// ones: SK_LINK_RACE_ROUNDS and SK_LINK_RACE_SECONDS override both (a soak run may ask for
// thousands of rounds); the defaults keep the test well under a minute under the sanitizers.
int race_setting(const char* name, int fallback) {
    const char* v = std::getenv(name);
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : fallback;
}

// Swaps the launcher's folders for links to the outside folder while it runs: a folder of ours
// that is there is moved aside (inside the install folder) and a link put in its place; where one
// is missing, a link is planted. Each place gets its swap after a random number of the swapper's
// turns, so swaps land in every phase of a run: as a folder is made, while files arrive in it,
// while kept files are linked, at the swap and during the clean-up. Only paths whose folders
// above are real folders are touched, so the swapping itself never reaches outside.
class Swapper {
  public:
    Swapper(Path inst, Path outside) : inst_(std::move(inst)), outside_(std::move(outside)) {
        fs::create_directories(inst_ / "aside");
        thread_ = std::thread([this] { loop(); });
    }
    ~Swapper() {
        quit_.store(true);
        thread_.join();
    }
    void set_running(bool on) {
        running_.store(on);
        // Paused: a whole turn begun after the pause has ended, so no swap is still under way.
        const uint64_t seen = turns_.load();
        if (!on) {
            EXPECT_TRUE(wait_until([&] { return turns_.load() >= seen + 2; }));
        }
    }
    uint64_t swaps() const { return swaps_.load(); }

  private:
    // One of our folders and where its link leads.
    struct Target {
        std::string path;
        std::string to;
    };
    static constexpr uint64_t kMaxDelayTurns = 2000;

    bool real_folders_above(const Path& rel) const {
        Path at = inst_;
        for (auto it = rel.begin(); it != rel.end() && std::next(it) != rel.end(); ++it) {
            at /= *it;
            struct stat st {};
            if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        }
        return true;
    }

    // Our folders as they are now: the staging folder, its builds and their "data", "versions",
    // its builds and their "data".
    std::vector<Target> targets() const {
        std::vector<Target> out{{".sk_staging", "staging"}, {"versions", "versions"}};
        auto children = [&](const Path& dir, auto add) {
            struct stat st {};
            if (::lstat((inst_ / dir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
            std::error_code ec;
            for (auto it = fs::directory_iterator(inst_ / dir, ec); !ec && it != fs::directory_iterator();
                 it.increment(ec))
                add(it->path().filename().string());
        };
        children(".sk_staging", [&](const std::string& v) {
            out.push_back({".sk_staging/" + v, "build"});
            out.push_back({".sk_staging/" + v + "/data", "data"});
        });
        children("versions", [&](const std::string& d) {
            out.push_back({"versions/" + d, "versions/1.0.0-aaaaaa"});
            out.push_back({"versions/" + d + "/data", "copy"});
        });
        return out;
    }

    void swap(const Target& t) {
        const Path rel(t.path);
        if (!real_folders_above(rel)) return;
        const Path at = inst_ / rel;
        struct stat st {};
        if (::lstat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return;  // a link already, or a file of the launcher's
            const Path aside = inst_ / "aside" / std::to_string(moved_++);
            if (::rename(at.c_str(), aside.c_str()) != 0) return;
        }
        if (::symlink((outside_ / t.to).c_str(), at.c_str()) == 0) swaps_.fetch_add(1);
    }

    void loop() {
        std::mt19937_64 random(20240611);
        std::map<std::string, uint64_t> due;  // the turn on which each place gets its swap
        for (uint64_t turn = 0; !quit_.load(); ++turn) {
            if (running_.load()) {
                for (const auto& t : targets()) {
                    auto [it, fresh] = due.try_emplace(t.path, turn + random() % kMaxDelayTurns);
                    if (turn < it->second) continue;
                    swap(t);
                    due.erase(it);
                }
            }
            turns_.fetch_add(1);
            std::this_thread::yield();
        }
    }

    Path inst_, outside_;
    uint64_t moved_ = 0;
    std::atomic<bool> running_{false}, quit_{false};
    std::atomic<uint64_t> turns_{0}, swaps_{0};
    std::thread thread_;
};

TEST_F(OwnFolders, FoldersSwappedForLinksDuringRunsChangeNothingOutside) {
    make_outside();
    put(outside / "staging" / "1.2.0" / "data" / "f05.bin", "outside staging");
    fs::copy(outside / "data", outside / "copy");
    const Snapshot before = tree_snapshot(outside);
    const int most = race_setting("SK_LINK_RACE_ROUNDS", 20);
    const auto budget = std::chrono::seconds(race_setting("SK_LINK_RACE_SECONDS", 20));
    const auto started = std::chrono::steady_clock::now();
    int rounds = 0;
    {
        Swapper swapper(inst, outside);
        for (; rounds < most && std::chrono::steady_clock::now() - started < budget; ++rounds) {
            SCOPED_TRACE("round " + std::to_string(rounds));
            // Two versions in turn, each followed by a repair: every run has files to fetch, keep,
            // extract, swap in and clean up.
            const bool repair = rounds % 3 == 2;
            if (!repair) {
                make_src(static_cast<unsigned>(rounds % 2));
                publish(rounds % 2 ? "1.2.0" : "1.1.0", rounds % 4 == 1);
            }
            LiveLauncher bg(launcher_args(repair ? "repair" : "update"), env);
            swapper.set_running(true);
            RunResult r = bg.finish(kPatience);
            swapper.set_running(false);
            // A run may fail where a folder was taken from under it, never crash.
            EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code << r.out << r.err;
            ASSERT_EQ(difference(before, tree_snapshot(outside)), "");
        }
        EXPECT_GT(swapper.swaps(), 0u);
    }
    EXPECT_GT(rounds, 0);
    // Left as the swapping left it, the install folder still updates.
    auto r = run("update");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(difference(before, tree_snapshot(outside)), "");
    expect_installed_build(read_installed(inst) ? read_installed(inst)->version : "");
}

}  // namespace
}  // namespace sk::test
