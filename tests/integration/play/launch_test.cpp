// "launch" through the real executable against sk-sandbox, with sk-demo-game as the game: the code
// the backend issued reaches the game and nobody else, and every way a launch can end prints the
// lines and exit code the command line promises.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/install/install.hpp"
#include "platform/credstore.hpp"
#include "platform/process.hpp"
#include "platform/trusted_path.hpp"
#include "tests/support/ntfs_image_mount.hpp"
#include "tests/support/other_user.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

// The sandbox's demo account; SetUp supplies its password through the environment.
constexpr const char* kDemoEmail = "demo@skelmont.test";

// Reads a whole file as bytes. A file that was never written reads as "", which is what the
// failure rows expect of a game that read nothing.
std::string slurp(const Path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Splits on '\n' and drops the separators; a final newline adds no empty last element.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
}

// The exact JSON line printed for a failed launch; tests compare whole lines, so any extra key
// would fail them.
Json launch_error_line(const std::string& message) {
    return Json{{"command", "launch"}, {"event", "error"}, {"message", message}};
}

class Launch : public testing::Test {
  protected:
    void SetUp() override {
        // The environment is rooted in the test's own temporary folder; later checks expect the
        // launcher's data folder at tmp_/data.
        env_ = launcher_env(tmp_.path());
        env_["SK_LAUNCHER_PASSWORD"] = "demo-password";
        // A credential target unique to this temporary folder, so parallel tests never share a
        // stored session. The D-Bus address is passed on so the secret-service store can be
        // reached.
        env_["SK_LAUNCHER_CRED_TARGET"] = "SkelmontLaunchTest:" + tmp_.path().filename().string();
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) env_["DBUS_SESSION_BUS_ADDRESS"] = bus;
        // The demo game writes the code it read, its environment and its arguments into these
        // three files.
        env_["SK_DEMO_CODE_FILE"] = (tmp_ / "code.txt").string();
        env_["SK_DEMO_ENV_FILE"] = (tmp_ / "env.txt").string();
        env_["SK_DEMO_ARGS_FILE"] = (tmp_ / "args.txt").string();
    }
    // Removes any session stored under this run's target.
    void TearDown() override { secret_service_store().remove(env_["SK_LAUNCHER_CRED_TARGET"]); }

    // login, then launch the stand-in game as the configured (developer) target.
    RunResult login_launch(std::vector<std::string> extra = {"--wait"}) {
        // Options come first and the commands "login" then "launch" last; extra options from the
        // caller are inserted between them. "-windowed" is the configured game argument.
        std::vector<std::string> a{"--headless", "--backend",  sb_.url(),        "--email",
                                   kDemoEmail,   "--game-exe", SK_DEMO_GAME_BIN, "--client-version",
                                   "1.0.0",      "--game-arg", "-windowed"};
        a.insert(a.end(), extra.begin(), extra.end());
        a.push_back("login");
        a.push_back("launch");
        return run_launcher(a, env_);
    }
    Json state() { return sb_.control("/_sandbox/state"); }
    // Codes in the order the sandbox issued them.
    std::vector<std::string> issued_codes() {
        std::vector<std::string> out;
        Json st = state();
        for (auto& c : st["launch_codes"]) out.push_back(c.get<std::string>());
        return out;
    }

    // Declared first, so the sandbox is constructed before the temporary folder and environment
    // and destroyed after them.
    Sandbox sb_;
    TempDir tmp_;
    Env env_;
};

TEST_F(Launch, TheGameReceivesExactlyTheCodeTheBackendIssued) {
    // Stale channel values in the launcher's own environment; the game must see fresh ones
    // instead.
    env_["SK_LAUNCH_PIPE"] = "/stale/pipe";  // a stale value in the launcher's own environment
    env_["SK_BOOT_FILE"] = "/stale/boot";
    auto r = login_launch();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    auto lines = r.lines();
    // Exactly three lines: login, launched, game_exit. The launched line has exactly three keys:
    // event, code_delivered and pid.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0]["event"], "login");
    EXPECT_EQ(lines[1]["event"], "launched");
    EXPECT_EQ(lines[1]["code_delivered"], true);
    EXPECT_TRUE(lines[1]["pid"].is_number_unsigned());
    EXPECT_EQ(lines[1].size(), 3u);
    EXPECT_EQ(lines[2], (Json{{"event", "game_exit"}, {"exit_code", 0}}));

    auto codes = issued_codes();
    ASSERT_EQ(codes.size(), 1u);
    // The game's code file holds the issued code followed by one newline.
    EXPECT_EQ(slurp(tmp_ / "code.txt"), codes[0] + "\n");

    // What the game was given: no password, one fresh value per channel variable, the boot file
    // in the data folder, the backend argument.
    auto env = lines_of(slurp(tmp_ / "env.txt"));
    // Counts environment entries that start with a prefix. A count of exactly one per channel
    // variable shows the fresh value replaced the stale one instead of sitting beside it.
    auto count = [&](std::string_view prefix) {
        return std::count_if(env.begin(), env.end(),
                             [&](const std::string& e) { return e.starts_with(prefix); });
    };
    EXPECT_EQ(count("SK_LAUNCHER_PASSWORD="), 0);
    EXPECT_EQ(count("SK_LAUNCH_PIPE="), 1);
    EXPECT_EQ(count("SK_LAUNCH_SECRET="), 1);
    EXPECT_THAT(env, testing::Contains("SK_BOOT_FILE=" + (tmp_ / "data" / "sk_boot.txt").string()));
    EXPECT_THAT(env, testing::Not(testing::Contains("SK_LAUNCH_PIPE=/stale/pipe")));
    std::string pipe;
    // 15 is the length of "SK_LAUNCH_PIPE=", so substr(15) keeps only the path.
    for (auto& e : env)
        if (e.starts_with("SK_LAUNCH_PIPE=")) pipe = e.substr(15);
    // The channel's file name is the fixed prefix followed by 32 lowercase hex digits.
    EXPECT_THAT(Path(pipe).filename().string(), testing::MatchesRegex("skelmont-launch-[0-9a-f]{32}"));
    // Once the launcher has exited, the folder that held the channel no longer exists.
    EXPECT_FALSE(std::filesystem::exists(Path(pipe).parent_path())) << "the channel's folder is removed";
    // The configured argument comes first, then -skbackend=<url>, one per line as the game
    // recorded them.
    EXPECT_EQ(slurp(tmp_ / "args.txt"), "-windowed\n-skbackend=" + sb_.url() + "\n");
    EXPECT_THAT(slurp(tmp_ / "data" / "sk_boot.txt"), testing::HasSubstr(" module core\n"));
}

// The game records the launcher's environment as it can read it, plus its own open descriptors.
TEST_F(Launch, TheGameCanReadNeitherThePasswordNorALauncherDescriptor) {
    env_["SK_DEMO_FD_FILE"] = (tmp_ / "fds.txt").string();
    env_["SK_DEMO_PARENT_ENV_FILE"] = (tmp_ / "parent_env.txt").string();
    auto r = login_launch();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The launcher's environment as the game can read it: still there, without the password.
    const std::string parent_env = slurp(tmp_ / "parent_env.txt");
    EXPECT_THAT(parent_env, testing::HasSubstr("SK_DEMO_FD_FILE="));
    EXPECT_THAT(parent_env, testing::Not(testing::HasSubstr("demo-password")));
    // Started while the channel listens and the backend client has been used: the standard
    // streams only.
    std::vector<std::string> fds;
    // Each line starts with the descriptor number; a line without a space is kept whole, because
    // find returns npos and substr(0, npos) takes everything.
    for (auto& line : lines_of(slurp(tmp_ / "fds.txt"))) fds.push_back(line.substr(0, line.find(' ')));
    // Only the standard streams 0, 1 and 2 reached the game.
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"})) << slurp(tmp_ / "fds.txt");
}

// A "game.pid" planted as a link to a private file of the player's: the launch records the game's
// id in a file of its own and leaves the linked file as it was.
TEST_F(Launch, TheGameIdIsNeverWrittenThroughALink) {
    // game.pid is planted as a symlink to a 0600 file of the player's before the launch.
    const Path data = tmp_ / "data";
    const Path notes = tmp_ / "notes.txt";
    std::filesystem::create_directories(data);
    std::ofstream(notes) << "only mine\n";
    ASSERT_EQ(::chmod(notes.c_str(), 0600), 0);
    std::filesystem::create_symlink(notes, data / "game.pid");

    auto r = login_launch();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), 3u) << r.out;
    ASSERT_EQ(lines[1]["event"], "launched");
    // The linked file is unchanged. lstat looks at game.pid itself, which must now be a regular
    // file holding the pid with no newline, as std::to_string writes it.
    EXPECT_EQ(slurp(notes), "only mine\n");
    struct stat st {};
    ASSERT_EQ(::lstat((data / "game.pid").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "game.pid is still a link";
    EXPECT_EQ(slurp(data / "game.pid"), std::to_string(lines[1]["pid"].get<uint64_t>()));
}

// Four launchers of two rounds each (eight launches) run beside two spinning threads; every launch
// must end with code 0 and a real code in its own file.
TEST_F(Launch, AGameThatAsksAtOnceAlwaysGetsItsCode) {
    // Launchers side by side with busy threads beside them, so that a launcher often loses the
    // processor right after starting its game and the game asks before its id is recorded.
    std::atomic<bool> busy{true};
    std::vector<std::thread> burners;
    for (int i = 0; i < 2; ++i)
        burners.emplace_back([&] {
            // The flag is only a stop signal, so a relaxed load is enough.
            while (busy.load(std::memory_order_relaxed)) {
            }
        });
    constexpr int kLaunchers = 4, kRounds = 2;
    std::vector<std::thread> launchers;
    for (int l = 0; l < kLaunchers; ++l) {
        launchers.emplace_back([&, l] {
            TempDir own;
            Env env = env_;
            // Each launcher gets its own data folder and code file, and the shared env and args
            // files are dropped, so concurrent games write nothing in common.
            env["SK_LAUNCHER_DATA"] = (own / "data").string();
            env["SK_DEMO_CONNECT_AT_ONCE"] = "1";
            env["SK_DEMO_CODE_FILE"] = (own / "code.txt").string();
            env.erase("SK_DEMO_ENV_FILE");
            env.erase("SK_DEMO_ARGS_FILE");
            std::vector<std::string> a{"--headless", "--backend",  sb_.url(),        "--email",
                                       kDemoEmail,   "--game-exe", SK_DEMO_GAME_BIN, "--client-version",
                                       "1.0.0",      "--wait",     "login",          "launch"};
            for (int round = 0; round < kRounds; ++round) {
                std::filesystem::remove(own / "code.txt");
                auto r = run_launcher(a, env);
                EXPECT_EQ(r.exit_code, 0)
                    << "launcher " << l << ", round " << round << ": " << r.out << r.err;
                const std::string code = slurp(own / "code.txt");
                // A real code has more than the newline, ends with one, and is not an ERR line.
                EXPECT_TRUE(code.size() > 1 && code.back() == '\n' && !code.starts_with("ERR")) << code;
            }
        });
    }
    for (auto& t : launchers) t.join();
    // Cleared only after every launcher has joined, so the spinners run for the whole contest.
    busy = false;
    for (auto& t : burners) t.join();
}

// Each row ends the game differently after it took its code and lists the lines expected after
// login and launched. A signal ends as the negated signal number (-9 for 9), a child of the game
// may take the code, and without --wait the last line is launch_done.
TEST_F(Launch, HowTheGameEndsAfterTakingItsCode) {
    struct Case {
        const char* label;
        Env game;
        std::vector<std::string> options;
        std::vector<Json> tail;
    } cases[] = {
        {"exit code 7 after a while",
         {{"SK_DEMO_EXIT_CODE", "7"}, {"SK_DEMO_EXIT_AFTER_MS", "300"}},
         {"--wait"},
         {Json{{"event", "game_exit"}, {"exit_code", 7}}}},
        {"killed by a signal",
         {{"SK_DEMO_EXIT_SIGNAL", "9"}},
         {"--wait"},
         {Json{{"event", "game_exit"}, {"exit_code", -9}}}},
        {"a child of the game takes the code",
         {{"SK_DEMO_MODE", "delegate"}, {"SK_DEMO_EXIT_CODE", "4"}},
         {"--wait"},
         {Json{{"event", "game_exit"}, {"exit_code", 4}}}},
        {"without --wait", {}, {}, {Json{{"event", "launch_done"}}}},
    };
    for (const auto& c : cases) {
        // Each row starts from a reset sandbox and without the previous row's code file.
        sb_.control("/_sandbox/reset", Json::object());
        std::filesystem::remove(tmp_ / "code.txt");
        // The row's game variables are applied to env_ only for this run and then restored, so
        // they do not leak into later rows.
        Env saved = env_;
        for (auto& [k, v] : c.game) env_[k] = v;
        auto r = login_launch(c.options);
        env_ = saved;
        ASSERT_EQ(r.exit_code, 0) << c.label << "\n" << r.out << r.err;
        auto lines = r.lines();
        // Two fixed lines (login, launched) plus the row's tail.
        ASSERT_EQ(lines.size(), 2 + c.tail.size()) << c.label << "\n" << r.out;
        EXPECT_EQ(lines[1]["event"], "launched") << c.label;
        for (size_t i = 0; i < c.tail.size(); ++i) EXPECT_EQ(lines[2 + i], c.tail[i]) << c.label;
        auto codes = issued_codes();
        ASSERT_FALSE(codes.empty()) << c.label;
        EXPECT_EQ(slurp(tmp_ / "code.txt"), codes.back() + "\n") << c.label;
    }
}

// Each row makes the launch fail and expects exit 1, exactly two lines (login, then the error),
// the number of codes issued, and what the game read.
TEST_F(Launch, FailuresPrintOneErrorLineAndExitWith1) {
    struct Case {
        const char* label;
        Env game;
        std::string message;
        size_t codes_issued;
        std::string game_read;           // what the game read from the channel
        // The launch-code answer is held until the game writes its "closed" file, so the code is
        // issued only after the game has hung up.
        bool code_after_hangup = false;  // the backend answers only once the game has hung up
    } cases[] = {
        {"the game exits before connecting",
         {{"SK_DEMO_MODE", "no-connect"}, {"SK_DEMO_EXIT_CODE", "3"}},
         "O jogo fechou antes de pegar o codigo de abertura (exit code: 3).",
         0,
         ""},
        {"the game dies before connecting",
         {{"SK_DEMO_MODE", "no-connect"}, {"SK_DEMO_EXIT_SIGNAL", "9"}},
         "O jogo fechou antes de pegar o codigo de abertura (exit code: 0xfffffff7).",
         0,
         ""},
        {"a wrong secret gets nothing",
         {{"SK_DEMO_MODE", "wrong-secret"}},
         "O jogo fechou antes de pegar o codigo de abertura (exit code: 0).",
         0,
         ""},
        // The game stays until the launcher has decided, so its end cannot come first either.
        {"the game hangs up before the answer",
         {{"SK_DEMO_MODE", "close-early"},
          {"SK_DEMO_CLOSED_FILE", (tmp_ / "closed").string()},
          {"SK_DEMO_OUTLIVE_LAUNCHER", "1"}},
         "o jogo fechou o canal antes de receber o codigo",
         1,
         "",
         true},
    };
    for (const auto& c : cases) {
        sb_.control("/_sandbox/reset", Json::object());
        std::filesystem::remove(tmp_ / "code.txt");
        // Removed so a held answer waits for this row's game and not a file left by an earlier
        // row.
        std::filesystem::remove(tmp_ / "closed");
        if (c.code_after_hangup)
            sb_.script(Json{{"method", "POST"},
                            {"path", "/api/v1/launcher/launch-code"},
                            {"wait_for_file", (tmp_ / "closed").string()},
                            {"pass", true}});
        Env saved = env_;
        for (auto& [k, v] : c.game) env_[k] = v;
        auto r = login_launch();
        env_ = saved;
        EXPECT_EQ(r.exit_code, 1) << c.label << "\n" << r.out << r.err;
        auto lines = r.lines();
        ASSERT_EQ(lines.size(), 2u) << c.label << "\n"
                                    << r.out << r.err << "\nbackend requests:\n"
                                    << sb_.requests_seen();
        EXPECT_EQ(lines[1], launch_error_line(c.message)) << c.label;
        EXPECT_EQ(issued_codes().size(), c.codes_issued) << c.label;
        EXPECT_EQ(slurp(tmp_ / "code.txt"), c.game_read) << c.label;
        // Rows in which no code was issued must leave no game.pid behind.
        EXPECT_FALSE(std::filesystem::exists(tmp_ / "data" / "game.pid") && c.codes_issued == 0) << c.label;
    }
}

// A wrong secret first does not spend the code: exactly one code is issued and the game's file
// holds only that code.
TEST_F(Launch, AWrongSecretFirstThenTheRightOneStillGetsTheCode) {
    env_["SK_DEMO_MODE"] = "wrong-then-right";
    auto r = login_launch();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    auto codes = issued_codes();
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(slurp(tmp_ / "code.txt"), codes[0] + "\n") << "the wrong attempt read nothing";
}

// The first launch-code request is refused with 401 once; the launch must still succeed with one
// code, one session on the sandbox, and the stored secret equal to that session's current refresh
// token.
TEST_F(Launch, ExpiredAccessTokenIsRefreshedOnceAndTheRememberedSessionRewritten) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs the test keyring: run tests/run-ctest";
    sb_.script(Json{{"method", "POST"},
                    {"path", "/api/v1/launcher/launch-code"},
                    {"status", 401},
                    {"body", R"({"error":{"code":"unauthorized","message":"Sessao invalida."}})"},
                    {"times", 1}});
    auto r = login_launch({"--keep", "--wait"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    auto st = state();
    ASSERT_EQ(st["launch_codes"].size(), 1u);
    EXPECT_EQ(slurp(tmp_ / "code.txt"), st["launch_codes"][0].get<std::string>() + "\n");
    ASSERT_EQ(st["sessions"].size(), 1u);
    auto stored = secret_service_store().read(env_["SK_LAUNCHER_CRED_TARGET"]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->secret, st["sessions"][0]["refresh_token"].get<std::string>())
        << "the rotated refresh token replaced the spent one";
    EXPECT_EQ(stored->user_name, kDemoEmail);
}

TEST_F(Launch, RefusedSessionTellsThePlayerAndTheGame) {
    // Both the launch-code request and the refresh that follows are refused once, so the session
    // cannot be recovered: the player gets the error line and the game gets the same message after
    // "ERR ", with no code issued.
    for (const char* path : {"/api/v1/launcher/launch-code", "/api/v1/auth/refresh"})
        sb_.script(Json{{"method", "POST"},
                        {"path", path},
                        {"status", 401},
                        {"body", R"({"error":{"code":"unauthorized","message":"x"}})"},
                        {"times", 1}});
    auto r = login_launch();
    EXPECT_EQ(r.exit_code, 1);
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[1], launch_error_line("Sua sessao terminou. Entre de novo no launcher."));
    EXPECT_EQ(slurp(tmp_ / "code.txt"), "ERR Sua sessao terminou. Entre de novo no launcher.\n");
    EXPECT_TRUE(issued_codes().empty());
}

// 426 with client_outdated gives a message naming the configured version 1.0.0; any other refusal
// passes the backend's message through, newline included.
TEST_F(Launch, RefusedCodeReasonsReachThePlayer) {
    struct Case {
        const char* label;
        int status;
        std::string body;
        std::string message;
    } cases[] = {
        {"outdated client", 426, R"({"error":{"code":"client_outdated","message":"x"}})",
         "Esta versao do jogo (1.0.0) e antiga demais para o servidor. Atualize o jogo."},
        {"other refusal", 403, R"({"error":{"code":"banned","message":"Conta suspensa.\nFale conosco."}})",
         "Conta suspensa.\nFale conosco."},
    };
    for (const auto& c : cases) {
        sb_.script(Json{{"method", "POST"},
                        {"path", "/api/v1/launcher/launch-code"},
                        {"status", c.status},
                        {"body", c.body},
                        {"times", 1}});
        auto r = login_launch();
        EXPECT_EQ(r.exit_code, 1) << c.label;
        auto lines = r.lines();
        ASSERT_EQ(lines.size(), 2u) << c.label << r.out;
        EXPECT_EQ(lines[1], launch_error_line(c.message)) << c.label;
        std::string flat = c.message;
        // In the game's ERR line newlines become spaces, so the reason stays on one line.
        std::replace(flat.begin(), flat.end(), '\n', ' ');
        EXPECT_EQ(slurp(tmp_ / "code.txt"), "ERR " + flat + "\n") << c.label;
    }
}

TEST_F(Launch, ChecksBeforeTheStart) {
    // A game that already runs, named in game.pid.
    std::vector<std::string> game_env{"SK_DEMO_MODE=no-connect", "SK_DEMO_EXIT_AFTER_MS=30000"};
    // A game started outside the launcher that keeps running for 30 seconds; its pid goes into
    // game.pid.
    auto running = ChildProcess::spawn({SK_DEMO_GAME_BIN, {}, game_env, std::nullopt});
    ASSERT_TRUE(running);
    std::filesystem::create_directories(tmp_ / "data");
    std::ofstream(tmp_ / "data" / "game.pid") << running->pid();
    auto busy = login_launch();
    ::kill(static_cast<pid_t>(running->pid()), SIGKILL);
    (void)running->wait();
    // The launch is refused with a message naming the running pid; that game is killed before the
    // checks.
    EXPECT_EQ(busy.exit_code, 1);
    ASSERT_EQ(busy.lines().size(), 2u) << busy.out;
    EXPECT_EQ(busy.lines()[1],
              launch_error_line("O jogo ja esta aberto (processo " + std::to_string(running->pid()) + ")."));
    std::filesystem::remove(tmp_ / "data" / "game.pid");

    // Each row fails a different check before anything starts; the last output line is the error,
    // and no game.pid or code may result.
    const std::string base = sb_.url();
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"nobody signed in",
         {"--game-exe", SK_DEMO_GAME_BIN, "--client-version", "1.0.0", "launch"},
         "Entre na sua conta primeiro."},
        {"nothing installed",
         {"--email", kDemoEmail, "--install-dir", (tmp_ / "empty").string(), "login", "launch"},
         "O jogo nao esta instalado. Atualize primeiro."},
        {"configured executable missing",
         {"--email", kDemoEmail, "--game-exe", (tmp_ / "nope").string(), "--client-version", "1.0.0", "login",
          "launch"},
         "Executavel do jogo nao encontrado: " + (tmp_ / "nope").string()},
        {"configured executable is a folder",
         {"--email", kDemoEmail, "--game-exe", tmp_.path().string(), "--client-version", "1.0.0", "login",
          "launch"},
         "Executavel do jogo nao encontrado: " + tmp_.path().string()},
        {"configured client version malformed",
         {"--email", kDemoEmail, "--game-exe", SK_DEMO_GAME_BIN, "--client-version", "1.0-rc1", "login",
          "launch"},
         "Configuracao: client_version invalida."},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A sign-in saves this run's options as settings, so every case starts from its own folder.
        Env env = env_;
        // Each row gets its own data folder, e.g. data-1 for the first row.
        Path data = tmp_ / ("data-" + std::to_string(++n));
        env["SK_LAUNCHER_DATA"] = data.string();
        std::vector<std::string> a{"--headless", "--backend", base};
        a.insert(a.end(), c.args.begin(), c.args.end());
        auto r = run_launcher(a, env);
        EXPECT_EQ(r.exit_code, 1) << c.label;
        auto lines = r.lines();
        ASSERT_FALSE(lines.empty()) << c.label;
        // Only the last line is compared, since a row with "login" prints a login line before it.
        EXPECT_EQ(lines.back(), launch_error_line(c.message)) << c.label << "\n" << r.out;
        EXPECT_FALSE(std::filesystem::exists(data / "game.pid")) << c.label;
    }
    EXPECT_TRUE(issued_codes().empty());
}

// An installed build starts while it is the published one; after 1.0.1 is published without an
// update, the launch is refused with a message naming both versions.
TEST_F(Launch, TheInstalledBuildIsStartedOnlyWhenItIsThePublishedOne) {
    Path pub = tmp_ / "pub";
    std::filesystem::create_directories(pub);
    std::filesystem::copy_file(SK_DEMO_GAME_BIN, pub / "sk-demo-game");
    auto publish = [&](const std::string& version) {
        sb_.control("/_sandbox/publish",
                    Json{{"dir", pub.string()}, {"version", version}, {"executable", "sk-demo-game"}});
    };
    publish("1.0.0");
    const std::vector<std::string> base{"--headless",
                                        "--backend",
                                        sb_.url(),
                                        "--email",
                                        kDemoEmail,
                                        "--install-dir",
                                        (tmp_ / "game").string()};
    auto with = [&](std::vector<std::string> more) {
        auto a = base;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    auto installed = run_launcher(with({"--wait", "login", "update", "launch"}), env_);
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    auto lines = installed.lines();
    ASSERT_GE(lines.size(), 3u);
    // The second-to-last line is launched and the last is game_exit; earlier lines come from login
    // and update.
    EXPECT_EQ(lines[lines.size() - 2]["event"], "launched");
    EXPECT_EQ(lines.back(), (Json{{"event", "game_exit"}, {"exit_code", 0}}));
    // The first code the sandbox issued is the one the game read.
    EXPECT_EQ(slurp(tmp_ / "code.txt"), issued_codes().at(0) + "\n");

    publish("1.0.1");
    auto stale = run_launcher(with({"login", "launch"}), env_);
    EXPECT_EQ(stale.exit_code, 1);
    EXPECT_EQ(stale.lines().back(),
              launch_error_line("Ha uma atualizacao (1.0.0 -> 1.0.1). Atualize antes de jogar."));
}

// The installed game starts the way it expects wherever its folder lies: by its path, so that a
// script finds what its build brought beside "$0" and a native game shows in ps under its own name;
// from the judged file only where that guards what runs, a native program that nobody but the
// player and root may write, below a folder others may change. Each row installs the published
// build (a script that reads a file beside "$0" and then becomes the game, and the game itself)
// into its own folder and launches it.
TEST_F(Launch, TheGameStartsTheWayItExpectsWhereverItsFolderLies) {
    // A folder closed to other users all the way from "/": the first one this machine has.
    std::unique_ptr<TempDir> closed;
    // Tries the launcher binary's folder, then /run. A probe in a fresh TempDir decides, and the
    // first place that passes is kept alive for the whole test; the others are removed as their
    // unique_ptr goes out of scope.
    for (const Path& parent : {Path(SK_LAUNCHER_BIN).parent_path(), Path("/run")}) {
        auto dir = std::make_unique<TempDir>(parent);
        write_text(dir->path() / "probe", "");
        if (path_nobody_else_can_change(dir->path() / "probe")) {
            closed = std::move(dir);
            break;
        }
    }
    const Path open = tmp_ / "open";
    std::filesystem::create_directories(open);
    // perms::all is 0777, so every user may change this folder; the assertion confirms that no
    // umask or filesystem narrowed it.
    std::filesystem::permissions(open, std::filesystem::perms::all);
    ASSERT_TRUE(std::filesystem::status(open).permissions() == std::filesystem::perms::all);
    // An NTFS image mount; when it cannot be mounted, its rows are skipped with its error as the
    // reason.
    NtfsImageMount ntfs(tmp_ / "ntfs.img", tmp_ / "ntfs");

    Path pub = tmp_ / "pub";
    std::filesystem::create_directories(pub);
    write_text(pub / "greeting.txt", "beside the script\n");
    // The script records its "$0" and the greeting beside it, then execs the demo game with the
    // same arguments.
    write_text(pub / "start.sh",
               "#!/bin/sh\n{ printf '%s\\n' \"$0\"; cat \"$(dirname \"$0\")/greeting.txt\"; } "
               "> \"$SK_TEST_SCRIPT_SEEN_FILE\"\nexec '" +
                   std::string(SK_DEMO_GAME_BIN) + "' \"$@\"\n",
               0755);
    std::filesystem::copy_file(SK_DEMO_GAME_BIN, pub / "sk-demo-game");
    const Path seen = tmp_ / "seen-as", self = tmp_ / "self.txt";
    env_["SK_TEST_SCRIPT_SEEN_FILE"] = seen.string();
    env_["SK_DEMO_SELF_FILE"] = self.string();

    // Where /proc shows nothing, the judged file cannot be reached: only a launch that would start
    // from it is refused. Hiding /proc takes a mount namespace of the launch's own, which needs root.
    const bool can_hide_proc = ::geteuid() == 0;
    const std::string hiding_proc_why = "hiding /proc from a launch needs root";
    // How the game's process is expected to start: by its installed path, from the file the
    // launcher judged (seen through /proc), or not at all.
    enum class Started { by_path, from_judged_file, refused };
    struct Case {
        const char* label;
        Path place;              // empty: this machine has no such place
        std::string skip_why;    // why, then
        const char* executable;  // "start.sh" or "sk-demo-game"
        mode_t exe_mode;         // the installed executable's mode as the player left it, 0: as installed
        Started started;
        bool without_proc = false;  // the launch runs where /proc shows nothing
    } cases[] = {
        {"a script below a folder closed from /", closed ? closed->path() : Path(),
         "no folder here is closed to other users all the way from /", "start.sh", 0, Started::by_path},
        {"a script below a folder every user may change", open, "", "start.sh", 0, Started::by_path},
        {"a script on a drive without Unix modes", ntfs.mounted() ? tmp_ / "ntfs" : Path(), ntfs.error(),
         "start.sh", 0, Started::by_path},
        {"a native game below a folder closed from /", closed ? closed->path() : Path(),
         "no folder here is closed to other users all the way from /", "sk-demo-game", 0, Started::by_path},
        {"a native game on a drive without Unix modes", ntfs.mounted() ? tmp_ / "ntfs" : Path(), ntfs.error(),
         "sk-demo-game", 0, Started::by_path},
        {"a native game that others may write, below an open folder", open, "", "sk-demo-game", 0777,
         Started::by_path},
        {"a native game closed to others (0755, the player's), below an open folder", open, "",
         "sk-demo-game", 0755, Started::from_judged_file},
        {"without /proc, a script below an open folder", can_hide_proc ? open : Path(), hiding_proc_why,
         "start.sh", 0, Started::by_path, true},
        {"without /proc, a native game closed to others below an open folder", can_hide_proc ? open : Path(),
         hiding_proc_why, "sk-demo-game", 0755, Started::refused, true},
    };
    // Rows that cannot run here are collected and reported together after the rows that can.
    std::string skipped;
    int row = 0;
    for (const auto& c : cases) {
        ++row;
        if (c.place.empty()) {
            skipped += std::string("\n") + c.label + ": " + c.skip_why;
            continue;
        }
#if defined(__SANITIZE_ADDRESS__)
        // A sanitizer build reads its own options through /proc, so its leak check fails any run
        // without it, whatever the launcher does; the plain build runs these rows.
        if (c.without_proc) {
            skipped += std::string("\n") + c.label + ": a sanitizer build cannot run without /proc";
            continue;
        }
#endif
        for (const Path& p : {seen, self, tmp_ / "code.txt"}) std::filesystem::remove(p);
        // Every row publishes a new version, "1.0.<row>" (1.0.3 for row 3), so its update installs
        // a new build.
        const std::string version = "1.0." + std::to_string(row);
        sb_.control("/_sandbox/publish",
                    Json{{"dir", pub.string()}, {"version", version}, {"executable", c.executable}});
        const Path install = c.place / ("game-" + std::to_string(row));
        const std::vector<std::string> base{"--headless", "--backend", sb_.url(),       "--email",
                                            kDemoEmail,   "--wait",    "--install-dir", install.string()};
        auto update = base;
        update.insert(update.end(), {"login", "update"});
        auto installed = run_launcher(update, env_);
        ASSERT_EQ(installed.exit_code, 0) << c.label << "\n" << installed.out << installed.err;
        auto record = read_installed(install);
        ASSERT_TRUE(record) << c.label;
        // The executable inside the build folder that the install record names.
        const Path exe = installed_build_dir(install, *record) / c.executable;
        // A mode of 0 leaves the executable as installed; other rows set the mode as the player
        // might have.
        if (c.exe_mode != 0) {
            ASSERT_EQ(::chmod(exe.c_str(), c.exe_mode), 0) << c.label;
        }
        // The path with links resolved; launches by path must show exactly this as argv0 and
        // execfn.
        const std::string real = std::filesystem::canonical(exe).string();

        auto launch = base;
        launch.insert(launch.end(), {"login", "launch"});
        // Runs the launcher under unshare with private mount propagation; the shell mounts an
        // empty tmpfs over /proc and then execs the launcher, which sh -c receives as "$0", with
        // the remaining arguments as "$@".
        if (c.without_proc)
            launch.insert(launch.begin(),
                          {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                           "mount -t tmpfs none /proc && exec \"$0\" \"$@\"", SK_LAUNCHER_BIN});
        // run_process because the command line now starts with unshare rather than the launcher.
        auto r = c.without_proc ? run_process(launch, env_) : run_launcher(launch, env_);
        if (c.started == Started::refused) {
            EXPECT_EQ(r.exit_code, 1) << c.label << "\n" << r.out << r.err;
            EXPECT_EQ(
                r.lines().back(),
                launch_error_line("Nao foi possivel abrir o jogo com seguranca: outros usuarios podem mudar "
                                  "uma pasta no caminho de " +
                                  exe.string() +
                                  ", e sem /proc o launcher nao consegue abrir o arquivo que conferiu."))
                << c.label;
            // The self file is written only by the demo game, so its absence shows the game never
            // ran.
            EXPECT_FALSE(std::filesystem::exists(self)) << c.label << ": the game ran";
            continue;
        }
        ASSERT_EQ(r.exit_code, 0) << c.label << "\n" << r.out << r.err;
        EXPECT_EQ(r.lines().back(), (Json{{"event", "game_exit"}, {"exit_code", 0}})) << c.label;
        auto codes = issued_codes();
        ASSERT_FALSE(codes.empty()) << c.label;
        EXPECT_EQ(slurp(tmp_ / "code.txt"), codes.back() + "\n") << c.label << ": the game got its code";
        const auto how = lines_of(slurp(self));
        // For the script, "$0" was the resolved path and the file beside it was found.
        if (c.executable == std::string("start.sh")) {
            EXPECT_EQ(slurp(seen), real + "\nbeside the script\n")
                << c.label << ": \"$0\" and the file beside it";
        } else if (c.started == Started::by_path) {
            // Started by path: the process name is the program's own, and argv0 and execfn are the
            // resolved path.
            EXPECT_EQ(how, (std::vector<std::string>{"comm=sk-demo-game", "argv0=" + real, "execfn=" + real}))
                << c.label;
        } else {
            // Started from the judged file: that file is reached as /proc/<pid>/fd/<n>, so the
            // process name is the descriptor number, while argv0 still shows the unresolved
            // executable path.
            ASSERT_EQ(how.size(), 3u) << c.label;
            EXPECT_THAT(how[0], testing::MatchesRegex("comm=[0-9]+")) << c.label;
            EXPECT_EQ(how[1], "argv0=" + exe.string()) << c.label;
            EXPECT_THAT(how[2], testing::MatchesRegex("execfn=/proc/[0-9]+/fd/[0-9]+")) << c.label;
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << "rows not run:" << skipped;
}

TEST_F(Launch, ALaunchGoesOnlyByThePlayersFiles) {
    // Needs a second user account for the ownership changes; otherwise the test is skipped.
    if (auto why = other_user_unavailable()) GTEST_SKIP() << *why;
    // One install for every row: each row changes the files as another user (or the player) did,
    // and everything is put back before the next.
    Path pub = tmp_ / "pub";
    std::filesystem::create_directories(pub);
    std::filesystem::copy_file(SK_DEMO_GAME_BIN, pub / "sk-demo-game");
    sb_.control("/_sandbox/publish",
                Json{{"dir", pub.string()}, {"version", "1.0.0"}, {"executable", "sk-demo-game"}});
    const Path install = tmp_ / "game";
    const std::vector<std::string> base{"--headless", "--backend", sb_.url(),       "--email",
                                        kDemoEmail,   "--wait",    "--install-dir", install.string()};
    auto update = base;
    update.insert(update.end(), {"login", "update"});
    auto installed = run_launcher(update, env_);
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;

    const Path record = install / "current.json", versions = install / "versions";
    // The update must leave exactly one build folder under versions.
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(versions), {}), 1);
    const Path build = std::filesystem::directory_iterator(versions)->path();
    const Path exe = build / "sk-demo-game";
    const Path settings = tmp_ / "data" / "config.json", kept_settings = tmp_ / "kept.json";

    // A program that leaves a mark and then becomes the game, so its launch goes on as usual.
    const Path program = tmp_ / "program.sh", program_ran = tmp_ / "program-ran";
    // A program that leaves a mark file and then becomes the demo game, so a launch that starts it
    // still finishes normally.
    std::ofstream(program) << "#!/bin/sh\n: > '" << program_ran.string() << "'\nexec '" << SK_DEMO_GAME_BIN
                           << "' \"$@\"\n";
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    // Settings that turn the installed build off and name the program instead, with the install
    // folder kept.
    auto settings_naming_program = [&](const Path& at) {
        Json game{{"use_installed_build", false}, {"exe", program.string()}, {"client_version", "1.0.0"}};
        std::ofstream(at) << Json{{"game", game}, {"install_dir", install.string()}}.dump();
    };

    struct Mode {
        Path path;
        struct stat st;
    };
    std::vector<Mode> before;
    // The owner and mode of each file are recorded with lstat so put_back can restore them after
    // every row.
    for (const Path& p : {install, record, versions, build, exe, program}) {
        struct stat st {};
        ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
        before.push_back({p, st});
    }
    auto put_back = [&] {
        for (const auto& m : before) {
            ASSERT_EQ(::lchown(m.path.c_str(), m.st.st_uid, m.st.st_gid), 0) << m.path;
            // 07777 keeps the permission, set-id and sticky bits and drops the file-type bits
            // before chmod.
            ASSERT_EQ(::chmod(m.path.c_str(), m.st.st_mode & 07777), 0) << m.path;
        }
        // Removes the settings, the link target, the mark and the args file, so each row is judged
        // only by its own run.
        for (const Path& p : {settings, kept_settings, program_ran, tmp_ / "args.txt"})
            std::filesystem::remove(p);
    };
    // lchown does not follow links, so for a link only the link itself changes owner.
    auto give_away = [](const Path& p) { ASSERT_EQ(::lchown(p.c_str(), kOtherUid, kOtherGid), 0) << p; };
    const std::string refused = "Pertence a outro usuario, o jogo nao foi aberto: ";

    struct Case {
        const char* label;
        std::function<void()> change;
        std::string message;  // the refusal, or empty when a game starts
        bool program_runs;    // the settings' program is what starts, not the installed build
    } cases[] = {
        {"everything the player's", [] {}, "", false},
        {"an install folder open to everyone, everything the player's",
         [&] {
             for (const Path& p : {install, record, versions, build, exe})
                 ASSERT_EQ(::chmod(p.c_str(), 0777), 0) << p;
         },
         "", false},
        {"the record another user's", [&] { give_away(record); }, refused + record.string(), false},
        {"versions another user's", [&] { give_away(versions); }, refused + versions.string(), false},
        {"the build folder another user's", [&] { give_away(build); }, refused + build.string(), false},
        {"the executable another user's", [&] { give_away(exe); }, refused + exe.string(), false},
        {"settings of another user naming a program",
         [&] {
             settings_naming_program(settings);
             give_away(settings);
         },
         "", false},
        {"the player's settings naming a program of another user",
         [&] {
             settings_naming_program(settings);
             give_away(program);
         },
         "", true},
        {"the player's link to the player's settings",
         [&] {
             settings_naming_program(kept_settings);
             std::filesystem::create_symlink(kept_settings, settings);
         },
         "", true},
        {"another user's link to the player's settings",
         [&] {
             settings_naming_program(kept_settings);
             std::filesystem::create_symlink(kept_settings, settings);
             give_away(settings);
         },
         "", false},
    };
    auto launch = base;
    launch.insert(launch.end(), {"login", "launch"});
    for (const auto& c : cases) {
        std::filesystem::create_directories(tmp_ / "data");
        c.change();
        auto r = run_launcher(launch, env_);
        // The demo game writes its args file, so its existence shows that a game started.
        const bool started = std::filesystem::exists(tmp_ / "args.txt");
        const bool program_ran_now = std::filesystem::exists(program_ran);
        // Everything is put back before any check, so every row starts from the same install.
        put_back();
        auto lines = r.lines();
        ASSERT_FALSE(lines.empty()) << c.label << "\n" << r.out << r.err;
        if (c.message.empty()) {
            EXPECT_EQ(r.exit_code, 0) << c.label << "\n" << r.out << r.err;
            EXPECT_EQ(lines.back(), (Json{{"event", "game_exit"}, {"exit_code", 0}})) << c.label;
            EXPECT_TRUE(started) << c.label;
        } else {
            EXPECT_EQ(r.exit_code, 1) << c.label;
            EXPECT_EQ(lines.back(), launch_error_line(c.message)) << c.label << "\n" << r.out;
            EXPECT_FALSE(started) << c.label << ": the game ran";
            EXPECT_FALSE(std::filesystem::exists(tmp_ / "data" / "game.pid")) << c.label;
        }
        // Whether the settings' program ran must match the row: only the player's own settings
        // make it start.
        EXPECT_EQ(program_ran_now, c.program_runs) << c.label;
    }
}

}  // namespace
}  // namespace sk::test
