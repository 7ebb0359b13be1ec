/*
 * Checks read_release_info, which turns a release answer into a record holding min_version and
 * optional current and launcher builds, read from either a parsed document or raw text. The table
 * cases fix the accepted shapes: an object with named keys, or a positional array of two or three
 * items, with type checks on every known field. The second test fixes which message wins when
 * several problems apply, and requires both readers to report the same text. The last test checks
 * that JSON escapes inside the manifest string are decoded.
 */
#include <gtest/gtest.h>

#include "core/account/release.hpp"
#include "tests/support/json_doc.hpp"

namespace sk {
namespace {

using test::doc;

TEST(ReleaseInfo, ReadingRules) {
    struct Case {
        const char* label;
        const char* text;
        bool ok;
    } cases[] = {
        {"only min_version", R"({"min_version":"0.1.0"})", true},
        {"current null", R"({"min_version":"0.1.0","current":null,"launcher":null})", true},
        {"current without optional fields",
         R"({"min_version":"1.0","current":{"version":"1.0.0","manifest":"m","signature":"s"}})", true},
        {"extra keys at every level",
         R"({"min_version":"","x":1,"current":{"version":"v","manifest":"m","signature":"s","y":[]}})", true},
        {"array forms", R"(["1.0",["v","m","s","k",5,2],["lv","lm","ls"]])", true},
        {"array of one", R"(["1.0"])", false},
        {"array of four", R"(["1.0",null,null,null])", false},
        {"current array of two", R"(["1.0",["v","m"]])", false},
        {"launcher array of four", R"(["1.0",null,["a","b","c","d"]])", false},
        {"negative total_bytes",
         R"({"min_version":"1","current":{"version":"v","manifest":"m","signature":"s","total_bytes":-1}})",
         false},
        {"fractional files",
         R"({"min_version":"1","current":{"version":"v","manifest":"m","signature":"s","files":1.5}})",
         false},
        {"key_id null",
         R"({"min_version":"1","current":{"version":"v","manifest":"m","signature":"s","key_id":null}})",
         false},
        {"min_version twice", R"({"min_version":"1","min_version":"2"})", false},
        {"unknown key twice is fine", R"({"min_version":"1","z":1,"z":2})", true},
        {"missing signature", R"({"min_version":"1","current":{"version":"v","manifest":"m"}})", false},
        {"missing min_version", R"({"current":null})", false},
        {"current a string", R"({"min_version":"1","current":"x"})", false},
        {"launcher missing version", R"({"min_version":"1","launcher":{"manifest":"m","signature":"s"}})",
         false},
        {"null answer", "null", false},
        {"number answer", "3", false},
    };
    // The parsed-document path. Among the outcomes: keys the record does not know are ignored even
    // when repeated, but a known key given twice fails. key_id may be left out but not set to
    // null, and numeric fields refuse negative and fractional values.
    for (auto& c : cases) EXPECT_EQ(read_release_info(doc(c.text)).has_value(), c.ok) << c.label;

    // The answer's text is read in one pass; it and the document agree on every case.
    for (auto& c : cases)
        EXPECT_EQ(read_release_info(std::string_view(c.text)).has_value(), c.ok) << c.label << " (text)";

    auto info = read_release_info(
        doc(R"({"min_version":"0.3","current":{"version":"1.0.0","manifest":"m","signature":"s"}})"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->min_version, "0.3");
    ASSERT_TRUE(info->current);
    // Build fields left out of the text take defaults: an empty key_id and zero for total_bytes
    // and files. A launcher that is absent stays empty rather than failing.
    EXPECT_EQ(info->current->key_id, "");
    EXPECT_EQ(info->current->total_bytes, 0u);
    EXPECT_EQ(info->current->files, 0u);
    EXPECT_FALSE(info->launcher);
}

// Which problem is reported when several apply: the record's shape first, then its fields in
// declared order, whatever their order in the text.
TEST(ReleaseInfo, FirstProblemByFieldOrder) {
    // Each case gives the exact message both readers must return. In the first case, launcher is 3
    // and would also fail. min_version is declared first, so its type error is the one reported,
    // even though launcher comes first in the text.
    struct Case {
        const char* label;
        const char* text;
        const char* want;
    } cases[] = {
        {"a bad launcher before a bad min_version", R"({"launcher":3,"min_version":1})",
         "invalid type for `min_version`: number, expected a string"},
        {"a bad current before a repeated launcher",
         R"({"min_version":"1","current":{"version":1},"launcher":null,"launcher":null})",
         "duplicate field `launcher`"},
        {"inside current, a missing field before a later type problem",
         R"({"min_version":"1","current":{"version":"v","signature":"s","files":-1}})",
         "missing field `manifest`"},
        {"a field repeated inside a build written as an array",
         R"(["1",{"version":"v","version":"w","manifest":"m","signature":"s"}])",
         "duplicate field `version`"},
        {"a repeat inside the launcher of an array",
         R"(["1",null,{"version":"v","manifest":"m","manifest":"n","signature":"s"}])",
         "duplicate field `manifest`"},
        {"a null answer", "null", "invalid type: null, expected release"},
    };
    // Both readers run on the same text. The raw-text path is asserted first, then the parsed
    // path, so a mismatch points at the reader that disagrees.
    for (auto& c : cases) {
        auto text = read_release_info(std::string_view(c.text));
        ASSERT_FALSE(text) << c.label;
        EXPECT_EQ(text.error(), c.want) << c.label;
        auto tree = read_release_info(doc(c.text));
        ASSERT_FALSE(tree) << c.label;
        EXPECT_EQ(tree.error(), c.want) << c.label;
    }
}

TEST(ReleaseInfo, TheManifestTextArrivesUnescaped) {
    auto info = read_release_info(std::string_view(
        R"({"min_version":"1","current":{"version":"v","manifest":"{\"a\":\"\u00e9\\n\"}","signature":"s"}})"));
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->current->manifest, "{\"a\":\"\xC3\xA9\\n\"}");
}

}  // namespace
}  // namespace sk
