#pragma once
// The fixed times the desktop workers measure, gathered so a test host can shorten or speed them
// up. The launcher itself always runs with the defaults.
#include <chrono>

#include "app/state/clock.hpp"
#include "core/account/weblogin.hpp"
#include "core/play/launch.hpp"

namespace sk::app {

struct WorkerTimes {
    // The play worker's, the progress throttle's and the release cache's clock.
    SteadyClock clock = system_steady_clock();
    // The launch hand-off's waits (how long the game has to take its code).
    HandOffLimits handoff{};
    // How long a browser sign-in waits for its code.
    std::chrono::milliseconds web_login_limit{kDesktopWebLoginLimit};
};

}  // namespace sk::app
