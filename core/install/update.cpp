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
#include "core/install/build_modes.hpp"
#include "core/install/disk_space.hpp"
#include "core/install/entry_owner.hpp"
#include "core/install/file_check.hpp"
#include "core/install/install_lock.hpp"
#include "core/install/install_owner.hpp"
#include "core/install/own_folders.hpp"
#include "core/install/update_owners.hpp"
#include "core/install/update_workers.hpp"
#include "platform/folder_listing.hpp"
#include "platform/held_folder.hpp"
#include "platform/syserr.hpp"

namespace sk {
namespace {

constexpr uint64_t kMaxWorkers = 8;

// Deletes what a finished swap left behind, from the held install folder and never through a
// link. Only folders an update made are deleted: anything else a player keeps inside "versions"
// stays, and so does a ".sk_staging" of another user's, which no run of the player's built on.
// Answers 1 when the build `before` named was removed.
uint64_t remove_old_builds(int install_dir, const std::optional<Installed>& before,
                           const std::string& new_dir) {
    uint64_t removed = 0;
    if (auto versions = hold_folder_in(install_dir, std::string(kVersionsDir).c_str())) {
        const int dir = versions->get();
        if (before && before->dir != new_dir && is_build_dir_name(before->dir)) {
            const bool there = file_info_in(dir, before->dir.c_str(), false).has_value();
            if (there && remove_tree_in(dir, before->dir)) removed = 1;
        }
        std::vector<std::string> doomed;
        if (auto listing = FolderListing::open_in(dir, ".")) {
            while (auto name = listing->next()) {
                if (!*name) break;
                if (**name != new_dir && is_build_dir_name(**name)) doomed.push_back(std::move(**name));
            }
        }
        for (const auto& name : doomed) (void)remove_tree_in(dir, name);
    }
    const std::string staging(kStagingDir);
    if (auto info = file_info_in(install_dir, staging.c_str(), false);
        info && (!info->is_dir || is_players(*info)))
        (void)remove_tree_in(install_dir, staging);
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

    UniqueFd install_fd;  // the install folder, held with its lock: every folder of ours is reached from it
    // scan_installed
    std::optional<Installed> before;
    std::optional<OpenedFile> record;          // current.json as read, when reached without a link
    UniqueFd versions;                         // "versions"; swap_in holds it afresh
    UniqueFd old_build;                        // the installed build's folder; closed when none
    OwnFiles old_own{-1};                      // which of its files are ours alone
    std::vector<bool> fetch;                   // per manifest entry: the installed copy cannot serve
    std::vector<const FileEntry*> fetch_list;  // those entries, in manifest order
    std::vector<uint32_t> seen;                // per manifest entry: the mode its check saw
    // plan_staging
    Path staging;                       // the staging build's path, for messages
    UniqueFd staging_root;              // ".sk_staging"
    UniqueFd staging_build;             // ".sk_staging/<version>"
    OwnFiles staged_own{-1};            // which of its files are ours alone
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
// version change, and only files ours alone. One "verificando" event per entry, in manifest order.
// The installed build is reached from the held install folder without
// following a link: a build behind a link serves nothing, and neither does a file with a name
// outside our builds or another user's file, so no file from outside ever enters the new build.
// A record, "versions" or build in use of another user's never gets here: update_install refuses it
// on the folder it locked (check_players_install).
[[nodiscard]] Step scan_installed(UpdateRun& u) {
    auto read = open_installed_record(u.install_fd.get());
    u.before = std::move(read.record);
    u.record = std::move(read.file);
    const bool full_check = u.options.repair || (u.before && u.before->version != u.manifest.version);
    u.versions = hold_folder_in(u.install_fd.get(), std::string(kVersionsDir).c_str()).value_or(UniqueFd());
    if (u.before && u.versions)
        u.old_build = hold_folder_in(u.versions.get(), u.before->dir.c_str()).value_or(UniqueFd());
    u.old_own = OwnFiles(u.old_build.get(), u.install_fd.get());
    const uint64_t n = u.entries();
    u.fetch.assign(n, true);
    u.seen.assign(n, kModeUnseen);
    // The digests are computed ahead on the hashing threads; each entry's answer is taken only
    // after its event went out. Each check notes the mode it saw, for the build's modes to be
    // settled when it stays in use.
    std::optional<OrderedChecks> digests;
    if (u.old_build && full_check)
        digests.emplace(n, [&](size_t i) {
            FileInfo info;
            if (!file_matches_entry_below(u.old_own, u.manifest.files[i], &info)) return false;
            u.seen[i] = info.mode;
            return true;
        });
    std::optional<BuildFiles> old_files;
    if (u.old_build && !digests) old_files.emplace(u.old_own);
    for (uint64_t i = 0; i < n; ++i) {
        const FileEntry& e = u.manifest.files[i];
        u.send("verificando", e.path, 0, e.size, i, n);
        if (digests) {
            u.fetch[i] = !digests->get(i);
        } else if (old_files) {
            auto info = old_files->serving(e.path, e.size);
            u.fetch[i] = !info;
            if (info) u.seen[i] = info->mode;
        }
        if (u.fetch[i]) u.fetch_list.push_back(&e);
    }
    return {};
}

// The installed build is this version and every file of it serves.
bool up_to_date(const UpdateRun& u) {
    return u.fetch_list.empty() && u.before && u.before->version == u.manifest.version;
}

// Nothing to install: the installed build stays in use, its modes settled as the checks saw them,
// and those of "versions" and current.json as the scan saw them. Still deletes the build folders
// an interrupted clean-up left (a run killed after its swap): no later update may come to delete
// them. Sends one "pronto" with zeros.
UpdateReport keep_installed(const UpdateRun& u) {
    settle_build_modes(u.old_own, u.manifest, u.seen);
    settle_install_entries(u.versions.get(), u.record, u.old_own.user());
    (void)remove_old_builds(u.install_fd.get(), u.before, u.before->dir);
    u.send("pronto", "", 0, 0, 0, 0);
    return UpdateReport{.version = u.manifest.version, .checked = u.entries(), .already_ok = u.entries()};
}

// Whether the staged copy of fetch_list[k] is complete and ours alone. Usually nothing is there
// yet: one failed look per entry, and `present` notes it so that nothing is deleted. Runs on the
// hashing threads, each look walking from the held staging build on its own.
bool staged_complete(const UpdateRun& u, size_t k, std::vector<char>& present) {
    const FileEntry& e = *u.fetch_list[k];
    FolderWalk walk(u.staging_build.get(), FolderWalk::Mode::look);
    auto spot = walk.spot(e.path);
    auto info = spot ? file_info_in(spot->dir, spot->name.c_str(), false) : std::unexpected(spot.error());
    if (!info) {
        // Nothing there, or a folder on the way that is missing or not ours to enter.
        present[k] = 0;
        return false;
    }
    return file_matches_entry_at(u.staged_own, *spot, e);
}

// The run will move its build into "versions" and write the record: "versions" of anyone but the
// player, or an install folder the player may not change, is refused before anything is fetched
// (ready_for_swap).
[[nodiscard]] Step check_swap_ready(UpdateRun& u) {
    return ready_for_swap(u.install_fd.get(), u.install_dir, u.versions.get());
}

// Makes the staging build's folders, each held: a link where one of them belongs is removed and
// the folder made fresh; a folder of another user's there ends the run before anything is fetched
// (own_folder), and so does a drive that shows the folders the run makes as another uid's.
[[nodiscard]] Step hold_staging(UpdateRun& u) {
    u.staging = u.install_dir / kStagingDir / u.manifest.version;
    auto root = own_folder(u.install_fd.get(), std::string(kStagingDir));
    if (!root)
        return std::unexpected(own_folder_error_text(u.staging.parent_path(), root.error(),
                                                     path_error(u.staging, root.error().code)));
    auto build = own_folder(root->get(), u.manifest.version);
    if (!build)
        return std::unexpected(
            own_folder_error_text(u.staging, build.error(), path_error(u.staging, build.error().code)));
    u.staging_root = std::move(*root);
    u.staging_build = std::move(*build);
    u.staged_own = OwnFiles(u.staging_build.get(), u.install_fd.get());
    return {};
}

// Sorts the entries to fetch against what earlier runs left in the staging build: a complete
// file ours alone stays (its ".part" goes), anything else at its path (a hard link to a file
// outside, another user's file) loses its name there, unchanged, and the entry is queued,
// resuming from its ".part". Counts the bytes the space check and the progress events need.
[[nodiscard]] Step plan_staging(UpdateRun& u) {
    if (auto held = hold_staging(u); !held) return held;
    std::vector<char> present(u.fetched(), 1);
    OrderedChecks staged(u.fetched(), [&](size_t k) { return staged_complete(u, k, present); });
    // Once something was deleted here, a file found complete ahead of time may have gone with it
    // (a listed path below another listed path): such answers are checked again in order.
    bool deleted_any = false;
    // The folders are made here, before any download: a folder of another user's on the way ends
    // the run before anything is fetched. Any other failure is the download's to report.
    FolderWalk walk(u.staging_build.get(), FolderWalk::Mode::make);
    for (size_t k = 0; k < u.fetched(); ++k) {
        const FileEntry* e = u.fetch_list[k];
        const uint64_t expected = expected_object_bytes(*e);
        u.total = saturating_add(u.total, expected);
        auto spot = walk.spot(e->path);
        if (!spot && walk.refusal() && walk.refusal()->error.about_owner())
            return std::unexpected(walk.error_text(u.staging, ""));
        const std::string part = spot ? spot->name + part_relative(*e).substr(e->path.size()) : std::string();
        if (staged.get(k) && (!deleted_any || (spot && file_matches_entry_at(u.staged_own, *spot, *e)))) {
            if (spot) (void)remove_file_in(spot->dir, part);
            u.complete_bytes = saturating_add(u.complete_bytes, expected);
            continue;
        }
        uint64_t partial = 0;
        if (spot) {
            if (present[k] && remove_tree_in(spot->dir, spot->name)) deleted_any = true;
            auto info = file_info_in(spot->dir, part.c_str(), false);
            if (info && info->is_regular) partial = info->size;
        }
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
    run.staging = StagingBuild{u.staging_build.get(), u.staging};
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
// "trocando" event each in manifest order, and only while it is still ours alone. The installed
// build is only read, from its held folders; the staging build's folders are made as they are for
// the downloads.
[[nodiscard]] Step link_kept_files(UpdateRun& u) {
    FolderWalk from(u.old_build.get(), FolderWalk::Mode::look);
    FolderWalk to(u.staging_build.get(), FolderWalk::Mode::make);
    for (uint64_t i = 0; i < u.entries(); ++i) {
        if (u.fetch[i]) continue;
        const FileEntry& e = u.manifest.files[i];
        u.send("trocando", e.path, u.total, u.total, i, u.entries());
        auto source = from.spot(e.path);
        auto target = source ? to.spot(e.path) : std::unexpected(source.error());
        auto ours = [&](const FileInfo& info) { return u.old_own.ours_alone(e.path, info); };
        auto r = target ? reuse_file_in(source->dir, source->name, target->dir, target->name, ours)
                        : std::unexpected(target.error());
        if (!r) {
            std::string failed = fmt::format("{}: nao foi possivel reaproveitar o arquivo instalado ({})",
                                             e.path, sys_error_text(r.error().value()));
            return std::unexpected(source && !target ? to.error_text(u.staging, std::move(failed)) : failed);
        }
    }
    return {};
}

// The assembled build holds every entry at its size, each file ours alone: each was verified
// when it arrived or was kept. Then its modes are settled as that look saw them, kept files
// included.
[[nodiscard]] Step check_assembled(UpdateRun& u) {
    BuildFiles staged(u.staged_own);
    std::vector<uint32_t> seen(u.entries(), kModeUnseen);
    for (uint64_t i = 0; i < u.entries(); ++i) {
        const FileEntry& e = u.manifest.files[i];
        auto info = staged.serving(e.path, e.size);
        if (!info) return std::unexpected(missing_from_assembled(u.staging_build.get(), u.staging, e));
        seen[i] = info->mode;
    }
    settle_build_modes(u.staged_own, u.manifest, seen);
    return {};
}

// Everything this run put in the new build (downloads, extracted files, copies and links of kept
// files, their folders, the executable's mode) reaches the disk before "versions" and current.json
// name it: after a power loss the record never names a build whose newest files are empty. One
// flush of the build's file system covers every file and folder at once. A build that cannot be
// made durable is not installed; it stays in staging for the next run.
[[nodiscard]] Step flush_build(UpdateRun& u) {
    if (auto flushed = flush_file_system(u.staging_build.get()); !flushed)
        return std::unexpected(new_build_error(flushed.error()));
    return {};
}

// Moves the staging build back where it was, after a swap that cannot go on; when that fails too
// the new build's folder goes.
void undo_swap(UpdateRun& u) {
    if (!rename_over_in(u.versions.get(), u.new_dir, u.staging_root.get(), u.manifest.version))
        (void)remove_tree_in(u.versions.get(), u.new_dir);
}

// Moves the staged build into "versions" under a fresh name and points current.json at it. Until
// current.json names the new build the old one stays in use; when it cannot be written, the new
// build goes back to staging (the next run only swaps). Every step is taken from held folders:
// a link at "versions" is replaced by a fresh folder, one of another user's that took its place
// since the scan ends the run, and what the rename moved must be the very folder that was
// assembled (a link put in its place meanwhile is moved back, never installed), and the record
// renamed into place must be the file just written (write_file_atomic).
[[nodiscard]] Step swap_in(UpdateRun& u) {
    u.new_dir = fmt::format("{}-{}", u.manifest.version, random_hex(3));
    const Path versions = u.install_dir / kVersionsDir;
    auto held = own_folder(u.install_fd.get(), std::string(kVersionsDir));
    if (!held)
        return std::unexpected(
            own_folder_error_text(versions, held.error(), path_error(versions, held.error().code)));
    u.versions = std::move(*held);
    if (auto renamed = rename_over_in(u.staging_root.get(), u.manifest.version, u.versions.get(), u.new_dir);
        !renamed)
        return std::unexpected(new_build_error(renamed.error()));
    auto moved = file_info_in(u.versions.get(), u.new_dir.c_str(), false);
    auto assembled = file_info_in(u.staging_build.get(), ".", false);
    if (!moved || !assembled || !same_file(*moved, *assembled)) {
        undo_swap(u);
        return std::unexpected(new_build_error(std::error_code(ENOENT, std::system_category())));
    }
    (void)flush_file(u.versions.get());
    const std::string record =
        installed_to_json(u.manifest.version, u.new_dir, u.manifest.files, u.manifest.executable);
    if (auto w =
            write_file_atomic(u.install_fd.get(), std::string(kCurrentFile), record, u.hooks.record_write);
        !w) {
        undo_swap(u);
        return std::unexpected(fmt::format(
            "nao foi possivel concluir a troca da build ({}). A versao instalada nao foi alterada.",
            sys_error_text(w.error().value())));
    }
    return {};
}

// Deletes the replaced build, leftovers of earlier runs and staging (a failure only leaves extra
// folders), settles the mode of "versions" (the record is the fresh one swap_in wrote), then sends
// "pronto".
void clean_up(UpdateRun& u) {
    u.removed = remove_old_builds(u.install_fd.get(), u.before, u.new_dir);
    settle_install_entries(u.versions.get(), std::nullopt, u.staged_own.user());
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

[[nodiscard]] std::expected<UpdateReport, std::string> update_install(
    const Path& install_dir, const Manifest& manifest, const UpdateOptions& options,
    const std::shared_ptr<std::atomic<bool>>& cancel, const ProgressSink& sink, const UpdateHooks& hooks) {
    // Taken before anything in the install folder is read or changed, held until the run returns:
    // the run reaches the folder through the descriptor held with the lock.
    auto lock = lock_install_folder(install_dir, MissingFolder::make, options.data_dir);
    if (!lock) return std::unexpected(lock.error());
    // Another user's install is left as it is: nothing is fetched for it or built on it.
    if (auto mine = check_players_install(lock->folder.get(), install_dir); !mine)
        return std::unexpected(mine.error());
    UpdateRun u{.install_dir = install_dir,
                .manifest = manifest,
                .options = options,
                .cancel = cancel,
                .sink = sink,
                .hooks = hooks,
                .install_fd = std::move(lock->folder)};
    if (auto r = scan_installed(u); !r) return std::unexpected(r.error());
    if (up_to_date(u)) return keep_installed(u);
    // Until swap_in has replaced current.json, a failure leaves the installed build as it was.
    for (auto phase : {check_swap_ready, plan_staging, check_space, run_downloads, link_kept_files,
                       check_assembled, flush_build, swap_in}) {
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

}  // namespace sk
