/*
 * The busy_flag primitives and the command side of starting a job. take_busy is an atomic
 * exchange, so of two callers racing for a clear flag exactly one gets true. claim_busy maps each
 * BusyRule onto that, and start_worker gives the flag back on every path where no thread will run.
 */
#include "app/workers/worker.hpp"

#include <fmt/format.h>

#include <utility>

namespace sk::app {

[[nodiscard]] bool take_busy(App& app) {
    return !app.busy_flag.exchange(true);
}

void release_busy(App& app) {
    app.busy_flag.store(false);
}

[[nodiscard]] std::optional<CommandResult> claim_busy(App& app, BusyRule rule) {
    switch (rule) {
        case BusyRule::none:
            return std::nullopt;
        case BusyRule::wait:
            // wait only reads the flag and never takes it.
            if (app.busy_flag.load()) return CommandResult(std::unexpected(std::string(kWaitText)));
            return std::nullopt;
        case BusyRule::take:
        case BusyRule::take_cancelable:
            if (!take_busy(app)) return CommandResult(std::unexpected(std::string(kBusyText)));
            return std::nullopt;
        case BusyRule::take_or_null:
            if (!take_busy(app)) return CommandResult(nullptr);
            return std::nullopt;
    }
    return std::nullopt;
}

[[nodiscard]] CommandResult start_worker(App& app, std::string_view name, WorkerBody body, bool clear_cancel,
                                         const ThreadStarter& start) {
    if (!body) {
        release_busy(app);
        return not_available(name);
    }
    // Cleared before the thread starts, so a cancel left from an earlier job does not stop the new
    // one.
    if (clear_cancel) app.cancel_flag->store(false);
    if (auto started = start(std::move(body)); !started) {
        // The body was moved into start, so after a failure nothing runs and the flag must come
        // back here.
        release_busy(app);
        return std::unexpected(start_failure(started.error()));
    }
    return nullptr;
}

[[nodiscard]] CommandResult not_available(std::string_view name) {
    return std::unexpected(fmt::format("comando ainda nao disponivel: {}", name));
}

}  // namespace sk::app
