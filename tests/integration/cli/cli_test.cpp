// The headless frame: options, errors, settings and exit codes, through the real executable.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/files.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

namespace fs = std::filesystem;

const char* kNoCommand = "nenhum comando (status | login | restore | logout | update | repair | launch)";

TEST(Entry, StartWithoutHeadlessFailsWith101) {
    TempDir tmp;
    auto r = run_launcher({}, launcher_env(tmp.path()));
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_TRUE(r.err.starts_with("erro ao iniciar o launcher")) << r.err;
    EXPECT_EQ(r.out, "");
}

// A machine without the window's libraries (a server, a container): every one of them found is
// broken, so loading any of them fails, and so is the keyring's library. The headless face and the
// uninstaller's helper load none of them until they need them and run as usual; the window face
// fails like a start without a display.
TEST(Entry, OnlyTheWindowFaceNeedsTheWindowLibraries) {
    TempDir tmp;
    Path broken = tmp / "broken-libs";
    fs::create_directories(broken);
    for (const char* name :
         {"libgtk-3.so.0", "libgdk-3.so.0", "libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0",
          "libayatana-appindicator3.so.1", "libsecret-1.so.0"})
        std::ofstream(broken / name) << "not a library";
    Env env = launcher_env(tmp.path());
    env["LD_LIBRARY_PATH"] = broken.string();
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int exit_code;
        std::string out;
        std::string err_start;
    } cases[] = {
        {"headless",
         {"--headless"},
         1,
         R"({"event":"error","message":")" + std::string(kNoCommand) + "\"}\n",
         ""},
        {"uninstaller's helper", {"--uninstall-helper", "game-running"}, 0, "", ""},
        {"window", {}, 101, "", "erro ao iniciar o launcher: "},
    };
    for (const auto& c : cases) {
        auto r = run_launcher(c.args, env);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.label << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.label;
        if (c.err_start.empty()) {
            EXPECT_EQ(r.err, "") << c.label;
        } else {
            EXPECT_TRUE(r.err.starts_with(c.err_start)) << c.label << ": " << r.err;
            EXPECT_NE(r.err.find(broken.string()), std::string::npos) << "the loader's reason: " << r.err;
        }
    }
}

TEST(Frame, OptionAndCommandErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--headless"}, R"({"event":"error","message":")" + std::string(kNoCommand) + "\"}\n"},
        // "--headless" after a value option is that option's value, yet it still selected this mode.
        {{"--site", "--headless"}, R"({"event":"error","message":")" + std::string(kNoCommand) + "\"}\n"},
        {{"--headless", "--site"},
         R"({"event":"error","message":"--site precisa de um valor"})"
         "\n"},
        {{"--headless", "--client-version"},
         R"({"event":"error","message":"--client-version precisa de um valor"})"
         "\n"},
        {{"--headless", "--bogus", "status"},
         R"({"event":"error","message":"opcao desconhecida: --bogus"})"
         "\n"},
        {{"--headless", "--", "status"},
         R"({"event":"error","message":"opcao desconhecida: --"})"
         "\n"},
        {{"--headless", "--site=x", "status"},
         R"({"event":"error","message":"opcao desconhecida: --site=x"})"
         "\n"},
        {{"--headless", "--KEEP", "status"},
         R"({"event":"error","message":"opcao desconhecida: --KEEP"})"
         "\n"},
        {{"--headless", "-x"},
         R"({"command":"-x","event":"error","message":"comando desconhecido: -x"})"
         "\n"},
        {{"--headless", "-"},
         R"({"command":"-","event":"error","message":"comando desconhecido: -"})"
         "\n"},
        {{"--headless", ""},
         R"({"command":"","event":"error","message":"comando desconhecido: "})"
         "\n"},
        {{"--headless", "STATUS"},
         R"({"command":"STATUS","event":"error","message":"comando desconhecido: STATUS"})"
         "\n"},
        // A value option takes the next argument whatever it is; the frame then runs the command.
        {{"--headless", "--site", "--keep", "frobnicate"},
         R"({"command":"frobnicate","event":"error","message":"comando desconhecido: frobnicate"})"
         "\n"},
        // The first failure ends the run; later commands do not run.
        {{"--headless", "nope", "again"},
         R"({"command":"nope","event":"error","message":"comando desconhecido: nope"})"
         "\n"},
        // "--headless" wins wherever it stands; the helper's switch is then just an unknown option.
        {{"--uninstall-helper", "remove-data", "--headless"},
         R"({"event":"error","message":"opcao desconhecida: --uninstall-helper"})"
         "\n"},
    };
    for (auto& c : cases) {
        TempDir tmp;
        auto r = run_launcher(c.args, launcher_env(tmp.path()));
        EXPECT_EQ(r.out, c.out) << c.args.back();
        EXPECT_EQ(r.exit_code, 1) << c.args.back();
    }
}

TEST(Frame, NonUtf8ArgumentsAreReadLossily) {
    TempDir tmp;
    auto r = run_launcher({"--headless",
                           "st\xFF"
                           "tus"},
                          launcher_env(tmp.path()));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out,
              "{\"command\":\"st\xEF\xBF\xBDtus\",\"event\":\"error\",\"message\":\"comando desconhecido: "
              "st\xEF\xBF\xBDtus\"}\n");
}

TEST(Frame, ClosedStdoutChangesNothingButTheOutput) {
    TempDir tmp;
    RunOptions opt;
    opt.close_stdout = true;
    auto r = run_launcher({"--headless"}, launcher_env(tmp.path()), opt);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
}

TEST(Frame, SettingsLoadingAndMigration) {
    TempDir tmp;
    Env env = launcher_env(tmp.path());
    env.erase("SK_LAUNCHER_DATA");
    env["LOCALAPPDATA"] = (tmp / "local").string();
    Path legacy = tmp / "local" / "SkelmontPort" / "Launcher";
    Path current = tmp / "local" / "Skelmont" / "Launcher";
    fs::create_directories(legacy);
    std::ofstream(legacy / "config.json") << R"({"install_dir":")" << (legacy / "game").string()
                                          << R"(","email":"p@x","language_chosen":true})";

    // A missing value stops the run before the settings are read, but the data folder has moved.
    auto r = run_launcher({"--headless", "--email"}, env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(fs::exists(current / "config.json"));
    EXPECT_EQ(read_file(current / "config.json")->find("\n"), std::string::npos);  // not rewritten yet

    // An unknown option: the settings are loaded, migrated and saved before the error.
    r = run_launcher({"--headless", "--bogus", "status"}, env);
    EXPECT_EQ(r.exit_code, 1);
    auto saved = parse_json(*read_file(current / "config.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["install_dir"], (current / "game").string());
    EXPECT_EQ((*saved)["email"], "p@x");

    // Overrides live only in the run: nothing is saved by a run without a sign-in.
    std::string before = *read_file(current / "config.json");
    r = run_launcher({"--headless", "--backend", "https://other.example///", "--install-dir", "/x",
                      "--limit-kbps", "+12", "--game-arg", "a", "--game-arg", "b", "nope"},
                     env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(*read_file(current / "config.json"), before);

    // "--config" names the settings file; the last one wins, and a missing one reads as the defaults.
    std::ofstream(tmp / "other.json") << R"({"install_dir":")" << (legacy / "x").string() << R"("})";
    r = run_launcher({"--headless", "--config", (tmp / "missing.json").string(), "--config",
                      (tmp / "other.json").string(), "nope"},
                     env);
    EXPECT_EQ(r.exit_code, 1);
    auto other = parse_json(*read_file(tmp / "other.json"));
    ASSERT_TRUE(other);
    EXPECT_EQ((*other)["install_dir"], (current / "x").string());
    EXPECT_FALSE(fs::exists(tmp / "missing.json"));
}

}  // namespace
}  // namespace sk::test
