#include "core/install/update.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/base/random.hpp"
#include "core/base/saturating.hpp"
#include "core/base/version.hpp"
#include "core/install/disk_space.hpp"
#include "core/install/file_check.hpp"
#include "platform/fileio.hpp"
#include "platform/syserr.hpp"

namespace sk {
namespace {

constexpr uint64_t kMaxWorkers = 8;

void remove_tree_quietly(const Path& p) {
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
}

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
    Path staging;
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
void download_worker(DownloadRun& run) {
    DownloadAgent agent(run.agent);
    while (!run.stop.load() && !run.cancel->load()) {
        const FileEntry* job = run.take_job();
        if (!job) break;
        run.begin_download();
        auto r = download_file(agent, run.base_url, *job, run.staging, run.stop, run.rate, run.bytes_done);
        run.active.fetch_sub(1);
        if (!r) {
            run.fail(r.error());
            break;
        }
        run.count_done(*r);
    }
    run.finished.fetch_add(1);
}

// Deletes what a finished swap left behind. Only folders an update made are deleted: anything
// else a player keeps inside "versions" stays. Answers 1 when the build `before` named was removed.
uint64_t remove_old_builds(const Path& install_dir, const std::optional<Installed>& before,
                           const std::string& new_dir) {
    uint64_t removed = 0;
    const Path versions = install_dir / kVersionsDir;
    if (before && before->dir != new_dir && is_build_dir_name(before->dir)) {
        std::error_code ec;
        auto count = std::filesystem::remove_all(installed_build_dir(install_dir, *before), ec);
        if (!ec && count > 0) removed = 1;
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(versions, ec);
    if (!ec) {
        std::vector<Path> doomed;
        for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::string name = it->path().filename().string();
            if (name != new_dir && is_build_dir_name(name)) doomed.push_back(it->path());
        }
        for (auto& p : doomed) remove_tree_quietly(p);
    }
    remove_tree_quietly(install_dir / kStagingDir);
    return removed;
}

// What the phases of one run hand on to each other; each phase reads what the earlier ones set.
struct UpdateRun {
    const Path& install_dir;
    const Manifest& manifest;
    const UpdateOptions& options;
    const std::shared_ptr<std::atomic<bool>>& cancel;
    const ProgressSink& sink;
    const UpdateHooks& hooks;

    // scan_installed
    std::optional<Installed> before;
    Path old_build;                            // the installed build's folder; empty when none
    std::vector<bool> fetch;                   // per manifest entry: the installed copy cannot serve
    std::vector<const FileEntry*> fetch_list;  // those entries, in manifest order
    // plan_staging
    Path staging;
    std::deque<const FileEntry*> jobs;  // the entries still to download
    uint64_t total = 0;                 // bytes of every object to fetch
    uint64_t complete_bytes = 0;        // of those, already complete in staging
    uint64_t download_bytes = 0;        // still to come over the network
    uint64_t extract_bytes = 0;         // still to be written by the decoder
    // run_downloads
    DownloadTally downloads;
    // swap_in
    std::string new_dir;
    // clean_up
    uint64_t removed = 0;

    uint64_t entries() const { return manifest.files.size(); }
    uint64_t fetched() const { return fetch_list.size(); }

    void send(std::string_view phase, std::string file, uint64_t done, uint64_t of, uint64_t files_done,
              uint64_t files_total) const {
        if (sink) sink(ProgressEvent{std::string(phase), std::move(file), done, of, files_done, files_total});
    }
};

using Step = std::expected<void, std::string>;

// Finds which entries the installed build can serve: by size, or by digest for a repair or a
// version change. One "verificando" event per entry, in manifest order. Creates the install folder.
[[nodiscard]] Step scan_installed(UpdateRun& u) {
    if (auto r = make_dirs(u.install_dir); !r) return std::unexpected(path_error(u.install_dir, r.error()));
    u.before = read_installed(u.install_dir);
    const bool full_check = u.options.repair || (u.before && u.before->version != u.manifest.version);
    u.old_build = u.before ? installed_build_dir(u.install_dir, *u.before) : Path();
    const uint64_t n = u.entries();
    u.fetch.assign(n, true);
    // The digests are computed ahead on the hashing threads; each entry's answer is taken only
    // after its event went out.
    std::optional<OrderedChecks> digests;
    if (u.before && full_check)
        digests.emplace(n, [&](size_t i) {
            return file_matches_entry(u.old_build / u.manifest.files[i].path, u.manifest.files[i]);
        });
    std::optional<BuildFiles> old_files;
    if (u.before && !digests) old_files.emplace(u.old_build);
    for (uint64_t i = 0; i < n; ++i) {
        const FileEntry& e = u.manifest.files[i];
        u.send("verificando", e.path, 0, e.size, i, n);
        if (u.before) u.fetch[i] = digests ? !digests->get(i) : !old_files->has_size(e.path, e.size);
        if (u.fetch[i]) u.fetch_list.push_back(&e);
    }
    return {};
}

// The installed build is this version and every file of it serves.
bool up_to_date(const UpdateRun& u) {
    return u.fetch_list.empty() && u.before && u.before->version == u.manifest.version;
}

// Nothing to install. Still deletes the build folders an interrupted clean-up left (a run killed
// after its swap): no later update may come to delete them. Sends one "pronto" with zeros.
UpdateReport keep_installed(const UpdateRun& u) {
    (void)remove_old_builds(u.install_dir, u.before, u.before->dir);
    u.send("pronto", "", 0, 0, 0, 0);
    return UpdateReport{.version = u.manifest.version, .checked = u.entries(), .already_ok = u.entries()};
}

// Whether the staged copy of fetch_list[k] is complete. Usually nothing is there yet: one failed
// look per entry, and `present` notes it so that nothing is deleted.
bool staged_complete(const UpdateRun& u, size_t k, std::vector<char>& present) {
    const Path target = u.staging / u.fetch_list[k]->path;
    if (auto info = file_info(target, false); !info && info.error().value() == ENOENT) {
        present[k] = 0;
        return false;
    }
    return file_matches_entry(target, *u.fetch_list[k]);
}

// Sorts the entries to fetch against what earlier runs left in the staging build: a complete
// file stays (its ".part" goes), anything else at its path is deleted and the entry is queued,
// resuming from its ".part". Counts the bytes the space check and the progress events need.
[[nodiscard]] Step plan_staging(UpdateRun& u) {
    u.staging = u.install_dir / kStagingDir / u.manifest.version;
    if (auto r = make_dirs(u.staging); !r) return std::unexpected(path_error(u.staging, r.error()));
    std::vector<char> present(u.fetched(), 1);
    OrderedChecks staged(u.fetched(), [&](size_t k) { return staged_complete(u, k, present); });
    // Once something was deleted here, a file found complete ahead of time may have gone with it
    // (a listed path below another listed path): such answers are checked again in order.
    bool deleted_any = false;
    for (size_t k = 0; k < u.fetched(); ++k) {
        const FileEntry* e = u.fetch_list[k];
        const uint64_t expected = expected_object_bytes(*e);
        u.total = saturating_add(u.total, expected);
        const Path target = u.staging / e->path;
        if (staged.get(k) && (!deleted_any || file_matches_entry(target, *e))) {
            (void)remove_file(part_path(u.staging, *e));
            u.complete_bytes = saturating_add(u.complete_bytes, expected);
            continue;
        }
        std::error_code rm_ec;
        if (present[k] && std::filesystem::remove_all(target, rm_ec) > 0) deleted_any = true;
        uint64_t partial = file_length(part_path(u.staging, *e)).value_or(0);
        u.download_bytes = saturating_add(u.download_bytes, expected - std::min(expected, partial));
        if (e->compressed()) u.extract_bytes = saturating_add(u.extract_bytes, e->size);
        u.jobs.push_back(e);
    }
    return {};
}

// Refuses a run whose downloads and extraction, with a margin, do not fit in the free space.
// A disk that cannot tell its free space is not refused.
[[nodiscard]] Step check_space(UpdateRun& u) {
    std::optional<uint64_t> free =
        u.options.free_override ? u.options.free_override : free_space(u.install_dir);
    if (!free) return {};
    if (auto short_msg = space_shortfall(u.download_bytes, u.extract_bytes, *free, u.install_dir))
        return std::unexpected(*short_msg);
    return {};
}

// Starts the workers; a thread the system refuses stops the run with the returned text.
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

// Until every worker ended: passes a cancel on to them and sends a "baixando" event each tick.
void supervise(const UpdateRun& u, DownloadRun& run, size_t workers) {
    const uint64_t f = u.fetched();
    while (run.finished.load() < workers) {
        if (u.cancel->load()) run.stop.store(true);
        u.send("baixando", run.current(), std::min(run.bytes_done.load(), u.total), u.total,
               run.files_done.load(), f);
        std::this_thread::sleep_for(u.hooks.tick);
    }
}

// Fetches every queued entry into staging on the planned workers. Every worker has ended when it
// returns; on success every queued file is complete and verified in staging. A failure answers
// the first download error (a thread that could not start, then a file, then the cancel).
[[nodiscard]] Step run_downloads(UpdateRun& u) {
    DownloadRun run;
    const uint64_t job_count = u.jobs.size();
    const WorkerPlan plan = plan_workers(u.options.parallel, job_count, u.options.limit_kbps);
    run.jobs = std::move(u.jobs);
    run.rate = plan.rate_per_worker;
    run.staging = u.staging;
    run.base_url = u.manifest.base_url;
    run.cancel = u.cancel;
    run.agent = u.hooks.agent;
    run.bytes_done.store(u.complete_bytes);
    run.files_done.store(u.fetched() - job_count);

    std::vector<std::thread> workers;
    std::optional<std::string> start_error = start_workers(run, plan.workers, workers);
    supervise(u, run, workers.size());
    for (auto& w : workers) w.join();

    if (start_error) return std::unexpected(*start_error);
    if (run.first_error) return std::unexpected(*run.first_error);
    if (u.cancel->load()) return std::unexpected("cancelado");
    u.downloads = run.tally;
    u.downloads.peak = run.peak.load();
    u.send("baixando", "", u.total, u.total, u.fetched(), u.fetched());
    return {};
}

// Every kept file enters the new build as a hard link (a copy across volumes), with one
// "trocando" event each in manifest order. The installed build is only read.
[[nodiscard]] Step link_kept_files(UpdateRun& u) {
    for (uint64_t i = 0; i < u.entries(); ++i) {
        if (u.fetch[i]) continue;
        const FileEntry& e = u.manifest.files[i];
        u.send("trocando", e.path, u.total, u.total, i, u.entries());
        if (auto r = reuse_file(u.old_build / e.path, u.staging / e.path); !r)
            return std::unexpected(fmt::format("{}: nao foi possivel reaproveitar o arquivo instalado ({})",
                                               e.path, sys_error_text(r.error().value())));
    }
    return {};
}

// The assembled build holds every entry at its size: each file was verified when it arrived or
// was kept. Then the executable is made runnable.
[[nodiscard]] Step check_assembled(UpdateRun& u) {
    for (const auto& e : u.manifest.files) {
        if (!file_has_size(u.staging / e.path, e.size))
            return std::unexpected(
                fmt::format("{}: arquivo ausente na build montada (tente de novo)", e.path));
    }
    if (u.manifest.executable) make_runnable(u.staging / *u.manifest.executable);
    return {};
}

// Moves the staged build into "versions" under a fresh name and points current.json at it. Until
// current.json names the new build the old one stays in use; when it cannot be written, the new
// build goes back to staging (the next run only swaps).
[[nodiscard]] Step swap_in(UpdateRun& u) {
    u.new_dir = fmt::format("{}-{}", u.manifest.version, random_hex(3));
    const Path versions = u.install_dir / kVersionsDir;
    if (auto r = make_dirs(versions); !r) return std::unexpected(path_error(versions, r.error()));
    const Path new_build = versions / u.new_dir;
    if (auto renamed = rename_over(u.staging, new_build); !renamed)
        return std::unexpected(new_build_error(renamed.error()));
    (void)flush_dir(versions);
    const std::string record =
        installed_to_json(u.manifest.version, u.new_dir, u.manifest.files, u.manifest.executable);
    if (auto w = write_file_atomic(u.install_dir / kCurrentFile, record); !w) {
        if (!rename_over(new_build, u.staging)) remove_tree_quietly(new_build);
        return std::unexpected(fmt::format(
            "nao foi possivel concluir a troca da build ({}). A versao instalada nao foi alterada.",
            sys_error_text(w.error().value())));
    }
    return {};
}

// Deletes the replaced build, leftovers of earlier runs and staging (a failure only leaves extra
// folders), then sends "pronto".
void clean_up(UpdateRun& u) {
    u.removed = remove_old_builds(u.install_dir, u.before, u.new_dir);
    u.send("pronto", "", u.total, u.total, u.fetched(), u.fetched());
}

UpdateReport report_of(const UpdateRun& u) {
    return UpdateReport{.version = u.manifest.version,
                        .checked = u.entries(),
                        .downloaded = u.downloads.files,
                        .downloaded_bytes = u.downloads.bytes,
                        .resumed_bytes = u.downloads.resumed,
                        .already_ok = u.entries() - u.fetched(),
                        .removed = u.removed,
                        .max_parallel = u.downloads.peak};
}

}  // namespace

WorkerPlan plan_workers(uint64_t parallel, uint64_t jobs, uint32_t limit_kbps) {
    WorkerPlan p;
    p.workers = parallel == 0 ? 1 : std::min({parallel, std::max<uint64_t>(jobs, 1), kMaxWorkers});
    if (limit_kbps > 0) p.rate_per_worker = std::max<uint64_t>(uint64_t{limit_kbps} * 1024 / p.workers, 1024);
    return p;
}

bool is_build_dir_name(std::string_view name) {
    auto dash = name.rfind('-');
    if (dash == std::string_view::npos) return false;
    std::string_view hex = name.substr(dash + 1);
    if (hex.size() != 6) return false;
    for (char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return is_version(name.substr(0, dash));
}

[[nodiscard]] std::expected<UpdateReport, std::string> update_install(
    const Path& install_dir, const Manifest& manifest, const UpdateOptions& options,
    const std::shared_ptr<std::atomic<bool>>& cancel, const ProgressSink& sink, const UpdateHooks& hooks) {
    UpdateRun u{.install_dir = install_dir,
                .manifest = manifest,
                .options = options,
                .cancel = cancel,
                .sink = sink,
                .hooks = hooks};
    if (auto r = scan_installed(u); !r) return std::unexpected(r.error());
    if (up_to_date(u)) return keep_installed(u);
    // Until swap_in has replaced current.json, a failure leaves the installed build as it was.
    for (auto phase : {plan_staging, check_space, run_downloads, link_kept_files, check_assembled, swap_in}) {
        if (auto r = phase(u); !r) return std::unexpected(r.error());
    }
    clean_up(u);
    return report_of(u);
}

Json update_report_to_json(const UpdateReport& r) {
    return Json{{"version", r.version},
                {"checked", r.checked},
                {"downloaded", r.downloaded},
                {"downloaded_bytes", r.downloaded_bytes},
                {"resumed_bytes", r.resumed_bytes},
                {"already_ok", r.already_ok},
                {"removed", r.removed},
                {"max_parallel", r.max_parallel}};
}

OrderedJson progress_event_payload(const ProgressEvent& e) {
    return OrderedJson{{"phase", e.phase},
                       {"file", e.file},
                       {"done", e.done},
                       {"total", e.total},
                       {"files_done", e.files_done},
                       {"files_total", e.files_total}};
}

Json progress_event_to_json(const ProgressEvent& e) {
    return Json{{"phase", e.phase},
                {"file", e.file},
                {"done", e.done},
                {"total", e.total},
                {"files_done", e.files_done},
                {"files_total", e.files_total}};
}

}  // namespace sk
