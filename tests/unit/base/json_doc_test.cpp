/*
 * Tests the JSON document reader. parse_json_doc keeps the last value of a repeated key and
 * records, by JSON pointer, each object that repeated a key. Every JSON reader refuses nesting
 * past kMaxJsonDepth at the same level.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/base/json.hpp"
#include "core/base/json_doc.hpp"
#include "tests/support/json_doc.hpp"

namespace sk {
namespace {

using test::doc;

TEST(JsonDoc, RemembersRepeatedKeysPerObject) {
    // Repeats appear at the top level, in a nested object and in an array element; has_duplicate
    // takes the object's pointer and, optionally, the key. Trailing text, empty input and a
    // leading byte-order mark are refused, while surrounding whitespace is accepted.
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

// The objects case fails one level short of the array limit once its two objects are added, so
// objects count as levels just as arrays do.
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
        EXPECT_EQ(d.has_value(), c.ok) << (d ? "" : d.error());
        EXPECT_EQ(parse_json(c.text).has_value(), c.ok);
        EXPECT_EQ(parse_json(c.text, {.refuse_duplicates = true}).has_value(), c.ok);
        EXPECT_EQ(parse_json_ordered(c.text).has_value(), c.ok);
    }
    auto deep = parse_json_doc(nested(10000));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "nested too deep");
}

// Each key k~/ becomes k~0~1 in the pointer, with ~ escaped before /, and the single duplicate 300
// levels down is recorded under that full pointer.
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
    EXPECT_EQ(d.duplicates.size(), 1u);
}

}  // namespace
}  // namespace sk
