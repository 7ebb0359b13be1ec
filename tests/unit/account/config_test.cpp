/*
 * These tests check the launcher's settings code inside a temporary folder. They cover choosing
 * and preparing the data folder from LOCALAPPDATA, XDG_DATA_HOME, HOME and the override variables,
 * moving an older folder into place, loading odd or broken files, the exact saved text, save
 * errors, and moving paths out of the older folder. Each test gets a fresh TempDir and a ScopedEnv
 * that points LOCALAPPDATA into it, so no test reads or writes the real user's settings. A load
 * that rejects a file yields the defaults.
 */
#include "core/account/config.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>

#include "platform/files.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk {
namespace {

namespace fs = std::filesystem;

// tmp_ is declared before root_ so root_ can be initialised from it. env_ is destroyed first, so
// the variables are restored before the folder is removed.
class ConfigTest : public ::testing::Test {
  protected:
    // Whatever the caller's environment holds, the default data folder is then
    // root_/local/Skelmont/Launcher, and neither override is in force.
    void SetUp() override {
        env_.set("LOCALAPPDATA", (root_ / "local").string());
        env_.unset("SK_LAUNCHER_DATA");
        env_.unset("SK_LAUNCHER_CONFIG");
    }

    // Every call writes the same file, replacing the previous case's text. A failed write is
    // reported, but the path is still returned.
    Path write(const std::string& text) {
        Path p = root_ / "config.json";
        EXPECT_TRUE(write_file(p, text));
        return p;
    }

    test::TempDir tmp_;
    Path root_ = tmp_.path();
    test::ScopedEnv env_;
};

// The steps run in order on one environment, because each step builds on the folders the step
// before it left.
TEST_F(ConfigTest, DataFolderChoice) {
    Path current = root_ / "local" / "Skelmont" / "Launcher";
    Path legacy = root_ / "local" / "SkelmontPort" / "Launcher";
    EXPECT_EQ(find_data_dir(), current);

    // Only the older folder: found as it is, then moved into place at start-up.
    fs::create_directories(legacy);
    // The file inside the older folder shows that the move carries the folder's contents with it.
    std::ofstream(legacy / "config.json") << "{}";
    EXPECT_EQ(find_data_dir(), legacy);
    // prepare_data_dir renames the older folder to the current path and answers the current path,
    // which find_data_dir alone does not do.
    EXPECT_EQ(prepare_data_dir(), current);
    EXPECT_TRUE(fs::exists(current / "config.json"));
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_TRUE(fs::exists(legacy.parent_path()));  // the emptied parent stays

    // Both exist: the current one wins.
    fs::create_directories(legacy);
    // When both folders exist, nothing is moved and the older folder is left untouched.
    EXPECT_EQ(prepare_data_dir(), current);
    EXPECT_TRUE(fs::exists(legacy));

    // The override is used as it stands, even when missing; an empty one is ignored.
    env_.set("SK_LAUNCHER_DATA", (root_ / "nowhere").string());
    // The override is returned without being created or checked, even by prepare_data_dir.
    EXPECT_EQ(find_data_dir(), root_ / "nowhere");
    EXPECT_EQ(prepare_data_dir(), root_ / "nowhere");
    env_.set("SK_LAUNCHER_DATA", "");
    EXPECT_EQ(find_data_dir(), current);

    // Settings path: the variable when set and not empty.
    EXPECT_EQ(config_path(current), current / "config.json");
    env_.set("SK_LAUNCHER_CONFIG", "/x/y.json");
    EXPECT_EQ(config_path(current), "/x/y.json");
    env_.set("SK_LAUNCHER_CONFIG", "");
    EXPECT_EQ(config_path(current), current / "config.json");
}

// Without LOCALAPPDATA, the base is XDG_DATA_HOME, and without that it is HOME/.local/share. Both
// variables go through env_, so they are restored after the test.
TEST_F(ConfigTest, BaseFolderWithoutLocalAppData) {
    env_.unset("LOCALAPPDATA");
    env_.set("XDG_DATA_HOME", (root_ / "xdg").string());
    EXPECT_EQ(find_data_dir(), root_ / "xdg" / "Skelmont" / "Launcher");
    env_.unset("XDG_DATA_HOME");
    env_.set("HOME", (root_ / "home").string());
    EXPECT_EQ(find_data_dir(), root_ / "home" / ".local" / "share" / "Skelmont" / "Launcher");
}

// When the current folder cannot be made, start-up keeps the older folder. A migration targeting
// that same folder leaves install_dir as it was and reports no change.
TEST_F(ConfigTest, FailedLegacyMoveKeepsOlderFolder) {
    Path legacy = root_ / "local" / "SkelmontPort" / "Launcher";
    fs::create_directories(legacy);
    // The parent of the current folder cannot hold the new folder: a file stands in its place.
    std::ofstream(root_ / "local" / "Skelmont") << "x";
    EXPECT_EQ(prepare_data_dir(), legacy);
    Config c = default_config();
    c.install_dir = legacy / "game";
    EXPECT_FALSE(migrate_config(c, legacy));
    EXPECT_EQ(c.install_dir, legacy / "game");
}

// Each case writes its text, loads it and compares the result with the defaults after the case's
// expect function has run. An empty function means the whole file was rejected. In these cases, an
// accepted file without language_chosen loads it as true, so many cases set it to false to keep
// the default.
TEST_F(ConfigTest, LoadingTable) {
    Config defaults = default_config();
    struct Case {
        const char* label;
        std::string text;
        std::function<void(Config&)> expect;  // applied to the defaults
    } cases[] = {
        {"empty file", "", [](Config&) {}},
        {"byte-order mark", "\xEF\xBB\xBF{}", [](Config&) {}},
        {"not JSON", "{", [](Config&) {}},
        {"trailing text", "{} x", [](Config&) {}},
        {"a NUL after the value", std::string(R"({"email":"a@b"})") + '\0', [](Config&) {}},
        {"a NUL inside a string", std::string(R"({"email":"a)") + '\0' + R"(b"})", [](Config&) {}},
        {"empty array", "[]", [](Config&) {}},
        {"empty object", "{}", [](Config& c) { c.language_chosen = true; }},
        {"null", "null", [](Config&) {}},
        {"fraction where a count goes", R"({"download_parallel":2.5,"email":"a@b"})", [](Config&) {}},
        {"exponent where a count goes", R"({"download_parallel":1e1,"email":"a@b"})", [](Config&) {}},
        {"count too large", R"({"download_limit_kbps":4294967296,"email":"a@b"})", [](Config&) {}},
        {"negative count", R"({"download_limit_kbps":-1,"email":"a@b"})", [](Config&) {}},
        {"email null", R"({"email":null,"keep_session":true})", [](Config&) {}},
        {"game null", R"({"game":null,"email":"a@b"})", [](Config&) {}},
        {"game a string", R"({"game":"x","email":"a@b"})", [](Config&) {}},
        {"too many elements",
         "[" + std::string(R"("a","b","/g",false,[],"en",false,true,"",false,0,3,1.0,false,1)") + "]",
         [](Config&) {}},
        {"language in capitals", R"({"language":"RU"})",
         [](Config& c) {
             // Language matching ignores case, and the stored value uses the supported list's
             // spelling, so "RU" loads as "ru".
             c.language = "ru";
             c.language_chosen = true;
         }},
        {"unknown language", R"({"language":"de","language_chosen":false})",
         [](Config& c) { c.language = "pt-BR"; }},
        {"mixed-case language", R"({"language":"Pt-bR","language_chosen":false})", [](Config&) {}},
        {"unknown keys ignored, repeated key keeps last",
         R"({"email":"a@b","email":"c@d","extra":{"x":1},"language_chosen":false})",
         [](Config& c) { c.email = "c@d"; }},
        {"counts and flags",
         R"({"download_limit_kbps":4294967295,"download_parallel":0,"dx11_mode":true,"keep_session":true,"remember_email":false,"install_dir_chosen":true,"language_chosen":false})",
         [](Config& c) {
             // 4294967295 is the largest 32-bit unsigned value and loads. One more, or -1, rejects
             // the whole file, as the earlier cases show.
             c.download_limit_kbps = 4294967295u;
             c.download_parallel = 0;
             c.dx11_mode = true;
             c.keep_session = true;
             c.remember_email = false;
             c.install_dir_chosen = true;
         }},
        {"ui_scale rounded to a float", R"({"ui_scale":1.25,"language_chosen":false})",
         [](Config& c) { c.ui_scale = 1.25f; }},
        {"ui_scale null reads as 1.0", R"({"ui_scale":null,"email":"a@b","language_chosen":false})",
         [](Config& c) { c.email = "a@b"; }},
        {"ui_scale beyond a float reads as 1.0", R"({"ui_scale":1e39,"email":"a@b","language_chosen":false})",
         [](Config& c) { c.email = "a@b"; }},
        {"array form", R"(["https://b","https://s","/games/sk",true])",
         [](Config& c) {
             // The array form is positional: backend, site, install folder, install_dir_chosen. A
             // short array is accepted, while the fifteen-element case, one past the fourteen
             // fields, is rejected.
             c.backend_url = "https://b";
             c.site_url = "https://s";
             c.install_dir = "/games/sk";
             c.install_dir_chosen = true;
         }},
        {"game without a usable exe falls back to the installed build",
         R"({"game":{"use_installed_build":false,"exe":""},"language_chosen":false})",
         [](Config& c) { c.game.exe = ""; }},
        {"game with a missing exe falls back too",
         R"({"game":{"use_installed_build":false,"exe":"/no/such/file"},"language_chosen":false})",
         [](Config& c) { c.game.exe = "/no/such/file"; }},
        {"game with an existing exe",
         R"({"game":{"use_installed_build":false,"exe":"/bin/sh"},"language_chosen":false})",
         [](Config& c) {
             // Only an exe that exists turns use_installed_build off. With an empty or missing exe
             // the flag stays at its default of true, though the exe text is still kept.
             c.game.use_installed_build = false;
             c.game.exe = "/bin/sh";
         }},
        {"game args empty list kept", R"({"game":{"args":[]},"language_chosen":false})",
         [](Config& c) { c.game.args.clear(); }},
        {"game array form", R"({"game":[true,"x",["a"],"/w","1.2.3"],"language_chosen":false})",
         [](Config& c) {
             // The game array is positional: use_installed_build, exe, args, cwd, client_version.
             // Its true first element equals the default.
             c.game.exe = "x";
             c.game.args = {"a"};
             c.game.cwd = "/w";
             c.game.client_version = "1.2.3";
         }},
        {"game array too long", R"({"game":[true,"x",["a"],null,"1",1],"email":"a@b"})", [](Config&) {}},
        {"args with a number", R"({"game":{"args":["a",1]},"email":"a@b"})", [](Config&) {}},
        {"cwd null is none", R"({"game":{"cwd":null},"language_chosen":false})", [](Config&) {}},
        {"a flag given as a number", R"({"dx11_mode":1,"email":"a@b"})", [](Config&) {}},
        {"ui_scale given as text", R"({"ui_scale":"1.5","email":"a@b"})", [](Config&) {}},
        {"ui_scale negative and whole", R"({"ui_scale":-2,"language_chosen":false})",
         [](Config& c) { c.ui_scale = -2.0f; }},
        {"a repeated game starts again from the game defaults",
         R"({"game":{"exe":"a","args":["x"]},"game":{"client_version":"9"},"language_chosen":false})",
         [](Config& c) { c.game.client_version = "9"; }},
        {"repeated args keep the last list",
         R"({"game":{"args":["a","b"],"args":["c"]},"language_chosen":false})",
         [](Config& c) { c.game.args = {"c"}; }},
        {"an earlier wrong value of a repeated key is forgotten",
         R"({"email":null,"email":"a@b","game":{"cwd":1,"cwd":"/w"},"game":{"cwd":2,"cwd":"/w"},"language_chosen":false})",
         [](Config& c) {
             // Only the last value of a repeated key is checked, so earlier null or wrong-typed
             // values do not reject the file. A wrong last value does, as the next case shows.
             c.email = "a@b";
             c.game.cwd = "/w";
         }},
        {"the last value of a repeated key wrong", R"({"email":"a@b","email":null})", [](Config&) {}},
        {"null after a value of a repeated key",
         R"({"ui_scale":2,"ui_scale":null,"game":{"cwd":"/w","cwd":null},"language_chosen":false})",
         [](Config&) {}},
        {"repeated keys inside an unknown field", R"({"x":[{"a":1,"a":2}],"x":null,"email":"a@b"})",
         [](Config& c) {
             // Repeated keys inside an unknown field are not checked. This file has no
             // language_chosen, so that flag loads as true.
             c.email = "a@b";
             c.language_chosen = true;
         }},
        {"language_chosen repeated", R"({"language_chosen":false,"language_chosen":true})",
         [](Config& c) { c.language_chosen = true; }},
    };
    for (auto& c : cases) {
        Config want = defaults;
        c.expect(want);
        EXPECT_EQ(load_config(write(c.text)), want) << c.label;
    }
    // A missing file and a path that is a folder both load as the defaults instead of failing.
    EXPECT_EQ(load_config(root_ / "missing.json"), defaults);
    EXPECT_EQ(load_config(root_), defaults);  // a folder
}

// How much a process's peak resident memory grows while it loads `path`, in KiB, and whether the
// settings it read are `want`. Measured in a child forked for it, whose peak starts at what it
// holds when forked, so nothing the test did before counts.
struct LoadCost {
    // -1 means no measurement came back from the child, which the test asserts against.
    long grown_kib = -1;
    bool as_wanted = false;
};
// A forked child reads ru_maxrss before and after loading and writes the LoadCost struct raw
// through a pipe. The parent can read it as is because both run the same build. A failed pipe or
// fork, or a short read, gives the default LoadCost.
LoadCost load_in_child(const Path& path, const Config& want) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        const bool same = load_config(path) == want;
        ::getrusage(RUSAGE_SELF, &after);
        // On Linux ru_maxrss is in KiB, so the difference is already in the unit the caller
        // compares.
        const LoadCost cost{after.ru_maxrss - before.ru_maxrss, same};
        // The exit code only tells whether the whole struct went through the pipe. _exit skips the
        // exit handlers the child inherited from the test process.
        const bool sent = ::write(fds[1], &cost, sizeof cost) == static_cast<ssize_t>(sizeof cost);
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    LoadCost cost;
    // Because the parent closed its write end, read sees end of file if the child dies without
    // writing, instead of blocking.
    if (pid < 0 || ::read(fds[0], &cost, sizeof cost) != static_cast<ssize_t>(sizeof cost)) cost = {};
    ::close(fds[0]);
    // Waiting reaps the child so it does not linger as a zombie.
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return cost;
}

// A settings file may carry a field the launcher does not know, however large (the read limit is
// 64 MiB): reading it costs about the text, never a value kept per element of that field. Both
// ways through the reader: plain text, and text with a fraction, which the general parser reads.
TEST_F(ConfigTest, AHugeUnknownFieldCostsAboutTheText) {
    struct Case {
        const char* label;
        const char* scale_text;
        float scale;
    } cases[] = {{"plain text", "2", 2.0f}, {"a fraction in it", "1.25", 1.25f}};
    // The elements alternate between `,""` and `," "` after a first `""`, about 3.5 bytes each.
    // That makes roughly 14,000,000 bytes, under the 64 MiB read limit.
    const size_t elements = 4'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string text = R"({"email":"a@b","unknown":[)";
        text.reserve(text.size() + 3 * elements + 128);
        for (size_t i = 0; i < elements; ++i) text += i == 0 ? R"("")" : i % 2 ? R"(," ")" : R"(,"")";
        text += std::string(R"(],"download_parallel":7,"language_chosen":false,"ui_scale":)") + c.scale_text +
                "}";
        const Path path = write(text);
        // The size is about 13,672 KiB here, which puts the limit below at about 41,000 KiB.
        const long text_kib = static_cast<long>(text.size() / 1024);
        text = std::string();

        Config want = default_config();
        want.email = "a@b";
        want.download_parallel = 7;
        want.ui_scale = c.scale;
        const LoadCost cost = load_in_child(path, want);
        EXPECT_TRUE(cost.as_wanted);
        // ASSERT stops this case here, because a missing answer would make the size check
        // meaningless.
        ASSERT_GE(cost.grown_kib, 0) << "the child did not answer";
        // The text once, and room for the allocator; a value per element is ten times the text.
        EXPECT_LT(cost.grown_kib, 3 * text_kib) << "KiB grown, for " << text_kib << " KiB of text";
    }
}

TEST_F(ConfigTest, SavedFormatIsExact) {
    Config c = default_config();
    c.install_dir = "/home/p/Jogos/Skelmont";
    c.game.args = {};
    c.game.cwd = "C:\\Jogo";
    c.email = "ação\x01@x";
    c.ui_scale = 1.1f;
    Path p = root_ / "sub" / "config.json";
    ASSERT_TRUE(save_config(c, p));
    auto text = read_file(p);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({
  "backend_url": "https://api.skelmont.game",
  "site_url": "https://conta.skelmont.game",
  "install_dir": "/home/p/Jogos/Skelmont",
  "install_dir_chosen": false,
  "game": {
    "use_installed_build": true,
    "exe": "E:\\UnrealEngine\\UE_5.8\\Engine\\Binaries\\Win64\\UnrealEditor.exe",
    "args": [],
    "cwd": "C:\\Jogo",
    "client_version": "0.2.0"
  },
  "language": "pt-BR",
  "language_chosen": false,
  "remember_email": true,
  "email": "ação\u0001@x",
  "keep_session": false,
  "download_limit_kbps": 0,
  "download_parallel": 3,
  "ui_scale": 1.1,
  "dx11_mode": false
})");
    // Success leaves no temporary file beside the target. The failure test below shows config.tmp
    // is written next to it and then renamed.
    EXPECT_FALSE(fs::exists(root_ / "sub" / "config.tmp"));
    // Reads back to the same value, and saving again gives the same bytes.
    EXPECT_EQ(load_config(p), c);
    // Loading and saving again must give identical bytes, so repeated saves never drift, for
    // instance in float text.
    ASSERT_TRUE(save_config(load_config(p), p));
    EXPECT_EQ(*read_file(p), *text);
}

// Whole values gain ".0", other values take the shortest text that reads back as the same float,
// such as 1.3333334, and NaN or infinity become null.
TEST_F(ConfigTest, ScaleTexts) {
    struct Case {
        float value;
        const char* text;
    } cases[] = {{1.0f, "1.0"},
                 {2.0f, "2.0"},
                 {0.75f, "0.75"},
                 {1.1f, "1.1"},
                 {1.3333334f, "1.3333334"},
                 {std::numeric_limits<float>::quiet_NaN(), "null"},
                 {std::numeric_limits<float>::infinity(), "null"}};
    for (auto& c : cases) {
        Config cfg = default_config();
        cfg.ui_scale = c.value;
        std::string text = config_to_text(cfg);
        // The match includes the comma and newline that follow, so a longer number that merely
        // begins with the expected text fails.
        EXPECT_NE(text.find(std::string("\"ui_scale\": ") + c.text + ",\n"), std::string::npos) << c.text;
    }
}

// The desktop runs under the user's locale; a comma as decimal mark must not change the file.
TEST_F(ConfigTest, ScaleTextIgnoresTheLocaleDecimalMark) {
    fs::path locales = root_ / "locales";
    fs::create_directories(locales);
    std::ofstream(root_ / "comma.def")
        << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\n"
           "END LC_NUMERIC\n";
    // localedef builds a locale whose decimal point is a comma, in the test's own folder. Its
    // output and exit code are ignored; the setlocale call below decides whether to skip.
    std::string cmd = "localedef -c -i '" + (root_ / "comma.def").string() + "' -f ANSI_X3.4-1968 '" +
                      (locales / "xx_COMMA").string() + "' >/dev/null 2>&1";
    (void)std::system(cmd.c_str());
    // LOCPATH makes setlocale look in that folder, and this local ScopedEnv restores it when the
    // test ends.
    test::ScopedEnv env;
    env.set("LOCPATH", locales.string());
    // setlocale's answer is copied into a string, because the next setlocale call may overwrite
    // the text it points to.
    std::string before = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "xx_COMMA")) GTEST_SKIP() << "localedef cannot build a test locale here";
    Config cfg = default_config();
    cfg.ui_scale = 1.5f;
    std::string text = config_to_text(cfg);
    // The locale is put back before the check, so a failed expectation cannot leave the process in
    // the comma locale.
    std::setlocale(LC_NUMERIC, before.c_str());
    EXPECT_NE(text.find("\"ui_scale\": 1.5,\n"), std::string::npos) << text;
}

TEST_F(ConfigTest, SaveFailuresNameThePath) {
    Config c = default_config();
    // Parent cannot be created: a file stands where a folder is needed.
    std::ofstream(root_ / "file") << "x";
    auto r = save_config(c, root_ / "file" / "config.json");
    ASSERT_FALSE(r);
    // Errors read "path: system text (os error N)". Here 20 is ENOTDIR, and the path named is the
    // blocking file rather than the settings file.
    EXPECT_EQ(r.error(), (root_ / "file").string() + ": Not a directory (os error 20)");

    // The target is a folder: the rename fails and names the settings path.
    fs::create_directories(root_ / "dir" / "config.json" / "x");
    r = save_config(c, root_ / "dir" / "config.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (root_ / "dir" / "config.json").string() + ": Is a directory (os error 21)");
    EXPECT_TRUE(fs::exists(root_ / "dir" / "config.tmp"));

    // Without an extension the temporary file gets ".tmp" appended.
    ASSERT_TRUE(save_config(c, root_ / "settings"));
    EXPECT_TRUE(fs::exists(root_ / "settings"));

    // A path that is not Unicode text cannot be stored faithfully: refused, previous file kept.
    Path p = root_ / "keep.json";
    ASSERT_TRUE(save_config(c, p));
    std::string before = *read_file(p);
    // A lone 0xFF byte is not valid UTF-8, so the save fails with EILSEQ (84) and the earlier file
    // keeps its bytes.
    c.install_dir = "/games/\xFF";
    r = save_config(c, p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), p.string() + ": Invalid or incomplete multibyte or wide character (os error 84)");
    EXPECT_EQ(*read_file(p), before);
}

// install_dir moves only when it is the older folder or lies below it by whole path components, so
// Launcher2 beside it stays. The return value says whether anything changed.
TEST_F(ConfigTest, Migration) {
    auto [legacy, current] = data_dir_candidates();
    struct Case {
        const char* label;
        Path install_dir;
        Path expected;
        bool changed;
    } cases[] = {
        {"inside the older folder", legacy / "game", current / "game", true},
        {"the older folder itself", legacy, current, true},
        {"a sibling whose name only begins the same", legacy.parent_path() / "Launcher2" / "game",
         legacy.parent_path() / "Launcher2" / "game", false},
        {"elsewhere", "/srv/games", "/srv/games", false},
    };
    for (auto& c : cases) {
        Config cfg = default_config();
        cfg.install_dir = c.install_dir;
        EXPECT_EQ(migrate_config(cfg, current), c.changed) << c.label;
        EXPECT_EQ(cfg.install_dir, c.expected) << c.label;
    }
    // The older project file name is kept when the new one does not exist.
    Config cfg = default_config();
    cfg.game.args = {"e:\\skelmont_source\\skelmontport\\SKELMONTPORT.uproject", "-game"};
    EXPECT_FALSE(migrate_config(cfg, current));
    EXPECT_EQ(cfg.game.args[0], "e:\\skelmont_source\\skelmontport\\SKELMONTPORT.uproject");
}

// The answer is the list's own spelling of a case-insensitive match, and nothing for empty text or
// a prefix such as "pt".
TEST(FindIgnoreCase, AnswersTheListSpelling) {
    EXPECT_EQ(find_ignore_case(SUPPORTED_LANGUAGES, "PT-br"), "pt-BR");
    EXPECT_EQ(find_ignore_case(SUPPORTED_LANGUAGES, "EN"), "en");
    EXPECT_EQ(find_ignore_case(SUPPORTED_LANGUAGES, ""), std::nullopt);
    EXPECT_EQ(find_ignore_case(SUPPORTED_LANGUAGES, "pt"), std::nullopt);
}

}  // namespace
}  // namespace sk
