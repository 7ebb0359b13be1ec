// The backend client against the sandbox backend on 127.0.0.1.
#include <gtest/gtest.h>

#include "core/account/release.hpp"
#include "core/net/api.hpp"
#include "platform/files.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

// Fixture for one test: a fresh sandbox backend and a client aimed at it. The sandbox is declared
// before the client, so it is constructed first and its url() is ready when the client's
// initializer runs.
class ApiTest : public ::testing::Test {
  protected:
    Sandbox sandbox;
    // The base ends in "/" while every request path starts with "/"; RequestShape shows
    // "/auth/refresh" still arriving as the target "/api/v1/auth/refresh", so tests may pass paths
    // in that form.
    ApiClient api = new_api_client(sandbox.url() + "/");

    // Reduces a result to the text the player would see: "success" for a value, otherwise
    // api_error_text of the error, so a test can compare messages without branching on the result.
    std::string text_of(const std::expected<JsonDoc, ApiError>& r) {
        return r ? std::string("success") : api_error_text(r.error());
    }
    // An unauthenticated GET with no body: both optionals are empty, so no Authorization or
    // Content-Type header goes out (RequestShape checks this for "/me").
    std::expected<JsonDoc, ApiError> get(const std::string& path) {
        return api_request(api, "GET", path, std::nullopt, std::nullopt);
    }
};

// Each row scripts one error answer and expects a Server error that keeps the HTTP status, takes
// error.code, and yields one text. A non-empty error.message wins; an empty one gives the generic
// "HTTP <status>" text (or the rate-limit text for 429) even when a top-level message exists; the
// top-level message counts only when "error" is absent or not an object; HTML or empty bodies give
// the generic text.
TEST_F(ApiTest, ErrorAnswersBecomeOneText) {
    struct Case {
        const char* label;
        int status;
        const char* body;
        const char* content_type;
        const char* text;
        const char* code;
    } cases[] = {
        {"error message", 403, R"({"error":{"code":"banned","message":"Conta suspensa."}})",
         "application/json", "Conta suspensa.", "banned"},
        {"empty error message hides the top-level one", 400, R"({"error":{"message":""},"message":"x"})",
         "application/json", "O servidor respondeu com erro (HTTP 400).", ""},
        {"429 without a message", 429, R"({"error":{"message":""},"message":"x"})", "application/json",
         "Muitas tentativas. Aguarde um minuto.", ""},
        {"only a top-level message", 409, R"({"message":"Ja existe."})", "application/json", "Ja existe.",
         ""},
        {"error that is not an object", 418, R"({"error":"x","message":"Bule."})", "application/json",
         "Bule.", ""},
        {"HTML body", 500, "<html>oops</html>", "text/html", "O servidor respondeu com erro (HTTP 500).", ""},
        {"empty body", 502, "", "text/plain", "O servidor respondeu com erro (HTTP 502).", ""},
    };
    // The row's label is streamed into every assertion, so a failure names the row that broke.
    for (auto& c : cases) {
        sandbox.script({{"path", "/api/v1/launcher/content"},
                        {"status", c.status},
                        {"body", c.body},
                        {"content_type", c.content_type}});
        auto r = get("/launcher/content");
        ASSERT_FALSE(r) << c.label;
        EXPECT_EQ(r.error().kind, ApiError::Kind::Server) << c.label;
        EXPECT_EQ(r.error().status, c.status) << c.label;
        EXPECT_EQ(r.error().code, c.code) << c.label;
        EXPECT_EQ(api_error_text(r.error()), c.text) << c.label;
    }
    // No content type this time: an error body that is not JSON leaves error().body null rather
    // than holding the raw text.
    sandbox.script({{"path", "/api/v1/launcher/content"}, {"status", 500}, {"body", "<html/>"}});
    auto r = get("/launcher/content");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().body.is_null());
}

// A 204 is a success with a null value whatever body the sandbox sends. A 200 whose body is not
// one complete JSON value is a Network error, not a Server one, and shows the player the same text
// as a failed connection.
TEST_F(ApiTest, SuccessAnswers) {
    sandbox.script({{"path", "/api/v1/launcher/content"}, {"status", 204}, {"body", "ignored"}});
    auto r = get("/launcher/content");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->value.is_null());

    // "{} trailing" is a complete object followed by extra text; it is still refused, so the whole
    // body must parse.
    for (const char* body : {"", "not json", "{} trailing"}) {
        sandbox.script({{"path", "/api/v1/launcher/content"}, {"status", 200}, {"body", body}});
        r = get("/launcher/content");
        ASSERT_FALSE(r) << body;
        EXPECT_EQ(r.error().kind, ApiError::Kind::Network);
        EXPECT_TRUE(r.error().detail.starts_with("resposta ilegivel: ")) << r.error().detail;
        EXPECT_EQ(text_of(r), "Servidor indisponivel. Verifique a conexao e tente de novo.");
    }
    // This unscripted request succeeds with an object, so none of the bad bodies scripted in the
    // loop is still in effect.
    r = get("/launcher/content");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->value.is_object());
}

// The sandbox logs each request it received. The expected body lists "a" before "z" and has no
// spaces, although the Json was built with "z" first; the assertion pins those exact bytes.
TEST_F(ApiTest, RequestShape) {
    auto r = api_request(api, "POST", "/auth/refresh", "tok-1", Json{{"z", 1}, {"a", "b"}});
    auto log = sandbox.log();
    ASSERT_EQ(log.size(), 1u);
    auto& req = log[0];
    EXPECT_EQ(req["method"], "POST");
    EXPECT_EQ(req["target"], "/api/v1/auth/refresh");
    EXPECT_EQ(req["headers"]["Accept"], "application/json");
    EXPECT_EQ(req["headers"]["Authorization"], "Bearer tok-1");
    EXPECT_EQ(req["headers"]["Content-Type"], "application/json");
    // The User-Agent is compared as an exact string, version included.
    EXPECT_EQ(req["headers"]["User-Agent"], "Skelmont-Launcher/1.0.6");
    EXPECT_EQ(req["body"], R"({"a":"b","z":1})");

    // Clears the request log, so the next request is the only entry.
    sandbox.reset();
    (void)get("/me");
    log = sandbox.log();
    ASSERT_EQ(log.size(), 1u);
    // With no token and no body, both headers are left out entirely rather than sent empty.
    EXPECT_FALSE(log[0]["headers"].contains("Authorization"));
    EXPECT_FALSE(log[0]["headers"].contains("Content-Type"));
}

// Tokens holding CR, LF or NUL fail as Network errors and the sandbox log stays empty for all
// three. The length constructor keeps the NUL in "a\0b"; a plain literal would end at it and leave
// just "a".
TEST_F(ApiTest, TokenThatWouldBreakAHeaderIsNeverSent) {
    for (std::string token : {std::string("a\r\nX-Evil: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
        auto r = api_request(api, "GET", "/me", token, std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ApiError::Kind::Network);
    }
    EXPECT_TRUE(sandbox.log().empty());
}

TEST_F(ApiTest, TransportFailures) {
    // Cut connection.
    sandbox.script({{"path", "/api/v1/launcher/release"}, {"drop", true}});
    // "drop" cuts the connection without an answer; that surfaces as a Network error.
    auto r = get("/launcher/release");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ApiError::Kind::Network);

    // Nobody listening.
    ApiClient dead = new_api_client("http://127.0.0.1:1");
    // Port 1 on loopback has nobody listening; the refused connection maps to the same unavailable
    // text as a bad body.
    r = api_request(dead, "GET", "/me", std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(text_of(r), "Servidor indisponivel. Verifique a conexao e tente de novo.");

    // The whole-request deadline (shortened here) ends a stalled answer: the answer is held
    // until the request has ended, so only the deadline can end it.
    ApiClient quick = api;
    // Only this copy gets the 300 ms deadline; the fixture's client keeps its own.
    quick.agent.total_timeout = std::chrono::milliseconds(300);
    TempDir tmp;
    const auto answer_may_go = tmp / "answer-may-go";
    sandbox.script(
        {{"path", "/api/v1/launcher/release"}, {"wait_for_file", answer_may_go.string()}, {"pass", true}});
    // The sandbox holds its answer until the file exists, and the file is written only after
    // api_request returns, so the request can end only through the deadline.
    r = api_request(quick, "GET", "/launcher/release", std::nullopt, std::nullopt);
    // Writing the file afterwards releases the sandbox's held answer.
    ASSERT_TRUE(write_file(answer_may_go, ""));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ApiError::Kind::Network);
}

TEST_F(ApiTest, RedirectsAreFollowedAndChecked) {
    // A loopback redirect is followed; the token stays on the same origin.
    sandbox.script(
        {{"path", "/api/v1/launcher/release"}, {"status", 307}, {"redirect", "/api/v1/launcher/content"}});
    // A 307 to a loopback path is followed: two requests are logged, the second at the redirect
    // target and still carrying "Bearer tok".
    auto r = api_request(api, "GET", "/launcher/release", "tok", std::nullopt);
    ASSERT_TRUE(r);
    auto log = sandbox.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1]["target"], "/api/v1/launcher/content");
    EXPECT_EQ(log[1]["headers"]["Authorization"], "Bearer tok");

    // A redirect to a plain-HTTP address off this machine is refused before anything is sent.
    sandbox.script({{"path", "/api/v1/me"}, {"status", 302}, {"redirect", "http://10.255.255.1/steal"}});
    // A 302 to a plain-HTTP address off this machine fails as a Network error.
    r = api_request(api, "GET", "/me", "tok", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ApiError::Kind::Network);

    // More than five redirects.
    sandbox.reset();
    // A redirect to itself with "times" 0 keeps answering every request, as the six logged
    // requests show: the first request plus five followed redirects, after which the client gives
    // up with a Network error.
    sandbox.script({{"path", "/api/v1/me"}, {"status", 302}, {"redirect", "/api/v1/me"}, {"times", 0}});
    r = api_request(api, "GET", "/me", std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ApiError::Kind::Network);
    EXPECT_EQ(sandbox.log().size(), 6u);
}

// Runs the account calls against the sandbox's demo account: login, then /me with the same tokens,
// then refresh. Reusing a refresh token that has already been rotated gets 401. A launch code that
// is not a string fails with "resposta sem codigo", an empty string is accepted as "", and a
// refresh answer with incomplete tokens fails with the "resposta sem tokens: " prefix.
TEST_F(ApiTest, AccountRequests) {
    auto login = api_request(api, "POST", "/auth/login", std::nullopt,
                             Json{{"client", "launcher"},
                                  {"device_name", "PC"},
                                  {"email", "demo@skelmont.test"},
                                  {"password", "demo-password"}});
    ASSERT_TRUE(login);
    auto session = parse_session(*login, std::nullopt);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->account_id, 1001u);
    EXPECT_EQ(session->display_name, "Jogador Demo");
    EXPECT_EQ(session->level, 7u);

    auto me = fetch_me(api, session->tokens);
    ASSERT_TRUE(me);
    EXPECT_EQ(me->email, "demo@skelmont.test");
    EXPECT_EQ(me->tokens, session->tokens);

    auto fresh = refresh_tokens(api, session->tokens.refresh_token);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->refresh_token, session->tokens.refresh_token);
    auto spent = refresh_tokens(api, session->tokens.refresh_token);
    ASSERT_FALSE(spent);
    EXPECT_EQ(spent.error().status, 401);

    auto code = request_launch_code(api, fresh->access_token, "1.2.3");
    ASSERT_TRUE(code);
    auto state = sandbox.control("/_sandbox/state");
    EXPECT_EQ(state["launch_codes"].back(), *code);
    // The launch-code request body carries only client_version.
    EXPECT_EQ(sandbox.log().back()["body"], R"({"client_version":"1.2.3"})");

    sandbox.script({{"path", "/api/v1/launcher/launch-code"}, {"body", R"({"code":5})"}});
    code = request_launch_code(api, fresh->access_token, "1.2.3");
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().detail, "resposta sem codigo");
    sandbox.script({{"path", "/api/v1/launcher/launch-code"}, {"body", R"({"code":""})"}});
    code = request_launch_code(api, fresh->access_token, "1.2.3");
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, "");

    sandbox.script(
        {{"path", "/api/v1/auth/refresh"}, {"body", R"({"tokens":{"access_token":"a","session_id":null}})"}});
    auto broken = refresh_tokens(api, "x");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().detail.starts_with("resposta sem tokens: "));
}

// The default release description parses with current false. A 204 (null value) fails as
// unreadable, and a body that is a JSON array instead of an object is refused.
TEST_F(ApiTest, ReleaseDescription) {
    auto info = get_release_info(api);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->current);
    sandbox.script({{"path", "/api/v1/launcher/release"}, {"status", 204}});
    auto none = get_release_info(api);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().detail.starts_with("resposta ilegivel: "));
    sandbox.script({{"path", "/api/v1/launcher/release"}, {"body", R"(["0.1.0"])"}});
    EXPECT_FALSE(get_release_info(api));
}

}  // namespace
}  // namespace sk::test
