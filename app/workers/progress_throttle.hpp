#pragma once
// The update's progress sink: keeps the page from getting more than about ten download events a
// second while every phase change and every finished phase still reaches it.
#include <chrono>

#include "app/state/clock.hpp"
#include "core/install/update.hpp"

namespace sk::app {

// A "baixando" event that leaves the phase unfinished goes out only when at least this many whole
// milliseconds have passed since the last event sent.
inline constexpr std::chrono::milliseconds kProgressMinGap{66};

class ProgressThrottle {
  public:
    // The last event counts as sent one second ago, so the first one always goes out.
    explicit ProgressThrottle(SteadyClock now = system_steady_clock());

    // True when the event is to be sent; the send instant is then noted.
    bool admit(const ProgressEvent& event);

  private:
    SteadyClock now_;
    SteadyTime last_emit_;
};

}  // namespace sk::app
