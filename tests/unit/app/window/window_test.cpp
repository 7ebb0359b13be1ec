// Sizing a view for a monitor.
#include <gtest/gtest.h>

#include "app/window/window.hpp"

namespace sk::test {
namespace {

TEST(ViewFit, NotANumberGivesWayToTheOtherSide) {
    // A work area of zero width on a zero scale factor: the width side is not a number.
    app::MonitorInfo monitor{0, 0, 0, 728, 0.0};
    EXPECT_DOUBLE_EQ(app::fitted_scale(1.0, app::view_design_size("main"), monitor), 1.0);
    monitor = {0, 0, 0, 728, 1.0};  // a negative fit changes nothing either
    EXPECT_DOUBLE_EQ(app::fitted_scale(1.0, app::view_design_size("main"), monitor), 1.0);
    monitor = {0, 0, 1366, 728, 1.0};
    EXPECT_DOUBLE_EQ(app::fitted_scale(1.0, app::view_design_size("main"), monitor), 0.84);
}

}  // namespace
}  // namespace sk::test
