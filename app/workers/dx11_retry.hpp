#pragma once
// When the play worker starts the game a second time in DirectX 11: a first attempt whose game
// ended with exit code 3 soon after the start, with nothing already asking for DirectX 11 and a
// runtime that is not known to be broken (a broken runtime, not the renderer, is then the cause).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/play/vcruntime.hpp"

namespace sk::app {

// The game's exit code that asks for the retry.
inline constexpr int32_t kDx11RetryExitCode = 3;
// The longest time from the attempt's start to the game's end that still counts; exactly this
// long counts.
inline constexpr double kDx11RetryWindowSeconds = 30.0;

struct RetryFacts {
    bool retry = false;                // this attempt already was the retry
    std::optional<int32_t> exit_code;  // none when the wait failed
    double seconds = 0;                // from the attempt's start to the game's end
    std::optional<std::string> dx11_reason;
};

// `runtime_check` runs only when the other conditions hold.
bool dx11_retry_applies(const RetryFacts& facts, const std::function<VcStatus()>& runtime_check,
                        double window_seconds = kDx11RetryWindowSeconds);

}  // namespace sk::app
