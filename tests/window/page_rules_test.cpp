// The page server's and the bridge's rules, without a display.
#include <gtest/gtest.h>

#include <string>

#include "app/gtk/bridge.hpp"
#include "app/gtk/page_files.hpp"

namespace sk::app::gtk {
namespace {

// The bodies are three and four bytes long, which is where the expected sizes 3 and 4 in the
// request cases come from.
const unsigned char kIndex[] = {'<', 'p', '>'};
const unsigned char kLogo[] = {0x89, 'P', 'N', 'G'};
// answer_page_request serves only from this table, so every name not listed here must come back
// 404.
const EmbeddedFile kFiles[] = {{"index.html", kIndex}, {"img/logo.png", kLogo}};

// Query and fragment are dropped before lookup, while any "..", percent escape, doubled slash,
// other host or other scheme is refused rather than normalised; every refusal is 404 with a
// plain-text type and an empty body.
TEST(PageFiles, AnswersEmbeddedNamesAndRefusesEverythingElse) {
    struct Case {
        const char* uri;
        int status;
        const char* type;
        size_t size;
    } cases[] = {
        {"skapp://app/index.html", 200, "text/html; charset=utf-8", 3},
        {"skapp://app/index.html?x=1#top", 200, "text/html; charset=utf-8", 3},
        {"skapp://app/img/logo.png", 200, "image/png", 4},
        {"skapp://app/", 404, "text/plain; charset=utf-8", 0},
        {"skapp://app/missing.js", 404, "text/plain; charset=utf-8", 0},
        {"skapp://app/../index.html", 404, "text/plain; charset=utf-8", 0},
        {"skapp://app/img/../index.html", 404, "text/plain; charset=utf-8", 0},
        {"skapp://app/%69ndex.html", 404, "text/plain; charset=utf-8", 0},
        {"skapp://app//index.html", 404, "text/plain; charset=utf-8", 0},
        {"skapp://other/index.html", 404, "text/plain; charset=utf-8", 0},
        {"skapp://app.evil/index.html", 404, "text/plain; charset=utf-8", 0},
        {"file:///etc/passwd", 404, "text/plain; charset=utf-8", 0},
        {"skapp://app/etc/passwd", 404, "text/plain; charset=utf-8", 0},
    };
    for (const auto& c : cases) {
        // Streaming the URI after each check names the failing case, since all cases share one
        // loop.
        PageAnswer a = answer_page_request(kFiles, c.uri);
        EXPECT_EQ(a.status, c.status) << c.uri;
        EXPECT_EQ(a.content_type, c.type) << c.uri;
        EXPECT_EQ(a.body.size(), c.size) << c.uri;
    }
}

TEST(PageFiles, NavigationStaysInsideThePage) {
    struct Case {
        const char* uri;
        bool inside;
    } cases[] = {
        {"skapp://app/index.html", true},
        {"skapp://app/", true},
        {"skapp://app", false},
        {"skapp://app.evil/", false},
        {"https://example.com/", false},
        {"http://127.0.0.1/", false},
        {"file:///home/", false},
        {"about:blank", false},
        {"data:text/html,hi", false},
        {"javascript:alert(1)", false},
        {"SKAPP://app/index.html", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(inside_page(c.uri), c.inside) << c.uri;
}

// The type follows the extension; text types carry a UTF-8 charset, and a name with no known
// extension falls back to application/octet-stream.
TEST(PageFiles, ContentTypes) {
    struct Case {
        const char* name;
        const char* type;
    } cases[] = {
        {"js/start.js", "text/javascript; charset=utf-8"},
        {"css/base.css", "text/css; charset=utf-8"},
        {"fonts/a.woff2", "font/woff2"},
        {"fonts/a.ttf", "font/ttf"},
        {"img/hero.jpg", "image/jpeg"},
        {"img/x.svg", "image/svg+xml"},
        {"README", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.name), c.type) << c.name;
}

TEST(PageFiles, PolicyAdmitsNoNetworkChannel) {
    // The policy is compared as one exact string, so any change to it must be made here too;
    // connect-src 'none' is what keeps page scripts from opening network connections.
    EXPECT_EQ(kPagePolicy,
              "default-src 'self'; img-src 'self' data: http: https:; style-src 'self' 'unsafe-inline'; "
              "script-src 'self'; connect-src 'none'");
}

// A command needs a text "cmd"; absent or null args become {}, other args such as an array pass
// through, "cmd" wins over "drag", and "drag" counts only when true; anything else, including a
// non-object or broken text, is invalid with an empty name and null args.
TEST(Bridge, ReadsCommandsAndDragsAndNothingElse) {
    struct Case {
        const char* text;
        PageMessage::Kind kind;
        const char* name;
        const char* args;
    } cases[] = {
        {R"({"cmd":"boot","args":{"a":1}})", PageMessage::Kind::command, "boot", R"({"a":1})"},
        {R"({"cmd":"boot"})", PageMessage::Kind::command, "boot", "{}"},
        {R"({"cmd":"boot","args":null})", PageMessage::Kind::command, "boot", "{}"},
        {R"({"cmd":"x","args":[1,2]})", PageMessage::Kind::command, "x", "[1,2]"},
        {R"({"drag":true})", PageMessage::Kind::drag, "", "null"},
        {R"({"drag":false})", PageMessage::Kind::invalid, "", "null"},
        {R"({"drag":true,"cmd":"boot"})", PageMessage::Kind::command, "boot", "{}"},
        {R"({"cmd":1})", PageMessage::Kind::invalid, "", "null"},
        {R"("boot")", PageMessage::Kind::invalid, "", "null"},
        {"", PageMessage::Kind::invalid, "", "null"},
        {"{", PageMessage::Kind::invalid, "", "null"},
    };
    for (const auto& c : cases) {
        PageMessage m = read_page_message(c.text);
        EXPECT_EQ(m.kind, c.kind) << c.text;
        EXPECT_EQ(m.name, c.name) << c.text;
        EXPECT_EQ(dump_compact(m.args), c.args) << c.text;
    }
}

TEST(Bridge, ReplyEnvelopes) {
    // Keys come out in alphabetical order, so an error envelope reads error before ok while a
    // success reads ok before value.
    EXPECT_EQ(reply_envelope(Json(1.5)), R"({"ok":true,"value":1.5})");
    EXPECT_EQ(reply_envelope(Json()), R"({"ok":true,"value":null})");
    EXPECT_EQ(reply_envelope(std::unexpected(std::string("Ja ha uma operacao em andamento."))),
              R"({"error":"Ja ha uma operacao em andamento.","ok":false})");
}

}  // namespace
}  // namespace sk::app::gtk
