// The folder move through sk-app-host: a rename on one file system, a verified copy across two,
// cancelling, the refusals, and killing the host at random instants of the copy and of the
// removal of the old folder.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/install/install.hpp"
#include "platform/files.hpp"
#include "tests/support/app_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tmpfs_mount.hpp"

namespace sk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kBuild = "1.4.0-a1b2c3";

// Two folders on different file systems: two fresh tmpfs mounts where mounting is allowed, else
// /dev/shm beside the temporary folder.
class TwoVolumes {
  public:
    TwoVolumes() {
        a_ = root_ / "vol-a";
        b_ = root_ / "vol-b";
        mount_a_.emplace(a_, "size=512m");
        mount_b_.emplace(b_, "size=512m");
        if (!mount_a_->mounted() || !mount_b_->mounted()) {
            try {
                shm_.emplace("/dev/shm");
                b_ = shm_->path();
            } catch (const std::runtime_error&) {
                // No /dev/shm folder: unavailable() says so.
            }
        }
    }
    // Empty when the two folders really lie on different file systems.
    std::string unavailable() const {
        struct stat sa {
        }, sb{};
        if (::stat(a_.c_str(), &sa) != 0 || ::stat(b_.c_str(), &sb) != 0) return "no second folder";
        if (sa.st_dev == sb.st_dev) return "no second file system (mounting refused and /dev/shm is not one)";
        return {};
    }
    const Path& a() const { return a_; }
    const Path& b() const { return b_; }
    const Path& root() const { return root_.path(); }

  private:
    TempDir root_;
    std::optional<TmpfsMount> mount_a_, mount_b_;
    std::optional<TempDir> shm_;
    Path a_, b_;
};

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint64_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i += 8) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        std::memcpy(s.data() + i, &x, std::min<size_t>(8, n - i));
    }
    return s;
}

struct TreeEntry {
    char type;  // f file, l link
    mode_t mode;
    std::string content;
    bool operator==(const TreeEntry&) const = default;
};
using Tree = std::map<std::string, TreeEntry>;

// The files and links below `dir` (folders are implied by them).
Tree snapshot(const Path& dir) {
    Tree out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        std::string rel = it->path().lexically_relative(dir).generic_string();
        if (S_ISLNK(st.st_mode)) {
            out[rel] = TreeEntry{'l', 0, fs::read_symlink(it->path()).string()};
        } else if (S_ISREG(st.st_mode)) {
            auto bytes = read_file(it->path(), size_t{1} << 30);
            out[rel] = TreeEntry{'f', st.st_mode & 0777, bytes ? *bytes : "<unreadable>"};
        }
    }
    return out;
}

struct GameShape {
    int big_files = 2;  // of `big_size` bytes each
    size_t big_size = 3 << 20;
    int small_files = 20;  // a few hundred bytes each
};

// An install with its pointer, an executable, a read-only file, a deeper "current.json" that is
// just a game file, a link and many small files.
Tree make_game(const Path& dir, const GameShape& shape = {}) {
    Path build = dir / "versions" / kBuild;
    auto put = [](const Path& p, const std::string& bytes, mode_t mode = 0644) {
        fs::create_directories(p.parent_path());
        EXPECT_TRUE(write_file(p, bytes));
        ::chmod(p.c_str(), mode);
    };
    put(build / "Bin" / "game", pattern(200000, 7), 0755);
    put(build / "readonly.cfg", "fixed", 0444);
    put(build / "current.json", "{\"a\":\"game file\"}");
    for (int i = 0; i < shape.big_files; ++i)
        put(build / "Paks" / ("big" + std::to_string(i) + ".pak"), pattern(shape.big_size, i));
    for (int i = 0; i < shape.small_files; ++i)
        put(build / "Small" / std::to_string(i % 7) / ("s" + std::to_string(i)), pattern(100 + i, 1000 + i));
    fs::create_symlink("game", build / "Bin" / "game-link");
    put(dir / "current.json",
        installed_to_json(Installed{"1.4.0", kBuild, {"Bin/game"}, std::string("Bin/game")}));
    return snapshot(dir);
}

struct Moving {
    explicit Moving(const Path& root, const Path& install) : env(launcher_env(root)) {
        write_config(env, {{"backend_url", "http://127.0.0.1:1"},
                           {"site_url", "http://127.0.0.1:1"},
                           {"install_dir", install.string()},
                           {"install_dir_chosen", true}});
    }
    Path data() const { return env.at("SK_LAUNCHER_DATA"); }
    Path configured() const { return read_config(env).value("install_dir", ""); }

    Env env;
};

bool is_move_done(const Json& line) {
    return is_event(line, "sk-move-done");
}
bool is_phase(const Json& line, const std::string& phase) {
    return is_event(line, "sk-move-progress") && line["payload"]["phase"] == phase;
}

// Starts a move and waits for its end; answers the sk-move-done payload and the move's events.
std::pair<Json, std::vector<Json>> move(AppHost& host, const Path& target) {
    host.take();
    EXPECT_EQ(host.value("move_install", {{"path", target.string()}}), nullptr);
    auto done = host.wait_line(is_move_done, 60s);
    EXPECT_TRUE(done) << "no sk-move-done";
    std::vector<Json> events = host.take_events();
    return {done ? (*done)["payload"] : Json(nullptr), events};
}

std::vector<std::string> phases(const std::vector<Json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e["event"] == "sk-move-progress" && (out.empty() || out.back() != e["payload"]["phase"]))
            out.push_back(e["payload"]["phase"]);
    return out;
}

TEST(AppMove, SameVolumeIsOneRename) {
    TempDir tmp;
    Path source = tmp / "games" / "Skelmont";
    Tree game = make_game(source);
    Moving m(tmp.path(), source);
    AppHost host(m.env);
    ASSERT_TRUE(host.ready());

    Path target = tmp / "elsewhere" / "Skelmont";
    auto [done, events] = move(host, target);
    EXPECT_EQ(done["ok"], true) << done.dump();
    EXPECT_EQ(done["report"], (Json{{"renamed", true}, {"files", 0}, {"bytes", 0}, {"source_left", false}}));
    EXPECT_EQ(done["config"]["install_dir"], target.string());
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(dump_compact(events[0]["payload"]),
              R"({"done":0,"file":"","files_done":0,"files_total":0,"phase":"movendo","total":0})");
    // On the wire the record keeps its declared field order.
    EXPECT_NE(
        host.raw_output().find(
            R"("payload":{"phase":"movendo","file":"","done":0,"total":0,"files_done":0,"files_total":0})"),
        std::string::npos)
        << host.raw_output();
    EXPECT_EQ(events[1]["payload"]["phase"], "pronto");
    EXPECT_TRUE(is_move_done(events[2]));
    EXPECT_EQ(snapshot(target), game);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(m.configured(), target);
    EXPECT_EQ(host.state()["busy"], false);
}

TEST(AppMove, AcrossFileSystemsKeepsModesAndLinks) {
    TwoVolumes vols;
    if (auto why = vols.unavailable(); !why.empty()) GTEST_SKIP() << why;
    Path source = vols.a() / "Skelmont";
    Tree game = make_game(source);
    uint64_t total = 0;
    for (const auto& [rel, e] : game) total += e.content.size();
    Moving m(vols.root(), source);
    AppHost host(m.env);
    ASSERT_TRUE(host.ready());

    Path target = vols.b() / "Jogos" / "Skelmont";
    auto [done, events] = move(host, target);
    ASSERT_EQ(done["ok"], true) << done.dump();
    EXPECT_EQ(done["report"],
              (Json{{"renamed", false}, {"files", game.size()}, {"bytes", total}, {"source_left", false}}));
    EXPECT_EQ(done["config"]["install_dir"], target.string());
    EXPECT_EQ(snapshot(target), game) << "contents, permission bits and links";
    EXPECT_TRUE(fs::is_symlink(target / "versions" / kBuild / "Bin" / "game-link"));
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(m.configured(), target);

    auto seen = phases(events);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), "movendo");
    EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()),
              (std::vector<std::string>{"limpando", "pronto"}));
    // Nothing is copied after the top current.json.
    bool pointer_seen = false;
    for (const auto& e : events) {
        if (!is_phase(e, "copiando")) continue;
        if (pointer_seen) {
            EXPECT_EQ(e["payload"]["file"], "current.json");
        }
        pointer_seen = pointer_seen || e["payload"]["file"] == "current.json";
    }
    Json end = Json{{"phase", "pronto"},
                    {"file", ""},
                    {"done", total},
                    {"total", total},
                    {"files_done", game.size()},
                    {"files_total", game.size()}};
    EXPECT_EQ(events[events.size() - 2]["payload"], end);
    EXPECT_EQ(host.state()["busy"], false);
}

// A host started with a umask of 0 moves the game into new folders: a rename on one file system
// and a copy to another, each into a folder whose parents do not exist yet. The folders made for
// it, and every folder of the moved game, are closed to others; so are the files copied from a
// source that others could write.
TEST(AppMove, AMoveUnderAnOpenUmaskLeavesNothingOthersMayWrite) {
    TwoVolumes vols;
    for (bool across : {false, true}) {
        SCOPED_TRACE(across ? "a copy to another file system" : "a rename on one file system");
        if (across) {
            if (auto why = vols.unavailable(); !why.empty()) GTEST_SKIP() << why;
        }
        const std::string row = across ? "copy" : "rename";
        Path source = vols.a() / row / "Skelmont";
        make_game(source, GameShape{0, 0, 3});
        // Folders as a player's umask leaves them, files that anyone may write.
        for (const auto& entry : fs::recursive_directory_iterator(source)) {
            if (entry.is_symlink()) continue;
            const auto perms = fs::status(entry.path()).permissions();
            fs::permissions(entry.path(), entry.is_directory()
                                              ? fs::perms(0755)
                                              : perms | fs::perms::group_write | fs::perms::others_write);
        }
        fs::permissions(source, fs::perms(0755));
        Moving m(vols.root() / row, source);
        const mode_t old = ::umask(0);
        AppHost host(m.env);
        ::umask(old);
        ASSERT_TRUE(host.ready());

        const Path base = across ? vols.b() : vols.a() / row;
        const Path target = base / "Novos" / "Jogos" / "Skelmont";
        auto [done, events] = move(host, target);
        ASSERT_EQ(done["ok"], true) << done.dump();
        EXPECT_EQ(done["report"]["renamed"], !across);
        auto lstat_mode = [](const Path& p) {
            struct stat st {};
            return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : mode_t{0};
        };
        std::vector<Path> checked{target};
        for (Path p = target.parent_path(); p != base; p = p.parent_path()) checked.push_back(p);
        for (const auto& entry : fs::recursive_directory_iterator(target)) {
            const mode_t st_mode = lstat_mode(entry.path());
            if (S_ISDIR(st_mode) || (across && S_ISREG(st_mode))) checked.push_back(entry.path());
        }
        for (const auto& p : checked)
            EXPECT_EQ(lstat_mode(p) & 022, 0u)
                << p << " is open to others: " << std::oct << (lstat_mode(p) & 07777);
    }
}

TEST(AppMove, CancelDuringTheCopyChangesNothing) {
    for (bool empty_target : {false, true}) {
        SCOPED_TRACE(empty_target ? "the player chose an empty folder" : "a new folder");
        TwoVolumes vols;
        if (auto why = vols.unavailable(); !why.empty()) GTEST_SKIP() << why;
        Path source = vols.a() / "Skelmont";
        Tree game = make_game(source);
        Moving m(vols.root(), source);
        Json config_before = read_config(m.env);
        Path target = vols.b() / "Novo";
        if (empty_target) fs::create_directories(target);
        AppHost host(m.env);
        ASSERT_TRUE(host.ready());

        // The move waits for the core lock while the cancel arrives, so it is cancelled at its
        // first file, after the copy's folders were made; a cancel within a file is the engine's
        // own test.
        host.ctl("hold_core");
        host.take();
        host.value("move_install", {{"path", target.string()}});
        host.value("cancel_update");
        host.ctl("release_core");
        auto done = host.wait_line(is_move_done, 60s);
        ASSERT_TRUE(done);
        EXPECT_EQ((*done)["payload"], (Json{{"ok", false}, {"error", "cancelado"}}));
        EXPECT_EQ(snapshot(source), game);
        EXPECT_EQ(read_config(m.env), config_before);
        if (empty_target) {
            EXPECT_TRUE(fs::is_directory(target) && fs::is_empty(target));
        } else {
            EXPECT_FALSE(fs::exists(target));
        }
        for (const auto& e : host.take_events()) EXPECT_FALSE(is_phase(e, "limpando"));
        EXPECT_EQ(host.state()["busy"], false);
    }
}

TEST(AppMove, RefusalsLeaveEverythingAsItWas) {
    TempDir tmp;
    Path source = tmp / "games" / "Skelmont";
    make_game(source, GameShape{0, 0, 2});
    fs::create_directories(tmp / "full" / "Skelmont");
    ASSERT_TRUE(write_file(tmp / "full" / "Skelmont" / "notes.txt", "mine"));
    make_game(tmp / "other" / "Skelmont", GameShape{0, 0, 1});
    Moving m(tmp.path(), source);

    struct Case {
        std::string label;
        Path target;
        std::string error;
        std::function<void()> before;
        std::function<void()> after;
    } cases[] = {
        {"target not empty", tmp / "full" / "Skelmont",
         "A pasta de destino nao esta vazia: " + (tmp / "full" / "Skelmont").string(), nullptr, nullptr},
        {"a game already there", tmp / "other" / "Skelmont",
         "Ja ha um jogo instalado em " + (tmp / "other" / "Skelmont").string() +
             ": use \"Usar pasta existente\".",
         nullptr, nullptr},
        {"game running", tmp / "new",
         "Feche o jogo antes de mover a pasta (processo " + std::to_string(::getpid()) + ").",
         [&] { ASSERT_TRUE(write_file(m.data() / "game.pid", std::to_string(::getpid()))); },
         [&] { fs::remove(m.data() / "game.pid"); }},
        {"nothing installed", tmp / "new", "Nao ha jogo instalado na pasta atual.",
         [&] { fs::rename(source / "current.json", tmp / "pointer"); },
         [&] { fs::rename(tmp / "pointer", source / "current.json"); }},
    };
    AppHost host(m.env);
    ASSERT_TRUE(host.ready());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.before) c.before();
        Tree all = snapshot(tmp.path());
        auto [done, events] = move(host, c.target);
        EXPECT_EQ(done, (Json{{"ok", false}, {"error", c.error}}));
        EXPECT_EQ(events.size(), 1u) << "only sk-move-done";
        EXPECT_EQ(snapshot(tmp.path()), all);
        EXPECT_EQ(host.state()["busy"], false);
        if (c.after) c.after();
    }
}

// After a kill at any instant, config.json names a folder that holds the whole build.
void expect_game_intact(const Moving& m, const Tree& game, const std::string& when) {
    Path named = m.configured();
    SCOPED_TRACE(when + ": config.json names " + named.string());
    auto rec = read_installed(named);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->dir, kBuild);
    Tree found = snapshot(named);
    for (const auto& [rel, e] : game) {
        auto it = found.find(rel);
        ASSERT_NE(it, found.end()) << rel << " is missing";
        EXPECT_EQ(it->second, e) << rel;
    }
}

constexpr int kRoundsPerPart = 5;

// Kills the host at random instants of one phase of a copy ("copiando": from "movendo" until the
// copy is verified; "limpando": while the old folder is deleted), once per round.
void kill_during(const std::string& phase, int first_round) {
    TwoVolumes vols;
    if (auto why = vols.unavailable(); !why.empty()) GTEST_SKIP() << why;
    const GameShape shape{4, 1 << 20, 150};
    std::mt19937 rng(std::random_device{}());
    const std::string start = phase == "copiando" ? "movendo" : "limpando";
    const std::string end = phase == "copiando" ? "limpando" : "pronto";

    // How long the phase takes here, from one whole move.
    std::chrono::microseconds span{};
    {
        Path source = vols.a() / ("probe-" + std::to_string(first_round));
        make_game(source, shape);
        Moving m(vols.root() / ("probe-root-" + std::to_string(first_round)), source);
        AppHost host(m.env);
        ASSERT_TRUE(host.ready());
        host.take();
        host.send("move_install",
                  Json{{"path", (vols.b() / ("probe-" + std::to_string(first_round))).string()}});
        ASSERT_TRUE(host.wait_line([&](const Json& l) { return is_phase(l, start); }, 60s));
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(host.wait_line([&](const Json& l) { return is_phase(l, end); }, 60s));
        span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    }

    // Each round has its own host, folders and settings.
    auto one_round = [&](int round, int64_t delay_us) {
        std::string name = phase + "-" + std::to_string(round);
        Path source = vols.a() / name;
        Tree game = make_game(source, shape);
        Moving m(vols.root() / ("root-" + name), source);
        AppHost host(m.env);
        ASSERT_TRUE(host.ready());
        host.take();
        host.send("move_install", Json{{"path", (vols.b() / name).string()}});
        ASSERT_TRUE(host.wait_line([&](const Json& l) { return is_phase(l, start); }, 60s));
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        ::kill(host.pid(), SIGKILL);
        ASSERT_EQ(host.wait_exit(), -SIGKILL);
        expect_game_intact(m, game, name);
        std::error_code ec;
        fs::remove_all(source, ec);
        fs::remove_all(vols.b() / name, ec);
    };
    std::uniform_int_distribution<int64_t> delay(0, std::max<int64_t>(span.count(), 1));
    for (int round = first_round; round < first_round + kRoundsPerPart; ++round) one_round(round, delay(rng));
}

// Twenty kills per phase, in parts of five that run side by side.
struct AppMoveKilled : ::testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(AppMoveKilled, LosesNothing) {
    auto [phase, part] = GetParam();
    kill_during(phase, part * kRoundsPerPart);
}

INSTANTIATE_TEST_SUITE_P(Phases, AppMoveKilled,
                         ::testing::Combine(::testing::Values("copiando", "limpando"),
                                            ::testing::Range(0, 4)),
                         [](const auto& info) {
                             return std::get<0>(info.param) + std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace sk::test
