// The settings as the page sees them.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/state/app_state.hpp"
#include "core/base/json.hpp"

namespace sk::test {
namespace {

// Each case sets only ui_scale on a default config and compares the compact JSON text of that one
// field. 1.1f prints as 1.100000023841858, the float's exact value carried into a double, while
// NaN and both infinities come out as null.
TEST(UiConfig, ScaleIsTheFloatWidenedAndNullWhenNotFinite) {
    struct Case {
        float scale;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{{1.1f, "1.100000023841858"},
                                           {1.0f, "1.0"},
                                           {0.75f, "0.75"},
                                           {std::numeric_limits<float>::quiet_NaN(), "null"},
                                           {std::numeric_limits<float>::infinity(), "null"},
                                           {-std::numeric_limits<float>::infinity(), "null"}}) {
        // A fresh default config per case keeps every other field fixed.
        Config config = default_config();
        config.ui_scale = c.scale;
        EXPECT_EQ(dump_compact(app::config_to_json(config)["ui_scale"]), c.text);
    }
}

}  // namespace
}  // namespace sk::test
