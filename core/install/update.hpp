#pragma once
// The update and repair engine: brings an install folder to a verified manifest. The installed
// build is never touched before the new one is complete in ".sk_staging"; until current.json has
// been replaced, any failure leaves the player with the build that was installed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/install/download.hpp"
#include "core/install/install.hpp"
#include "core/install/manifest.hpp"

namespace sk {

struct UpdateOptions {
    std::optional<uint64_t> free_override;  // free bytes to assume instead of asking the disk
    uint64_t parallel = 1;                  // download workers: 0 counts as 1, more than 8 as 8
    uint32_t limit_kbps = 0;                // whole run, KiB/s; 0 = none
    bool repair = false;                    // check every kept file by its SHA-256
    // The launcher's data folder, one of the places that hold the run's lock (install_lock.hpp).
    // Empty: the lock is taken in the others only.
    Path data_dir;
};

struct UpdateReport {
    std::string version;
    uint64_t checked = 0;
    uint64_t downloaded = 0;
    uint64_t downloaded_bytes = 0;
    uint64_t resumed_bytes = 0;
    uint64_t already_ok = 0;
    uint64_t removed = 0;
    uint64_t max_parallel = 0;
};

// Phases: "verificando", "baixando", "trocando", "pronto".
struct ProgressEvent {
    std::string phase;
    std::string file;
    uint64_t done = 0;
    uint64_t total = 0;
    uint64_t files_done = 0;
    uint64_t files_total = 0;

    bool operator==(const ProgressEvent&) const = default;
};

// Called synchronously on the engine's thread only, in phase order.
using ProgressSink = std::function<void(const ProgressEvent&)>;

// Things a test may replace; the defaults are the real ones.
struct UpdateHooks {
    std::chrono::milliseconds tick{50};  // the supervising loop's turn
    DownloadAgentSettings agent;         // every worker's HTTP client
    ReplaceSteps record_write;           // between the steps of current.json's replacement
};

// Makes the install folder when missing and holds its lock (install_lock.hpp) for the whole run:
// while another update, repair or move of the folder runs, it fails at once and changes nothing.
[[nodiscard]] std::expected<UpdateReport, std::string> update_install(
    const Path& install_dir, const Manifest& manifest, const UpdateOptions& options,
    const std::shared_ptr<std::atomic<bool>>& cancel, const ProgressSink& sink,
    const UpdateHooks& hooks = {});

// Worker count and per-worker rate for a run: w = 1 for parallel 0, else min(parallel, jobs
// (at least 1), 8); the rate is limit * 1024 / w with a floor of 1 KiB/s, 0 when unlimited.
struct WorkerPlan {
    uint64_t workers = 1;
    uint64_t rate_per_worker = 0;
};
WorkerPlan plan_workers(uint64_t parallel, uint64_t jobs, uint32_t limit_kbps);

Json update_report_to_json(const UpdateReport& r);
// The event's fields in their declared order, as the page's progress events carry them.
OrderedJson progress_event_payload(const ProgressEvent& e);

}  // namespace sk
