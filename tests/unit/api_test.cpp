/*
 * Checks the server API layer: which base addresses the client accepts, how its base URL is
 * formed, the text shown for each failure, and the JSON reading that the token, session and
 * release readers build on. parse_json_doc keeps the last value of a repeated key but records each
 * repeat by its object's JSON pointer and the key, so readers can refuse repeats where they
 * matter. The doc helper turns a parse failure into an empty JsonDoc plus a test failure, so table
 * cases still reach the reader under test. One depth limit, kMaxJsonDepth, must hold in all four
 * parse entry points alike.
 */
#include <gtest/gtest.h>

#include "core/src/api.hpp"
#include "core/src/release.hpp"

namespace sk {
namespace {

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
    EXPECT_EQ(new_api_client("https://b.example///").base_url, "https://b.example/api/v1");
    EXPECT_EQ(new_api_client("https://b.example").base_url, "https://b.example/api/v1");
    EXPECT_FALSE(new_api_client("https://b.example").insecure);
    // insecure only marks an http base. Whether it is refused is decided per request, as the next
    // lines show.
    EXPECT_TRUE(new_api_client("http://b.example").insecure);

    // The client is still built for a LAN http address. The refusal comes back from api_request as
    // a Server-kind error with code insecure_url, status 0 and a null body, and it has its own
    // text.
    ApiClient api = new_api_client("http://192.168.1.2:8080");
    auto r = api_request(api, "GET", "/me", std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ApiError::Kind::Server);
    EXPECT_EQ(r.error().code, "insecure_url");
    EXPECT_EQ(r.error().status, 0);
    EXPECT_TRUE(r.error().body.is_null());
    EXPECT_EQ(api_error_text(r.error()), "Endereco do servidor recusado: fora desta maquina so e aceito HTTPS.");
}

// api_error_text picks its text by case. A network error gets one fixed text. A server error with
// an empty message shows its HTTP status, 503 here. A non-empty message replaces that text.
// report_code gives the error's code, or "network" for a network error.
TEST(ApiErrorText, OneTextPerFailure) {
    EXPECT_EQ(api_error_text(ApiError::network("x")), "Servidor indisponivel. Verifique a conexao e tente de novo.");
    // Built positionally with code "c", an empty message and status 503. The next lines change
    // only the message.
    ApiError e{ApiError::Kind::Server, {}, "c", "", nullptr, 503};
    EXPECT_EQ(api_error_text(e), "O servidor respondeu com erro (HTTP 503).");
    e.message = "Conta bloqueada.";
    EXPECT_EQ(api_error_text(e), "Conta bloqueada.");
    EXPECT_EQ(e.report_code(), "c");
    EXPECT_EQ(ApiError::network("x").report_code(), "network");
}

// On a parse failure this records a test failure naming the text and returns an empty JsonDoc, so
// table-driven callers still call the reader under test and see it refuse.
JsonDoc doc(const std::string& text) {
    auto d = parse_json_doc(text);
    EXPECT_TRUE(d) << text;
    return d ? *d : JsonDoc{};
}

// has_duplicate with a key asks about that key in the object at the pointer; without one, it asks
// about any repeat in that object. "/arr" is an array, so the repeat of x is filed under "/arr/0"
// and not under "/arr". A leading byte-order mark, a second value after the first and empty input
// are refused, while surrounding whitespace is accepted.
TEST(JsonDoc, RemembersRepeatedKeysPerObject) {
    auto d = doc(R"({"a":1,"a":2,"o":{"k":1,"k":[3]},"arr":[{"x":1,"x":2}],"s":"t/~"})");
    EXPECT_EQ(d.value["a"], 2);
    EXPECT_EQ(d.value["o"]["k"], Json::array({3}));
    EXPECT_TRUE(d.has_duplicate("", "a"));
    EXPECT_TRUE(d.has_duplicate("/o"));
    EXPECT_TRUE(d.has_duplicate("/arr/0", "x"));
    EXPECT_FALSE(d.has_duplicate("/arr"));
    EXPECT_FALSE(d.has_duplicate("", "o"));
    EXPECT_FALSE(parse_json_doc("\xEF\xBB\xBF{}"));
    EXPECT_FALSE(parse_json_doc("{} {}"));
    EXPECT_FALSE(parse_json_doc(""));
    EXPECT_TRUE(parse_json_doc(" \n[1, 2] \t"));
}

// `depth` arrays, the innermost holding `inner`.
std::string nested(size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Exactly kMaxJsonDepth levels pass and one more fails. Objects count as levels too:
// kMaxJsonDepth-1 arrays around {"a":{}} make kMaxJsonDepth+1 levels. Every reader must give the
// same answer, including for 10000 brackets that are never closed.
TEST(JsonDepth, EveryReaderStopsAtTheSameDepth) {
    struct Case {
        const char* label;
        std::string text;
        bool ok;
    } cases[] = {
        {"deepest accepted", nested(kMaxJsonDepth), true},
        {"one level more", nested(kMaxJsonDepth + 1), false},
        {"objects count too", nested(kMaxJsonDepth - 1, R"({"a":{}})"), false},
        {"ten thousand levels", nested(10000), false},
        {"ten thousand levels, never closed", std::string(10000, '['), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto d = parse_json_doc(c.text);
        // The parse error is streamed on failure, so a mismatch shows why the text was refused.
        EXPECT_EQ(d.has_value(), c.ok) << (d ? "" : d.error());
        EXPECT_EQ(parse_json(c.text).has_value(), c.ok);
        EXPECT_EQ(parse_json(c.text, {.refuse_duplicates = true}).has_value(), c.ok);
        EXPECT_EQ(parse_json_ordered(c.text).has_value(), c.ok);
    }
    // For a 10000-level input the reported error must be the depth error and not some other
    // failure.
    auto deep = parse_json_doc(nested(10000));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "nested too deep");
}

// Each of the 300 keys "k~/" becomes "k~0~1" in the pointer, since JSON Pointer writes ~ as ~0 and
// / as ~1. The repeat inside the innermost object must be found under that full pointer.
TEST(JsonDepth, RepeatedKeysDeepDownKeepTheirPointer) {
    // 300 objects, each under the key "k~/": the pointer escapes every step.
    std::string text;
    std::string pointer;
    for (int i = 0; i < 300; ++i) {
        text += R"({"k~/":)";
        pointer += "/k~0~1";
    }
    text += R"({"x":1,"x":2})" + std::string(300, '}');
    auto d = doc(text);
    EXPECT_TRUE(d.has_duplicate(pointer, "x"));
    // Only the innermost object repeats a key. Each "k~/" appears once in its own object, so
    // exactly one duplicate is recorded.
    EXPECT_EQ(d.duplicates.size(), 1u);
}

// read_tokens accepts an object, or an array of 2 to 4 items in the order access token, refresh
// token, expires_in, session id. Both tokens are required. expires_in defaults to 0 and must be a
// non-negative whole number. session_id defaults to "" but null is refused. Unknown keys are
// ignored, a repeated key is refused, and a null or absent value fails.
TEST(Tokens, ReadingRules) {
    struct Case {
        const char* label;
        const char* answer;
        bool ok;
        Tokens want;
    } cases[] = {
        {"object", R"({"tokens":{"access_token":"a","refresh_token":"r","expires_in":60,"session_id":"s","x":1}})", true,
         {"a", "r", 60, "s"}},
        {"optional fields absent", R"({"tokens":{"access_token":"a","refresh_token":"r"}})", true, {"a", "r", 0, ""}},
        {"array of two", R"({"tokens":["a","r"]})", true, {"a", "r", 0, ""}},
        {"array of four", R"({"tokens":["a","r",5,"s"]})", true, {"a", "r", 5, "s"}},
        {"array of five", R"({"tokens":["a","r",5,"s",1]})", false, {}},
        {"array of one", R"({"tokens":["a"]})", false, {}},
        {"no refresh token", R"({"tokens":{"access_token":"a"}})", false, {}},
        {"session id null", R"({"tokens":{"access_token":"a","refresh_token":"r","session_id":null}})", false, {}},
        {"expires_in negative", R"({"tokens":{"access_token":"a","refresh_token":"r","expires_in":-1}})", false, {}},
        {"expires_in fraction", R"({"tokens":{"access_token":"a","refresh_token":"r","expires_in":1.5}})", false, {}},
        {"repeated key", R"({"tokens":{"access_token":"a","refresh_token":"r","refresh_token":"r"}})", false, {}},
        {"tokens null", R"({"tokens":null})", false, {}},
        {"tokens absent", R"({})", false, {}},
    };
    for (auto& c : cases) {
        auto t = read_tokens(doc(c.answer), "/tokens");
        EXPECT_EQ(t.has_value(), c.ok) << c.label;
        // The fields are compared only when both the result and the case say success.
        if (t && c.ok) {
            EXPECT_EQ(*t, c.want) << c.label;
        }
    }
}

// Absent fields default to account id 0, an empty email and name, and level 1. A negative id or a
// fractional level falls back to its default rather than failing. The second call has no tokens in
// the answer, so the Tokens argument supplies them. Without usable tokens and without that
// argument, the result is a Network-kind error whose detail starts with a fixed prefix.
TEST(ParseSession, AccountAndProfileDefaults) {
    auto s = parse_session(doc(R"({"tokens":["a","r"]})"), std::nullopt);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->account_id, 0u);
    EXPECT_EQ(s->email, "");
    EXPECT_EQ(s->display_name, "");
    EXPECT_EQ(s->level, 1u);

    s = parse_session(doc(R"({"account":{"id":-4,"email":"e"},"profile":{"display_name":"D","level":2.5}})"),
                      Tokens{"a", "r", 0, ""});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->account_id, 0u);
    EXPECT_EQ(s->email, "e");
    EXPECT_EQ(s->display_name, "D");
    EXPECT_EQ(s->level, 1u);

    auto bad = parse_session(doc(R"({"tokens":{"access_token":"a"}})"), std::nullopt);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ApiError::Kind::Network);
    EXPECT_TRUE(bad.error().detail.starts_with("resposta sem tokens: ")) << bad.error().detail;
}

// An object needs a string min_version. current and launcher are optional and may be null, but any
// other type fails. Each needs version, manifest and signature, and its optional key_id,
// total_bytes and files are type-checked: a null key_id fails, and so does a negative or
// fractional count. The array form is [min_version, current, launcher] with at most three items. A
// nested current array may have six items, a launcher array only three. A repeated known key
// fails, while a repeated unknown key is accepted.
TEST(ReleaseInfo, ReadingRules) {
    struct Case {
        const char* label;
        const char* text;
        bool ok;
    } cases[] = {
        {"only min_version", R"({"min_version":"0.1.0"})", true},
        {"current null", R"({"min_version":"0.1.0","current":null,"launcher":null})", true},
        {"current without optional fields", R"({"min_version":"1.0","current":{"version":"1.0.0","manifest":"m","signature":"s"}})", true},
        {"extra keys at every level", R"({"min_version":"","x":1,"current":{"version":"v","manifest":"m","signature":"s","y":[]}})", true},
        {"array forms", R"(["1.0",["v","m","s","k",5,2],["lv","lm","ls"]])", true},
        {"array of one", R"(["1.0"])", false},
        {"array of four", R"(["1.0",null,null,null])", false},
        {"current array of two", R"(["1.0",["v","m"]])", false},
        {"launcher array of four", R"(["1.0",null,["a","b","c","d"]])", false},
        {"negative total_bytes", R"({"min_version":"1","current":{"version":"v","manifest":"m","signature":"s","total_bytes":-1}})", false},
        {"fractional files", R"({"min_version":"1","current":{"version":"v","manifest":"m","signature":"s","files":1.5}})", false},
        {"key_id null", R"({"min_version":"1","current":{"version":"v","manifest":"m","signature":"s","key_id":null}})", false},
        {"min_version twice", R"({"min_version":"1","min_version":"2"})", false},
        {"unknown key twice is fine", R"({"min_version":"1","z":1,"z":2})", true},
        {"missing signature", R"({"min_version":"1","current":{"version":"v","manifest":"m"}})", false},
        {"missing min_version", R"({"current":null})", false},
        {"current a string", R"({"min_version":"1","current":"x"})", false},
        {"launcher missing version", R"({"min_version":"1","launcher":{"manifest":"m","signature":"s"}})", false},
        {"null answer", "null", false},
        {"number answer", "3", false},
    };
    for (auto& c : cases) EXPECT_EQ(read_release_info(doc(c.text)).has_value(), c.ok) << c.label;

    // Omitted optional fields become an empty key_id and zero counts, and an absent launcher stays
    // empty.
    auto info = read_release_info(doc(R"({"min_version":"0.3","current":{"version":"1.0.0","manifest":"m","signature":"s"}})"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->min_version, "0.3");
    ASSERT_TRUE(info->current);
    EXPECT_EQ(info->current->key_id, "");
    EXPECT_EQ(info->current->total_bytes, 0u);
    EXPECT_EQ(info->current->files, 0u);
    EXPECT_FALSE(info->launcher);
}

}  // namespace
}  // namespace sk
