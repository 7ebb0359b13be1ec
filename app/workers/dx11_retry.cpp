/*
 * Decides the DX11 retry, testing the cheap facts first; an absent exit code never equals 3, and
 * the runtime check runs last.
 */
#include "app/workers/dx11_retry.hpp"

namespace sk::app {

bool dx11_retry_applies(const RetryFacts& facts, const std::function<VcStatus()>& runtime_check,
                        double window_seconds) {
    if (facts.retry || facts.exit_code != kDx11RetryExitCode || facts.seconds > window_seconds ||
        facts.dx11_reason)
        return false;
    return !vc_runtime_missing_or_outdated(runtime_check());
}

}  // namespace sk::app
