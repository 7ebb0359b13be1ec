#pragma once
// The monotonic clock the desktop workers read. It is a value, not a global, so tests hand the
// workers a clock of their own and never wait for the fixed times the workers measure.
#include <chrono>
#include <functional>

namespace sk::app {

using SteadyTime = std::chrono::steady_clock::time_point;
using SteadyClock = std::function<SteadyTime()>;

inline SteadyClock system_steady_clock() {
    return [] { return std::chrono::steady_clock::now(); };
}

// Whole seconds plus the nanoseconds as a fraction.
inline double seconds_between(SteadyTime from, SteadyTime to) {
    auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from);
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    return static_cast<double>(whole.count()) + static_cast<double>((d - whole).count()) / 1e9;
}

}  // namespace sk::app
