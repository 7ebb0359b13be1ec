/*
 * Unit tests for the API client layer: which server URLs are accepted, how the base address is
 * built, which message each failure shows, and how token and session answers are read from JSON.
 * Fixtures are raw JSON strings turned into documents by test::doc. Each table test names its case
 * when it fails. A refused URL is expected to surface from api_request as a Server-kind error with
 * code "insecure_url", status 0 and a null body, not as a network error.
 */
#include <gtest/gtest.h>

#include "core/net/api.hpp"
#include "tests/support/json_doc.hpp"

namespace sk {
namespace {

using test::doc;

TEST(UrlAllowed, HttpsAnywherePlainHttpOnlyOnThisMachine) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://api.example.com", true},
        {"HTTPS://API.EXAMPLE.COM/x", true},
        {"https://", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.0.0.1", true},
        {"http://LOCALHOST/api", true},
        {"http://localhost?x", true},
        {"http://[::1]:9000/x", true},
        {"http://[::1]", true},
        {"http://[::1", true},
        {"http://192.168.0.10", false},
        {"http://10.0.0.1:80", false},
        {"http://localhost.evil.com", false},
        {"http://localhost:80@evil.com", false},
        {"http://user@localhost", false},
        {"http://127.0.0.2", false},
        {"http://[::2]", false},
        {"ftp://localhost", false},
        {"file:///etc/passwd", false},
        {"localhost", false},
        {"", false},
    };
    for (auto& c : cases) EXPECT_EQ(url_allowed(c.url), c.allowed) << c.url;
}

TEST(ApiClient, BaseAddressAndRefusal) {
    // Every trailing slash is stripped before "/api/v1" is appended, so "///" and no slash give
    // the same base.
    EXPECT_EQ(new_api_client("https://b.example///").base_url, "https://b.example/api/v1");
    EXPECT_EQ(new_api_client("https://b.example").base_url, "https://b.example/api/v1");
    EXPECT_FALSE(new_api_client("https://b.example").insecure);
    // The insecure flag follows the scheme alone: any http URL sets it, whether or not url_allowed
    // would refuse the host.
    EXPECT_TRUE(new_api_client("http://b.example").insecure);

    // A client for a plain-HTTP address off this machine can still be built; the refusal comes
    // when a request is made.
    ApiClient api = new_api_client("http://192.168.1.2:8080");
    auto r = api_request(api, "GET", "/me", std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ApiError::Kind::Server);
    EXPECT_EQ(r.error().code, "insecure_url");
    EXPECT_EQ(r.error().status, 0);
    EXPECT_TRUE(r.error().body.is_null());
    EXPECT_EQ(api_error_text(r.error()),
              "Endereco do servidor recusado: fora desta maquina so e aceito HTTPS.");
}

// Network errors get one fixed message whatever their detail. A server error without a message
// shows its HTTP status, and a message, once set, replaces that text. report_code gives a server
// error's own code and "network" for network errors.
TEST(ApiErrorText, OneTextPerFailure) {
    EXPECT_EQ(api_error_text(ApiError::network("x")),
              "Servidor indisponivel. Verifique a conexao e tente de novo.");
    // A server error with report code "c", an empty message and status 503.
    ApiError e{ApiError::Kind::Server, {}, "c", "", nullptr, 503};
    EXPECT_EQ(api_error_text(e), "O servidor respondeu com erro (HTTP 503).");
    e.message = "Conta bloqueada.";
    EXPECT_EQ(api_error_text(e), "Conta bloqueada.");
    EXPECT_EQ(e.report_code(), "c");
    EXPECT_EQ(ApiError::network("x").report_code(), "network");
}

// Tokens come from the value at the JSON pointer "/tokens". It may be an object, where
// access_token and refresh_token are required, expires_in defaults to 0, session_id defaults to
// empty and unknown keys are ignored. It may also be an array of two to four items in that same
// order. A null session_id, a negative or fractional expires_in, a repeated key, a null or absent
// value, or an array of one or five items is refused.
TEST(Tokens, ReadingRules) {
    struct Case {
        const char* label;
        const char* answer;
        bool ok;
        Tokens want;
    } cases[] = {
        {"object",
         R"({"tokens":{"access_token":"a","refresh_token":"r","expires_in":60,"session_id":"s","x":1}})",
         true,
         {"a", "r", 60, "s"}},
        {"optional fields absent",
         R"({"tokens":{"access_token":"a","refresh_token":"r"}})",
         true,
         {"a", "r", 0, ""}},
        {"array of two", R"({"tokens":["a","r"]})", true, {"a", "r", 0, ""}},
        {"array of four", R"({"tokens":["a","r",5,"s"]})", true, {"a", "r", 5, "s"}},
        {"array of five", R"({"tokens":["a","r",5,"s",1]})", false, {}},
        {"array of one", R"({"tokens":["a"]})", false, {}},
        {"no refresh token", R"({"tokens":{"access_token":"a"}})", false, {}},
        {"session id null",
         R"({"tokens":{"access_token":"a","refresh_token":"r","session_id":null}})",
         false,
         {}},
        {"expires_in negative",
         R"({"tokens":{"access_token":"a","refresh_token":"r","expires_in":-1}})",
         false,
         {}},
        {"expires_in fraction",
         R"({"tokens":{"access_token":"a","refresh_token":"r","expires_in":1.5}})",
         false,
         {}},
        {"repeated key",
         R"({"tokens":{"access_token":"a","refresh_token":"r","refresh_token":"r"}})",
         false,
         {}},
        {"tokens null", R"({"tokens":null})", false, {}},
        {"tokens absent", R"({})", false, {}},
    };
    for (auto& c : cases) {
        auto t = read_tokens(doc(c.answer), "/tokens");
        EXPECT_EQ(t.has_value(), c.ok) << c.label;
        // Values are compared only when both the case and the reader say success; a disagreement
        // on success is already reported by the line above.
        if (t && c.ok) {
            EXPECT_EQ(*t, c.want) << c.label;
        }
    }
}

TEST(ParseSession, AccountAndProfileDefaults) {
    // With no tokens passed in, they are read from the answer. Account and profile default to id
    // 0, empty texts and level 1.
    auto s = parse_session(doc(R"({"tokens":["a","r"]})"), std::nullopt);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->account_id, 0u);
    EXPECT_EQ(s->email, "");
    EXPECT_EQ(s->display_name, "");
    EXPECT_EQ(s->level, 1u);

    // Tokens passed in replace the ones the answer lacks. A negative id and a fractional level
    // fall back to their defaults without failing the session, while the strings are kept.
    s = parse_session(doc(R"({"account":{"id":-4,"email":"e"},"profile":{"display_name":"D","level":2.5}})"),
                      Tokens{"a", "r", 0, ""});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->account_id, 0u);
    EXPECT_EQ(s->email, "e");
    EXPECT_EQ(s->display_name, "D");
    EXPECT_EQ(s->level, 1u);

    // Missing or incomplete tokens fail as a Network-kind error, with a detail that starts with a
    // fixed prefix followed by the reason.
    auto bad = parse_session(doc(R"({"tokens":{"access_token":"a"}})"), std::nullopt);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ApiError::Kind::Network);
    EXPECT_TRUE(bad.error().detail.starts_with("resposta sem tokens: ")) << bad.error().detail;
}

}  // namespace
}  // namespace sk
