// The desktop workers' progress throttle, on a clock the test moves by hand.
#include <gtest/gtest.h>

#include "app/workers/progress_throttle.hpp"
#include "tests/support/manual_clock.hpp"

namespace sk::app {
namespace {

using namespace std::chrono_literals;
using test::ManualClock;

// The clock moves by each step's advance before admit is called, so each gap counts from the last
// event sent. Gaps are taken in whole milliseconds: 40 + 25 ms and then 65.999 ms are both
// dropped, and 66 ms goes out. Events that complete their phase or carry another phase name always
// pass and restart the gap, so the baixando event 1 ms later is dropped.
TEST(ProgressThrottle, DropsOnlyUnfinishedDownloadEventsWithin65WholeMs) {
    ManualClock clock;
    ProgressThrottle throttle(clock.fn());
    struct Step {
        std::chrono::microseconds advance;
        ProgressEvent event;
        bool sent;
        const char* label;
    } steps[] = {
        {0us, {"baixando", "", 10, 100, 0, 3}, true, "the first event always goes out"},
        {40ms, {"baixando", "", 20, 100, 0, 3}, false, "40 ms later"},
        {25ms, {"baixando", "", 30, 100, 0, 3}, false, "65 ms after the last one sent"},
        {999us, {"baixando", "", 30, 100, 0, 3}, false, "65.999 ms: still 65 whole ms"},
        {1us, {"baixando", "", 40, 100, 1, 3}, true, "66 ms"},
        {1ms, {"baixando", "", 100, 100, 3, 3}, true, "completes the phase"},
        {1ms, {"verificando", "a", 0, 5, 0, 1}, true, "another phase"},
        {1ms, {"trocando", "b", 1, 1, 0, 1}, true, "swapping"},
        {1ms, {"baixando", "", 50, 100, 1, 3}, false, "the phase event reset the gap"},
        {66ms, {"baixando", "", 60, 100, 1, 3}, true, "after the gap"},
        {1ms, {"pronto", "", 0, 0, 3, 3}, true, "done"},
    };
    for (const auto& s : steps) {
        clock.t += s.advance;
        EXPECT_EQ(throttle.admit(s.event), s.sent) << s.label;
    }
}

}  // namespace
}  // namespace sk::app
