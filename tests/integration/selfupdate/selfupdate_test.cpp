// One self-update run in-process against sk-sandbox, with the restart and the credential store
// replaced: who gets the session, what the new launcher is started with, and the quiet ends.
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/account/session.hpp"
#include "core/selfupdate/selfupdate.hpp"
#include "platform/files.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

namespace fs = std::filesystem;

// Holds everything one self-update run needs: a temp dir, a sandbox backend, a core state pointed
// at it, an in-memory credential store, and records of the restarts and events the run produced.
struct Runner {
    TempDir tmp;
    Sandbox sb;
    CoreState core;
    MemoryCredStore store;
    Path exe = tmp / "skelmont-launcher";
    // Reads the demo game binary, up to 1 << 30 bytes, to serve as the new launcher's bytes.
    std::string new_bytes = *read_file(SK_DEMO_GAME_BIN, size_t{1} << 30);
    // Each call to the replaced restart adds the path and arguments it was given, so the tests can
    // count restarts and check them.
    std::vector<std::pair<Path, std::vector<std::string>>> started;
    int start_error = 0;  // the restart fails with this errno when set
    // Every payload the run passes to its event callback, in order.
    std::vector<Json> events;

    Runner() {
        fs::create_directories(tmp / "data");
        Config config = default_config();
        config.backend_url = sb.url();
        core = new_core_state(config, tmp / "data", tmp / "data" / "config.json");
        // The running launcher starts as the new bytes plus "old", so reading back exactly
        // new_bytes later proves the file was replaced.
        EXPECT_TRUE(write_file(exe, new_bytes + "old"));
    }
    // Writes new_bytes under tmp/build and has the sandbox publish that file as the given version.
    void publish(const std::string& version) {
        Path file = tmp / "build" / "skelmont-launcher";
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(write_file(file, new_bytes));
        sb.control("/_sandbox/publish", Json{{"file", file.string()}, {"version", version}});
    }
    // keep becomes config.keep_session; the session's refresh token is "refresh-1", the value
    // checked in the hand-over.
    void sign_in(bool keep) {
        core.session = Session{"ana@example.test", "Ana", Tokens{"access-1", "refresh-1", 3600, "s1"}, 7, 2};
        core.config.keep_session = keep;
    }
    SelfUpdateOutcome run() {
        SelfUpdateOptions options;
        options.exe = exe;
        // A space inside one argument and an empty argument check that arguments reach the restart
        // unchanged.
        options.args = {"--flag", "two words", ""};
        options.store = &store;
        options.start = [this](const Path& p,
                               const std::vector<std::string>& args) -> std::expected<void, std::error_code> {
            // When start_error is nonzero the restart fails with that errno and nothing is
            // recorded in started.
            if (start_error) return std::unexpected(std::error_code(start_error, std::system_category()));
            started.emplace_back(p, args);
            return {};
        };
        return run_self_update(core, options, [this](const Json& e) { events.push_back(e); });
    }
    // The credential-store key the hand-over uses for this backend URL.
    std::string handover() const { return selfupdate_credential_target(core.config.backend_url); }
};

// Only a signed-in session with keep_session off is written to the store; a remembered session or
// no session leaves the store empty.
TEST(SelfUpdateRun, SessionIsHandedOverOnlyWhenNotRemembered) {
    struct Case {
        std::string label;
        bool session;
        bool keep;
        bool handed_over;
    } cases[] = {
        {"session not remembered", true, false, true},
        {"session remembered", true, true, false},
        {"no session", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Runner r;
        r.publish("1.0.7");
        if (c.session) r.sign_in(c.keep);
        auto outcome = r.run();
        ASSERT_EQ(outcome.end, SelfUpdateOutcome::End::restarted) << outcome.error;
        EXPECT_EQ(r.events, std::vector<Json>{self_update_downloading_payload("1.0.7")});
        ASSERT_EQ(r.started.size(), 1u);
        EXPECT_EQ(r.started[0].first, r.exe);
        EXPECT_EQ(r.started[0].second, (std::vector<std::string>{"--flag", "two words", ""}));
        EXPECT_EQ(*read_file(r.exe, size_t{1} << 30), r.new_bytes);
        auto entry = r.store.read(r.handover());
        EXPECT_EQ(entry.has_value(), c.handed_over);
        if (entry) {
            EXPECT_EQ(*entry, (StoredCredential{"ana@example.test", "refresh-1"}));
        }
        EXPECT_EQ(r.store.entries.size(), c.handed_over ? 1u : 0u);
    }
}

// A failed restart leaves the new file installed but removes the credential that was handed over.
TEST(SelfUpdateRun, RestartThatFailsTakesTheHandOverBack) {
    Runner r;
    r.publish("1.0.7");
    r.sign_in(false);
    r.start_error = ENOEXEC;
    auto outcome = r.run();
    EXPECT_EQ(outcome.end, SelfUpdateOutcome::End::failed);
    EXPECT_EQ(outcome.error,
              "launcher novo instalado, mas nao abriu (Exec format error (os error 8)): abra de novo");
    EXPECT_TRUE(r.store.entries.empty());
    EXPECT_EQ(*read_file(r.exe, size_t{1} << 30), r.new_bytes);
}

TEST(SelfUpdateRun, QuietEndsAndBackendFailures) {
    {
        SCOPED_TRACE("game running: the backend is not even asked");
        Runner r;
        r.publish("1.0.7");
        // Writing this process's own pid to game.pid makes a game appear to be running.
        ASSERT_TRUE(write_file(r.core.data_dir / "game.pid", std::to_string(::getpid())));
        // Clears the log after publishing so an empty log shows that the run itself made no
        // request.
        r.sb.reset();
        auto outcome = r.run();
        EXPECT_EQ(outcome.end, SelfUpdateOutcome::End::quiet);
        EXPECT_TRUE(r.sb.log().empty());
        EXPECT_TRUE(r.events.empty());
    }
    // Publishing any of these versions ends quietly, with no event and no restart.
    for (const char* version : {"1.0.6", "1.0.5", "0.9"}) {
        SCOPED_TRACE(version);
        Runner r;
        r.publish(version);
        auto outcome = r.run();
        EXPECT_EQ(outcome.end, SelfUpdateOutcome::End::quiet);
        EXPECT_TRUE(r.events.empty());
        EXPECT_TRUE(r.started.empty());
    }
    {
        SCOPED_TRACE("backend unreachable");
        Runner r;
        // Port 1 on localhost is unreachable, so the backend check fails before any event is sent.
        r.core.api = new_api_client("http://127.0.0.1:1");
        auto outcome = r.run();
        EXPECT_EQ(outcome.end, SelfUpdateOutcome::End::failed);
        EXPECT_EQ(outcome.error, "Servidor indisponivel. Verifique a conexao e tente de novo.");
        EXPECT_TRUE(r.events.empty());
    }
}

}  // namespace
}  // namespace sk::test
