/*
 * Worker body and startup for one run's downloads: each worker pulls jobs through DownloadRun,
 * counts itself active only while download_file runs, and reports a failure through fail, which
 * stops the rest.
 */
#include "core/install/update_workers.hpp"

#include <system_error>

#include <fmt/format.h>

#include "platform/syserr.hpp"

namespace sk {

void download_worker(DownloadRun& run) {
    DownloadAgent agent(run.agent);
    while (!run.stop.load() && !run.cancel->load()) {
        const FileEntry* job = run.take_job();
        if (!job) break;
        run.begin_download();
        auto r = download_file(agent, run.base_url, *job, run.staging, run.stop, run.rate, run.bytes_done);
        // Decremented on every outcome, so peak reflects only simultaneous downloads.
        run.active.fetch_sub(1);
        if (!r) {
            run.fail(r.error());
            break;
        }
        run.count_done(*r);
    }
    // Counted on every exit path, so the engine can tell when all workers have ended.
    run.finished.fetch_add(1);
}

[[nodiscard]] std::optional<std::string> start_workers(DownloadRun& run, uint64_t count,
                                                       std::vector<std::thread>& workers) {
    for (uint64_t i = 0; i < count; ++i) {
        try {
            workers.emplace_back([&run] { download_worker(run); });
        } catch (const std::system_error& e) {
            run.stop.store(true);
            return fmt::format("nao foi possivel iniciar os downloads ({})",
                               sys_error_text(e.code().value()));
        }
    }
    return std::nullopt;
}

}  // namespace sk
