// The desktop workers' clock arithmetic.
#include <gtest/gtest.h>

#include "app/state/clock.hpp"

namespace sk::app {
namespace {

using namespace std::chrono_literals;

// The 1 ns case shows the fraction past whole seconds is kept, not truncated.
TEST(SecondsBetween, WholeSecondsPlusTheFraction) {
    SteadyTime t0{std::chrono::hours(5)};
    EXPECT_DOUBLE_EQ(seconds_between(t0, t0 + 30s), 30.0);
    EXPECT_DOUBLE_EQ(seconds_between(t0, t0 + 10s + 250ms), 10.25);
    EXPECT_GT(seconds_between(t0, t0 + 30s + 1ns), 30.0);
}

}  // namespace
}  // namespace sk::app
