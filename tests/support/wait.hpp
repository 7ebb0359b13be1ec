#pragma once
// Waiting for a condition that another process or thread brings about.
#include <chrono>
#include <thread>

namespace sk::test {

// How long a test waits for something that must happen: generous, for a loaded two-core machine.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(60);

// Polls `cond` until it holds (true) or `limit` has passed (false); the caller reports what it
// last saw.
template <class Cond>
[[nodiscard]] bool wait_until(Cond&& cond, std::chrono::milliseconds limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace sk::test
