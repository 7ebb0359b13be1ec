// Headless update and repair through the real executable against sk-sandbox's file server, and
// the engine in-process where only it can show a fault (cancellation).
#include <fcntl.h>
#include <lzma.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/base/sha256.hpp"
#include "core/base/text.hpp"
#include "core/install/manifest.hpp"
#include "core/install/update.hpp"
#include "platform/files.hpp"
#include "tests/support/dev_signature.hpp"
#include "tests/support/pattern.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tmpfs_mount.hpp"
#include "tests/support/wait.hpp"

namespace sk::test {
namespace {

namespace fs = std::filesystem;

using test::pattern;

// Encodes bytes as a legacy .lzma stream at preset 1, in a single lzma_code call with LZMA_FINISH.
// The output buffer is the input size plus half plus 4096; 300000 input bytes get 454096, room for
// data that barely compresses. A smaller buffer would stop before LZMA_STREAM_END and throw.
std::string lzma_alone(std::string_view bytes) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 1);
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&s, &opt) != LZMA_OK) throw std::runtime_error("lzma encoder");
    std::string out(bytes.size() + bytes.size() / 2 + 4096, '\0');
    s.next_in = reinterpret_cast<const uint8_t*>(bytes.data());
    s.avail_in = bytes.size();
    s.next_out = reinterpret_cast<uint8_t*>(out.data());
    s.avail_out = out.size();
    lzma_ret r = lzma_code(&s, LZMA_FINISH);
    // Trims to the bytes actually produced: the buffer size minus what avail_out still left free.
    out.resize(out.size() - s.avail_out);
    lzma_end(&s);
    if (r != LZMA_STREAM_END) throw std::runtime_error("lzma encode");
    return out;
}

// One file of a hand-made build: what the manifest says, and the object the server holds.
struct Obj {
    FileEntry entry;
    std::string object;
};

// The size and digest describe the plain bytes. The object name is left empty; publish_raw fills
// it in.
Obj plain_file(std::string path, std::string_view bytes) {
    return Obj{FileEntry{.path = std::move(path), .size = bytes.size(), .sha256 = sha256_hex(bytes)},
               std::string(bytes)};
}

// Size and sha256 still describe the decoded bytes. z, zsize and the ".lzma" object name describe
// the compressed object the server holds.
Obj lzma_file(std::string path, std::string_view bytes) {
    Obj o = plain_file(std::move(path), bytes);
    o.object = lzma_alone(bytes);
    o.entry.z = "lzma";
    o.entry.zsize = o.object.size();
    o.entry.object = object_name(o.entry.sha256, ".lzma");
    return o;
}

// Members initialise in declaration order: served needs tmp, and the sandbox is started to serve
// served. The order of these fields must stay as it is.
class Update : public ::testing::Test {
  public:
    TempDir tmp;
    Path served = tmp / "served";
    Sandbox sb{{"--files-dir", served.string()}};
    Path inst = tmp / "game";
    Env env = launcher_env(tmp.path());

    // Clears any faults a test installed on the sandbox.
    void TearDown() override { sb.control("/_sandbox/fault", Json{{"clear", true}}); }

    // Publishes a folder through the sandbox's publisher.
    void publish(const Path& dir, const std::string& version, Json extra = Json::object()) {
        // The sandbox publishes the folder's files itself; extra carries options such as format,
        // lzma and executable.
        extra["dir"] = dir.string();
        extra["version"] = version;
        sb.control("/_sandbox/publish", extra);
    }

    // Publishes hand-made entries (any sizes, digests and objects), format 2, signed with the dev key.
    Manifest publish_raw(const std::string& version, std::vector<Obj> objs, std::string base_url = "") {
        // Builds a format 2 manifest directly, so a test can give entries sizes, digests or
        // objects that disagree with each other. base_url defaults to the sandbox.
        Manifest m;
        m.format = 2;
        m.version = version;
        m.base_url = base_url.empty() ? sb.url() : base_url;
        for (auto& o : objs) {
            // Object names start with "files/", which is six characters. The rest is the object's
            // path below the served folder.
            if (!o.entry.object) o.entry.object = object_name(o.entry.sha256, "");
            std::string key = o.entry.object->substr(6);  // below "files/"
            fs::create_directories((served / key).parent_path());
            EXPECT_TRUE(write_file(served / key, o.object));
            m.files.push_back(o.entry);
        }
        // The compact manifest text is signed with the dev key and posted as the current release,
        // with no launcher update.
        std::string text = dump_compact(manifest_to_json(m));
        sb.control(
            "/_sandbox/release",
            Json{{"min_version", "0.1.0"},
                 {"current", Json{{"version", version}, {"manifest", text}, {"signature", sign_dev(text)}}},
                 {"launcher", nullptr}});
        return m;
    }

    void fault(Json f) { sb.control("/_sandbox/fault", f); }

    // Fixed headless arguments first, then any extra options; the command always comes last.
    RunResult run(const std::string& cmd, std::vector<std::string> more = {}) {
        std::vector<std::string> args{"--headless", "--backend", sb.url(), "--install-dir", inst.string()};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(cmd);
        return run_launcher(args, env);
    }

    // The report of a successful run, after checking the progress lines it printed.
    Json report_of(const RunResult& r, const std::string& cmd = "update") {
        // Every line except the last must be a progress event checked by check_progress. The last
        // line must be the command's event, whose report is returned.
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        auto lines = r.lines();
        if (lines.empty()) return nullptr;
        EXPECT_EQ(lines.back()["event"], cmd) << r.out;
        check_progress(lines);
        return lines.back()["report"];
    }

    // Progress lines: phases in order, never "verificando", never the same key twice in a row.
    static void check_progress(const std::vector<Json>& lines) {
        const std::vector<std::string> order{"baixando", "trocando", "pronto"};
        size_t rank = 0;
        std::string last;
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            const Json& l = lines[i];
            ASSERT_EQ(l["event"], "progress") << l.dump();
            std::string phase = l["phase"];
            auto it = std::find(order.begin(), order.end(), phase);
            ASSERT_NE(it, order.end()) << l.dump();
            size_t r = static_cast<size_t>(it - order.begin());
            EXPECT_GE(r, rank) << "phase out of order: " << l.dump();
            rank = r;
            std::string key = phase + "|" + l["file"].get<std::string>() + "|" +
                              std::to_string(l["files_done"].get<uint64_t>());
            EXPECT_NE(key, last) << "repeated line: " << l.dump();
            last = key;
        }
        // A run that printed only its report line has no progress to check.
        if (lines.size() >= 2) {
            EXPECT_EQ(lines[lines.size() - 2]["phase"], "pronto");
        }
    }

    // Returns an empty Path when there is no readable current.json.
    Path build_dir() {
        auto rec = read_installed(inst);
        return rec ? installed_build_dir(inst, *rec) : Path();
    }

    // Keeps only object downloads, whose paths start with /files/, so manifest and release
    // requests are not counted.
    std::vector<Json> file_requests() {
        std::vector<Json> out;
        for (auto& e : sb.log())
            if (e["path"].get<std::string>().starts_with("/files/")) out.push_back(e);
        return out;
    }
};

// A run that failed with `message` on its last line (answered); a trailing "*" matches any ending.
Json expect_failure(const RunResult& r, const std::string& message) {
    EXPECT_EQ(r.exit_code, 1);
    auto lines = r.lines();
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return Json();
    std::string msg = lines.back().value("message", "");
    // A trailing "*" turns the comparison into a prefix match. For example, "pak.bin: a conexao
    // caiu (*" accepts any reason after the parenthesis.
    if (message.ends_with("*")) {
        EXPECT_TRUE(msg.starts_with(message.substr(0, message.size() - 1))) << msg;
    } else {
        EXPECT_EQ(msg, message);
    }
    return lines.back();
}

// Four files: 300000 and 120000 patterned bytes, a 15-byte file whose path holds a blank and a
// "+", and an empty file.
Path make_src(const Path& dir) {
    put(dir / "Bin" / "game.exe", pattern(300000, 1));
    put(dir / "Content" / "data.pak", pattern(120000, 2));
    put(dir / "a b" / "x+y.txt", "plus and blank\n");
    put(dir / "empty.dat", "");
    return dir;
}

TEST_F(Update, InstallsAPublishedBuildThenFindsNothingToDo) {
    struct Case {
        const char* label;
        Json publish;
    } cases[] = {
        {"format 1", Json{{"format", 1}, {"executable", "Bin/game.exe"}}},
        {"format 2, LZMA objects", Json{{"format", 2}, {"lzma", true}, {"executable", "Bin/game.exe"}}},
    };
    Path src = make_src(tmp / "src");
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(inst);
        sb.reset();
        publish(src, "1.0.0", c.publish);
        // downloaded_bytes and max_parallel are copied from the report itself, so only the
        // remaining keys are pinned.
        Json rep = report_of(run("update"));
        EXPECT_EQ(rep, (Json{{"already_ok", 0},
                             {"checked", 4},
                             {"downloaded", 4},
                             {"downloaded_bytes", rep["downloaded_bytes"]},
                             {"max_parallel", rep["max_parallel"]},
                             {"removed", 0},
                             {"resumed_bytes", 0},
                             {"version", "1.0.0"}}));
        EXPECT_GE(rep["max_parallel"].get<uint64_t>(), 1u);
        auto rec = read_installed(inst);
        ASSERT_TRUE(rec);
        // The build folder is the version, a dash and six lowercase hex digits.
        EXPECT_TRUE(std::regex_match(rec->dir, std::regex("1\\.0\\.0-[0-9a-f]{6}"))) << rec->dir;
        // The record lists every path of the manifest (the launcher reads it back without the list).
        auto written = parse_json(text_of(inst / "current.json"));
        ASSERT_TRUE(written);
        const auto files = (*written)["files"].get<std::vector<std::string>>();
        EXPECT_EQ(files,
                  (std::vector<std::string>{"Bin/game.exe", "Content/data.pak", "a b/x+y.txt", "empty.dat"}));
        for (auto& f : files) EXPECT_EQ(text_of(build_dir() / f), text_of(src / f)) << f;
        EXPECT_FALSE(fs::exists(inst / ".sk_staging"));
        // The manifest carries no file modes: the build's executable is made runnable, nothing else.
        EXPECT_NE(fs::status(build_dir() / "Bin/game.exe").permissions() & fs::perms::owner_exec,
                  fs::perms::none);
        EXPECT_EQ(fs::status(build_dir() / "Content/data.pak").permissions() & fs::perms::owner_exec,
                  fs::perms::none);
        // Object keys keep their slashes and have every other byte encoded.
        if (c.publish["format"] == 1) {
            bool seen = false;
            for (auto& e : file_requests()) seen |= e["target"] == "/files/builds/1.0.0/a%20b/x%2By.txt";
            EXPECT_TRUE(seen);
        }

        // The same build again: one "pronto" line with zeros and no request for a file.
        sb.reset();
        std::string before = text_of(inst / "current.json");
        auto again = run("update");
        // The exact output of a run with nothing to do: one pronto line with all zeros, then the
        // report with all four files already_ok.
        EXPECT_EQ(
            again.out,
            R"({"done":0,"event":"progress","file":"","files_done":0,"files_total":0,"phase":"pronto","total":0})"
            "\n"
            R"({"event":"update","report":{"already_ok":4,"checked":4,"downloaded":0,"downloaded_bytes":0,"max_parallel":0,"removed":0,"resumed_bytes":0,"version":"1.0.0"}})"
            "\n");
        // The record is not even rewritten; the text comparison below checks it byte for byte.
        EXPECT_TRUE(file_requests().empty());
        EXPECT_EQ(text_of(inst / "current.json"), before);
    }
}

TEST_F(Update, NothingToDoStillDeletesABuildAnInterruptedCleanUpLeft) {
    Path src = tmp / "src";
    put(src / "a.bin", pattern(50000, 51));
    publish(src, "1.0.0");
    report_of(run("update"));
    const Path old_build = build_dir();
    put(src / "a.bin", pattern(50000, 52));
    publish(src, "2.0.0");
    report_of(run("update"));
    ASSERT_FALSE(fs::exists(old_build));
    // The state a kill between the swap and the clean-up leaves: the new build is the installed
    // one and the old build's folder is still there. Folders not named like a build stay.
    put(old_build / "a.bin", pattern(50000, 51));
    // Not six hex digits after the dash, so not a build name; it must stay, as must "mine".
    put(inst / "versions" / "1.0.0-notHex" / "note.txt", "a player's own folder\n");
    put(inst / "versions" / "mine" / "note.txt", "kept\n");

    Json rep = report_of(run("update"));
    // Nothing is fetched and the report counts nothing removed, yet the leftover build folder
    // still goes.
    EXPECT_EQ(rep["downloaded"], 0);
    EXPECT_EQ(rep["removed"], 0);
    EXPECT_FALSE(fs::exists(old_build));
    EXPECT_TRUE(fs::exists(inst / "versions" / "1.0.0-notHex" / "note.txt"));
    EXPECT_TRUE(fs::exists(inst / "versions" / "mine" / "note.txt"));
    EXPECT_EQ(text_of(build_dir() / "a.bin"), pattern(50000, 52));
}

TEST_F(Update, RepairRefetchesASameSizeCorruptionOnly) {
    Path src = make_src(tmp / "src");
    publish(src, "1.0.0");
    report_of(run("update"));
    Path victim = build_dir() / "Content" / "data.pak";
    std::string bad = text_of(victim);
    // XOR with 0x55 changes the byte but keeps the file's size, so only a hash check can see the
    // damage.
    bad[5000] ^= 0x55;
    {
        // Opened for both input and output so the file is not truncated; only the one byte is
        // rewritten.
        std::ofstream f(victim, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(5000);
        f.put(bad[5000]);
    }
    // A plain update looks at sizes only.
    Json rep = report_of(run("update"));
    EXPECT_EQ(rep["downloaded"], 0);
    sb.reset();
    auto r = run("repair");
    rep = report_of(r, "repair");
    // Repair hashes every file: one is fetched again (120000 bytes) and the other three are
    // already_ok.
    EXPECT_EQ(rep["downloaded"], 1);
    EXPECT_EQ(rep["already_ok"], 3);
    EXPECT_EQ(rep["downloaded_bytes"], 120000);
    EXPECT_EQ(rep["removed"], 1);
    EXPECT_EQ(file_requests().size(), 1u);
    EXPECT_EQ(text_of(build_dir() / "Content" / "data.pak"), text_of(src / "Content" / "data.pak"));
    // The verification pass printed nothing.
    for (auto& l : r.lines()) EXPECT_NE(l.value("phase", ""), "verificando");
}

TEST_F(Update, VersionChangeFetchesChangedFilesAndLinksTheRest) {
    Path src = make_src(tmp / "src");
    publish(src, "1.0.0");
    report_of(run("update"));
    // The inode of an unchanged file in the old build; the new build must reuse it through a hard
    // link.
    struct stat kept {};
    ASSERT_EQ(::stat((build_dir() / "Bin" / "game.exe").c_str(), &kept), 0);
    Path old_build = build_dir();
    // Folders the player keeps in "versions" survive; leftovers of earlier updates do not.
    fs::create_directories(inst / "versions" / "mods");
    put(inst / "versions" / "notes.txt", "mine");
    fs::create_directories(inst / "versions" / "0.9.0-abcdef");

    put(src / "Content" / "data.pak", pattern(120000, 3));
    publish(src, "1.1.0");
    sb.reset();
    auto r = run("update");
    Json rep = report_of(r);
    // One changed file means one download; max_parallel 1 shows no second download ran at the same
    // time.
    EXPECT_EQ(rep, (Json{{"already_ok", 3},
                         {"checked", 4},
                         {"downloaded", 1},
                         {"downloaded_bytes", 120000},
                         {"max_parallel", 1},
                         {"removed", 1},
                         {"resumed_bytes", 0},
                         {"version", "1.1.0"}}));
    EXPECT_EQ(file_requests().size(), 1u);
    struct stat now {};
    ASSERT_EQ(::stat((build_dir() / "Bin" / "game.exe").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, kept.st_ino) << "kept file was copied, not linked";
    EXPECT_FALSE(fs::exists(old_build));
    EXPECT_TRUE(fs::is_directory(inst / "versions" / "mods"));
    EXPECT_TRUE(fs::exists(inst / "versions" / "notes.txt"));
    EXPECT_FALSE(fs::exists(inst / "versions" / "0.9.0-abcdef"));
    EXPECT_EQ(text_of(build_dir() / "Content" / "data.pak"), text_of(src / "Content" / "data.pak"));

    // "trocando" once per kept file in manifest order, with its manifest index.
    std::vector<std::pair<std::string, uint64_t>> swaps;
    for (auto& l : r.lines())
        if (l.value("phase", "") == "trocando") swaps.emplace_back(l["file"], l["files_done"]);
    EXPECT_EQ(swaps, (std::vector<std::pair<std::string, uint64_t>>{
                         {"Bin/game.exe", 0}, {"a b/x+y.txt", 2}, {"empty.dat", 3}}));
}

// A part left in staging is reused by length. A prefix of 50000 is resumed with "bytes=50000-" and
// 150000 more bytes. A complete 200000 part needs no request. A part longer than the object is
// dropped and the whole object is fetched without a Range. A server that ignores the Range sends
// the whole object, and nothing counts as resumed.
TEST_F(Update, PartialFilesOfEarlierRunsAreResumedOrDropped) {
    std::string big = pattern(200000, 7);
    struct Case {
        const char* label;
        std::string part;  // what an earlier run left
        Json fault;
        uint64_t resumed, received;
        std::string range;  // the Range header sent, "" for none; "-" for no request at all
    } cases[] = {
        {"a prefix is resumed with a range request", big.substr(0, 50000), nullptr, 50000, 150000,
         "bytes=50000-"},
        {"a complete part needs no request", big, nullptr, 200000, 0, "-"},
        {"a part longer than the object is dropped", big + "x", nullptr, 0, 200000, ""},
        {"a server that ignores the range starts over", big.substr(0, 50000),
         Json{{"path", "*"}, {"kind", "ignore_range"}}, 0, 200000, "bytes=50000-"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(inst);
        publish_raw("2.0.0", {plain_file("big.bin", big)});
        // The part file is the manifest path plus ".part" under staging/<version>.
        put(inst / ".sk_staging" / "2.0.0" / "big.bin.part", c.part);
        if (!c.fault.is_null()) fault(c.fault);
        sb.reset();
        Json rep = report_of(run("update"));
        EXPECT_EQ(rep["resumed_bytes"], c.resumed);
        EXPECT_EQ(rep["downloaded_bytes"], c.received);
        // The file counts as downloaded even when the complete part needed no request.
        EXPECT_EQ(rep["downloaded"], 1);
        EXPECT_EQ(text_of(build_dir() / "big.bin"), big);
        auto reqs = file_requests();
        if (c.range == "-") {
            EXPECT_TRUE(reqs.empty());
        } else {
            ASSERT_EQ(reqs.size(), 1u);
            EXPECT_EQ(reqs[0]["headers"].value("Range", ""), c.range);
        }
    }
}

// For an LZMA object, the part holds compressed bytes and is named with ".lzma.part". Both ways of
// leaving 100000 of them must lead to one Range request and downloaded_bytes of zsize minus
// 100000.
TEST_F(Update, CompressedDownloadResumesFromWhereItStopped) {
    // Random bytes barely compress, so the object is large enough to be cut part way.
    const std::string data = pattern(300000, 41);
    const Obj obj = lzma_file("pak.bin", data);
    const uint64_t zsize = obj.object.size();
    const std::string key = "/files/" + obj.entry.object->substr(6);
    const Path part = inst / ".sk_staging" / "9.0.0" / "pak.bin.lzma.part";
    struct Case {
        const char* label;
        bool cut;  // a first run whose transfer is cut, else a partial left by an earlier run
    } cases[] = {{"a partial left by an earlier run", false}, {"a transfer cut in an earlier run", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(inst);
        publish_raw("9.0.0", {obj});
        const uint64_t kept = 100000;
        if (c.cut) {
            // The first run's transfer is cut after exactly kept bytes. The run fails, but the
            // part it leaves must be kept bytes long.
            fault(Json{{"path", key}, {"kind", "cut_after"}, {"bytes", kept}});
            expect_failure(run("update"), "pak.bin: a conexao caiu (*");
            sb.control("/_sandbox/fault", Json{{"clear", true}});
            // Checks existence first, since file_size throws on a missing file.
            ASSERT_EQ(fs::exists(part) ? fs::file_size(part) : 0, kept);
        } else {
            put(part, std::string_view(obj.object).substr(0, kept));
        }
        sb.reset();
        Json rep = report_of(run("update"));
        EXPECT_EQ(rep["resumed_bytes"], kept);
        EXPECT_EQ(rep["downloaded_bytes"], zsize - kept);
        EXPECT_EQ(text_of(build_dir() / "pak.bin"), data);
        // Once decoded into pak.bin, the compressed part is deleted.
        EXPECT_FALSE(fs::exists(part));
        auto reqs = file_requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0]["headers"].value("Range", ""), "bytes=" + std::to_string(kept) + "-");
    }
}

// Every fault hits the new big.bin object while 1.0.0 is installed. A resumable cut (short body,
// dropped connection) keeps the part. A bad status, digest or length drops it. current.json and
// the old build never change.
TEST_F(Update, DownloadFailuresKeepTheInstalledBuild) {
    std::string big = pattern(100000, 9);
    // The plain object's key below /files/, found as publish_raw finds it.
    const std::string key = "/files/" + object_name(sha256_hex(big), "").substr(6);
    struct Case {
        const char* label;
        Json fault;
        std::string message;         // whole message, or its start when it ends in "*"
        std::optional<size_t> part;  // length of big.bin.part afterwards; none = no such file
    } cases[] = {
        {"error status", Json{{"kind", "status"}, {"status", 404}},
         "big.bin: o servidor de arquivos respondeu HTTP 404", std::nullopt},
        {"server error", Json{{"kind", "status"}, {"status", 500}},
         "big.bin: o servidor de arquivos respondeu HTTP 500", std::nullopt},
        {"flipped byte", Json{{"kind", "flip_byte"}, {"offset", 777}},
         "big.bin: SHA-256 nao confere com o manifesto (arquivo descartado)", std::nullopt},
        {"extra bytes", Json{{"kind", "extra_bytes"}, {"count", 3}},
         "big.bin: o servidor mandou mais bytes que o manifesto diz", std::nullopt},
        {"short body", Json{{"kind", "short_body"}, {"count", 1}},
         "big.bin: download incompleto (99999 de 100000 bytes); continua de onde parou na proxima vez",
         99999},
        {"connection cut", Json{{"kind", "cut_after"}, {"bytes", 40000}}, "big.bin: a conexao caiu (*",
         40000},
    };
    Path src = tmp / "src";
    put(src / "keep.txt", "installed\n");
    publish(src, "1.0.0");
    report_of(run("update"));
    const std::string current = text_of(inst / "current.json");
    const Path old_build = build_dir();
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Staging is cleared every case, so a part kept by the previous case is not resumed.
        fs::remove_all(inst / ".sk_staging");
        publish_raw("2.0.0", {plain_file("big.bin", big)});
        Json f = c.fault;
        f["path"] = key;
        fault(f);
        Json last = expect_failure(run("update"), c.message);
        EXPECT_EQ(last["command"], "update");
        Path part = inst / ".sk_staging" / "2.0.0" / "big.bin.part";
        if (c.part) {
            EXPECT_EQ(fs::exists(part) ? fs::file_size(part) : 0, *c.part);
        } else {
            EXPECT_FALSE(fs::exists(part));
        }
        EXPECT_EQ(text_of(inst / "current.json"), current);
        EXPECT_EQ(text_of(old_build / "keep.txt"), "installed\n");
    }
}

TEST_F(Update, CorruptCompressedObjects) {
    std::string data = pattern(50000, 4);
    std::string packed = lzma_alone(data);
    // Each case starts from a correct LZMA object and changes one thing, so the decoder or a check
    // meets exactly that fault.
    auto with = [&](auto change) {
        Obj o = lzma_file("pak.bin", data);
        change(o);
        return o;
    };
    struct Case {
        const char* label;
        Obj obj;
        std::string message;
        bool compressed_kept;
    } cases[] = {
        {"decoded output one byte short", with([](Obj& o) { o.entry.size += 1; }),
         "pak.bin: o arquivo extraido tem 50000 bytes e o manifesto diz 50001 (arquivo descartado)", false},
        {"decoded output too long", with([](Obj& o) { o.entry.size -= 1; }),
         "pak.bin: o arquivo extraido e maior que o manifesto diz (arquivo descartado)", false},
        {"wrong digest", with([&](Obj& o) {
             // The object name follows the wrong digest, so the server still serves the object the
             // manifest asks for; only the digest check after decoding can fail.
             o.entry.sha256 = sha256_hex("other");
             o.entry.object = object_name(o.entry.sha256, ".lzma");
         }),
         "pak.bin: SHA-256 do arquivo extraido nao confere com o manifesto (arquivo descartado)", false},
        {"not an LZMA object", with([](Obj& o) { o.object = std::string(o.object.size(), '\xFF'); }),
         "pak.bin: o arquivo compactado esta corrompido (*", false},
        {"stream cut short", with([&](Obj& o) {
             // zsize matches the cut object, so the download completes and decoding hits the early
             // end of the stream.
             o.object = packed.substr(0, packed.size() / 2);
             o.entry.zsize = o.object.size();
         }),
         "pak.bin: o arquivo compactado esta corrompido (premature eof); foi descartado", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(inst);
        publish_raw("3.0.0", {c.obj});
        expect_failure(run("update"), c.message);
        Path staging = inst / ".sk_staging" / "3.0.0";
        // No case keeps the compressed part or a decoded part, and with no earlier install there
        // is still no current.json.
        EXPECT_EQ(fs::exists(staging / "pak.bin.lzma.part"), c.compressed_kept);
        EXPECT_FALSE(fs::exists(staging / "pak.bin.part"));
        EXPECT_FALSE(fs::exists(inst / "current.json"));
    }
}

// Each case puts a file where the update needs a folder, or a folder where it needs a file. The
// last line must name the path and the system's errno text.
TEST_F(Update, LocalFailures) {
    std::string big = pattern(30000, 5);
    struct Case {
        const char* label;
        std::function<void(Update&)> prepare;
        std::function<std::string(Update&)> message;
    } cases[] = {
        {"install folder below a file",
         [](Update& t) {
             put(t.tmp / "blocker", "x");
             // inst moves below a file; the loop resets inst for every case.
             t.inst = t.tmp / "blocker" / "game";
         },
         [](Update& t) { return path_error(t.inst, ENOTDIR); }},
        {"staging folder is a file", [](Update& t) { put(t.inst / ".sk_staging", "x"); },
         [](Update& t) { return path_error(t.inst / ".sk_staging" / "4.0.0", ENOTDIR); }},
        {"folder above a part is a file",
         [](Update& t) { put(t.inst / ".sk_staging" / "4.0.0" / "sub", "x"); },
         [](Update& t) {
             return "nao foi possivel criar " + (t.inst / ".sk_staging" / "4.0.0" / "sub").string() + ": " +
                    sys_error_text(ENOTDIR);
         }},
        {"part is a folder",
         [](Update& t) {
             fs::create_directories(t.inst / ".sk_staging" / "4.0.0" / "sub" / "f.bin.part" / "x");
         },
         [](Update& t) {
             return path_error(t.inst / ".sk_staging" / "4.0.0" / "sub" / "f.bin.part", EISDIR);
         }},
        {"versions is a file", [](Update& t) { put(t.inst / "versions", "x"); },
         [](Update& t) { return path_error(t.inst / "versions", ENOTDIR); }},
        {"current.json cannot be replaced",
         [](Update& t) { fs::create_directories(t.inst / "current.json.tmp" / "x"); },
         [](Update&) {
             return "nao foi possivel concluir a troca da build (" + sys_error_text(EISDIR) +
                    "). A versao instalada nao foi alterada.";
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        inst = tmp / "game";
        fs::remove_all(inst);
        fs::remove(tmp / "blocker");
        publish_raw("4.0.0", {plain_file("sub/f.bin", big)});
        c.prepare(*this);
        auto r = run("update");
        EXPECT_EQ(r.exit_code, 1);
        auto lines = r.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().value("message", ""), c.message(*this));
        EXPECT_FALSE(fs::exists(inst / "current.json"));
    }
    // The failed swap moved the complete build back to staging: the next run only swaps.
    inst = tmp / "game";
    fs::remove_all(inst / "current.json.tmp");
    EXPECT_TRUE(fs::exists(inst / ".sk_staging" / "4.0.0" / "sub" / "f.bin"));
    sb.reset();
    Json rep = report_of(run("update"));
    EXPECT_EQ(rep["downloaded"], 0);
    EXPECT_TRUE(file_requests().empty());
    EXPECT_EQ(text_of(build_dir() / "sub" / "f.bin"), big);
}

TEST_F(Update, KeptFileThatCannotBeReused) {
    Path src = tmp / "src";
    put(src / "Bin" / "game.exe", "v1 exe");
    put(src / "other.txt", "v1");
    publish(src, "1.0.0");
    report_of(run("update"));
    put(src / "other.txt", "v2");
    publish(src, "2.0.0");
    // Where the kept file's folder must go, an earlier run left a file.
    put(inst / ".sk_staging" / "2.0.0" / "Bin", "x");
    auto r = run("update");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(
        r.lines().back().value("message", ""),
        "Bin/game.exe: nao foi possivel reaproveitar o arquivo instalado (" + sys_error_text(ENOTDIR) + ")");
    EXPECT_EQ(read_installed(inst)->version, "1.0.0");
}

TEST_F(Update, SwapAcrossVolumesLeavesTheInstalledBuild) {
    // "versions" on a file system of its own (a link there would be replaced, not followed).
    TmpfsMount other(inst / "versions", "size=4m");
    // Skips the test when the tmpfs cannot be mounted here.
    MOUNT_OR_SKIP(other);
    publish_raw("5.0.0", {plain_file("f.bin", "five")});
    auto r = run("update");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.lines().back().value("message", ""), "nao foi possivel instalar a build nova (" +
                                                         sys_error_text(EXDEV) +
                                                         "). A versao instalada nao foi alterada.");
    EXPECT_TRUE(fs::exists(inst / ".sk_staging" / "5.0.0" / "f.bin"));
}

TEST_F(Update, CommandRefusals) {
    // Nothing published yet.
    auto r = run("update");
    EXPECT_EQ(r.out,
              R"({"command":"update","event":"error","message":"Nenhuma build publicada no servidor."})"
              "\n");
    // The game runs: this test process stands in for it.
    put(tmp / "data" / "game.pid", std::to_string(::getpid()));
    r = run("repair");
    EXPECT_EQ(r.out,
              "{\"command\":\"repair\",\"event\":\"error\",\"message\":\"Feche o jogo antes de atualizar "
              "(processo " +
                  std::to_string(::getpid()) + ").\"}\n");
    EXPECT_EQ(r.exit_code, 1);
    // The file server must be this machine or HTTPS: a redirect elsewhere is not followed.
    fs::remove(tmp / "data" / "game.pid");
    publish_raw("6.0.0", {plain_file("f.bin", "six")});
    // Answers the object's request with a redirect to a plain HTTP address elsewhere, which the
    // launcher must refuse rather than follow.
    sb.script(Json{{"method", "GET"},
                   {"path", "/files/" + object_name(sha256_hex("six"), "").substr(6)},
                   {"redirect", "http://example.com/f.bin"}});
    r = run("update");
    EXPECT_EQ(r.lines().back().value("message", ""),
              "f.bin: sem resposta do servidor de arquivos (endereco recusado: http://example.com/f.bin)");
}

TEST_F(Update, NoAnswerFromTheFileServer) {
    // Port 1 on loopback: nothing listens there, and no other test's server can take it meanwhile.
    publish_raw("7.0.0", {plain_file("f.bin", "seven")}, "http://127.0.0.1:1");
    auto r = run("update");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(
        r.lines().back().value("message", "").starts_with("f.bin: sem resposta do servidor de arquivos ("))
        << r.out;
}

// Both objects stall at known lengths. The background run is killed with SIGKILL once both parts
// reach those lengths. The installed build must be untouched, and the next run must resume from
// 60000 and 100000, fetching the remaining 400000 − 160000 = 240000 bytes.
TEST_F(Update, KilledMidDownloadLeavesTheInstalledBuildAndResumes) {
    Path src = tmp / "src";
    put(src / "a.bin", pattern(150000, 11));
    put(src / "b.bin", pattern(250000, 12));
    publish(src, "1.0.0");
    report_of(run("update"));
    const std::string current = text_of(inst / "current.json");
    const Path old_build = build_dir();

    put(src / "a.bin", pattern(150000, 21));
    put(src / "b.bin", pattern(250000, 22));
    publish(src, "2.0.0");
    // Each object stops after a known number of bytes and sends nothing more.
    fault(Json{{"path", "/files/builds/2.0.0/a.bin"}, {"kind", "stall"}, {"bytes", 60000}});
    fault(Json{{"path", "/files/builds/2.0.0/b.bin"}, {"kind", "stall"}, {"bytes", 100000}});
    Path staging = inst / ".sk_staging" / "2.0.0";
    {
        LiveLauncher bg({"--headless", "--backend", sb.url(), "--install-dir", inst.string(), "update"}, env);
        bool stalled = wait_until([&] {
            std::error_code ec;
            return fs::file_size(staging / "a.bin.part", ec) == 60000 &&
                   fs::file_size(staging / "b.bin.part", ec) == 100000;
        });
        // The kill comes before the ASSERT, so the background run is ended whether or not the
        // stall was seen.
        int status = bg.kill_and_wait();
        ASSERT_TRUE(stalled);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    EXPECT_EQ(text_of(inst / "current.json"), current);
    EXPECT_EQ(text_of(old_build / "a.bin"), pattern(150000, 11));
    EXPECT_EQ(text_of(old_build / "b.bin"), pattern(250000, 12));

    sb.control("/_sandbox/fault", Json{{"clear", true}});
    sb.reset();
    Json rep = report_of(run("update"));
    EXPECT_EQ(rep["resumed_bytes"], 160000);
    EXPECT_EQ(rep["downloaded_bytes"], 400000 - 160000);
    EXPECT_EQ(rep["downloaded"], 2);
    EXPECT_EQ(text_of(build_dir() / "a.bin"), pattern(150000, 21));
    EXPECT_EQ(text_of(build_dir() / "b.bin"), pattern(250000, 22));
    std::set<std::string> ranges;
    for (auto& e : file_requests()) ranges.insert(e["headers"].value("Range", ""));
    // One Range per file, each starting at that file's own part length.
    EXPECT_EQ(ranges, (std::set<std::string>{"bytes=60000-", "bytes=100000-"}));
}

// One system call as strace -f printed it: "PID name(args) = result", or in two lines around
// another thread's calls, "PID name(args <unfinished ...>" then "PID <... name resumed>) = result".
// Calls are listed in the order they returned.
struct TracedCall {
    std::string name;
    std::vector<std::string> strings;  // the quoted arguments, in order
    long result = 0;
};

// Parses strace output line by line. A finished call gives name, quoted strings and result. An
// unfinished call stores its arguments by pid until the matching "resumed" line supplies the rest
// and the result. Lines matching none of the three forms, such as signals and exits, are skipped.
std::vector<TracedCall> traced_calls(const std::string& text) {
    static const std::regex whole(R"(^(\d+) +(\w+)\((.*)\) += (-?\d+).*$)");
    static const std::regex started(R"(^(\d+) +(\w+)\((.*) <unfinished \.\.\.>$)");
    static const std::regex resumed(R"(^(\d+) +<\.\.\. (\w+) resumed>(.*)\) += (-?\d+).*$)");
    // Captures each double-quoted argument, with escapes kept exactly as strace printed them.
    static const std::regex quoted(R"re("((?:[^"\\]|\\.)*)")re");
    auto strings_of = [](const std::string& args) {
        std::vector<std::string> out;
        for (std::sregex_iterator it(args.begin(), args.end(), quoted), end; it != end; ++it)
            out.push_back((*it)[1]);
        return out;
    };
    std::vector<TracedCall> calls;
    std::map<std::string, std::string> pending;  // by pid: the arguments of an unfinished call
    std::istringstream lines(text);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, m, started)) {
            pending[m[1]] = m[3];
        } else if (std::regex_match(line, m, resumed)) {
            // If no unfinished line came first, operator[] supplies empty arguments, and only the
            // resumed half's strings are kept.
            calls.push_back({m[2], strings_of(pending[m[1]] + std::string(m[3])), std::stol(m[4])});
        } else if (std::regex_match(line, m, whole)) {
            calls.push_back({m[2], strings_of(m[3]), std::stol(m[4])});
        }
    }
    return calls;
}

// The real executable's update under strace: every file the run fetched has its name, then the
// file system is flushed, and only then is the build renamed into "versions" and the record into
// current.json. A first install, then a version change with compressed objects and a kept file.
TEST_F(Update, FetchedFilesReachTheDiskBeforeTheRecordNamesTheirBuild) {
    // The test needs strace at this fixed path.
    const Path strace = "/usr/bin/strace";
    ASSERT_TRUE(is_executable(strace)) << "strace is missing (scripts/setup installs it)";
    // A sanitizer build's leak check cannot run under ptrace; it would fail the traced run.
    Env traced_env = env;
    // Under ptrace the leak check would fail the traced run, so only leak detection is switched
    // off.
    traced_env["ASAN_OPTIONS"] = "detect_leaks=0";
    Path src = tmp / "src";
    put(src / "kept.bin", pattern(40000, 61));
    struct Case {
        const char* version;
        Json publish;
        // A new pattern seed per version changes new.bin every time, while kept.bin stays the same
        // and is fetched only on the first install.
        unsigned changed;                  // the bytes of the file that changes with each version
        std::vector<std::string> fetched;  // the names the run's downloads take
    } cases[] = {
        {"1.0.0", Json{{"format", 1}}, 62, {"kept.bin", "new.bin"}},
        {"2.0.0", Json{{"format", 2}, {"lzma", true}}, 63, {"new.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        put(src / "Sub" / "new.bin", pattern(90000, c.changed));
        publish(src, c.version, c.publish);
        const Path trace = tmp / (std::string("trace-") + c.version);
        // -f follows every thread, and -s 4096 keeps long path strings from being cut short. Only
        // the flush and rename calls are traced.
        auto r = run_process({strace.string(), "-f", "-qq", "-s", "4096", "-o", trace.string(), "-e",
                              "trace=syncfs,fsync,rename,renameat,renameat2", SK_LAUNCHER_BIN, "--headless",
                              "--backend", sb.url(), "--install-dir", inst.string(), "update"},
                             traced_env);
        Json rep = report_of(r);
        EXPECT_EQ(rep["downloaded"], c.fetched.size());
        const auto calls = traced_calls(text_of(trace));
        auto index_of = [&](const std::function<bool(const TracedCall&)>& match) {
            auto it = std::find_if(calls.begin(), calls.end(), match);
            return it == calls.end() ? -1 : static_cast<long>(it - calls.begin());
        };
        // Finds the first successful rename with two quoted names. The names are compared exactly
        // as strace quoted them, and the test expects bare names such as "new.bin.part" to
        // "new.bin", not full paths.
        auto renamed = [&](const std::function<bool(const std::string&, const std::string&)>& names) {
            return index_of([&](const TracedCall& call) {
                return call.name.starts_with("rename") && call.result == 0 && call.strings.size() == 2 &&
                       names(call.strings[0], call.strings[1]);
            });
        };
        // The first syncfs splits the trace. Each fetched file's rename must come before it; the
        // build's swap and the record's rename must both come after it.
        const long flushed = index_of([](const TracedCall& call) { return call.name == "syncfs"; });
        ASSERT_GE(flushed, 0) << "no syncfs in the trace:\n" << text_of(trace);
        EXPECT_EQ(calls[flushed].result, 0);
        for (const auto& name : c.fetched) {
            const long landed =
                renamed([&](auto& from, auto& to) { return from == name + ".part" && to == name; });
            EXPECT_GE(landed, 0) << name;
            EXPECT_LT(landed, flushed) << name;
        }
        const long swapped = renamed([&](auto& from, auto& to) {
            // The swap renames the staging folder named after the version to the version plus "-".
            return from == c.version && to.starts_with(std::string(c.version) + "-");
        });
        const long recorded =
            renamed([](auto& from, auto& to) { return from == "current.json.tmp" && to == "current.json"; });
        EXPECT_GT(swapped, flushed);
        EXPECT_GT(recorded, flushed);
        EXPECT_EQ(read_installed(inst)->version, c.version);
    }
}

// In-process, through the engine's hook: someone who can write in the install folder takes the
// name "current.json.tmp" between the write of the record and its rename. Only the record the run
// wrote may become current.json: taken on every attempt, the run fails and the installed build
// stays; taken once, the record is written again and the run succeeds.
TEST_F(Update, OnlyTheRecordTheRunWroteBecomesCurrentJson) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    Manifest v1 = publish_raw("1.0.0", {plain_file("f.bin", "one")});
    // Installs 1.0.0 with no hooks, giving a record to compare against.
    ASSERT_TRUE(update_install(inst, v1, {}, cancel, nullptr));
    const std::string installed = text_of(inst / "current.json");
    const Path foreign = tmp / "foreign.json";
    const std::string foreign_text =
        R"({"version":"6.6.6","dir":"6.6.6-abcdef","files":[],"executable":null})";
    put(foreign, foreign_text);
    Manifest v2 = publish_raw("2.0.0", {plain_file("f.bin", "two")});
    int takes = 0;  // attempts during which the name is taken
    const UpdateHooks taking{.record_write = {.written = [&] {
                                 // Compares before decrementing: with takes 1, the first call
                                 // takes the name and the second returns. With takes 2, two
                                 // attempts are taken, which is enough to make the run fail.
                                 if (takes-- <= 0) return;
                                 // Replaces the written temporary record with a link to a foreign
                                 // record; it must never become current.json.
                                 fs::remove(inst / "current.json.tmp");
                                 fs::create_symlink(foreign, inst / "current.json.tmp");
                             }}};

    takes = 2;
    auto failed = update_install(inst, v2, {}, cancel, nullptr, taking);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "nao foi possivel concluir a troca da build (" + sys_error_text(EEXIST) +
                                  "). A versao instalada nao foi alterada.");
    EXPECT_FALSE(fs::is_symlink(inst / "current.json"));
    EXPECT_EQ(text_of(inst / "current.json"), installed);
    EXPECT_EQ(text_of(build_dir() / "f.bin"), "one");
    // The failed run still leaves the complete 2.0.0 build in staging.
    EXPECT_EQ(text_of(inst / ".sk_staging" / "2.0.0" / "f.bin"), "two");

    takes = 1;
    auto done = update_install(inst, v2, {}, cancel, nullptr, taking);
    ASSERT_TRUE(done) << done.error();
    EXPECT_FALSE(fs::is_symlink(inst / "current.json"));
    EXPECT_EQ(read_installed(inst)->version, "2.0.0");
    EXPECT_EQ(text_of(build_dir() / "f.bin"), "two");
    // The foreign file the link pointed to is left unchanged.
    EXPECT_EQ(text_of(foreign), foreign_text);
}

// In-process: only the engine's own caller can raise the cancel flag.
TEST_F(Update, CancelKeepsFinishedFilesAndPartsForTheNextRun) {
    std::string done_file = pattern(20000, 31), slow_file = pattern(200000, 32);
    Manifest m = publish_raw("8.0.0", {plain_file("done.bin", done_file), plain_file("slow.bin", slow_file)});
    fault(Json{{"path", "/files/" + object_name(sha256_hex(slow_file), "").substr(6)},
               {"kind", "stall"},
               {"bytes", 30000}});
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const Path staging = inst / ".sk_staging" / "8.0.0";
    std::vector<ProgressEvent> events;
    UpdateOptions opt{.parallel = 2};
    auto r = update_install(
        inst, m, opt, cancel,
        [&](const ProgressEvent& e) {
            events.push_back(e);
            std::error_code ec;
            // The error_code overload keeps file_size from throwing while the part does not exist
            // yet.
            if (fs::exists(staging / "done.bin") && fs::file_size(staging / "slow.bin.part", ec) == 30000)
                cancel->store(true);
        },
        UpdateHooks{.tick = std::chrono::milliseconds(5)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cancelado");
    EXPECT_FALSE(fs::exists(inst / "current.json"));
    EXPECT_EQ(fs::file_size(staging / "slow.bin.part"), 30000u);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().phase, "baixando");
    EXPECT_NE(events.back().file, "") << "the cancelled run never sends its final download event";

    sb.control("/_sandbox/fault", Json{{"clear", true}});
    cancel->store(false);
    events.clear();
    auto again = update_install(inst, m, opt, cancel, [&](const ProgressEvent& e) { events.push_back(e); });
    ASSERT_TRUE(again) << again.error();
    // done.bin was complete in staging: no download, counted in neither total.
    EXPECT_EQ(again->downloaded, 1u);
    EXPECT_EQ(again->resumed_bytes, 30000u);
    EXPECT_EQ(again->downloaded_bytes, 170000u);
    EXPECT_EQ(again->already_ok, 0u);
    EXPECT_EQ(again->max_parallel, 1u);
    // The download phase starts with the file that was complete in staging already counted.
    auto first = std::find_if(events.begin(), events.end(), [](auto& e) { return e.phase == "baixando"; });
    ASSERT_NE(first, events.end());
    EXPECT_GE(first->done, 20000u);
    // total is 20000 + 200000 = 220000, and the finished file's 20000 bytes are already counted in
    // the first download event.
    EXPECT_EQ(first->total, 220000u);
    EXPECT_GE(first->files_done, 1u);
    // The final event is pronto with no file name, 220000 of 220000 bytes, and 2 of 2 files.
    EXPECT_EQ(events.back(), (ProgressEvent{"pronto", "", 220000, 220000, 2, 2}));
}

}  // namespace
}  // namespace sk::test
