/*
 * Checks that saturating_add returns the exact sum when it fits and UINT64_MAX when it would
 * overflow.
 */
#include <gtest/gtest.h>

#include "core/base/saturating.hpp"

namespace sk {
namespace {

TEST(SaturatingAdd, StopsAtTheLargestValue) {
    EXPECT_EQ(saturating_add(1, 2), 3u);
    EXPECT_EQ(saturating_add(UINT64_MAX - 1, 1), UINT64_MAX);
    EXPECT_EQ(saturating_add(UINT64_MAX, UINT64_MAX), UINT64_MAX);
}

}  // namespace
}  // namespace sk
