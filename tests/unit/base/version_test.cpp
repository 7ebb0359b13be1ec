/*
 * Checks how versions are split into numeric parts, compared, and recognised as a strict
 * two-to-four-part form.
 */
#include <gtest/gtest.h>

#include "core/base/version.hpp"

namespace sk {
namespace {

TEST(Versions, PartsReadEachPartAsANumberOrZero) {
    struct Case {
        std::string text;
        std::vector<uint64_t> parts;
    } cases[] = {
        {"", {0}},
        {"1.2.3", {1, 2, 3}},
        {"+7.-1.08", {7, 0, 8}},
        {"1..2.", {1, 0, 2, 0}},
        {"99999999999999999999.1", {0, 1}},  // beyond 64 bits
        {"18446744073709551615", {UINT64_MAX}},
        {"+.1a. 3", {0, 0, 0}},
    };
    for (auto& c : cases) EXPECT_EQ(version_parts(c.text), c.parts) << c.text;
}

// A shorter version is padded with zeros, so "1.2" equals "1.2.0", and "1.x" equals "1.0" because
// x reads 0.
TEST(Versions, CompareNumberByNumberPaddingWithZeros) {
    struct Case {
        std::string a, b;
        std::strong_ordering want;
    } cases[] = {
        {"1.0", "1", std::strong_ordering::equal},     {"1.2", "1.2.0", std::strong_ordering::equal},
        {"0.9.9", "0.10", std::strong_ordering::less}, {"1.10", "1.9", std::strong_ordering::greater},
        {"1.x", "1.0", std::strong_ordering::equal},   {"2.0.0.1", "2", std::strong_ordering::greater},
    };
    for (auto& c : cases) EXPECT_TRUE(compare_versions(c.a, c.b) == c.want) << c.a << " vs " << c.b;
}

// A part of five digits passes even with leading zeros, while six digits are refused. A sign,
// space, suffix or empty part fails.
TEST(Versions, IsVersionAcceptsTwoToFourShortNumbers) {
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {"1.2", true},       {"00001.2.3.4", true}, {"1", false},   {"1.2.3.4.5", false},
        {"123456.1", false}, {"1.2.", false},       {"1.a", false}, {" 1.2", false},
        {"1.2-rc1", false},  {"+1.2", false},       {"", false},    {"1..2", false},
    };
    for (auto& c : cases) EXPECT_EQ(is_version(c.text), c.ok) << c.text;
}

}  // namespace
}  // namespace sk
