#pragma once
// The download workers of one update run: what the engine shares with them, and their body. The
// engine starts them (start_workers), watches the shared counters and joins them; each worker
// takes jobs from the queue until it is empty, a download fails or the run is stopped.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/saturating.hpp"
#include "core/install/download.hpp"
#include "core/install/manifest.hpp"

namespace sk {

// What the downloads of one run added up to, for the report.
struct DownloadTally {
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t resumed = 0;
    uint64_t peak = 0;  // most workers downloading at the same time
};

// What the engine shares with its download workers for one run.
struct DownloadRun {
    std::mutex jobs_mu;
    std::deque<const FileEntry*> jobs;
    std::mutex current_mu;
    std::string current_file;
    std::atomic<uint64_t> active{0};
    std::atomic<uint64_t> peak{0};
    std::atomic<uint64_t> bytes_done{0};
    std::atomic<uint64_t> files_done{0};
    std::atomic<uint64_t> finished{0};
    std::mutex stats_mu;
    DownloadTally tally;
    std::mutex error_mu;
    std::optional<std::string> first_error;
    std::atomic<bool> stop{false};

    uint64_t rate = 0;
    StagingBuild staging;
    std::string base_url;
    std::shared_ptr<std::atomic<bool>> cancel;
    DownloadAgentSettings agent;

    std::string current() {
        std::lock_guard lock(current_mu);
        return current_file;
    }

    // The next file to fetch, made the one the progress events name; none when the queue is empty.
    const FileEntry* take_job() {
        const FileEntry* job = nullptr;
        {
            std::lock_guard lock(jobs_mu);
            if (jobs.empty()) return nullptr;
            job = jobs.front();
            jobs.pop_front();
        }
        std::lock_guard lock(current_mu);
        current_file = job->path;
        return job;
    }

    void begin_download() {
        uint64_t now_active = active.fetch_add(1) + 1;
        uint64_t seen = peak.load();
        while (now_active > seen && !peak.compare_exchange_weak(seen, now_active)) {
        }
    }

    void count_done(const DownloadResult& r) {
        {
            std::lock_guard lock(stats_mu);
            tally.files += 1;
            tally.bytes = saturating_add(tally.bytes, r.received);
            tally.resumed = saturating_add(tally.resumed, r.resumed);
        }
        files_done.fetch_add(1);
    }

    // Keeps the first failure (a cancelled download is not one) and stops every worker.
    void fail(const std::string& error) {
        {
            std::lock_guard lock(error_mu);
            if (!first_error && error != "cancelado") first_error = error;
        }
        stop.store(true);
    }
};

// One worker: fetches queued files into staging until the queue is empty, a download fails or
// the run is stopped. The only place the engine talks to the file server.
void download_worker(DownloadRun& run);

// Starts `count` workers on `run` into `workers`; a thread the system refuses stops the run, and
// the text says why.
[[nodiscard]] std::optional<std::string> start_workers(DownloadRun& run, uint64_t count,
                                                       std::vector<std::thread>& workers);

}  // namespace sk
