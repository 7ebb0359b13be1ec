/*
 * Checks the UTF-8 helpers: lossy repair of invalid input, Unicode-aware trimming and full Unicode
 * lowercasing.
 */
#include "core/base/text.hpp"

#include <gtest/gtest.h>

namespace sk {

TEST(LossyUtf8, ReplacesEachInvalidSequence) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC3", "\xEF\xBF\xBD"},                                  // truncated sequence
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong form
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
    };
    // Each bad byte of an overlong form or surrogate becomes its own replacement character.
    // is_valid_utf8 is true exactly when repair leaves the text unchanged.
    for (auto& c : cases) {
        EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(Trim, RemovesAsciiAndUnicodeSpaces) {
    EXPECT_EQ(trim("  a b \t\n"), "a b");
    EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");
    EXPECT_EQ(trim(""), "");
    // Every trailing slash is removed, not just one.
    EXPECT_EQ(trim_trailing_slashes("https://x///"), "https://x");
}

TEST(UnicodeLower, FoldsBeyondAscii) {
    EXPECT_EQ(unicode_lower("ABC/\xC3\x89t\xC3\xA9"), "abc/\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(unicode_lower("\xD0\x96"), "\xD0\xB6");                  // Cyrillic Zhe
    EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87");                 // capital I with dot above
    EXPECT_EQ(unicode_lower("\xF0\x90\x90\x80"), "\xF0\x90\x90\xA8");  // Deseret, beyond 16 bits
}

}  // namespace sk
