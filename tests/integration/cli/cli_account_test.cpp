// Sign-in, the remembered session and sign-out: the real launcher against sk-sandbox and the test
// keyring of tests/run-ctest.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/credstore.hpp"
#include "tests/support/other_user.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

using namespace std::chrono_literals;

// Demo account credentials the sandbox accepts; backend_refresh_token expects HTTP 200 with them.
const std::string kDemoEmail = "demo@skelmont.test";
const std::string kDemoPassword = "demo-password";
// Text for every network-level failure in the cases below: unreachable backend, cut connection, or
// an answer the launcher cannot use.
const std::string kNetworkText = "Servidor indisponivel. Verifique a conexao e tente de novo.";
// Printed when no usable session is stored, including after the backend refused the stored token.
const std::string kNothingRemembered = "nenhuma sessao guardada (ou ela foi encerrada): faca login";
// Printed when login --email finds the password variable unset or empty.
const std::string kPasswordVarText =
    "login com --email: a senha vem da variavel SK_LAUNCHER_PASSWORD (nunca da linha de comando)";

// The exact line printed after a successful sign-in: kept tells whether the session was stored,
// and via is "password" or "site".
std::string login_line(bool kept, const char* via) {
    return std::string(
               "{\"account_id\":1001,\"display_name\":\"Jogador Demo\",\"event\":\"login\",\"kept\":") +
           (kept ? "true" : "false") + ",\"via\":\"" + via + "\"}\n";
}
// Line printed when restore succeeds; it carries no kept or via key.
const std::string kRestoreLine =
    "{\"account_id\":1001,\"display_name\":\"Jogador Demo\",\"event\":\"restore\"}\n";

// Expected last line of a failed command, compared byte for byte with the launcher's output.
std::string error_line(const std::string& command, const std::string& message) {
    return dump_compact(Json{{"command", command}, {"event", "error"}, {"message", message}}) + "\n";
}

// Each test has its own data directory, sandbox and launcher environment, and uses the real
// session keyring.
class SignIn : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without a session bus the keyring cannot be reached, so the whole test is skipped.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the test keyring: run tests/run-ctest";
        env_ = launcher_env(tmp_.path());
        // target_ is the per-test credential name from launcher_env; current_ and legacy_ are the
        // names derived from the backend address, used once that override is removed.
        target_ = env_["SK_LAUNCHER_CRED_TARGET"];
        current_ = "SkelmontLauncher:" + sb_.url();
        legacy_ = "SkelmontPortLauncher:" + sb_.url();
    }
    void TearDown() override {
        // Removes every entry a test may have made, including the per-test name with
        // "#selfupdate", so no token outlives its test; empty names are skipped.
        for (const auto& t : {target_, current_, legacy_, target_ + "#selfupdate"})
            if (!t.empty()) store().remove(t);
    }

    CredStore& store() { return secret_service_store(); }

    // Every run is headless and points both backend and site at the sandbox; the test's own
    // arguments come after these.
    std::vector<std::string> args(std::vector<std::string> more) {
        std::vector<std::string> a{"--headless", "--backend", sb_.url(), "--site", sb_.url()};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    RunResult run(std::vector<std::string> more) { return run_launcher(args(std::move(more)), env_); }
    // The password variable is set for this one run only and erased afterwards, so later runs in
    // the same test see no password.
    RunResult password_login(std::vector<std::string> more = {}) {
        env_["SK_LAUNCHER_PASSWORD"] = kDemoPassword;
        std::vector<std::string> a{"--email", kDemoEmail};
        a.insert(a.end(), more.begin(), more.end());
        a.push_back("login");
        auto r = run(a);
        env_.erase("SK_LAUNCHER_PASSWORD");
        return r;
    }
    // The account site signs the player in at the sign-in address `url` and sends the browser
    // back: the callback address on the launcher's `port`, with the code and the state.
    std::string site_callback(const std::string& url, int port) {
        // Plays the browser against the sandbox: the path is the sign-in address minus the sandbox
        // origin, plus auto=1.
        httplib::Client site("127.0.0.1", sb_.port());
        auto page = site.Get(url.substr(sb_.url().size()) + "&auto=1");
        if (!page) {
            ADD_FAILURE() << "the site did not answer";
            return {};
        }
        // The site must answer with a 302 whose Location is the launcher's loopback callback
        // carrying a code.
        EXPECT_EQ(page->status, 302);
        std::string back = page->get_header_value("Location");
        EXPECT_TRUE(back.starts_with(callback_origin(port) + "/callback?code=")) << back;
        return back;
    }
    // Stripping this origin from a Location leaves the path to request on the callback client.
    static std::string callback_origin(int port) { return "http://127.0.0.1:" + std::to_string(port); }

    // Runs without the per-test target, so the names derive from the backend address.
    void use_backend_targets() { env_.erase("SK_LAUNCHER_CRED_TARGET"); }

    // A missing or unparsable config gives a null Json, so comparisons fail instead of throwing.
    Json config_file() {
        std::ifstream in(tmp_ / "data" / "config.json");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        auto j = parse_json(text);
        return j ? *j : Json();
    }
    // Signs the demo account in behind the launcher's back; answers its refresh token.
    std::string backend_refresh_token() {
        // Creates a backend session the launcher knows nothing about; throws if the sandbox
        // refuses the login.
        httplib::Client cli("127.0.0.1", sb_.port());
        auto res = cli.Post("/api/v1/auth/login",
                            dump_compact(Json{{"email", kDemoEmail}, {"password", kDemoPassword}}),
                            "application/json");
        if (!res || res->status != 200) throw std::runtime_error("sandbox login failed");
        return parse_json(res->body)->at("tokens").at("refresh_token").get<std::string>();
    }
    // The sandbox log's entries for one path, in the order they arrived.
    Json requests(const std::string& path) {
        Json out = Json::array();
        for (auto& r : sb_.log())
            if (r["path"] == path) out.push_back(r);
        return out;
    }
    // Paths of every logged request, used to check the exact call sequence.
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (auto& r : sb_.log()) out.push_back(r["path"].get<std::string>());
        return out;
    }
    // Live sessions as the sandbox holds them, each with its refresh and access tokens.
    Json sessions() { return sb_.control("/_sandbox/state")["sessions"]; }

    TempDir tmp_;
    Sandbox sb_;
    Env env_;
    std::string target_, current_, legacy_;
};

TEST_F(SignIn, PasswordSignInWithoutKeepRemembersNothing) {
    // An entry for another email must disappear after a sign-in without --keep.
    ASSERT_TRUE(store().write(target_, "old@skelmont.test", "rt-old"));
    env_["SK_LAUNCHER_PASSWORD"] = kDemoPassword;
    // The email is padded with spaces; the body below expects it trimmed.
    auto r = run({"--email", "  " + kDemoEmail + " ", "login"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, login_line(false, "password"));

    auto sent = requests("/api/v1/auth/login");
    ASSERT_EQ(sent.size(), 1u);
    // The whole body is compared, so no field beyond these four may be sent.
    EXPECT_EQ(sent[0]["body"], dump_compact(Json{{"client", "launcher"},
                                                 {"device_name", "PC"},
                                                 {"email", kDemoEmail},
                                                 {"password", kDemoPassword}}));
    // A sign-in without --keep deletes the stored entry rather than leaving it.
    EXPECT_EQ(store().read(target_), std::nullopt);
    Json cfg = config_file();
    EXPECT_EQ(cfg["keep_session"], false);
    EXPECT_EQ(cfg["email"], kDemoEmail);
    // The saved config records keep_session false and the signed-in email.
    EXPECT_EQ(cfg["backend_url"], sb_.url());  // the run's overrides are saved with the session
}

TEST_F(SignIn, PasswordSignInWithKeepStoresTheRefreshToken) {
    // An empty COMPUTERNAME must reach the body as an empty device_name.
    env_["COMPUTERNAME"] = "";
    env_["SK_LAUNCHER_PASSWORD"] = " " + kDemoPassword;  // sent exactly as given
    auto r = run({"--email", kDemoEmail, "--keep", "login"});
    // The padded password is refused: unlike the email, it is not trimmed.
    EXPECT_EQ(r.out, error_line("login", "E-mail ou senha incorretos."));
    EXPECT_EQ(requests("/api/v1/auth/login")[0]["body"],
              dump_compact(Json{{"client", "launcher"},
                                {"device_name", ""},
                                {"email", kDemoEmail},
                                {"password", " " + kDemoPassword}}));

    // The second attempt uses the plain password with --keep and succeeds.
    r = password_login({"--keep"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, login_line(true, "password"));
    auto live = sessions();
    ASSERT_EQ(live.size(), 1u);
    // The entry holds the email and the refresh token of the only live session.
    EXPECT_EQ(store().read(target_),
              (StoredCredential{kDemoEmail, live[0]["refresh_token"].get<std::string>()}));
    EXPECT_EQ(config_file()["keep_session"], true);
}

TEST_F(SignIn, RestoreInANewProcessRefreshesAndRewritesTheEntry) {
    ASSERT_EQ(password_login({"--keep"}).exit_code, 0);
    std::string first_token = sessions()[0]["refresh_token"];
    // Clears the request log, so only restore's requests are checked below.
    sb_.reset();

    auto r = run({"restore"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, kRestoreLine);
    // Restore makes exactly two calls: refresh, then the account lookup.
    EXPECT_EQ(paths(), (std::vector<std::string>{"/api/v1/auth/refresh", "/api/v1/me"}));
    EXPECT_EQ(requests("/api/v1/auth/refresh")[0]["body"],
              dump_compact(Json{{"refresh_token", first_token}}));
    auto live = sessions();
    ASSERT_EQ(live.size(), 1u);
    std::string rotated = live[0]["refresh_token"];
    // Refresh rotated the token, so the one sent must differ from the one now live.
    EXPECT_NE(rotated, first_token);
    // The account lookup uses the access token of the refreshed session.
    EXPECT_EQ(requests("/api/v1/me")[0]["headers"]["Authorization"],
              "Bearer " + live[0]["access_token"].get<std::string>());
    // The entry is rewritten with the rotated token, which the next process uses.
    EXPECT_EQ(store().read(target_), (StoredCredential{kDemoEmail, rotated}));

    // The rotated token works again in yet another process.
    EXPECT_EQ(run({"restore"}).out, kRestoreLine);
}

TEST_F(SignIn, RestoreMovesAnEntryFromTheOlderName) {
    // Without the override, entries are named after the backend address.
    use_backend_targets();
    // A valid token is stored only under the older name.
    ASSERT_TRUE(store().write(legacy_, kDemoEmail, backend_refresh_token()));
    // Trailing slashes on the backend address name the same entries.
    auto r = run_launcher({"--headless", "--backend", sb_.url() + "//", "restore"}, env_);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, kRestoreLine);
    // Restore moved the entry: the older name is gone, and the current name holds the rotated
    // token.
    EXPECT_EQ(store().read(legacy_), std::nullopt);
    EXPECT_EQ(store().read(current_),
              (StoredCredential{kDemoEmail, sessions()[0]["refresh_token"].get<std::string>()}));
}

// With the per-test name in force, an entry under the older name is neither read by restore nor
// deleted by logout.
TEST_F(SignIn, AnOverriddenTargetHasNoOlderName) {
    ASSERT_TRUE(store().write(legacy_, kDemoEmail, backend_refresh_token()));
    auto r = run({"restore"});
    EXPECT_EQ(r.out, error_line("restore", kNothingRemembered));
    EXPECT_TRUE(store().read(legacy_).has_value());
    EXPECT_EQ(run({"logout"}).out, "{\"event\":\"logout\"}\n");
    EXPECT_TRUE(store().read(legacy_).has_value());
}

TEST_F(SignIn, SignInWithoutKeepLeavesTheOlderEntryForALaterRestore) {
    use_backend_targets();
    ASSERT_TRUE(store().write(legacy_, kDemoEmail, backend_refresh_token()));
    ASSERT_TRUE(store().write(current_, kDemoEmail, "rt-current"));
    // A sign-in without --keep deletes the current-name entry only; restore then finds the older
    // one and moves it.
    ASSERT_EQ(password_login().exit_code, 0);
    EXPECT_EQ(store().read(current_), std::nullopt);
    EXPECT_EQ(run({"restore"}).out, kRestoreLine);
    EXPECT_EQ(store().read(legacy_), std::nullopt);
}

TEST_F(SignIn, LogoutTellsTheBackendAndDeletesBothEntries) {
    use_backend_targets();
    ASSERT_TRUE(store().write(current_, kDemoEmail, backend_refresh_token()));
    ASSERT_TRUE(store().write(legacy_, kDemoEmail, "rt-legacy"));
    // One process runs restore and then logout, so the logout uses the session it just restored.
    auto r = run({"restore", "logout"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kRestoreLine + "{\"event\":\"logout\"}\n");
    auto sent = requests("/api/v1/auth/logout");
    ASSERT_EQ(sent.size(), 1u);
    // substr(7) drops "Bearer ", so the logout must carry the same access token as the account
    // lookup.
    EXPECT_EQ(sent[0]["headers"]["Authorization"],
              "Bearer " + requests("/api/v1/me")[0]["headers"]["Authorization"].get<std::string>().substr(7));
    EXPECT_TRUE(sessions().empty());  // the backend ended the restored session
    // Logout deletes the entries under both names.
    EXPECT_EQ(store().read(current_), std::nullopt);
    EXPECT_EQ(store().read(legacy_), std::nullopt);
}

TEST_F(SignIn, LogoutWithNobodySignedInSendsNothingAndStillSucceeds) {
    // The stored token is never restored, so this process has no signed-in session.
    ASSERT_TRUE(store().write(target_, kDemoEmail, "rt-x"));
    auto r = run({"logout", "logout"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "{\"event\":\"logout\"}\n{\"event\":\"logout\"}\n");
    // Nobody is signed in, so logout sends no request, yet each call prints its line and the entry
    // is still deleted.
    EXPECT_TRUE(sb_.log().empty());
    EXPECT_EQ(store().read(target_), std::nullopt);
}

TEST_F(SignIn, BrowserSignInWithoutOpeningABrowser) {
    // --no-browser prints the sign-in address as a line instead of opening it.
    LiveLauncher launcher(args({"--no-browser", "--keep", "login"}), env_);
    auto first = launcher.next_line(20s);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["event"], "open_browser");
    // The line has exactly four keys: event, url, port and pair_code.
    EXPECT_EQ(first->size(), 4u);
    std::string url = (*first)["url"];
    int port = (*first)["port"];
    std::smatch m;
    // The address must carry a 32-character state, a 43-character code challenge, S256 and the
    // callback port; the groups capture state and challenge.
    ASSERT_TRUE(std::regex_match(url, m,
                                 std::regex(sb_.url() +
                                            "/launcher-login\\?state=([A-Za-z0-9_-]{32})&code_challenge="
                                            "([A-Za-z0-9_-]{43})&code_challenge_method=S256&port=" +
                                            std::to_string(port))))
        << url;
    std::string challenge = m[2];
    std::string pair_code = (*first)["pair_code"];
    std::string upper = challenge.substr(0, 6);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The pair code is the challenge's first six characters in upper case, split 3-3: a challenge
    // starting "abc12x" gives "ABC-12X".
    EXPECT_EQ(pair_code, upper.substr(0, 3) + "-" + upper.substr(3));

    // The site signs the player in and sends the browser back to the launcher's port.
    const std::string back = site_callback(url, port);
    const std::string origin = callback_origin(port);
    ASSERT_FALSE(back.empty());

    httplib::Client callback("127.0.0.1", port);
    // A callback with a wrong state gets 400 and does not end the launcher's wait.
    auto stray = callback.Get("/callback?code=" + std::string(43, 'a') + "&state=not-the-state");
    ASSERT_TRUE(stray);
    EXPECT_EQ(stray->status, 400);
    EXPECT_NE(stray->body.find("Pedido invalido"), std::string::npos);
    // The real callback then completes the sign-in.
    auto done = callback.Get(back.substr(origin.size()));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 200);
    EXPECT_NE(done->body.find("Pronto!"), std::string::npos);
    // The success page must not be cached.
    EXPECT_EQ(done->get_header_value("Cache-Control"), "no-store");

    auto r = launcher.finish(30s);
    EXPECT_EQ(r.exit_code, 0);
    // Two lines only: open_browser, then login.
    EXPECT_EQ(r.lines().size(), 2u);
    EXPECT_TRUE(r.out.ends_with(login_line(true, "site"))) << r.out;
    auto exchange = requests("/api/v1/auth/launcher/exchange");
    ASSERT_EQ(exchange.size(), 1u);
    auto parsed = parse_json(exchange[0]["body"].get<std::string>());
    ASSERT_TRUE(parsed) << exchange[0]["body"];
    Json body = *parsed;
    // The exchange must send back the same state as the sign-in address.
    EXPECT_EQ(body["state"], m[1].str());
    EXPECT_EQ(body["device_name"], "PC");
    EXPECT_EQ(body["code"].get<std::string>().size(), 43u);
    EXPECT_EQ(body.size(), 4u);  // code, code_verifier, device_name, state; the sandbox checked the verifier
    EXPECT_EQ(store().read(target_),
              (StoredCredential{kDemoEmail, sessions()[0]["refresh_token"].get<std::string>()}));
}

TEST_F(SignIn, ACallbackFromAnotherUserIsRefusedAndTheWaitGoesOn) {
    // Skips when a second account of this machine cannot be used here.
    if (auto why = other_user_unavailable()) GTEST_SKIP() << *why;
    LiveLauncher launcher(args({"--no-browser", "--keep", "login"}), env_);
    auto first = launcher.next_line(20s);
    ASSERT_TRUE(first);
    std::string url = (*first)["url"];
    int port = (*first)["port"];
    const std::string back = site_callback(url, port);
    const std::string origin = callback_origin(port);
    ASSERT_FALSE(back.empty());

    // Another account of the machine, which can read the browser's command line, brings the valid
    // callback first.
    auto theirs =
        run_process(as_other_user({"/usr/bin/curl", "-s", "--max-time", "30", "-w", "\n%{http_code}", back}),
                    Env{{"PATH", "/usr/bin:/bin"}});
    // -w appends a newline and the status code to the body, so the output ends with "\n400".
    EXPECT_EQ(theirs.exit_code, 0) << theirs.err;
    EXPECT_TRUE(theirs.out.ends_with("\n400")) << theirs.out;
    EXPECT_NE(theirs.out.find("Pedido invalido"), std::string::npos) << theirs.out;
    // The refused callback led to no exchange, and the launcher stays silent and running.
    EXPECT_TRUE(requests("/api/v1/auth/launcher/exchange").empty());
    EXPECT_TRUE(launcher.silent_and_running());

    // The player's own browser brings the same callback and signs in.
    httplib::Client callback("127.0.0.1", port);
    // The same callback from the player still works, so the refusal did not use up the code.
    auto done = callback.Get(back.substr(origin.size()));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 200);
    auto r = launcher.finish(30s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.lines().size(), 2u) << r.out;
    EXPECT_TRUE(r.out.ends_with(login_line(true, "site"))) << r.out;
    EXPECT_EQ(requests("/api/v1/auth/launcher/exchange").size(), 1u);
}

TEST_F(SignIn, AnOpenConnectionOfAnotherUserDoesNotHoldThePlayersCallback) {
    if (auto why = other_user_unavailable()) GTEST_SKIP() << *why;
    LiveLauncher launcher(args({"--no-browser", "--keep", "login"}), env_);
    auto first = launcher.next_line(20s);
    ASSERT_TRUE(first);
    std::string url = (*first)["url"];
    int port = (*first)["port"];
    const std::string back = site_callback(url, port);
    const std::string origin = callback_origin(port);
    ASSERT_FALSE(back.empty());

    // Another account connects first and keeps its request coming, a byte now and then, while it
    // waits for whatever the launcher answers (for a minute at most).
    const std::string drip =
        "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
        " || exit 9\n"
        "printf x >&3\n"
        "(for i in $(seq 24); do printf x >&3 || break; sleep 2.5; done) >/dev/null 2>&1 &\n"
        "echo '{\"connected\":true}'\n"
        "IFS= read -r -t 60 answer <&3\n"
        "printf '{\"answer\":\"%s\"}\\n' \"${answer%$'\\r'}\"\n";
    // Runs the script as the other account; it prints one line when connected and one with the
    // first line of the answer.
    LiveProcess theirs(as_other_user({"/bin/bash", "-c", drip}), Env{{"PATH", "/usr/bin:/bin"}});
    auto connected = theirs.next_line(20s);
    ASSERT_TRUE(connected) << "the other account could not connect";
    EXPECT_EQ(*connected, Json({{"connected", true}}));

    // The player's browser brings the callback and is answered at once, far within the bound.
    httplib::Client callback("127.0.0.1", port);
    // The 10 s bounds make a callback held up behind the other connection fail instead of hang.
    callback.set_connection_timeout(10s);
    callback.set_read_timeout(10s);
    auto done = callback.Get(back.substr(origin.size()));
    ASSERT_TRUE(done) << "the player's callback got no answer within 10 s";
    EXPECT_EQ(done->status, 200);
    auto r = launcher.finish(30s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.out.ends_with(login_line(true, "site"))) << r.out;
    EXPECT_EQ(requests("/api/v1/auth/launcher/exchange").size(), 1u);

    // The other account's connection was refused without waiting for its request.
    auto answered = theirs.next_line(10s);
    ASSERT_TRUE(answered) << "the other account's connection was neither answered nor closed";
    // The other connection gets a 400 status line, not a silent close.
    EXPECT_EQ(*answered, Json({{"answer", "HTTP/1.1 400 Bad Request"}}));
}

TEST_F(SignIn, BrowserSignInThroughTheDesktopOpener) {
    // A stand-in for xdg-open that behaves like a browser: it follows the site's redirect back to
    // the launcher's port.
    Path bin = tmp_ / "bin";
    std::filesystem::create_directories(bin);
    {
        // Records its argument to "opened", then follows the address with curl -L plus auto=1, so
        // the site's redirect reaches the launcher's callback.
        std::ofstream stub(bin / "xdg-open");
        stub << "#!/bin/sh\nPATH=/usr/bin:/bin\nprintf '%s' \"$1\" > '" << (tmp_ / "opened").string() << "'\n"
             << "exec curl -s -o /dev/null -L --max-time 30 \"$1&auto=1\"\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    // Prepended, so this opener is found before any on the machine.
    env_["PATH"] = bin.string() + ":" + env_["PATH"];

    // Neither --keep nor --no-browser: the launcher opens the address itself and waits for the
    // callback.
    auto r = run({"login"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), 2u) << r.out;
    std::ifstream opened(tmp_ / "opened");
    // The opener received exactly the url printed in the first line.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(opened), {}), lines[0]["url"].get<std::string>());
    EXPECT_TRUE(r.out.ends_with(login_line(false, "site"))) << r.out;
    // Not kept, so nothing is stored.
    EXPECT_EQ(store().read(target_), std::nullopt);
}

// One failing "login" or "restore": its setup, then the error line it must end with.
struct FailureCase {
    std::string label;
    std::vector<std::string> args;
    std::optional<std::string> password;  // SK_LAUNCHER_PASSWORD, unset when none
    // Answers scripted on the sandbox before the run, each naming a path and the status, body,
    // content type or drop to use.
    std::vector<Json> scripts;
    std::string command;
    std::string message;
    bool open_browser_line = false;  // the browser sign-in printed its address first
};

TEST_F(SignIn, EveryFailureOfASignInEndsWithItsText) {
    const std::string exchange = "/api/v1/auth/launcher/exchange";
    const std::string login = "/api/v1/auth/login";
    // The cases show that a missing refresh token, a null session_id, a non-JSON answer or a cut
    // connection all give kNetworkText; error.message wins when present, even empty; a top-level
    // message is used only without it; and plain HTTP outside loopback is refused for backend and
    // site alike.
    const FailureCase cases[] = {
        {"no password variable",
         {"--email", kDemoEmail, "login"},
         std::nullopt,
         {},
         "login",
         kPasswordVarText},
        {"empty password variable", {"--email", kDemoEmail, "login"}, "", {}, "login", kPasswordVarText},
        {"wrong password",
         {"--email", kDemoEmail, "login"},
         "nope",
         {},
         "login",
         "E-mail ou senha incorretos."},
        {"answer without a refresh token",
         {"--email", kDemoEmail, "login"},
         kDemoPassword,
         {{{"path", login}, {"body", Json{{"tokens", {{"access_token", "a"}}}}}}},
         "login",
         kNetworkText},
        {"session_id null",
         {"--email", kDemoEmail, "login"},
         kDemoPassword,
         {{{"path", login},
           {"body",
            Json{{"tokens", {{"access_token", "a"}, {"refresh_token", "r"}, {"session_id", nullptr}}}}}}},
         "login",
         kNetworkText},
        {"answer not JSON",
         {"--email", kDemoEmail, "login"},
         kDemoPassword,
         {{{"path", login}, {"body", "<html>"}, {"content_type", "text/html"}}},
         "login",
         kNetworkText},
        {"connection cut",
         {"--email", kDemoEmail, "login"},
         kDemoPassword,
         {{{"path", login}, {"drop", true}}},
         "login",
         kNetworkText},
        {"429 without a message",
         {"--email", kDemoEmail, "login"},
         kDemoPassword,
         {{{"path", login}, {"status", 429}, {"body", ""}}},
         "login",
         "Muitas tentativas. Aguarde um minuto."},
        {"500 with an HTML body",
         {"--email", kDemoEmail, "login"},
         kDemoPassword,
         {{{"path", login}, {"status", 500}, {"body", "<h1>oops</h1>"}, {"content_type", "text/html"}}},
         "login",
         "O servidor respondeu com erro (HTTP 500)."},
        {"only a top-level message",
         {"--email", kDemoEmail, "login"},
         kDemoPassword,
         {{{"path", login}, {"status", 403}, {"body", Json{{"message", "Conta bloqueada."}}}}},
         "login",
         "Conta bloqueada."},
        {"empty error.message hides the top-level one",
         {"--email", kDemoEmail, "login"},
         kDemoPassword,
         {{{"path", login}, {"status", 403}, {"body", Json{{"error", {{"message", ""}}}, {"message", "x"}}}}},
         "login",
         "O servidor respondeu com erro (HTTP 403)."},
        {"backend outside this machine",
         {"--backend", "http://192.168.0.10:8080", "--email", kDemoEmail, "login"},
         kDemoPassword,
         {},
         "login",
         "Endereco do servidor recusado: fora desta maquina so e aceito HTTPS."},
        {"backend not listening",
         {"--backend", "http://127.0.0.1:1", "--email", kDemoEmail, "login"},
         kDemoPassword,
         {},
         "login",
         kNetworkText},
        {"site outside this machine",
         {"--site", "http://conta.skelmont.game", "login"},
         std::nullopt,
         {},
         "login",
         "Endereco do site recusado: fora desta maquina so e aceito HTTPS."},
        {"empty site",
         {"--site", "  ", "login"},
         std::nullopt,
         {},
         "login",
         "Endereco do site recusado: fora desta maquina so e aceito HTTPS."},
        {"no desktop opener",
         {"login"},
         std::nullopt,
         {},
         "login",
         "Nao foi possivel abrir o navegador: No such file or directory (os error 2)",
         true},
        {"nothing remembered", {"restore"}, std::nullopt, {}, "restore", kNothingRemembered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Resets the sandbox before each case, so earlier scripts and logs do not carry over.
        sb_.reset();
        for (const auto& s : c.scripts) sb_.script(s);
        Env env = env_;
        env["PATH"] = (tmp_ / "empty-bin").string();  // no xdg-open here, whatever the machine has
        if (c.password) env["SK_LAUNCHER_PASSWORD"] = *c.password;
        auto r = run_launcher(args(c.args), env);
        // Every failure exits with 1 and stores nothing.
        EXPECT_EQ(r.exit_code, 1);
        auto lines = r.lines();
        // Only the browser case prints its open_browser line before the error.
        ASSERT_EQ(lines.size(), c.open_browser_line ? 2u : 1u) << r.out;
        if (c.open_browser_line) {
            EXPECT_EQ(lines[0]["event"], "open_browser");
        }
        EXPECT_TRUE(r.out.ends_with(error_line(c.command, c.message))) << r.out;
        EXPECT_EQ(store().read(target_), std::nullopt);
    }
}

TEST_F(SignIn, AFailedSignInLeavesSessionSettingsAndEntryAlone) {
    ASSERT_EQ(password_login({"--keep"}).exit_code, 0);
    auto entry = store().read(target_);
    Json cfg = config_file();
    env_["SK_LAUNCHER_PASSWORD"] = "wrong";
    auto r = run({"--email", kDemoEmail, "login"});  // without --keep: a success would delete the entry
    EXPECT_EQ(r.out, error_line("login", "E-mail ou senha incorretos."));
    // The failed attempt leaves the stored entry and the config exactly as the kept sign-in left
    // them.
    EXPECT_EQ(store().read(target_), entry);
    EXPECT_EQ(config_file(), cfg);
}

TEST_F(SignIn, ExchangeRefusedByTheBackend) {
    sb_.script(Json{
        {"path", "/api/v1/auth/launcher/exchange"},
        {"status", 400},
        {"body", Json{{"error", {{"code", "invalid_code"}, {"message", "Codigo de login invalido."}}}}}});
    LiveLauncher launcher(args({"--no-browser", "login"}), env_);
    auto first = launcher.next_line(20s);
    ASSERT_TRUE(first);
    std::string url = (*first)["url"];
    httplib::Client site("127.0.0.1", sb_.port());
    auto page = site.Get(url.substr(sb_.url().size()) + "&auto=1");
    ASSERT_TRUE(page);
    std::string back = page->get_header_value("Location");
    std::string origin = "http://127.0.0.1:" + std::to_string((*first)["port"].get<int>());
    httplib::Client callback("127.0.0.1", (*first)["port"].get<int>());
    // Only that the callback answered is checked; the outcome shows in the launcher's exit code
    // and last line.
    ASSERT_TRUE(callback.Get(back.substr(origin.size())));
    auto r = launcher.finish(30s);
    EXPECT_EQ(r.exit_code, 1);
    // The backend's error.message is passed through as the error text.
    EXPECT_TRUE(r.out.ends_with(error_line("login", "Codigo de login invalido."))) << r.out;
}

struct RestoreCase {
    std::string label;
    Json script;
    bool remembered_after;  // the entry survives
    std::string result;     // the restore's error line
};

TEST_F(SignIn, RestoreKeepsTheEntryOnlyWhenTheBackendDidNotRefuseIt) {
    const std::string refresh = "/api/v1/auth/refresh";
    // 401 and 500 from refresh delete the entry; a cut connection, an answer without tokens, or a
    // failed account lookup keep the old token.
    const RestoreCase cases[] = {
        {"refresh refused with 401",
         {{"path", refresh}, {"status", 401}, {"body", Json{{"error", {{"message", "x"}}}}}},
         false,
         error_line("restore", kNothingRemembered)},
        {"refresh fails with 500",
         {{"path", refresh}, {"status", 500}, {"body", ""}},
         false,
         error_line("restore", kNothingRemembered)},
        {"refresh cannot be reached",
         {{"path", refresh}, {"drop", true}},
         true,
         error_line("restore", kNetworkText)},
        {"refresh answer without tokens",
         {{"path", refresh}, {"body", Json{{"ok", true}}}},
         true,
         error_line("restore", kNetworkText)},
        {"account lookup fails",
         {{"path", "/api/v1/me"},
          {"status", 401},
          {"body", Json{{"error", {{"message", "Sessao invalida."}}}}}},
         true,
         error_line("restore", "Sessao invalida.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh valid token for each case, stored before the log is reset.
        std::string token = backend_refresh_token();
        ASSERT_TRUE(store().write(target_, kDemoEmail, token));
        sb_.reset();
        sb_.script(c.script);
        auto r = run({"restore"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, c.result);
        if (c.remembered_after) {
            EXPECT_EQ(store().read(target_),
                      (StoredCredential{kDemoEmail, token}));  // the old token, unchanged
        } else {
            EXPECT_EQ(store().read(target_), std::nullopt);
        }
        // Removed so the next case starts from its own entry.
        store().remove(target_);
    }

    // A backend address refused as insecure costs the entry too, without touching the network.
    ASSERT_TRUE(store().write(target_, kDemoEmail, "rt-x"));
    // Plain HTTP to an address outside this machine is refused before any request is sent.
    auto r = run_launcher({"--headless", "--backend", "http://10.0.0.1", "restore"}, env_);
    EXPECT_EQ(r.out, error_line("restore", kNothingRemembered));
    EXPECT_EQ(store().read(target_), std::nullopt);
}

TEST_F(SignIn, WithoutASessionBusNothingIsRememberedAndNothingBreaks) {
    // The launcher cannot reach the keyring, while the test itself still can.
    env_.erase("DBUS_SESSION_BUS_ADDRESS");
    auto r = password_login({"--keep"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, login_line(true, "password"));
    EXPECT_EQ(run({"restore"}).out, error_line("restore", kNothingRemembered));
    EXPECT_EQ(run({"logout"}).out, "{\"event\":\"logout\"}\n");
    // Even with --keep, nothing was written to the keyring.
    EXPECT_EQ(store().read(target_), std::nullopt);
}

TEST_F(SignIn, OnlyARequestWithABodyNamesItsContentType) {
    ASSERT_EQ(password_login({"--keep"}).exit_code, 0);
    auto r = run({"restore", "logout"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::set<std::string> seen;
    for (auto& req : sb_.log()) {
        const std::string what = req["method"].get<std::string>() + " " + req["path"].get<std::string>();
        seen.insert(what);
        // A request without a body must carry no Content-Type, and one with a body must carry
        // application/json.
        if (req["body"].get<std::string>().empty())
            EXPECT_FALSE(req["headers"].contains("Content-Type")) << what << ": " << req["headers"].dump();
        else
            EXPECT_EQ(req["headers"].value("Content-Type", ""), "application/json") << what;
    }
    // The sign-out is a POST without a body.
    EXPECT_TRUE(seen.contains("POST /api/v1/auth/logout"));
    // Refresh is a POST with a body, and the account lookup is a GET without one.
    EXPECT_TRUE(seen.contains("POST /api/v1/auth/refresh"));
    EXPECT_TRUE(seen.contains("GET /api/v1/me"));
}

TEST_F(SignIn, TheLoginPasswordReachesNoChildProcess) {
    // The desktop opener stub records its environment.
    Path bin = tmp_ / "bin";
    std::filesystem::create_directories(bin);
    {
        std::ofstream stub(bin / "xdg-open");
        // The environment goes to env.tmp and is then renamed, so once "env" exists its content is
        // complete.
        stub << "#!/bin/sh\n/usr/bin/env > '" << (tmp_ / "env.tmp").string() << "'\n/bin/mv '"
             << (tmp_ / "env.tmp").string() << "' '" << (tmp_ / "env").string() << "'\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    env_["PATH"] = bin.string();
    env_["SK_LAUNCHER_PASSWORD"] = "secret-in-env";
    // An empty --email means the browser sign-in; the wait is cut short by killing the launcher.
    LiveLauncher launcher(args({"--email", "", "login"}), env_);
    auto first = launcher.next_line(20s);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["event"], "open_browser");
    // Polls for at most 2000 × 10 ms = 20 s.
    for (int i = 0; i < 2000 && !std::filesystem::exists(tmp_ / "env"); ++i)
        std::this_thread::sleep_for(10ms);
    std::ifstream in(tmp_ / "env");
    std::string seen((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(seen.find("PATH="), std::string::npos);
    // The variable's name must not appear at all in the opener's environment.
    EXPECT_EQ(seen.find("SK_LAUNCHER_PASSWORD"), std::string::npos) << seen;
}

TEST_F(SignIn, TheBrowserOpenerGetsNoSecretChannelOrDescriptor) {
    // The opener is the stand-in game under the opener's name: it records its environment, its
    // descriptors and what it can read of the launcher's environment, and exits.
    Path bin = tmp_ / "bin";
    std::filesystem::create_directories(bin);
    // The demo game, linked as xdg-open, is what the launcher runs to open the browser.
    std::filesystem::create_symlink(SK_DEMO_GAME_BIN, bin / "xdg-open");
    env_["PATH"] = bin.string();
    env_["SK_DEMO_MODE"] = "no-connect";
    env_["SK_DEMO_ENV_FILE"] = (tmp_ / "env").string();
    env_["SK_DEMO_FD_FILE"] = (tmp_ / "fds").string();
    env_["SK_DEMO_PARENT_ENV_FILE"] = (tmp_ / "parent_env").string();
    env_["SK_LAUNCHER_PASSWORD"] = "secret-in-env";
    env_["SK_LAUNCH_PIPE"] = "/stale/pipe";
    // The launcher's own environment carries a stale pipe and secret, which must not reach the
    // opener.
    env_["SK_LAUNCH_SECRET"] = "stale-secret";
    LiveLauncher launcher(args({"--email", "", "login"}), env_);
    auto first = launcher.next_line(20s);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["event"], "open_browser");
    // The environment is the last of the three files the opener writes (each by a rename).
    for (int i = 0; i < 2000 && !std::filesystem::exists(tmp_ / "env"); ++i)
        std::this_thread::sleep_for(10ms);
    auto slurp = [](const Path& p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    const std::string env = slurp(tmp_ / "env"), parent_env = slurp(tmp_ / "parent_env");
    EXPECT_NE(env.find("PATH="), std::string::npos);
    // None of the three names may appear, whatever their values.
    for (const char* name : {"SK_LAUNCHER_PASSWORD=", "SK_LAUNCH_PIPE=", "SK_LAUNCH_SECRET="})
        EXPECT_EQ(env.find(name), std::string::npos) << name << " in\n" << env;
    // The launcher's environment was readable, as SK_DEMO_MODE shows, but the password value is
    // not in it.
    EXPECT_NE(parent_env.find("SK_DEMO_MODE=no-connect"), std::string::npos) << parent_env;
    EXPECT_EQ(parent_env.find("secret-in-env"), std::string::npos) << parent_env;
    // The sign-in's loopback listener is open while the opener runs.
    EXPECT_EQ(slurp(tmp_ / "fds"), "0 /dev/null\n1 /dev/null\n2 /dev/null\n");
}

}  // namespace
}  // namespace sk::test
