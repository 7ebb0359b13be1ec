// Browser sign-in through sk-app-host against sk-sandbox's account site: the browser's callback,
// a code the player types, the code checks, cancellation and the time-out.
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>
#include <thread>

#include "tests/support/app_host.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

using namespace std::chrono_literals;

// The session email the sandbox's sign-in is expected to produce, checked both in the event and in
// a later boot.
constexpr const char* kEmail = "demo@skelmont.test";
// The host's error text for a code of the wrong shape: wrong length, a character outside letters,
// digits, '_' and '-', or empty.
const std::string kInvalidCode = "Codigo invalido: copie o codigo inteiro mostrado no site.";
// The host's error text for a well-formed code when no sign-in is pending, including after a
// cancel.
const std::string kNoSignIn = "Clique em \"Entrar pelo site\" primeiro.";

bool web_login_event(const Json& l) {
    // The contains check lets lines without an "event" key, such as shell requests, be skipped
    // rather than indexed.
    return l.contains("event") && l["event"] == "sk-web-login";
}

class AppWebLogin : public ::testing::Test {
  protected:
    // Backend and site both point at the sandbox, so the sign-in URL starts with sb.url() and the
    // code exchange reaches the same server.
    void SetUp() override { write_config(env, {{"backend_url", sb.url()}, {"site_url", sb.url()}}); }

    // Where the site sends the browser back after signing the player in: the callback address.
    std::string site_redirect(const std::string& url) {
        httplib::Client site("127.0.0.1", sb.port());
        // Only the path and query are kept; "&auto=1" is joined with '&' because the URL already
        // carries "?state=".
        auto page = site.Get(url.substr(sb.url().size()) + "&auto=1");
        EXPECT_TRUE(page && page->status == 302);
        return page ? page->get_header_value("Location") : "";
    }
    static std::string code_in(const std::string& callback) {
        std::smatch m;
        EXPECT_TRUE(std::regex_search(callback, m, std::regex("code=([A-Za-z0-9_-]{43})"))) << callback;
        // An empty string comes back when no 43-character code is found; the EXPECT above has
        // already failed the test.
        return m.size() > 1 ? m[1].str() : "";
    }
    // Follows the redirect to the launcher's listener; the HTTP status, or 0 when nobody listens.
    static int follow(const std::string& callback) {
        std::smatch m;
        // -1 marks a callback that is not a loopback http URL, kept apart from 0, which means
        // nothing answered; m[1] is the port and m[2] the path with its query.
        if (!std::regex_match(callback, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)(/.*)"))) return -1;
        httplib::Client cli("127.0.0.1", std::stoi(m[1]));
        // A short connection time-out keeps the check on a closed listener from hanging.
        cli.set_connection_timeout(2);
        auto r = cli.Get(m[2].str());
        return r ? r->status : 0;
    }
    size_t exchanges() {
        size_t n = 0;
        // Each bool adds 0 or 1, so n counts the exchange requests the sandbox logged.
        for (auto& e : sb.log()) n += e["path"] == "/api/v1/auth/launcher/exchange";
        return n;
    }

    TempDir tmp;
    Sandbox sb;
    Env env = launcher_env(tmp.path());
};

TEST_F(AppWebLogin, TheBrowserCallbackSignsInAndRaisesTheWindow) {
    AppHost host(env);
    host.take();
    Json start = host.value("web_login_start");
    ASSERT_TRUE(start["url"].is_string());
    std::string url = start["url"];
    EXPECT_TRUE(url.starts_with(sb.url() + "/launcher-login?state=")) << url;
    EXPECT_TRUE(
        std::regex_match(start["pair_code"].get<std::string>(), std::regex("[A-Z0-9_-]{3}-[A-Z0-9_-]{3}")));
    // The start answer holds exactly two keys: url and pair_code.
    EXPECT_EQ(start.size(), 2u);
    // Visiting the callback is what completes the sign-in; the listener answers 200.
    EXPECT_EQ(follow(site_redirect(url)), 200);
    ASSERT_TRUE(host.wait_line(web_login_event));
    auto lines = host.take();
    // The order is fixed: open the URL, unminimize, focus, then the event reporting the session.
    ASSERT_EQ(lines.size(), 4u) << host.raw_output();
    EXPECT_EQ(lines[0], (Json{{"shell", "open_uri"}, {"uri", url}}));
    EXPECT_EQ(lines[1], (Json{{"shell", "unminimize"}}));
    EXPECT_EQ(lines[2], (Json{{"shell", "focus"}}));
    EXPECT_EQ(lines[3]["payload"]["ok"], true);
    EXPECT_EQ(lines[3]["payload"]["session"]["email"], kEmail);
    EXPECT_EQ(host.value("boot")["session"]["email"], kEmail);
}

TEST_F(AppWebLogin, ATypedCodeSignsIn) {
    AppHost host(env);
    // The code checks come before the pending sign-in is looked at.
    const std::string valid(43, 'a');
    struct Case {
        std::string code;
        std::string error;
    } refusals[] = {
        {std::string(42, 'a'), kInvalidCode},
        {std::string(42, 'a') + "+", kInvalidCode},
        {"", kInvalidCode},
        {valid, kNoSignIn},
        {" \t" + valid + "\n", kNoSignIn},
    };
    for (const auto& c : refusals)
        EXPECT_EQ(host.error("web_login_code", {{"code", c.code}}), c.error) << c.code;

    // A first sign-in replaced by a second one ends silently; the typed code goes to the second.
    host.value("web_login_start");
    std::string url = host.value("web_login_start")["url"];
    std::string code = code_in(site_redirect(url));
    host.take();
    // A null answer means the code was taken; the outcome arrives later as an event.
    EXPECT_EQ(host.value("web_login_code", {{"code", "  " + code + "\r\n"}}), nullptr);
    ASSERT_TRUE(host.wait_line(web_login_event));
    // The pause gives a late report from the replaced first sign-in time to appear, so a single
    // event shows it ended silently.
    std::this_thread::sleep_for(300ms);
    auto events = host.take_events();
    ASSERT_EQ(events.size(), 1u) << host.raw_output();
    EXPECT_EQ(events[0]["payload"]["ok"], true);
    EXPECT_EQ(exchanges(), 1u);
    EXPECT_EQ(host.error("web_login_code", {{"code", std::string(42, 'a')}}), kInvalidCode);
    // A well-shaped code is still accepted after success, until the cancel below frees the slot.
    EXPECT_EQ(host.value("web_login_code", {{"code", valid}}), nullptr)
        << "the finished sign-in still holds its slot";
    EXPECT_EQ(host.value("web_login_cancel"), nullptr);
    EXPECT_EQ(host.error("web_login_code", {{"code", valid}}), kNoSignIn);
}

TEST_F(AppWebLogin, ACancelledSignInNeverReports) {
    AppHost host(env);
    std::string url = host.value("web_login_start")["url"];
    std::string callback = site_redirect(url);
    host.take();
    EXPECT_EQ(host.value("web_login_cancel"), nullptr);
    // With the listener gone, follow gives 0 or a status other than 200.
    EXPECT_NE(follow(callback), 200) << "the listener closed";
    EXPECT_EQ(host.error("web_login_code", {{"code", code_in(callback)}}), kNoSignIn);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(host.take_events().empty()) << host.raw_output();
    EXPECT_EQ(exchanges(), 0u);
    EXPECT_EQ(host.value("boot")["session"], nullptr);
}

TEST_F(AppWebLogin, TimeOutAndRefusedExchangeReportOnce) {
    // Shortens the sign-in time-out to 400 ms, so the first start ends with the time-out error.
    env["SK_APP_HOST_WEB_LOGIN_MS"] = "400";
    AppHost host(env);
    host.take();
    host.value("web_login_start");
    ASSERT_TRUE(host.wait_line(web_login_event, 10s));
    EXPECT_EQ(
        host.take_events().back()["payload"],
        (Json{{"code", "web_login"},
              {"error", "O tempo para entrar pelo site acabou. Clique em \"Entrar pelo site\" de novo."},
              {"ok", false}}));

    // Only the next exchange fails, with 400, and its code and message become the failure payload.
    sb.script(Json{{"method", "POST"},
                   {"path", "/api/v1/auth/launcher/exchange"},
                   {"status", 400},
                   {"body", R"({"error":{"code":"bad_code","message":"Codigo expirado."}})"},
                   {"times", 1}});
    std::string url = host.value("web_login_start")["url"];
    host.take();
    EXPECT_EQ(host.value("web_login_code", {{"code", code_in(site_redirect(url))}}), nullptr);
    ASSERT_TRUE(host.wait_line(web_login_event, 10s));
    auto lines = host.take();
    EXPECT_EQ(lines.back()["payload"],
              (Json{{"code", "bad_code"}, {"error", "Codigo expirado."}, {"ok", false}}));
    // A failed sign-in must not ask the shell to focus the window.
    for (const auto& l : lines)
        EXPECT_FALSE(l.contains("shell") && l["shell"] == "focus") << "no focus on failure";
}

}  // namespace
}  // namespace sk::test
