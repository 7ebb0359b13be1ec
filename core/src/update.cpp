/*
 * Brings an install folder up to a published manifest. It checks the installed build per entry,
 * plans the work against a per-version staging folder that earlier runs may have filled, and
 * checks free space. It then runs a pool of download workers that share one DownloadRun, while a
 * supervising loop reports progress. Kept files are linked into staging, staging is renamed into
 * the versions folder under a fresh name, and the current file is rewritten to name it. Only after
 * that record is written does clean_up delete older build folders, so an interruption at any
 * earlier step leaves the old build in use.
 */
#include "update.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "file_check.hpp"
#include "platform/fileio.hpp"
#include "platform/syserr.hpp"
#include "random.hpp"
#include "saturating.hpp"
#include "version.hpp"

namespace sk {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// Upper bound on download threads, whatever parallelism the options ask for.
constexpr uint64_t kMaxWorkers = 8;

// Errors are dropped: callers use this only where a folder left behind costs disk space and
// nothing else.
void remove_tree_quietly(const Path& p) {
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
}

// Rounds up, so any non-zero size shows as at least 1 MB: 1 byte gives 1, exactly 1 MiB gives 1,
// and 1 MiB plus 1 byte gives 2.
uint64_t mib_up(uint64_t bytes) { return bytes / kMiB + (bytes % kMiB ? 1 : 0); }

// What the engine shares with its download workers for one run.
struct DownloadRun {
    std::mutex jobs_mu;
    // Filled by update_install before any worker starts, then popped from the front under jobs_mu;
    // the pointers point into manifest.files, which must outlive the run.
    std::deque<const FileEntry*> jobs;
    std::mutex current_mu;
    // The file some worker most recently took, shown by the supervising loop; with several workers
    // it is one of the files in flight.
    std::string current_file;
    std::atomic<uint64_t> active{0};
    // peak holds the highest value active reached and becomes the report's max_parallel.
    std::atomic<uint64_t> peak{0};
    // Passed to download_file as the running byte count; it starts at the bytes already complete
    // in staging.
    std::atomic<uint64_t> bytes_done{0};
    std::atomic<uint64_t> files_done{0};
    // Counts workers that have left their loop; the supervisor waits until it equals the number of
    // threads actually started.
    std::atomic<uint64_t> finished{0};
    std::mutex stats_mu;
    uint64_t stat_files = 0, stat_bytes = 0, stat_resumed = 0;
    std::mutex error_mu;
    std::optional<std::string> first_error;
    // Set by a failing worker, by a thread that could not start, or by the supervisor on cancel.
    // Workers test it before each job, and download_file receives it.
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
};

void download_worker(DownloadRun& run) {
    // Each thread builds its own agent from the shared settings, so no connection state is shared
    // between threads.
    DownloadAgent agent(run.agent);
    while (!run.stop.load() && !run.cancel->load()) {
        const FileEntry* job = nullptr;
        {
            std::lock_guard lock(run.jobs_mu);
            if (run.jobs.empty()) break;
            job = run.jobs.front();
            run.jobs.pop_front();
        }
        {
            std::lock_guard lock(run.current_mu);
            run.current_file = job->path;
        }
        // If another thread raises peak first, compare_exchange_weak reloads seen and the loop
        // ends once peak is at least now_active. For example, workers reaching 2 and 3 at once
        // leave peak at 3 in either order.
        uint64_t now_active = run.active.fetch_add(1) + 1;
        uint64_t seen = run.peak.load();
        while (now_active > seen && !run.peak.compare_exchange_weak(seen, now_active)) {
        }
        auto r = download_file(agent, run.base_url, *job, run.staging, run.stop, run.rate, run.bytes_done);
        run.active.fetch_sub(1);
        if (r) {
            {
                std::lock_guard lock(run.stats_mu);
                run.stat_files += 1;
                run.stat_bytes = saturating_add(run.stat_bytes, r->received);
                run.stat_resumed = saturating_add(run.stat_resumed, r->resumed);
            }
            run.files_done.fetch_add(1);
        } else {
            {
                std::lock_guard lock(run.error_mu);
                // A "cancelado" result is not kept as the cause, so a real failure in another
                // worker is reported instead, or the supervisor's cancel check reports the cancel.
                if (!run.first_error && r.error() != "cancelado") run.first_error = r.error();
            }
            // Makes the other workers abandon their current download and leave the remaining jobs
            // in the queue.
            run.stop.store(true);
            break;
        }
    }
    // Reached on every exit path, including both breaks; without it the supervising loop would
    // never end.
    run.finished.fetch_add(1);
}

// Deletes what a finished swap left behind. Only folders an update made are deleted: anything
// else a player keeps inside "versions" stays.
uint64_t clean_up(const Path& install_dir, const std::optional<Installed>& before, const std::string& new_dir) {
    uint64_t removed = 0;
    const Path versions = install_dir / kVersionsDir;
    // When step 5 passes the current folder as new_dir, the old build is kept. Only a name of the
    // version-and-six-hex form is ever deleted.
    if (before && before->dir != new_dir && is_build_dir_name(before->dir)) {
        std::error_code ec;
        auto count = std::filesystem::remove_all(installed_build_dir(install_dir, *before), ec);
        // Reports at most 1, and only when something was actually removed.
        if (!ec && count > 0) removed = 1;
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(versions, ec);
    if (!ec) {
        // Collected first and deleted afterwards, so the directory is not changed while it is
        // being iterated.
        std::vector<Path> doomed;
        for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
            // An error during iteration ends the scan, and the folders listed so far are still
            // deleted.
            if (ec) break;
            std::string name = it->path().filename().string();
            if (name != new_dir && is_build_dir_name(name)) doomed.push_back(it->path());
        }
        for (auto& p : doomed) remove_tree_quietly(p);
    }
    // Removes the whole staging root, including staging folders of other versions.
    remove_tree_quietly(install_dir / kStagingDir);
    return removed;
}

}  // namespace

uint64_t space_with_margin(uint64_t v) {
    // The margin is v itself, at least 1 MiB, and never more than the larger of 5% of v and 64
    // MiB. For example, 10 MiB gets 10 MiB more (20 MiB), 100 KiB gets 1 MiB, 0 gets 1 MiB, and 2
    // GiB gets about 102 MiB.
    uint64_t margin = std::min(std::max(v, kMiB), std::max(v / 20, 64 * kMiB));
    return saturating_add(v, margin);
}

std::optional<std::string> space_shortfall(uint64_t download_bytes, uint64_t extract_bytes, uint64_t free,
                                           const Path& install_dir) {
    // Download and extraction sizes are summed before the margin is added, so the margin is
    // applied once.
    uint64_t need = space_with_margin(saturating_add(download_bytes, extract_bytes));
    if (free >= need) return std::nullopt;
    std::string extract =
        extract_bytes == 0 ? std::string() : fmt::format(" (mais {} MB para extrair)", mib_up(extract_bytes));
    // Needed sizes are rounded up and free space rounded down, so the message never understates
    // the gap.
    return fmt::format("Espaco em disco insuficiente: faltam baixar {} MB{} e ha {} MB livres em {}.",
                       mib_up(download_bytes), extract, free / kMiB, install_dir.string());
}

WorkerPlan plan_workers(uint64_t parallel, uint64_t jobs, uint32_t limit_kbps) {
    WorkerPlan p;
    // A request of 0 means one worker. Otherwise the count is the smallest of the request, the job
    // count (at least 1) and kMaxWorkers: parallel 4 with 2 jobs gives 2 workers.
    p.workers = parallel == 0 ? 1 : std::min({parallel, std::max<uint64_t>(jobs, 1), kMaxWorkers});
    // The limit is split evenly between workers, each getting at least 1024 bytes per second: 4000
    // KiB/s over 3 workers gives 1365333 bytes per second each.
    if (limit_kbps > 0) p.rate_per_worker = std::max<uint64_t>(uint64_t{limit_kbps} * 1024 / p.workers, 1024);
    return p;
}

bool is_build_dir_name(std::string_view name) {
    // The last dash splits the name, so the version part may contain dashes of its own. Only six
    // lowercase hex digits are accepted as the suffix, the form new_dir takes below.
    auto dash = name.rfind('-');
    if (dash == std::string_view::npos) return false;
    std::string_view hex = name.substr(dash + 1);
    if (hex.size() != 6) return false;
    for (char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return is_version(name.substr(0, dash));
}

// An estimate from the installed build alone: sizes decide which files are needed, and nothing in
// staging is counted. needed_bytes is 0 when nothing would be downloaded, otherwise the total with
// the margin.
SpaceNeeded install_space_needed(const Path& install_dir, const std::vector<FileEntry>& entries) {
    SpaceNeeded s;
    auto rec = read_installed(install_dir);
    uint64_t extract = 0;
    for (const auto& e : entries) {
        s.install_bytes = saturating_add(s.install_bytes, e.size);
        if (rec && file_has_size(installed_build_dir(install_dir, *rec) / e.path, e.size)) continue;
        s.download_bytes = saturating_add(s.download_bytes, expected_object_bytes(e));
        // Extraction needs room for the full unpacked size on top of the compressed download.
        if (e.compressed()) extract = saturating_add(extract, e.size);
    }
    uint64_t t = saturating_add(s.download_bytes, extract);
    s.needed_bytes = t == 0 ? 0 : space_with_margin(t);
    return s;
}

std::expected<UpdateReport, std::string> update_install(const Path& install_dir, const Manifest& manifest,
                                                        const UpdateOptions& options,
                                                        const std::shared_ptr<std::atomic<bool>>& cancel,
                                                        const ProgressSink& sink, const UpdateHooks& hooks) {
    const uint64_t n = manifest.files.size();
    auto send = [&](std::string_view phase, std::string file, uint64_t done, uint64_t total, uint64_t files_done,
                    uint64_t files_total) {
        if (sink) sink(ProgressEvent{std::string(phase), std::move(file), done, total, files_done, files_total});
    };

    // 1-4: the installed build, checked by size, or by digest for a repair or a version change.
    {
        std::error_code ec;
        std::filesystem::create_directories(install_dir, ec);
        if (ec) return std::unexpected(path_error(install_dir, ec));
    }
    const std::optional<Installed> before = read_installed(install_dir);
    // A same-version run without repair trusts file sizes. A different version, or a repair,
    // compares digests.
    const bool full_check = options.repair || (before && before->version != manifest.version);
    const Path old_build = before ? installed_build_dir(install_dir, *before) : Path();
    // Every entry starts as needed, so without an installed record the whole build is fetched.
    std::vector<bool> fetch(n, true);
    std::vector<const FileEntry*> fetch_list;
    {
        // The digests are computed ahead on the hashing threads; each entry's answer is taken
        // only after its event went out.
        std::optional<OrderedChecks> digests;
        if (before && full_check)
            digests.emplace(n, [&](size_t i) {
                return file_matches_entry(old_build / manifest.files[i].path, manifest.files[i]);
            });
        for (uint64_t i = 0; i < n; ++i) {
            const FileEntry& e = manifest.files[i];
            send("verificando", e.path, 0, e.size, i, n);
            if (before) fetch[i] = digests ? !digests->get(i) : !file_has_size(old_build / e.path, e.size);
            if (fetch[i]) fetch_list.push_back(&e);
        }
    }
    const uint64_t f = fetch_list.size();

    // 5: nothing to do.
    if (fetch_list.empty() && before && before->version == manifest.version) {
        // Also the build folders an interrupted clean-up left (a run killed after its swap): no
        // later update may come to delete them.
        (void)clean_up(install_dir, before, before->dir);
        send("pronto", "", 0, 0, 0, 0);
        // A version change with nothing to fetch does not stop here. It goes on to link every kept
        // file into a new build, so that the record comes to name the new version.
        return UpdateReport{.version = manifest.version, .checked = n, .already_ok = n};
    }

    // 6: planning against what earlier runs left in the staging build.
    const Path staging = install_dir / kStagingDir / manifest.version;
    {
        std::error_code ec;
        // Staging is per version, so partial files of one version are never reused for another.
        std::filesystem::create_directories(staging, ec);
        if (ec) return std::unexpected(path_error(staging, ec));
    }
    DownloadRun run;
    // total is the expected bytes of every entry not kept from the installed build; complete_bytes
    // is the part of it already whole in staging.
    uint64_t download_bytes = 0, extract_bytes = 0, total = 0, complete_bytes = 0;
    // Usually nothing is there yet: one failed look per entry, and nothing to delete.
    std::vector<char> present(fetch_list.size(), 1);
    OrderedChecks staged(fetch_list.size(), [&](size_t k) {
        const Path target = staging / fetch_list[k]->path;
        struct stat st {};
        // Only a missing path skips the digest. Any other lstat failure falls through to
        // file_matches_entry, which decides.
        if (::lstat(target.c_str(), &st) != 0 && errno == ENOENT) {
            present[k] = 0;
            return false;
        }
        return file_matches_entry(target, *fetch_list[k]);
    });
    // Once something was deleted here, a file found complete ahead of time may have gone with it
    // (a listed path below another listed path): such answers are checked again in order.
    bool deleted_any = false;
    for (size_t k = 0; k < fetch_list.size(); ++k) {
        const FileEntry* e = fetch_list[k];
        const uint64_t expected = expected_object_bytes(*e);
        total = saturating_add(total, expected);
        const Path target = staging / e->path;
        if (staged.get(k) && (!deleted_any || file_matches_entry(target, *e))) {
            (void)::unlink(part_path(staging, *e).c_str());
            complete_bytes = saturating_add(complete_bytes, expected);
            continue;
        }
        std::error_code rm_ec;
        // A staged path that does not match, whether a file or a directory, is removed so the
        // download can write it fresh; a path found missing skips the removal.
        if (present[k] && std::filesystem::remove_all(target, rm_ec) > 0) deleted_any = true;
        uint64_t partial = file_length(part_path(staging, *e)).value_or(0);
        // A ".part" file counts as bytes already received: expected 10 MiB with 4 MiB partial
        // leaves 6 MiB to fetch, and a partial larger than expected leaves 0.
        download_bytes = saturating_add(download_bytes, expected - std::min(expected, partial));
        if (e->compressed()) extract_bytes = saturating_add(extract_bytes, e->size);
        // Jobs are queued in manifest order.
        run.jobs.push_back(e);
    }

    // 7: space for the downloads and the extraction, with a margin.
    std::optional<uint64_t> free = options.free_override ? options.free_override : free_space(install_dir);
    // When free space cannot be measured, the check is skipped; an override takes the place of the
    // measured figure.
    if (free) {
        if (auto short_msg = space_shortfall(download_bytes, extract_bytes, *free, install_dir))
            return std::unexpected(*short_msg);
    }

    // 8-11: the download workers, watched by the supervising loop.
    const uint64_t job_count = run.jobs.size();
    const WorkerPlan plan = plan_workers(options.parallel, job_count, options.limit_kbps);
    run.rate = plan.rate_per_worker;
    run.staging = staging;
    run.base_url = manifest.base_url;
    run.cancel = cancel;
    run.agent = hooks.agent;
    // Progress starts with the staged files already counted as done, both in bytes and in files.
    run.bytes_done.store(complete_bytes);
    run.files_done.store(f - job_count);

    std::vector<std::thread> workers;
    std::optional<std::string> start_error;
    for (uint64_t i = 0; i < plan.workers; ++i) {
        try {
            // If a thread cannot start, stop is set so the threads already running drain. The
            // error is returned only after they are joined.
            workers.emplace_back([&run] { download_worker(run); });
        } catch (const std::system_error& e) {
            start_error = fmt::format("nao foi possivel iniciar os downloads ({})", sys_error_text(e.code().value()));
            run.stop.store(true);
            break;
        }
    }
    // Waits on the threads that actually started, so a partial start still ends. done is clamped
    // so it never exceeds total.
    while (run.finished.load() < workers.size()) {
        if (cancel->load()) run.stop.store(true);
        send("baixando", run.current(), std::min(run.bytes_done.load(), total), total, run.files_done.load(), f);
        // The tick paces both the progress events and how soon a cancel is seen.
        std::this_thread::sleep_for(hooks.tick);
    }
    for (auto& w : workers) w.join();

    // Causes are checked in this order: a failed start, then the first worker error, then a
    // cancel. A cancel is reported even if every download had already finished.
    if (start_error) return std::unexpected(*start_error);
    {
        std::lock_guard lock(run.error_mu);
        if (run.first_error) return std::unexpected(*run.first_error);
    }
    if (cancel->load()) return std::unexpected("cancelado");
    send("baixando", "", total, total, f, f);

    // 13: every kept file enters the new build as a hard link (a copy across volumes).
    for (uint64_t i = 0; i < n; ++i) {
        // Fetched files are already in staging; only kept files come from the old build.
        if (fetch[i]) continue;
        const FileEntry& e = manifest.files[i];
        send("trocando", e.path, total, total, i, n);
        if (auto r = reuse_file(old_build / e.path, staging / e.path); !r)
            return std::unexpected(fmt::format("{}: nao foi possivel reaproveitar o arquivo instalado ({})", e.path,
                                               sys_error_text(r.error().value())));
    }

    // 14: the assembled build, by size: every file was verified when it arrived or was kept.
    for (const auto& e : manifest.files) {
        // A file lost from staging between its check and now stops the swap before anything is
        // renamed.
        if (!file_has_size(staging / e.path, e.size))
            return std::unexpected(fmt::format("{}: arquivo ausente na build montada (tente de novo)", e.path));
    }

    if (manifest.executable) make_runnable(staging / *manifest.executable);

    // 15: the swap. Until current.json names the new build, the old one stays in use.
    const std::string new_dir = fmt::format("{}-{}", manifest.version, random_hex(3));
    const Path versions = install_dir / kVersionsDir;
    {
        std::error_code ec;
        std::filesystem::create_directories(versions, ec);
        if (ec) return std::unexpected(path_error(versions, ec));
    }
    const Path new_build = versions / new_dir;
    // Both paths lie under install_dir, so this is a rename within one folder tree. The old build
    // and the record are still untouched.
    if (::rename(staging.c_str(), new_build.c_str()) != 0)
        return std::unexpected(new_build_error(std::error_code(errno, std::system_category())));
    (void)flush_dir(versions);
    Installed record{.version = manifest.version, .dir = new_dir, .files = {}, .executable = manifest.executable};
    record.files.reserve(n);
    for (const auto& e : manifest.files) record.files.push_back(e.path);
    if (auto w = write_file_atomic(install_dir / kCurrentFile, installed_to_json(record)); !w) {
        // The build goes back to staging so a later run can reuse its files; if that rename fails
        // too, it is deleted. Either way the old record stays in force.
        if (::rename(new_build.c_str(), staging.c_str()) != 0) remove_tree_quietly(new_build);
        return std::unexpected(
            fmt::format("nao foi possivel concluir a troca da build ({}). A versao instalada nao foi alterada.",
                        sys_error_text(w.error().value())));
    }

    // 16-17: clean-up (failures only leave extra folders) and the report.
    const uint64_t removed = clean_up(install_dir, before, new_dir);
    send("pronto", "", total, total, f, f);
    // already_ok counts the entries kept from the installed build. The download figures come from
    // the workers' totals and include files that were already complete in staging only through
    // files_done.
    UpdateReport report{.version = manifest.version, .checked = n, .already_ok = n - f, .removed = removed,
                        .max_parallel = run.peak.load()};
    {
        std::lock_guard lock(run.stats_mu);
        report.downloaded = run.stat_files;
        report.downloaded_bytes = run.stat_bytes;
        report.resumed_bytes = run.stat_resumed;
    }
    return report;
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

// Same keys and values as progress_event_to_json below, built as an OrderedJson.
OrderedJson progress_event_payload(const ProgressEvent& e) {
    return OrderedJson{{"phase", e.phase}, {"file", e.file},         {"done", e.done},
                       {"total", e.total}, {"files_done", e.files_done}, {"files_total", e.files_total}};
}

Json progress_event_to_json(const ProgressEvent& e) {
    return Json{{"phase", e.phase}, {"file", e.file},         {"done", e.done},
                {"total", e.total}, {"files_done", e.files_done}, {"files_total", e.files_total}};
}

}  // namespace sk
