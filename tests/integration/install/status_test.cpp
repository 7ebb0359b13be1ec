// "status" through the real executable: the install folder against the published build.
#include <sys/resource.h>

#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/install/install.hpp"
#include "platform/files.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

namespace fs = std::filesystem;

class StatusTest : public ::testing::Test {
  protected:
    Sandbox sandbox;
    TempDir tmp;
    TempDir src;
    Path install = tmp / "install";

    void SetUp() override {
        ASSERT_TRUE(make_dirs(src / "Bin", kReadableFolderMode));
        ASSERT_TRUE(write_file(src / "Bin" / "Game.exe", "MZ game v1"));
        ASSERT_TRUE(write_file(src / "data.pak", std::string(5000, 'd')));
    }

    void publish(const std::string& version, const std::string& min_version = "0.1.0", int format = 1,
                 bool lzma = false) {
        sandbox.control("/_sandbox/publish", Json{{"dir", src.path().string()},
                                                  {"version", version},
                                                  {"format", format},
                                                  {"lzma", lzma},
                                                  {"min_version", min_version}});
    }

    // Lays out an installed build by hand: versions/<version>-abc123 with the given files.
    void install_build(const std::string& version, const std::map<std::string, std::string>& files) {
        Installed rec{version, version + "-abc123", {}, std::nullopt};
        for (auto& [path, bytes] : files) {
            Path p = install / "versions" / rec.dir / path;
            ASSERT_TRUE(make_dirs(p.parent_path(), kReadableFolderMode));
            ASSERT_TRUE(write_file(p, bytes));
            rec.files.push_back(path);
        }
        ASSERT_TRUE(write_file_atomic(install / "current.json", installed_to_json(rec)));
    }

    Json status(std::vector<std::string> extra = {}, int want_exit = 0) {
        std::vector<std::string> args = {"--headless", "--backend", sandbox.url(), "--install-dir",
                                         install.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("status");
        auto r = run_launcher(args, launcher_env(tmp.path()));
        EXPECT_EQ(r.exit_code, want_exit) << r.out << r.err;
        auto lines = r.lines();
        EXPECT_EQ(lines.size(), 1u) << r.out;
        return lines.empty() ? Json() : lines[0];
    }
};

TEST_F(StatusTest, NoPublishedBuild) {
    auto line = status();
    EXPECT_EQ(
        dump_compact(line),
        R"({"event":"status","game_running":null,"logged_in":false,"status":{"available":null,)"
        R"("below_minimum":false,"client_version":"","download_bytes":0,"files_to_download":0,)"
        R"("install_bytes":0,"installed":null,"min_version":"0.1.0","needs_update":false,"uses_installed_build":true}})");
    install_build("1.0.0", {{"Bin/Game.exe", "x"}});
    EXPECT_EQ(status()["status"]["client_version"], "1.0.0");
}

TEST_F(StatusTest, FreshFolderNeedsEverything) {
    publish("1.2.0", "0.1.0", 2, true);
    auto s = status()["status"];
    EXPECT_EQ(s["installed"], nullptr);
    EXPECT_EQ(s["available"], "1.2.0");
    EXPECT_EQ(s["needs_update"], true);
    EXPECT_EQ(s["files_to_download"], 2);
    EXPECT_EQ(s["install_bytes"], 5010);
    // Compressed objects count with their compressed size.
    EXPECT_LT(s["download_bytes"].get<uint64_t>(), 5010u);
    EXPECT_EQ(s["client_version"], "1.2.0");
}

TEST_F(StatusTest, InstalledBuildAgainstThePublishedOne) {
    publish("1.2.0");
    struct Case {
        const char* label;
        std::string installed_version;
        std::map<std::string, std::string> files;
        bool needs_update;
        int to_fetch;
        uint64_t download_bytes;
    } cases[] = {
        {"up to date",
         "1.2.0",
         {{"Bin/Game.exe", "MZ game v1"}, {"data.pak", std::string(5000, 'd')}},
         false,
         0,
         0},
        // Same version: only sizes are looked at, so same-length damage goes unnoticed.
        {"same version, one file shortened",
         "1.2.0",
         {{"Bin/Game.exe", "MZ game v1"}, {"data.pak", "short"}},
         true,
         1,
         5000},
        {"same version, same-length damage",
         "1.2.0",
         {{"Bin/Game.exe", "MZ game XX"}, {"data.pak", std::string(5000, 'd')}},
         false,
         0,
         0},
        {"same version, a file missing", "1.2.0", {{"Bin/Game.exe", "MZ game v1"}}, true, 1, 5000},
        // Another version: every file is hashed and equal ones are kept.
        {"other version, one file equal",
         "1.1.0",
         {{"Bin/Game.exe", "MZ game v0"}, {"data.pak", std::string(5000, 'd')}},
         true,
         1,
         10},
        {"other version, all equal",
         "1.1.0",
         {{"Bin/Game.exe", "MZ game v1"}, {"data.pak", std::string(5000, 'd')}},
         true,
         0,
         0},
    };
    for (auto& c : cases) {
        fs::remove_all(install);
        install_build(c.installed_version, c.files);
        auto s = status()["status"];
        EXPECT_EQ(s["installed"], c.installed_version) << c.label;
        EXPECT_EQ(s["needs_update"], c.needs_update) << c.label;
        EXPECT_EQ(s["files_to_download"], c.to_fetch) << c.label;
        EXPECT_EQ(s["download_bytes"], c.download_bytes) << c.label;
        EXPECT_EQ(s["install_bytes"], 5010) << c.label;
    }
    // A link in place of a file is never a good file.
    fs::remove_all(install);
    install_build("1.2.0", {{"Bin/Game.exe", "MZ game v1"}});
    fs::create_symlink(src / "data.pak", install / "versions" / "1.2.0-abc123" / "data.pak");
    EXPECT_EQ(status()["status"]["files_to_download"], 1);
    // The record's build folder is gone.
    fs::remove_all(install / "versions");
    EXPECT_EQ(status()["status"]["files_to_download"], 2);
}

TEST_F(StatusTest, ATamperedRecordReadsAsNothingInstalled) {
    publish("1.2.0");
    install_build("1.2.0", {{"Bin/Game.exe", "MZ game v1"}, {"data.pak", std::string(5000, 'd')}});
    ASSERT_EQ(status()["status"]["installed"], "1.2.0");
    const std::string files = R"("files":["Bin/Game.exe","data.pak"])";
    struct Case {
        const char* label;
        std::string record;
    } cases[] = {
        {"a NUL in the folder name", R"({"version":"1.2.0","dir":"1.2.0-abc123\u0000x",)" + files + "}"},
        {"an absolute executable",
         R"({"version":"1.2.0","dir":"1.2.0-abc123",)" + files + R"(,"executable":"/bin/sh"})"},
        {"an executable above the build",
         R"({"version":"1.2.0","dir":"1.2.0-abc123",)" + files + R"(,"executable":"../../x"})"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write_file(install / "current.json", c.record));
        auto s = status()["status"];
        EXPECT_EQ(s["installed"], nullptr) << c.label;
        EXPECT_EQ(s["files_to_download"], 2) << c.label;
    }
}

// The record is its whole file: a NUL after it ends nothing, and the file is refused as it is
// with any other stray byte in the NUL's place.
TEST_F(StatusTest, ARecordFollowedByANulReadsAsWithAStrayByteThere) {
    publish("1.2.0");
    install_build("1.2.0", {{"Bin/Game.exe", "MZ game v1"}, {"data.pak", std::string(5000, 'd')}});
    const std::string record = *read_file(install / "current.json");
    const Json installed = status();
    ASSERT_EQ(installed["status"]["installed"], "1.2.0");
    const std::string nul(1, '\0');
    struct Case {
        const char* label;
        std::string with_nul;    // what follows the record
        std::string with_stray;  // the same with another byte in the NUL's place
    } cases[] = {
        {"a NUL and text", nul + "garbage{", " garbage{"},
        {"a NUL alone", nul, "x"},
        {"a NUL between line breaks", "\n" + nul + "\n", "\nx\n"},
        {"a NUL and a second record", nul + record, " " + record},
        {"a NUL and white space", nul + "  \n", "x  \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(write_file(install / "current.json", record + c.with_stray));
        const Json stray = status();
        EXPECT_EQ(stray["status"]["installed"], nullptr);
        EXPECT_EQ(stray["status"]["files_to_download"], 2);
        ASSERT_TRUE(write_file(install / "current.json", record + c.with_nul));
        EXPECT_EQ(status(), stray);
    }
    // White space alone after the record is no stray text.
    ASSERT_TRUE(write_file(install / "current.json", record + " \n"));
    EXPECT_EQ(status(), installed);
}

// The record's file list is checked and not kept: a list of two million empty paths (6 MB of
// text) costs "status" about its text, not a string per path.
TEST_F(StatusTest, ARecordOfManyPathsCostsAboutItsText) {
    publish("1.2.0");
    install_build("1.2.0", {{"Bin/Game.exe", "MZ game v1"}, {"data.pak", std::string(5000, 'd')}});
    auto run_status = [&] {
        auto r = run_launcher(
            {"--headless", "--backend", sandbox.url(), "--install-dir", install.string(), "status"},
            launcher_env(tmp.path()));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        auto lines = r.lines();
        EXPECT_EQ(lines.size(), 1u) << r.out;
        if (!lines.empty()) {
            EXPECT_EQ(lines[0]["status"]["installed"], "1.2.0") << r.out;
        }
        return r.peak_rss_kib;
    };
    const long small_kib = run_status();

    const size_t paths = 2'000'000;
    std::string text = R"({"version":"1.2.0","dir":"1.2.0-abc123","files":[)";
    text.reserve(text.size() + paths * 3 + 64);
    for (size_t i = 0; i < paths; ++i) text += i == 0 ? R"("")" : R"(,"")";
    text += "],\"executable\":null}";
    ASSERT_TRUE(write_file(install / "current.json", text));
    const long large_kib = run_status();
    // Today's reader needs the text once, a few times over at most; a string kept per path would be
    // ten times the text and more.
    const long bound_kib = small_kib + static_cast<long>(6 * text.size() / 1024);
    EXPECT_LT(large_kib, bound_kib) << "KiB at the peak; " << small_kib << " KiB with a short record";
}

// The calls that `strace -c` counted, by system call name.
std::map<std::string, long> counted_calls(const std::string& summary) {
    std::map<std::string, long> out;
    std::istringstream lines(summary);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        // "% time seconds usecs/call calls [errors] syscall"; the heading, rules and total are not calls.
        if (w.size() < 5 || w.back() == "total" || w.back() == "syscall" || !std::isdigit(w[3][0])) continue;
        out[w.back()] += std::stol(w[3]);
    }
    return out;
}

// A status over an intact install of many files asks the file system once per file and makes no
// other call whose count grows with the files (the user id, say, is asked once).
TEST_F(StatusTest, AnIntactInstallCostsOneMetadataQueryPerFile) {
    const Path strace = "/usr/bin/strace";
    ASSERT_TRUE(is_executable(strace)) << "strace is missing (scripts/setup installs it)";
    constexpr int kFiles = 3000;
    std::map<std::string, std::string> files;
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = "data" + std::to_string(i % 30) + "/f" + std::to_string(i) + ".bin";
        const std::string bytes = "file " + std::to_string(i);
        ASSERT_TRUE(make_dirs((src / path).parent_path(), kReadableFolderMode));
        ASSERT_TRUE(write_file(src / path, bytes));
        files[path] = bytes;
    }
    files["Bin/Game.exe"] = "MZ game v1";
    files["data.pak"] = std::string(5000, 'd');
    publish("1.2.0");
    install_build("1.2.0", files);
    const Path summary = tmp / "calls.txt";
    Env env = launcher_env(tmp.path());
    // A sanitizer build's leak check cannot run under ptrace.
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    auto r = run_process({strace.string(), "-f", "-c", "-o", summary.string(), SK_LAUNCHER_BIN, "--headless",
                          "--backend", sandbox.url(), "--install-dir", install.string(), "status"},
                         env);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    auto lines = r.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["status"]["needs_update"], false) << r.out;
    auto text = read_file(summary);
    ASSERT_TRUE(text);
    const auto calls = counted_calls(*text);
    const long n = static_cast<long>(files.size());
    long metadata = 0;
    for (const char* name : {"newfstatat", "fstatat64", "statx", "stat", "lstat", "fstat"})
        if (auto it = calls.find(name); it != calls.end()) metadata += it->second;
    EXPECT_GE(metadata, n) << *text;
    EXPECT_LT(metadata, n + n / 10) << *text;
    for (const auto& [name, count] : calls) {
        if (name.find("stat") != std::string::npos) continue;
        EXPECT_LT(count, n / 3) << name << " grows with the files:\n" << *text;
    }
}

TEST_F(StatusTest, MinimumVersionComparesNumberByNumber) {
    publish("1.9.0", "1.10.0");
    auto s = status()["status"];
    EXPECT_EQ(s["client_version"], "1.9.0");
    EXPECT_EQ(s["min_version"], "1.10.0");
    EXPECT_EQ(s["below_minimum"], true);
    publish("1.10.0", "1.10.0");
    EXPECT_EQ(status()["status"]["below_minimum"], false);
}

TEST_F(StatusTest, DeveloperTarget) {
    publish("2.0.0", "1.5.0");
    Path exe = tmp / "dev" / "Game.exe";
    ASSERT_TRUE(make_dirs(tmp / "dev" / "Skelmont" / "Content" / "SKData", kReadableFolderMode));
    ASSERT_TRUE(write_file(exe, "x"));
    ASSERT_TRUE(write_file(tmp / "dev" / "Skelmont" / "Content" / "SKData" / "build_version.json",
                           "\xEF\xBB\xBF{\"version\":\"1.4.9\"}"));
    auto s = status({"--game-exe", exe.string()})["status"];
    EXPECT_EQ(s["uses_installed_build"], false);
    EXPECT_EQ(s["client_version"], "1.4.9");
    EXPECT_EQ(s["below_minimum"], true);
    EXPECT_EQ(s["needs_update"], true);  // still describes the install folder

    // Without a version file the configured client version counts; empty is never below.
    fs::remove_all(tmp / "dev" / "Skelmont");
    s = status({"--game-exe", exe.string(), "--client-version", "1.6"})["status"];
    EXPECT_EQ(s["client_version"], "1.6");
    EXPECT_EQ(s["below_minimum"], false);
    s = status({"--game-exe", exe.string(), "--client-version", ""})["status"];
    EXPECT_EQ(s["below_minimum"], false);
}

// The game options apply in the order given: "--use-build" after "--game-exe" goes back to the
// installed build, before it the developer's program wins.
TEST_F(StatusTest, UseBuildAndGameExeInTheOrderGiven) {
    publish("2.0.0");
    Path exe = tmp / "dev" / "Game.exe";
    ASSERT_TRUE(make_dirs(exe.parent_path(), kReadableFolderMode));
    ASSERT_TRUE(write_file(exe, "x"));
    EXPECT_EQ(status({"--game-exe", exe.string(), "--use-build"})["status"]["uses_installed_build"], true);
    EXPECT_EQ(status({"--use-build", "--game-exe", exe.string()})["status"]["uses_installed_build"], false);
}

TEST_F(StatusTest, FailuresEndTheCommand) {
    publish("1.0.0");
    // A tampered manifest: the signature no longer matches, and nothing partial is reported.
    httplib::Client cli("127.0.0.1", sandbox.port());
    auto res = cli.Get("/api/v1/launcher/release");
    ASSERT_TRUE(res);
    Json release = *parse_json(res->body);
    std::string manifest = release["current"]["manifest"];
    manifest.replace(manifest.find("1.0.0"), 5, "1.0.1");
    release["current"]["manifest"] = manifest;
    sandbox.script({{"path", "/api/v1/launcher/release"}, {"body", dump_compact(release)}});
    auto line = status({}, 1);
    EXPECT_EQ(
        dump_compact(line),
        R"({"command":"status","event":"error","message":"ASSINATURA DO MANIFESTO NAO CONFERE: a build foi recusada"})");

    sandbox.script({{"path", "/api/v1/launcher/release"}, {"status", 503}, {"body", ""}});
    EXPECT_EQ(status({}, 1)["message"], "O servidor respondeu com erro (HTTP 503).");
    sandbox.script({{"path", "/api/v1/launcher/release"}, {"drop", true}});
    EXPECT_EQ(status({}, 1)["message"], "Servidor indisponivel. Verifique a conexao e tente de novo.");
    auto r = run_launcher({"--headless", "--backend", "http://10.1.2.3", "status"}, launcher_env(tmp.path()));
    EXPECT_EQ(
        r.out,
        R"({"command":"status","event":"error","message":"Endereco do servidor recusado: fora desta maquina so e aceito HTTPS."})"
        "\n");
}

TEST_F(StatusTest, AReleaseDescriptionNestedAMillionDeepIsAnUnreadableAnswer) {
    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    sandbox.script({{"path", "/api/v1/launcher/release"}, {"body", deep}});
    // Under an address-space limit, so a reader that grows with the depth fails here instead of
    // taking the machine's memory.
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer reserves far more address space than any such limit allows.
    const char* limit = "exec \"$0\" \"$@\"";
    const long peak_kib = 1024 * 1024;
#else
    const char* limit = "ulimit -v 1000000 && exec \"$0\" \"$@\"";
    const long peak_kib = 200 * 1024;
#endif
    std::vector<std::string> argv{"/bin/sh",   "-c",          limit,           SK_LAUNCHER_BIN,  "--headless",
                                  "--backend", sandbox.url(), "--install-dir", install.string(), "status"};
    auto r = run_process(argv, launcher_env(tmp.path()));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(
        r.out,
        R"({"command":"status","event":"error","message":"Servidor indisponivel. Verifique a conexao e tente de novo."})"
        "\n");
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, peak_kib) << "kilobytes at the peak";
}

}  // namespace
}  // namespace sk::test
