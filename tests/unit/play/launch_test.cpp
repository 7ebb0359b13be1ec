// The game start and the private channel that hands the launch code over: who may take the code,
// what a refused or wrong client sees, and how the channel cleans up after itself.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/random.hpp"
#include "core/install/running_game.hpp"
#include "core/play/launch.hpp"
#include "platform/files.hpp"
#include "platform/local_socket.hpp"
#include "platform/process.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk {
namespace {

using namespace std::chrono_literals;
using test::demo_env;

// ---- rules --------------------------------------------------------------------------------------

TEST(LaunchRules, AncestryWalk) {
    // A small process tree: 100 is the game; 101 its child, 102 a grandchild; 200 a stranger.
    std::map<uint32_t, uint32_t> parents{{100, 1}, {101, 100}, {102, 101}, {200, 1}, {300, 300}, {400, 0}};
    // A chain of 40 processes below the game: 1000 <- 1001 <- ... <- 1040.
    parents[1000] = 100;
    // Each of 1001..1040 is the child of the one before. 1000 is one generation below the game, so
    // 1030 is 31 generations down and 1032 is 33.
    for (uint32_t p = 1001; p <= 1040; ++p) parents[p] = p - 1;
    // The lookup that is_game_or_descendant walks. A pid absent from the map answers nullopt,
    // which must end the walk as a refusal.
    auto parent_of = [&](uint32_t pid) -> std::optional<uint32_t> {
        auto it = parents.find(pid);
        if (it == parents.end()) return std::nullopt;
        return it->second;
    };
    struct Case {
        const char* label;
        uint32_t client, game;
        bool allowed;
    } cases[] = {
        {"the game itself", 100, 100, true},
        {"its child", 101, 100, true},
        {"a grandchild", 102, 100, true},
        {"a stranger", 200, 100, false},
        {"its own parent chain ends at 0", 400, 100, false},
        {"a process that is its own parent", 300, 100, false},
        {"an unknown process", 999, 100, false},
        {"game id not known yet", 101, 0, false},
        {"client id 0", 0, 100, false},
        {"31 generations down", 1030, 100, true},
        {"32 generations down", 1031, 100, true},
        {"33 generations down", 1032, 100, false},
    };
    // The client may be the game itself or reached within 32 parent steps: 1031 passes and 1032
    // fails. A zero game or client id, an unknown pid, a chain ending at 0 and a self-parented pid
    // all refuse; the last refuses only because the walk stops instead of looping.
    for (const auto& c : cases)
        EXPECT_EQ(is_game_or_descendant(c.client, c.game, parent_of), c.allowed) << c.label;
}

// secret_matches trims blanks, tabs and a carriage return around the line. It then needs an exact,
// case-sensitive, full-length match, and an empty line never matches.
TEST(LaunchRules, SecretComparison) {
    const std::string secret = "0123456789abcdef0123456789abcdef";
    struct Case {
        const char* label;
        std::string line;
        bool match;
    } cases[] = {
        {"exact", secret, true},
        {"carriage return before the line feed", secret + "\r", true},
        {"blanks around", "  " + secret + "\t ", true},
        {"upper case", "0123456789ABCDEF0123456789ABCDEF", false},
        {"one byte short", secret.substr(1), false},
        {"one byte more", secret + "0", false},
        {"empty", "", false},
        {"last byte differs", secret.substr(0, 31) + "0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(secret_matches(c.line, secret), c.match) << c.label;
}

// Non-negative codes print in decimal. A code that is negative as int32 prints as eight hex digits
// of its unsigned value, so 0xc0000005 keeps its form and -9 becomes 0xfffffff7.
TEST(LaunchRules, ExitCodeText) {
    EXPECT_EQ(exit_code_text(3), "exit code: 3");
    EXPECT_EQ(exit_code_text(0), "exit code: 0");
    EXPECT_EQ(exit_code_text(static_cast<int32_t>(0xc0000005u)), "exit code: 0xc0000005");
    EXPECT_EQ(exit_code_text(-9), "exit code: 0xfffffff7");
}

// ---- the channel --------------------------------------------------------------------------------

const std::string kSecret = "00112233445566778899aabbccddeeff";

// A client: connects, sends `line` as it is, then reads until the server closes.
struct Client {
    // Stays empty when connect_local fails.
    UniqueFd fd;
    explicit Client(const std::string& path) {
        auto c = connect_local(path);
        if (c) fd = std::move(*c);
    }
    // MSG_NOSIGNAL makes writing to a connection the server already closed return an error instead
    // of raising SIGPIPE in the test process.
    void send(std::string_view bytes) { (void)::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Everything until the server closes; a server that never closes fails the test instead of
    // hanging it.
    std::string read_all() {
        std::string out;
        char buf[256];
        for (;;) {
            pollfd p{fd.get(), POLLIN, 0};
            // Each read waits up to 10 seconds. A time-out or poll error records a failure and
            // returns whatever arrived so far.
            if (::poll(&p, 1, 10000) <= 0) {
                ADD_FAILURE() << "the server kept the connection open";
                break;
            }
            ssize_t n = ::read(fd.get(), buf, sizeof buf);
            // 0 is the server's close and a negative value is a read error; both end the loop.
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
};

// Waits until the server asks for the code (true) or gives up after `limit`.
bool wait_request(LaunchPipe& pipe, std::chrono::milliseconds limit = 5000ms) {
    // take_request is polled, and wait_outcome(10ms) serves only as the pause between polls; its
    // result is not kept.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pipe.take_request()) return true;
        (void)pipe.wait_outcome(10ms);
    }
    return false;
}

// 500 waits of 10 ms give the server about five seconds to report how the channel ended.
std::optional<PipeOutcome> wait_outcome(LaunchPipe& pipe) {
    for (int i = 0; i < 500; ++i)
        if (auto o = pipe.wait_outcome(10ms)) return o;
    return std::nullopt;
}

TEST(LaunchPipe, TheGameGetsItsCodeAfterAWrongSecretAndTheChannelIsGoneAfterwards) {
    // The random suffix gives each run its own channel name.
    auto pipe = LaunchPipe::start("skelmont-launch-" + random_hex(16), kSecret);
    ASSERT_TRUE(pipe);
    const std::string path = pipe->path();
    // This test process counts as the game, so every Client it opens passes the ancestry rule and
    // only the secret decides.
    pipe->set_game_pid(static_cast<uint32_t>(::getpid()));

    Client wrong(path);
    wrong.send("ffeeddccbbaa99887766554433221100\n");
    // A wrong secret closes the connection with nothing written and raises no request.
    EXPECT_EQ(wrong.read_all(), "") << "a wrong secret gets no answer";
    EXPECT_FALSE(pipe->take_request());

    Client right(path);
    // The leading blank and the CRLF ending are trimmed, so this line matches.
    right.send(" " + kSecret + "\r\n");
    ASSERT_TRUE(wait_request(*pipe));
    pipe->send_reply("lc-code-1\n");
    EXPECT_EQ(right.read_all(), "lc-code-1\n");
    auto outcome = wait_outcome(*pipe);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->delivered);
    // After a delivered reply, the socket file and its directory are removed and new connections
    // fail.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(Path(path).parent_path()));
    EXPECT_FALSE(connect_local(path)) << "after one answer the channel is gone";
}

TEST(LaunchPipe, AProcessOutsideTheGameTreeNeverGetsTheCode) {
    // The "game" is another process; this test process is not its descendant.
    auto game = ChildProcess::spawn({SK_DEMO_GAME_BIN,
                                     {},
                                     demo_env({"SK_DEMO_MODE=no-connect", "SK_DEMO_EXIT_AFTER_MS=20000"}),
                                     std::nullopt});
    // The demo game never connects and lives 20 s, so it stays the game for the rest of the test;
    // it is killed at the end.
    ASSERT_TRUE(game);
    auto pipe = LaunchPipe::start("skelmont-launch-" + random_hex(16), kSecret);
    ASSERT_TRUE(pipe);

    Client early(pipe->path());  // before the game's id is known: held, then judged and refused
    early.send(kSecret + "\n");
    // Setting the id lets the server judge the held client. This process is not below the demo
    // game, so the client is closed unanswered.
    pipe->set_game_pid(game->pid());
    EXPECT_EQ(early.read_all(), "");

    Client foreign(pipe->path());
    foreign.send(kSecret + "\n");
    EXPECT_EQ(foreign.read_all(), "");
    EXPECT_FALSE(pipe->take_request());
    // A refusal leaves the server running: there is no request and no outcome within 50 ms.
    EXPECT_FALSE(pipe->wait_outcome(50ms)) << "a refused client does not end the server";

    // The server still waits for the real game: a descendant of this process is accepted once
    // this process counts as the game.
    pipe->set_game_pid(static_cast<uint32_t>(::getpid()));
    // Now that the game id is this process, this client passes.
    Client ours(pipe->path());
    ours.send(kSecret + "\n");
    ASSERT_TRUE(wait_request(*pipe));
    pipe->send_reply("lc-x\n");
    EXPECT_EQ(ours.read_all(), "lc-x\n");
    ::kill(static_cast<pid_t>(game->pid()), SIGKILL);
    (void)game->wait();
}

TEST(LaunchPipe, AGameThatConnectsBeforeItsIdIsKnownIsHeldThenServed) {
    auto pipe = LaunchPipe::start("skelmont-launch-" + random_hex(16), kSecret);
    ASSERT_TRUE(pipe);
    Client fast(pipe->path());
    fast.send(kSecret + "\n");
    // The pause lets the server read the line while the game id is still unknown, so the request
    // can only appear after set_game_pid.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(pipe->take_request()) << "not served before its id is known";
    pipe->set_game_pid(static_cast<uint32_t>(::getpid()));
    ASSERT_TRUE(wait_request(*pipe));
    pipe->send_reply("lc-fast\n");
    EXPECT_EQ(fast.read_all(), "lc-fast\n");
    auto outcome = wait_outcome(*pipe);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->delivered);
}

TEST(LaunchPipe, AClientHeldForAnIdThatNeverComesEndsWithTheStop) {
    auto pipe = LaunchPipe::start("skelmont-launch-" + random_hex(16), kSecret);
    ASSERT_TRUE(pipe);
    Client early(pipe->path());
    early.send(kSecret + "\n");
    std::this_thread::sleep_for(20ms);
    // No game id is ever set, so the client stays held. drop_reply then stop ends the server with
    // cancelado, and the held client is closed without an ERR line.
    pipe->drop_reply();
    pipe->stop();
    auto outcome = wait_outcome(*pipe);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->delivered);
    EXPECT_EQ(outcome->error, "cancelado");
    EXPECT_EQ(early.read_all(), "");
}

TEST(LaunchPipe, ALineOf128BytesWithoutALineFeedIsNoSecret) {
    auto pipe = LaunchPipe::start("skelmont-launch-" + random_hex(16), kSecret);
    ASSERT_TRUE(pipe);
    pipe->set_game_pid(static_cast<uint32_t>(::getpid()));
    Client c(pipe->path());
    // 32 secret bytes plus 96 blanks make 128 bytes before the line feed. That line is refused
    // even though trimming would leave the secret.
    c.send(kSecret + std::string(128 - kSecret.size(), ' ') + "\n");
    EXPECT_EQ(c.read_all(), "");
    EXPECT_FALSE(pipe->take_request());
}

TEST(LaunchPipe, AClientWaitingWhenTheLauncherGivesUpReadsLauncherFechado) {
    auto pipe = LaunchPipe::start("skelmont-launch-" + random_hex(16), kSecret);
    ASSERT_TRUE(pipe);
    pipe->set_game_pid(static_cast<uint32_t>(::getpid()));
    Client c(pipe->path());
    c.send(kSecret + "\n");
    ASSERT_TRUE(wait_request(*pipe));
    // drop_reply after a request was taken answers the waiting client with ERR launcher fechado
    // instead of a code.
    pipe->drop_reply();
    EXPECT_EQ(c.read_all(), "ERR launcher fechado\n");
}

TEST(LaunchPipe, StopWakesTheServerEvenWhileAClientHoldsTheConnection) {
    auto pipe = LaunchPipe::start("skelmont-launch-" + random_hex(16), kSecret);
    ASSERT_TRUE(pipe);
    pipe->set_game_pid(static_cast<uint32_t>(::getpid()));
    const std::string path = pipe->path();
    Client idle(path);
    idle.send("0011");  // part of a line, never finished
    std::this_thread::sleep_for(20ms);
    // stop must wake the server even though this connection never completes a line. The client
    // then sees only the close, and the channel's directory is removed.
    pipe->drop_reply();
    pipe->stop();
    auto outcome = wait_outcome(*pipe);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->delivered);
    EXPECT_EQ(outcome->error, "cancelado");
    EXPECT_EQ(idle.read_all(), "") << "nothing but ERR launcher fechado may reach a client after the end";
    EXPECT_FALSE(std::filesystem::exists(Path(path).parent_path()));
}

TEST(LaunchPipe, AClientStillQueuedWhenTheServerStopsSeesItsConnectionEnd) {
    // The stop races with the accept: whichever wins, the client must not be left waiting.
    for (int i = 0; i < 30; ++i) {
        // Thirty rounds let the stop land both before and after the accept of a client that sends
        // nothing. Every round must still produce an outcome and close the client.
        auto pipe = LaunchPipe::start("skelmont-launch-" + random_hex(16), kSecret);
        ASSERT_TRUE(pipe);
        pipe->set_game_pid(static_cast<uint32_t>(::getpid()));
        Client queued(pipe->path());
        pipe->drop_reply();
        pipe->stop();
        ASSERT_TRUE(wait_outcome(*pipe));
        EXPECT_EQ(queued.read_all(), "");
    }
}

TEST(LaunchPipe, AGameThatLeavesBeforeTheReplyIsReportedAsSuch) {
    auto pipe = LaunchPipe::start("skelmont-launch-" + random_hex(16), kSecret);
    ASSERT_TRUE(pipe);
    pipe->set_game_pid(static_cast<uint32_t>(::getpid()));
    {
        // The client leaves scope once its request is taken, so send_reply below writes to a
        // closed connection.
        Client c(pipe->path());
        c.send(kSecret + "\n");
        ASSERT_TRUE(wait_request(*pipe));
    }  // closed before the answer
    // The late reply is reported as not delivered, with this exact error text.
    pipe->send_reply("lc-late\n");
    auto outcome = wait_outcome(*pipe);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->delivered);
    EXPECT_EQ(outcome->error, "o jogo fechou o canal antes de receber o codigo");
}

// ---- the start and the wait, without a backend (the game never asks for its code) ---------------

struct HandOffFixture : testing::Test {
    // Each test gets a temporary directory; core's data dir is dir/data, where game.pid is
    // checked.
    test::TempDir dir;
    CoreState core = new_core_state(default_config(), dir / "data", dir / "data" / "config.json");
    EarlyExitRecord early;
    MemoryCredStore store;
    // 400 ms to take the code, so a game that never connects times out quickly.
    HandOffLimits fast{.take_code = 400ms, .tick = 20ms, .settle = 200ms};
    // For games that end on their own: the time-out only has to stay out of the way, also when a
    // sanitizer build starts the game slowly on a loaded machine. The wait ends with the game.
    HandOffLimits roomy{.take_code = 20s, .tick = 20ms, .settle = 200ms};

    // The game inherits the launcher's environment, so the stand-in's behaviour is set there.
    LaunchSpec demo(test::ScopedEnv& env, std::vector<std::pair<std::string, std::string>> vars) {
        // Variables go into the launcher's environment through env, and the spec carries no
        // arguments.
        for (auto& [n, v] : vars) env.set(n, v);
        return LaunchSpec{SK_DEMO_GAME_BIN, {}, {}, std::nullopt};
    }
};

TEST_F(HandOffFixture, EarlyExitsAreRecordedAndRemoveGamePid) {
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> env;
        int32_t code;
        std::string text;
    } cases[] = {
        {"exit code 3", {{"SK_DEMO_MODE", "no-connect"}, {"SK_DEMO_EXIT_CODE", "3"}}, 3, "exit code: 3"},
        {"killed",
         {{"SK_DEMO_MODE", "no-connect"}, {"SK_DEMO_EXIT_SIGNAL", "9"}},
         -9,
         "exit code: 0xfffffff7"},
        {"wrong secret, then gone",
         {{"SK_DEMO_MODE", "wrong-secret"}, {"SK_DEMO_EXIT_CODE", "0"}},
         0,
         "exit code: 0"},
    };
    // Each row uses its own record and env. A signal kill is reported as -9 and printed in hex.
    // The wrong-secret mode is refused and then exits 0, which still counts as early.
    for (const auto& c : cases) {
        EarlyExitRecord record;
        test::ScopedEnv env;
        auto r = spawn_and_hand_off(demo(env, c.env), "1.0.0", core, core.data_dir, record, store, roomy);
        ASSERT_FALSE(r) << c.label;
        EXPECT_EQ(r.error(), "O jogo fechou antes de pegar o codigo de abertura (" + c.text + ").")
            << c.label;
        EXPECT_TRUE(exited_early(record.get())) << c.label;
        EXPECT_EQ(record.get().exit_code, c.code) << c.label;
        // An early exit also removes game.pid, so no stale id blocks the next launch.
        EXPECT_FALSE(std::filesystem::exists(core.data_dir / "game.pid")) << c.label;
    }
}

TEST_F(HandOffFixture, AGameThatReadsItsAnswerAndQuitsAtOnceIsNoEarlyExit) {
    // Without a session the answer is an "ERR" line, made without any backend; the game reads it
    // and ends at once, racing the channel's report of the delivery. The delivery must win.
    for (int i = 0; i < 20; ++i) {
        // "game.pid" stays after a refused code; the previous game is gone a moment later.
        for (int w = 0; w < 12000 && running_game_pid(core.data_dir); ++w) std::this_thread::sleep_for(5ms);
        // The wait above allows up to 12000 × 5 ms, about one minute, for the previous round's
        // game to vanish, since a running game blocks a new launch.
        EarlyExitRecord record;
        test::ScopedEnv env;
        auto r = spawn_and_hand_off(demo(env, {{"SK_DEMO_MODE", "normal"}}), "1.0.0", core, core.data_dir,
                                    record, store, roomy);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Entre na sua conta primeiro.") << "attempt " << i;
        // The launch fails with the sign-in message, but the game took its answer, so its quick
        // exit must not be recorded as early.
        EXPECT_FALSE(exited_early(record.get())) << "attempt " << i;
    }
}

TEST_F(HandOffFixture, AGameThatNeverConnectsTimesOutKeepsRunningAndBlocksANewLaunch) {
    test::ScopedEnv env;
    // The game neither connects nor exits for 20 s, so fast's 400 ms take_code expires first.
    auto r =
        spawn_and_hand_off(demo(env, {{"SK_DEMO_MODE", "no-connect"}, {"SK_DEMO_EXIT_AFTER_MS", "20000"}}),
                           "1.0.0", core, core.data_dir, early, store, fast);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "O jogo abriu, mas nao pegou o codigo de abertura a tempo. Feche o jogo e tente de novo.");
    EXPECT_FALSE(exited_early(early.get()));
    auto pid = running_game_pid(core.data_dir);
    ASSERT_TRUE(pid) << "game.pid stays while the game runs";
    // A second launch is refused while that pid runs, and the message names the pid; the game is
    // killed afterwards.
    auto again = spawn_and_hand_off(demo(env, {}), "1.0.0", core, core.data_dir, early, store, fast);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "O jogo ja esta aberto (processo " + std::to_string(*pid) + ").");
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
}

TEST_F(HandOffFixture, StartFailuresLeaveNoProcessAndNoGamePid) {
    Path not_exec = dir / "game.bin";
    // A plain file with mode 0644 exists but cannot be executed, so spawning fails with the OS
    // permission error and leaves no game.pid.
    ASSERT_TRUE(write_file(not_exec, "text", false));
    ::chmod(not_exec.c_str(), 0644);
    auto r = spawn_and_hand_off(LaunchSpec{not_exec, {}, {}, std::nullopt}, "1.0.0", core, core.data_dir,
                                early, store, fast);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Nao foi possivel abrir o jogo: Permission denied (os error 13)");
    EXPECT_FALSE(std::filesystem::exists(core.data_dir / "game.pid"));

    // A missing path and a directory both get the not-found message with the given path.
    auto missing = spawn_and_hand_off(LaunchSpec{dir / "nope", {}, {}, std::nullopt}, "1.0.0", core,
                                      core.data_dir, early, store, fast);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Executavel do jogo nao encontrado: " + (dir / "nope").string());
    auto folder = spawn_and_hand_off(LaunchSpec{dir.path(), {}, {}, std::nullopt}, "1.0.0", core,
                                     core.data_dir, early, store, fast);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Executavel do jogo nao encontrado: " + dir.path().string());
}

}  // namespace
}  // namespace sk
