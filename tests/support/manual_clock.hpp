#pragma once
// A clock that stands still until the test moves it, for the desktop workers' time rules.
#include <chrono>

#include "app/state/clock.hpp"

namespace sk::test {

struct ManualClock {
    app::SteadyTime t{std::chrono::hours(1000)};
    app::SteadyClock fn() {
        return [this] { return t; };
    }
};

}  // namespace sk::test
