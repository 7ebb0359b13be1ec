// The self-update through `sk-app-host --self PATH` against sk-sandbox: the --self file is replaced by
// a newer signed launcher build (a copy of the stand-in game, which records how it was started),
// and every refusal ends with its text or in silence.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/credstore.hpp"
#include "platform/files.hpp"
#include "tests/support/app_host.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace sk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kInvalidBuild = "build do launcher invalida: tem de ser um arquivo so, o executavel";
const std::string kNotTheSignedFile =
    "launcher novo: o arquivo baixado nao confere com o manifesto assinado (tamanho / SHA-256)";

bool is_self_update(const Json& line) {
    return line.contains("event") && line["event"] == "sk-self-update";
}

struct AppSelfUpdate : ::testing::Test {
    TempDir tmp;
    std::unique_ptr<Sandbox> sb = std::make_unique<Sandbox>();
    Env env = launcher_env(tmp.path());
    Path self = tmp / "bin" / "skelmont-launcher";
    std::string old_bytes;
    std::string new_bytes = text_of(SK_DEMO_GAME_BIN);

    void SetUp() override {
        write_config(env, {{"backend_url", sb->url()}, {"site_url", sb->url()}});
        // The restarted "launcher" is the stand-in game: it records its arguments and environment.
        env["SK_DEMO_MODE"] = "no-connect";
        env["SK_DEMO_ARGS_FILE"] = (tmp / "restarted-args").string();
        env["SK_DEMO_ENV_FILE"] = (tmp / "restarted-env").string();
        // The running launcher: the same program with a trailer, so the swap is visible.
        old_bytes = new_bytes + "old launcher build";
        fs::create_directories(self.parent_path());
        ASSERT_TRUE(write_file(self, old_bytes));
        // Installed under a umask that let group and others write it.
        ::chmod(self.c_str(), 0772);
    }

    // A file to publish, named `name` in a folder of its own.
    Path stage(const std::string& name, const std::string& bytes) {
        Path p = tmp / ("stage-" + std::to_string(staged_++)) / name;
        fs::create_directories(p.parent_path());
        EXPECT_TRUE(write_file(p, bytes));
        return p;
    }
    Json publish(const Json& req) {
        Json answer = sb->control("/_sandbox/publish", req);
        EXPECT_FALSE(answer.contains("error")) << answer.dump();
        return answer;
    }
    // Sends self_update, waits until the worker has ended (busy_flag clear again) and `expected`
    // events of the self-update have arrived (the last one is sent after busy_flag is cleared), then
    // a little longer for any event too many.
    std::vector<Json> run_to_the_end(AppHost& host, size_t expected) {
        host.take();
        EXPECT_EQ(host.value("self_update"), nullptr);
        auto collected = [&] {
            std::vector<Json> out;
            for (auto& e : host.lines())
                if (is_self_update(e)) out.push_back(e["payload"]);
            return out;
        };
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while ((host.state()["busy"] == true || collected().size() < expected) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(host.state()["busy"], false);
        return collected();
    }
    // A backend of its own, whose release description holds no launcher build yet.
    void fresh_backend() {
        sb = std::make_unique<Sandbox>();
        write_config(env, {{"backend_url", sb->url()}, {"site_url", sb->url()}});
    }
    std::string handover_target() const { return env.at("SK_LAUNCHER_CRED_TARGET") + "#selfupdate"; }

    // A session that is not remembered: boot takes it from a hand-over entry written behind the
    // host's back.
    void sign_in_without_keeping(AppHost& host) {
        httplib::Client cli("127.0.0.1", sb->port());
        auto res =
            cli.Post("/api/v1/auth/login",
                     dump_compact(Json{{"email", "demo@skelmont.test"}, {"password", "demo-password"}}),
                     "application/json");
        ASSERT_TRUE(res && res->status == 200);
        std::string refresh = parse_json(res->body)->at("tokens").at("refresh_token");
        ASSERT_TRUE(secret_service_store().write(handover_target(), "demo@skelmont.test", refresh));
        Json boot = host.value("boot");
        ASSERT_TRUE(boot["session"].is_object()) << boot.dump();
        ASSERT_EQ(boot["config"]["keep_session"], false);
        ASSERT_FALSE(secret_service_store().read(handover_target()));
    }

    int staged_ = 0;
};

// The descriptors of the process that was started as `exe` (its first argument), once it has
// written `written` (the stand-in game has then closed the files it wrote at its start).
std::optional<std::set<std::string>> descriptors_of_process_started_as(const Path& exe, const Path& written) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(written) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        for (const auto& proc : fs::directory_iterator("/proc", ec)) {
            std::string cmdline = text_of(proc.path() / "cmdline");
            if (cmdline.substr(0, cmdline.find('\0')) != exe.string()) continue;
            std::set<std::string> fds;
            for (const auto& fd : fs::directory_iterator(proc.path() / "fd", ec))
                fds.insert(fd.path().filename());
            return fds;
        }
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

// Descriptors this test process would pass on to whatever it starts (open without close-on-exec);
// the test runner may hold some. They reach the host, and from it the new launcher, without being
// the launcher's own.
TEST_F(AppSelfUpdate, NewerBuildReplacesTheExecutableAndStartsIt) {
    env["SK_DEMO_EXIT_AFTER_MS"] = "3000";  // long enough to look at the new process
    publish({{"file", stage("skelmont-launcher", new_bytes).string()}, {"version", "1.0.7"}});
    std::vector<std::string> args = {"--self", self.string()};
    AppHost host(env, args);
    ASSERT_TRUE(host.ready());
    sign_in_without_keeping(host);

    // The executable's path is looked at without pause while the swap happens.
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> looks{0}, missing{0};
    std::thread watcher([&] {
        while (!stop) {
            struct stat st {};
            if (::stat(self.c_str(), &st) != 0) ++missing;
            ++looks;
        }
    });
    host.take();
    host.send("self_update");
    // It inherits standard input, output and error and nothing else: no instance guard, no socket,
    // nothing the host itself was given.
    auto fds = descriptors_of_process_started_as(self, tmp / "restarted-args");
    ASSERT_TRUE(fds) << "the new launcher was not seen running";
    EXPECT_EQ(*fds, (std::set<std::string>{"0", "1", "2"}));
    auto code = host.wait_exit(30s);
    stop = true;
    watcher.join();
    ASSERT_EQ(code, 0);
    EXPECT_EQ(missing.load(), 0u) << "of " << looks.load() << " looks";

    std::vector<Json> events;
    bool exit_recorded = false;
    for (auto& l : host.take()) {
        if (is_self_update(l)) events.push_back(l["payload"]);
        if (l == Json{{"shell", "exit"}, {"code", 0}}) exit_recorded = true;
    }
    EXPECT_EQ(events, (std::vector<Json>{{{"stage", "downloading"}, {"version", "1.0.7"}}}));
    EXPECT_TRUE(exit_recorded);

    EXPECT_EQ(text_of(self), new_bytes);
    struct stat st {};
    ASSERT_EQ(::stat(self.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << "the executable's permission bits, closed to writes by others";
    EXPECT_EQ(text_of(self.string() + ".old"), old_bytes);
    EXPECT_FALSE(fs::exists(self.string() + ".new"));

    // The new launcher got the same arguments and the marker.
    EXPECT_TRUE(wait_until([&] { return fs::exists(tmp / "restarted-env"); }))
        << "the new launcher never started";
    EXPECT_EQ(text_of(tmp / "restarted-args"), "--self\n" + self.string() + "\n");
    std::string restarted_env = text_of(tmp / "restarted-env");
    EXPECT_NE(restarted_env.find("\nSK_LAUNCHER_RESTARTED=1\n"), std::string::npos) << restarted_env;

    // The session crossed over: the hand-over entry waits for the new launcher's boot.
    auto handed = secret_service_store().read(handover_target());
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->user_name, "demo@skelmont.test");
    secret_service_store().remove(handover_target());
}

struct Refusal {
    std::string label;
    std::function<void(AppSelfUpdate&)> publish;
    std::vector<Json> events;
};

// Every way a published launcher build is refused or ignored, each with its events.
std::vector<Refusal> refusals() {
    auto error = [](const std::string& text) { return Json{{"stage", "error"}, {"error", text}}; };
    Json downloading = {{"stage", "downloading"}, {"version", "1.0.7"}};
    return {
        {"wrong channel",
         [](AppSelfUpdate& t) {
             t.publish({{"file", t.stage("skelmont-launcher", t.new_bytes).string()},
                        {"version", "1.0.7"},
                        {"channel", "game"}});
         },
         {error("a build publicada como launcher nao e do canal \"launcher\"")}},
        {"two files",
         [](AppSelfUpdate& t) {
             Path dir = t.stage("skelmont-launcher", t.new_bytes).parent_path();
             ASSERT_TRUE(write_file(dir / "readme.txt", "extra"));
             t.publish({{"dir", dir.string()},
                        {"version", "1.0.7"},
                        {"as", "launcher"},
                        {"channel", "launcher"},
                        {"executable", "skelmont-launcher"}});
         },
         {error(kInvalidBuild)}},
        {"a Windows program",
         [](AppSelfUpdate& t) {
             t.publish(
                 {{"file", t.stage("Skelmont-Launcher.EXE", t.new_bytes).string()}, {"version", "1.0.7"}});
         },
         {error(kInvalidBuild)}},
        {"not an ELF executable",
         [](AppSelfUpdate& t) {
             t.publish({{"file", t.stage("skelmont-launcher", "#!/bin/sh\necho hi\n").string()},
                        {"version", "1.0.7"}});
         },
         {downloading, error(kInvalidBuild)}},
        {"one byte changed on the server",
         [](AppSelfUpdate& t) {
             Json answer = t.publish(
                 {{"file", t.stage("skelmont-launcher", t.new_bytes).string()}, {"version", "1.0.7"}});
             Path served =
                 Path(answer["files_dir"].get<std::string>()) / "builds" / "1.0.7" / "skelmont-launcher";
             std::string bytes = text_of(served);
             bytes[bytes.size() / 2] ^= 1;
             ASSERT_TRUE(write_file(served, bytes));
         },
         {downloading, error(kNotTheSignedFile)}},
        {"not newer",
         [](AppSelfUpdate& t) {
             t.publish({{"file", t.stage("skelmont-launcher", t.new_bytes).string()}, {"version", "1.0.6"}});
         },
         {}},
        {"no launcher build", nullptr, {}},
    };
}

struct AppSelfUpdateRefused : AppSelfUpdate, ::testing::WithParamInterface<size_t> {};

TEST_P(AppSelfUpdateRefused, EndsWithItsTextOrInSilence) {
    const Refusal c = refusals()[GetParam()];
    SCOPED_TRACE(c.label);
    fresh_backend();
    if (c.publish) {
        ASSERT_NO_FATAL_FAILURE(c.publish(*this));
    }
    AppHost host(env, {"--self", self.string()});
    ASSERT_TRUE(host.ready());
    EXPECT_EQ(run_to_the_end(host, c.events.size()), c.events);
    EXPECT_EQ(text_of(self), old_bytes);
    EXPECT_FALSE(fs::exists(self.string() + ".new"));
    EXPECT_FALSE(fs::exists(self.string() + ".old"));
}

INSTANTIATE_TEST_SUITE_P(Builds, AppSelfUpdateRefused, ::testing::Range(size_t{0}, refusals().size()),
                         [](const auto& info) {
                             std::string name;
                             const std::string label = refusals()[info.param].label;
                             for (char ch : label)
                                 if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                             return name;
                         });

TEST_F(AppSelfUpdate, NewLauncherThatCannotStartStaysAndTheSessionIsNotHandedOver) {
    // An ELF header of this machine with nothing after it: it passes the header check, but the
    // system cannot run it.
    std::string header = new_bytes.substr(0, 64);
    publish({{"file", stage("skelmont-launcher", header).string()}, {"version", "1.0.7"}});
    AppHost host(env, {"--self", self.string()});
    ASSERT_TRUE(host.ready());
    sign_in_without_keeping(host);

    auto events = run_to_the_end(host, 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (Json{{"stage", "downloading"}, {"version", "1.0.7"}}));
    EXPECT_EQ(events[1]["stage"], "error");
    EXPECT_TRUE(std::regex_match(
        events[1]["error"].get<std::string>(),
        std::regex(R"(launcher novo instalado, mas nao abriu \(.+ \(os error \d+\)\): abra de novo)")))
        << events[1].dump();
    EXPECT_EQ(text_of(self), header) << "the new executable stays in place";
    EXPECT_FALSE(secret_service_store().read(handover_target())) << "no hand-over entry is left";
    EXPECT_FALSE(host.wait_exit(200ms)) << "the old launcher keeps running";
    EXPECT_EQ(host.state()["busy"], false);
}

}  // namespace
}  // namespace sk::test
