// The play worker's rule for a second attempt with DirectX 11.
#include <gtest/gtest.h>

#include "app/workers/dx11_retry.hpp"

namespace sk::app {
namespace {

using namespace std::chrono_literals;

// Each row gives the facts of one finished launch and the runtime status the probe would report,
// then checks both the decision and whether the probe ran. Only rows that pass the attempt, exit
// code, elapsed-time and dx11_reason checks have runtime_asked true, so the probe is consulted
// last. The time limit includes its end: 30.0 s retries and 30.000000001 s does not.
TEST(Dx11Retry, OnlyAFirstAttemptEndingWithCode3SoonAfterItsStart) {
    const VcStatus ok = VcOk{"14.50.35719.0", "system"};
    const VcStatus missing = VcMissing{{"msvcp140.dll"}};
    const VcStatus outdated = VcOutdated{"14.29.0.0", "14.50.35719"};
    const VcStatus unknown = VcUnknown{"sem prefixo"};
    struct Case {
        bool retry_attempt;
        std::optional<int32_t> exit_code;
        double seconds;
        const char* reason;  // null: none
        VcStatus runtime;
        bool retry;
        bool runtime_asked;
        const char* label;
    } cases[] = {
        {false, 3, 10.0, nullptr, ok, true, true, "exit 3 at 10 s"},
        {false, 3, 30.0, nullptr, ok, true, true, "exactly 30.0 s"},
        {false, 3, 30.000000001, nullptr, ok, false, false, "just past 30 s"},
        {false, 3, 31.0, nullptr, ok, false, false, "31 s"},
        {true, 3, 10.0, nullptr, ok, false, false, "the second attempt"},
        {false, 2, 10.0, nullptr, ok, false, false, "another exit code"},
        {false, -3, 10.0, nullptr, ok, false, false, "a signal"},
        {false, std::nullopt, 10.0, nullptr, ok, false, false, "unknown exit code"},
        {false, 3, 10.0, "setting", ok, false, false, "DX11 already chosen"},
        {false, 3, 10.0, "auto_gpu", ok, false, false, "DX11 chosen for the adapter"},
        {false, 3, 10.0, nullptr, missing, false, true, "runtime missing"},
        {false, 3, 10.0, nullptr, outdated, false, true, "runtime outdated"},
        {false, 3, 10.0, nullptr, unknown, true, true, "runtime unknown"},
    };
    for (const auto& c : cases) {
        bool asked = false;
        // dx11_reason starts empty and is set only for rows with a reason, so a null reason stands
        // for no DX11 choice made yet.
        RetryFacts facts{c.retry_attempt, c.exit_code, c.seconds, std::nullopt};
        if (c.reason) facts.dx11_reason = c.reason;
        // The probe records that it ran; a missing or outdated runtime then blocks the retry,
        // while an unknown one still allows it.
        bool got = dx11_retry_applies(facts, [&] {
            asked = true;
            return c.runtime;
        });
        EXPECT_EQ(got, c.retry) << c.label;
        EXPECT_EQ(asked, c.runtime_asked) << c.label;
    }
}

}  // namespace
}  // namespace sk::app
