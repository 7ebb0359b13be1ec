/*
 * Checks one-shot hashing against known digests, and checks that updating in pieces gives the same
 * result as hashing the whole input.
 */
#include "core/base/sha256.hpp"

#include <gtest/gtest.h>

namespace sk {
namespace {

TEST(Sha256, StreamedEqualsWhole) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256 h;
    h.update("a");
    h.update("bc");
    EXPECT_EQ(h.finish_hex(), sha256_hex("abc"));
    EXPECT_EQ(h.finish_hex(), sha256_hex(""));  // starts over after finish
    // digest_matches ignores letter case, and strings of different lengths never match.
    EXPECT_TRUE(digest_matches("ABCdef", "abcDEF"));
    EXPECT_FALSE(digest_matches("abc", "abcd"));
}

}  // namespace
}  // namespace sk
