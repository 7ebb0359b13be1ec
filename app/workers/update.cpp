// The update worker: one update or repair under the core lock, its progress as throttled
// sk-progress events, and exactly one sk-update-done at the end.
#include "app/workers/worker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "app/state/events.hpp"
#include "app/workers/progress_throttle.hpp"
#include "core/install/install_owner.hpp"
#include "core/install/running_game.hpp"
#include "core/install/signed_release.hpp"
#include "core/install/update.hpp"

namespace sk::app {
namespace {

// Refuses while the game runs, then fetches the published build and brings the install to it.
[[nodiscard]] std::expected<UpdateReport, std::string> run_update(CoreState& core, bool deep,
                                                                  const ProgressSink& sink) {
    if (auto pid = running_game_pid(core.data_dir))
        return std::unexpected(fmt::format("Feche o jogo antes de atualizar (processo {}).", *pid));
    if (auto mine = check_players_install(core.config.install_dir); !mine)
        return std::unexpected(mine.error());
    auto release = fetch_release(core, trimmed_release_key());
    if (!release) return std::unexpected(release.error());
    if (!release->manifest) return std::unexpected("Nenhuma build publicada no servidor.");
    const Config& config = core.config;
    UpdateOptions options{
        .free_override = std::nullopt,
        .parallel = config.download_parallel == 0 ? 1u : std::min<uint64_t>(config.download_parallel, 8),
        .limit_kbps = config.download_limit_kbps,
        .repair = deep,
        .data_dir = core.data_dir,
    };
    return update_install(config.install_dir, *release->manifest, options, core.cancel_flag, sink);
}

void run(App& app, bool deep) {
    Json payload;
    {
        std::lock_guard lock(app.core_mu);
        ProgressThrottle throttle(app.options.times.clock);
        auto sink = [&](const ProgressEvent& event) {
            if (throttle.admit(event)) emit_json(app.shell, kEvProgress, progress_event_payload(event));
        };
        auto outcome = run_update(app.core, deep, sink);
        if (outcome)
            payload = Json{{"deep", deep}, {"ok", true}, {"report", update_report_to_json(*outcome)}};
        else
            payload = Json{{"deep", deep}, {"error", outcome.error()}, {"ok", false}};
    }
    // Cleared after the lock is released: whoever sees the flag clear can take the lock at once.
    release_busy(app);
    emit_json(app.shell, kEvUpdateDone, payload);
}

}  // namespace

WorkerBody update_worker(AppPtr app, bool deep) {
    return [app = std::move(app), deep] { run(*app, deep); };
}

}  // namespace sk::app
