/*
 * Only an unfinished "baixando" event within 66 ms of the last sent one is dropped, and a dropped
 * event leaves the mark: sent at 0 ms, 40 ms dropped, 70 ms sent.
 */
#include "app/workers/progress_throttle.hpp"

#include <utility>

namespace sk::app {

ProgressThrottle::ProgressThrottle(SteadyClock now) : now_(std::move(now)) {
    last_emit_ = now_() - std::chrono::seconds(1);
}

bool ProgressThrottle::admit(const ProgressEvent& event) {
    const SteadyTime t = now_();
    if (event.phase == "baixando" && event.done < event.total &&
        std::chrono::duration_cast<std::chrono::milliseconds>(t - last_emit_) < kProgressMinGap)
        return false;
    last_emit_ = t;
    return true;
}

}  // namespace sk::app
