// Every JSON reader takes the whole text as the text: a NUL byte ends nothing.
#include "core/base/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/json_doc.hpp"
#include "core/base/json_plain.hpp"
#include "core/base/json_stream.hpp"

namespace sk {
namespace {

using namespace std::string_literals;

// The first error the SAX reader reports, or "" when it accepts the text.
struct FirstError : nlohmann::json_sax<Json> {
    std::string error;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool key(string_t&) override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.what();
        return false;
    }
};

constexpr FieldShape kFields[] = {{"a", FieldKind::opt_u64}, {"s", FieldKind::opt_text}};
constexpr RecordShape kShape{"struct Probe", 0, kFields};

// What each reader answers for `text`: its error text, or "" when it reads the text.
std::vector<std::pair<std::string, std::string>> answers(const std::string& text) {
    auto error_of = [](const auto& r) { return r ? std::string() : r.error(); };
    FirstError sax, general;
    const bool sax_ok = sax_parse_json(text, sax);
    const bool general_ok = sax_parse_general(text, general);
    struct Nothing : RecordTarget {
    } target;
    return {
        {"parse_json", error_of(parse_json(text))},
        {"parse_json refusing duplicates", error_of(parse_json(text, {.refuse_duplicates = true}))},
        {"parse_json_ordered", error_of(parse_json_ordered(text))},
        {"parse_json_doc", error_of(parse_json_doc(text))},
        {"sax_parse_json", sax_ok ? "" : sax.error},
        {"sax_parse_general", general_ok ? "" : general.error},
        {"read_record", error_of(read_record(text, kShape, target))},
    };
}

// A NUL outside a string is refused where it stands, with the message any other stray byte gets
// there ("#" here), the byte shown as <U+0000>.
TEST(JsonWholeText, ANulOutsideAStringIsAStrayByte) {
    struct Case {
        const char* label;
        std::string text;  // holds one NUL
    } cases[] = {
        {"after an object", "{\"a\":1}\0"s},
        {"after an object, then more text", "{\"a\":1}\0garbage{"s},
        {"after a number", "7\0"s},
        {"after a string", "\"s\"\0"s},
        {"after a literal", "null\0"s},
        {"after the value and white space", "{\"a\":1} \n\0 "s},
        {"alone", "\0"s},
        {"before the value", "\0{\"a\":1}"s},
        {"inside white space before a value", "{\"a\": \0 1}"s},
        {"inside white space before a key", "{ \0\"a\":1}"s},
        {"inside white space of an array", "[1,\0 2]"s},
        {"after a number inside an array", "[12\0]"s},
        {"inside white space before the end", "{\"a\":1 \0}"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string stray = c.text;
        stray[stray.find('\0')] = '#';
        const auto with_nul = answers(c.text);
        const auto with_stray = answers(stray);
        ASSERT_EQ(with_nul.size(), with_stray.size());
        for (size_t i = 0; i < with_nul.size(); ++i) {
            std::string want = with_stray[i].second;
            ASSERT_FALSE(want.empty()) << with_nul[i].first;
            if (auto at = want.rfind('#'); at != std::string::npos) want.replace(at, 1, "<U+0000>");
            EXPECT_EQ(with_nul[i].second, want) << with_nul[i].first;
        }
    }
}

// Inside a string a NUL is an unescaped control character, refused with the library's own message,
// wherever the string stands.
TEST(JsonWholeText, ANulInsideAStringIsAControlCharacter) {
    struct Case {
        const char* label;
        std::string text;
    } cases[] = {
        {"in a value", "{\"s\":\"x\0y\"}"s},
        {"in a key", "{\"a\0\":1}"s},
        {"at the start of a string", "[\"\0\"]"s},
        {"after an escaped quote", "[\"\\\"\0\"]"s},
        {"after an escaped backslash", "[\"\\\\\0\"]"s},
        {"after a \\u escape", "[\"\\u0041\0\"]"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& [reader, error] : answers(c.text)) {
            EXPECT_NE(error.find("invalid string: control character U+0000 (NUL) must be escaped to \\u0000"),
                      std::string::npos)
                << reader << ": " << error;
        }
    }
}

// The escaped NUL is a plain character of a string, and a text with no NUL reads as before.
TEST(JsonWholeText, AnEscapedNulAndTextsWithoutNulRead) {
    for (const std::string text : {R"({"s":"x\u0000y"})", R"({"a":1,"s":"\"\\"})", " [1, \"\\\"\"] "}) {
        for (const auto& [reader, error] : answers(text)) EXPECT_EQ(error, "") << reader << ": " << text;
    }
    auto read = parse_json(R"({"s":"x\u0000y"})");
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)["s"], "x\0y"s);
}

}  // namespace
}  // namespace sk
