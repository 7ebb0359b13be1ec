/*
 * Checks that random_hex gives two lowercase hex digits per byte, and that hex_encode accepts a
 * custom digit alphabet.
 */
#include <gtest/gtest.h>

#include "core/base/random.hpp"

namespace sk {
namespace {

TEST(RandomHex, LowerCaseDigitsOfTheAskedLength) {
    EXPECT_EQ(random_hex(0), "");
    auto a = random_hex(16);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Two draws of 16 random bytes match only by a negligible chance.
    EXPECT_NE(a, random_hex(16));
    EXPECT_EQ(hex_encode(std::string_view("\x00\x0f\xa5\xff", 4)), "000fa5ff");
    EXPECT_EQ(hex_encode(std::string_view("\xab", 1), "0123456789ABCDEF"), "AB");
}

}  // namespace
}  // namespace sk
