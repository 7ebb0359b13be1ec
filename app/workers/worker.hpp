#pragma once
// Layer app/workers/ (the jobs that run past their command, their helpers, the busy rule): includes
// its own folder and state/, window/ only. The application's layers, lowest first: state, window,
// workers, commands, gtk, startup (scripts/check-layers).
//
// The long jobs behind the page's commands (update, folder move, play, self-update on threads of
// their own, the runtime installer on the blocking pool) and the one rule of busy_flag they share,
// which keeps two of them from running at once:
//   - the command table claims the flag on the main thread before a job's command runs
//     (`claim_busy`, by the row's BusyRule); a command that finds it taken is refused with
//     kBusyText (self_update answers null instead), and install_confirm, which starts no job but
//     changes the folder a job works in, is refused with kWaitText while it is set;
//   - `start_worker` starts a job's thread; when the job is not built in or its thread cannot
//     start, the flag is given back at once; the table gives it back when a command's body throws;
//   - a job gives the flag back itself (`release_busy`) when it is done, after it let go of the
//     core lock, so whoever sees the flag clear can take the lock at once. When that is differs
//     per job and is said beside each below.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/app_state.hpp"
#include "app/state/threads.hpp"

namespace sk::app {

inline constexpr std::string_view kBusyText = "Ja ha uma operacao em andamento.";
inline constexpr std::string_view kWaitText = "Aguarde a operacao em andamento terminar.";

// How a command stands to busy_flag.
enum class BusyRule : uint8_t {
    none,             // never looks at it
    wait,             // refused with kWaitText while it is set; never takes it
    take,             // takes it, else refused with kBusyText
    take_cancelable,  // as `take`, and cancel_flag is cleared as the job's thread starts
    take_or_null,     // takes it, else answered null
};

constexpr bool takes_busy(BusyRule rule) {
    return rule == BusyRule::take || rule == BusyRule::take_cancelable || rule == BusyRule::take_or_null;
}

// True when this call took the flag.
[[nodiscard]] bool take_busy(App& app);
void release_busy(App& app);

// The answer of a command that may not go ahead by `rule`; none when it may, the flag then taken
// where the rule takes it. On the main thread.
[[nodiscard]] std::optional<CommandResult> claim_busy(App& app, BusyRule rule);

// Starts a job's thread once its command holds busy_flag: an empty body (not built in) gives the
// flag back and answers not_available; else cancel_flag is cleared when asked and the body starts
// on a detached thread; a thread that cannot start gives the flag back and rejects with
// start_failure's text. Answers null once started; the thread then reports through events only.
using ThreadStarter = std::function<std::expected<void, std::string>(Job)>;
[[nodiscard]] CommandResult start_worker(App& app, std::string_view name, WorkerBody body, bool clear_cancel,
                                         const ThreadStarter& start = start_detached);

// The answer of a command whose body is not built in yet.
[[nodiscard]] CommandResult not_available(std::string_view name);

// ---- the jobs (each body captures the AppPtr it was given) ----

// One update, or a repair when `deep` (every file checked), under the core lock: throttled
// sk-progress events, then exactly one sk-update-done. Gives busy_flag back before that last event.
WorkerBody update_worker(AppPtr app, bool deep);

// The folder move to `path` (as the page sent it) under the core lock: sk-move-progress events,
// then sk-move-done. Gives busy_flag back before that last event.
WorkerBody move_worker(AppPtr app, std::string path);

// One launch, two with the DX11 retry, and the events the page turns into its status line and
// dialogs. Gives busy_flag back as soon as each attempt returns, so it is never held while the game
// runs, and starts the retry only when it can take the flag again; keeps launch_state.
WorkerBody play_worker(AppPtr app);

// The self-update's checks, download, swap and restart under the core lock, with its
// sk-self-update events. Gives busy_flag back when it ends, except after starting the new launcher:
// then nothing else may start while the application closes.
WorkerBody self_update_worker(AppPtr app);

// The runtime installer, run on the blocking pool: downloads, checks and runs it without holding
// any lock, with sk-vc-stage events. Gives busy_flag back just before it answers.
[[nodiscard]] CommandResult vc_install_task(App& app);

}  // namespace sk::app
