#include "core/install/folder_move.hpp"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/base/saturating.hpp"
#include "core/install/install.hpp"
#include "core/install/install_lock.hpp"
#include "core/install/install_owner.hpp"
#include "core/install/install_target.hpp"
#include "core/install/move_entry_copy.hpp"
#include "core/install/move_record.hpp"
#include "core/install/move_source_removal.hpp"
#include "core/install/owner_messages.hpp"
#include "core/install/running_game.hpp"
#include "platform/files.hpp"
#include "platform/folder_listing.hpp"
#include "platform/held_folder.hpp"
#include "platform/syserr.hpp"
#include "platform/unique_fd.hpp"

namespace sk {
namespace {

constexpr std::string_view kNothingChanged = "Nada mudou: o jogo continua na pasta antiga.";
constexpr std::string_view kCancelled = "cancelado";

std::string copy_failed(const std::string& rel, const std::string& why) {
    return fmt::format("{}: a copia falhou ({}). {}", rel, why, kNothingChanged);
}

// An entry of another user's that the copy leaves where it is.
struct OtherUsersItem {
    std::string rel;
    uint32_t owner = 0;
};

// What a copy across file systems has to do: the folders to create and the entries to copy,
// both relative to the install folder, in the order the walk found them, and the entries of other
// users it leaves alone (a folder of theirs with all it holds).
struct CopyPlan {
    std::vector<MoveFolder> folders;
    std::vector<MoveFile> files;
    std::vector<OtherUsersItem> others;
};

std::string join_rel(const std::string& dir, const std::string& name) {
    return dir.empty() ? std::string(name) : dir + "/" + name;
}

// Lists the install with an explicit stack of folders. Links are entries, never descended into;
// a pipe, socket or device would block or never end, so it fails the move here, before anything
// is written. An entry of another user's is never copied as the player's (the copy would make it
// theirs), nor entered: it stays in the old folder with everything in it.
[[nodiscard]] std::expected<CopyPlan, std::string> walk_source(const Path& source) {
    CopyPlan plan;
    std::vector<std::string> pending{std::string()};
    while (!pending.empty()) {
        std::string rel = std::move(pending.back());
        pending.pop_back();
        Path dir = rel.empty() ? source : source / rel;
        auto listing = FolderListing::open(dir);
        if (!listing) return std::unexpected(path_error(dir, listing.error()));
        for (;;) {
            auto name = listing->next();
            if (!name) return std::unexpected(path_error(dir, name.error()));
            if (!*name) break;
            auto info = listing->entry_info(**name);
            if (!info) return std::unexpected(sys_error_text(info.error().value()));
            std::string child = join_rel(rel, **name);
            if (!ours_or_root(*info)) {
                plan.others.push_back(OtherUsersItem{std::move(child), info->uid});
            } else if (info->is_dir) {
                plan.folders.push_back(MoveFolder{child, info->device, info->inode});
                pending.push_back(std::move(child));
            } else if (info->is_regular || info->is_link) {
                plan.files.push_back(
                    MoveFile{std::move(child), info->size, info->is_link, info->device, info->inode});
            } else {
                return std::unexpected(copy_failed(child, sys_error_text(ENOTSUP)));
            }
        }
    }
    return plan;
}

bool folder_is_empty(const Path& dir) {
    auto listing = FolderListing::open(dir);
    if (!listing) return false;
    auto name = listing->next();
    return name && !*name;
}

// The settings name the new folder, on disk, before anything of the old one is deleted.
[[nodiscard]] std::expected<void, std::string> point_settings_at(CoreState& core, const Path& target) {
    core.config.install_dir = target;
    core.config.install_dir_chosen = true;
    // The settings writer flushes the file and its folder before it answers.
    auto saved = save_config(core.config, core.config_path);
    if (!saved)
        return std::unexpected(
            fmt::format("O jogo foi movido, mas a configuracao nao foi gravada ({}).", saved.error()));
    return {};
}

// Where a move goes and what it moves, once every check before the first change has passed.
struct MovePlan {
    Path source;
    Path target;
    Installed installed;
    FileInfo source_info;        // the install folder judged the player's; only it is deleted
    bool existed_empty = false;  // the target was an empty folder, put back when the move fails
};

using Step = std::expected<void, std::string>;

// What the phases of a copy across file systems hand on to each other.
struct CopyRun {
    CoreState& core;
    const MovePlan& move;
    MoveProgress& progress;
    int source = -1;  // the install folder the lock holds; every entry is opened from it
    CopyPlan plan;
    uint64_t total = 0;  // bytes of every entry, as listed

    uint64_t count() const { return plan.files.size(); }
};

// Lists the install, the top "current.json" last, and counts its bytes.
[[nodiscard]] Step plan_copy(CopyRun& c) {
    auto plan = walk_source(c.move.source);
    if (!plan) return std::unexpected(plan.error());
    c.plan = std::move(*plan);
    sort_current_json_last(c.plan.files);
    for (const auto& f : c.plan.files) c.total = saturating_add(c.total, f.size);
    return {};
}

// A copy that the drive shows as another user's is not the player's game: the launch, an update
// and a repair would each refuse it. Nothing of the old folder is deleted for it.
[[nodiscard]] Step shown_as_players(const Path& made) {
    auto info = file_info(made, false);
    if (!info) return std::unexpected(path_error(made, info.error()));
    if (!ours_or_root(*info))
        return std::unexpected(
            fmt::format("{} {}", drive_shows_other_owner(made, info->uid), kNothingChanged));
    return {};
}

// The target and every folder of the install inside it. A drive that shows the new folder as
// another uid's (an owner mapping) fails the move before any file is copied.
[[nodiscard]] Step make_folders(CopyRun& c) {
    const Path& target = c.move.target;
    if (auto made = make_dirs(target, kReadableFolderMode); !made)
        return std::unexpected(path_error(target, made.error()));
    if (auto mine = shown_as_players(target); !mine) return mine;
    for (const auto& folder : c.plan.folders) {
        if (auto made = make_dir(target / folder.rel, kReadableFolderMode); !made)
            return std::unexpected(path_error(target, made.error()));
    }
    return {};
}

// The entry opened for the copy is the one the listing saw, and still the player's or root's: an
// entry renamed aside and replaced by another user's since the listing is never copied as the
// player's (the next launch would run it), and the move fails with the old folder kept.
[[nodiscard]] Step is_listed_entry(const CopyRun& c, const MoveFile& f, const FileInfo& opened) {
    if (!ours_or_root(opened))
        return std::unexpected(
            fmt::format("{} {}", not_copied_as_players(c.move.source / f.rel, opened.uid), kNothingChanged));
    if (opened.device != f.device || opened.inode != f.inode)
        return std::unexpected(copy_failed(f.rel, "o arquivo foi trocado depois de listado"));
    return {};
}

// Copies one entry, opened from the held install folder (move_entry_copy.hpp) and judged as opened
// against the listing, with "copiando" events as its bytes go, and checks the copy's size against
// the listing. Answers the size written.
[[nodiscard]] std::expected<uint64_t, std::string> copy_entry(CopyRun& c, const MoveFile& f, uint64_t done,
                                                              uint64_t files_done) {
    const std::atomic<bool>& cancel = *c.core.cancel_flag;
    const uint64_t total = c.total, count = c.count();
    c.progress.send(ProgressEvent{"copiando", f.rel, done, total, files_done, count});
    Path to = c.move.target / f.rel;
    auto entry = source_entry(c.source, f.rel);
    if (!entry) return std::unexpected(copy_failed(f.rel, sys_error_text(entry.error().value())));
    auto opened = f.link ? hold_file_in(entry->parent.get(), entry->name)
                         : open_for_reading_in(entry->parent.get(), entry->name,
                                               OpenOptions{.no_links = true, .no_wait = true});
    if (!opened) return std::unexpected(copy_failed(f.rel, sys_error_text(opened.error().value())));
    if (auto listed = is_listed_entry(c, f, opened->info); !listed) return std::unexpected(listed.error());
    auto copied = f.link ? copy_held_link(*opened, to)
                         : copy_open_file(
                               *opened, to,
                               [&](uint64_t so_far) {
                                   c.progress.send(ProgressEvent{
                                       "copiando", f.rel, std::min(total, saturating_add(done, so_far)),
                                       total, files_done, count});
                               },
                               cancel);
    if (!copied) {
        if (cancel.load()) return std::unexpected(std::string(kCancelled));
        return std::unexpected(copy_failed(f.rel, copied.error()));
    }
    auto written = file_info(to, false);
    bool size_ok = written && written->size == f.size;
    if (*copied != f.size || !size_ok)
        return std::unexpected(fmt::format("{}: a copia ficou incompleta. {}", f.rel, kNothingChanged));
    if (!ours_or_root(*written))
        return std::unexpected(
            fmt::format("{} {}", drive_shows_other_owner(to, written->uid), kNothingChanged));
    return written->size;
}

// Every entry in list order, the cancel looked at before each.
[[nodiscard]] Step copy_files(CopyRun& c) {
    uint64_t done = 0;
    uint64_t files_done = 0;
    for (const auto& f : c.plan.files) {
        if (c.core.cancel_flag->load()) return std::unexpected(std::string(kCancelled));
        auto written = copy_entry(c, f, done, files_done);
        if (!written) return std::unexpected(written.error());
        files_done += 1;
        done = saturating_add(done, *written);
    }
    return {};
}

// The files were flushed one by one; their names reach the disk with their folders. Then the
// copy must read as the same install.
[[nodiscard]] Step check_copy(CopyRun& c) {
    const Path& target = c.move.target;
    for (auto it = c.plan.folders.rbegin(); it != c.plan.folders.rend(); ++it)
        (void)flush_dir(target / it->rel);
    (void)flush_dir(target);
    (void)flush_dir(target.parent_path());

    auto copy = read_installed(target);
    if (!copy || copy->version != c.move.installed.version || copy->dir != c.move.installed.dir)
        return std::unexpected(fmt::format("A copia nao conferiu. {}", kNothingChanged));
    return {};
}

// The settings name the copy: what was copied goes from the old folder (move_source_removal.hpp).
// What stays is reported, naming an entry of another user's where one stays; the move has
// succeeded.
MoveReport remove_source(const CopyRun& c) {
    const uint64_t total = c.total, count = c.count();
    MoveReport report{false, count, total, false, {}};
    c.progress.send(ProgressEvent{"limpando", "", total, total, count, count});
    report.source_left = !remove_copied(c.move.source, c.move.source_info, c.plan.files, c.plan.folders);
    if (!c.plan.others.empty()) {
        const OtherUsersItem& first = c.plan.others.front();
        report.left = left_in_old_folder(c.move.source / first.rel, first.owner);
    }
    c.progress.send(ProgressEvent{"pronto", "", total, total, count, count});
    return report;
}

// Across file systems: copy, verify, point the settings at the copy, then delete the old folder.
// Until the settings name the copy, a failure removes it and the old folder is untouched.
[[nodiscard]] std::expected<MoveReport, std::string> copy_across(CoreState& core, const MovePlan& move,
                                                                 MoveProgress& progress, int source) {
    CopyRun c{.core = core, .move = move, .progress = progress, .source = source, .plan = {}};
    for (auto phase : {plan_copy, make_folders, copy_files, check_copy}) {
        if (auto r = phase(c); !r) {
            remove_partial_copy(move.target, move.existed_empty);
            return std::unexpected(r.error());
        }
    }
    // A failed save keeps the old folder: the settings file on disk still names it.
    if (auto saved = point_settings_at(core, move.target); !saved) return std::unexpected(saved.error());
    return remove_source(c);
}

// The checks before anything changes: no game running, a target the folder rules accept with no
// game in it, a game in the current folder, and a target that is missing or an empty folder (an
// entry that cannot be queried counts as missing).
[[nodiscard]] std::expected<MovePlan, std::string> plan_move(CoreState& core, std::string_view target_text) {
    if (auto pid = running_game_pid(core.data_dir))
        return std::unexpected(fmt::format("Feche o jogo antes de mover a pasta (processo {}).", *pid));

    // Another user's install is never moved: nothing of it is copied, and nothing deleted. A drive
    // that shows the player's own install so is named as such.
    if (auto mine = check_players_install(core.config.install_dir); !mine)
        return std::unexpected(mine.error());
    auto judged = judge_install(core.config.install_dir);
    if (!judged) return std::unexpected(not_the_players_install(judged.error()));

    InstallCheck check = check_move_target(target_text, core);
    if (!check.accepted()) return std::unexpected(check.error.value_or(""));
    if (check.existing_version)
        return std::unexpected(
            fmt::format("Ja ha um jogo instalado em {}: use \"Usar pasta existente\".", check.final_path));
    MovePlan m{.source = core.config.install_dir, .target = check.final_path};

    if (!judged->record) return std::unexpected("Nao ha jogo instalado na pasta atual.");
    m.installed = std::move(*judged->record);
    auto source_info = file_info(judged->install.get());
    if (!source_info) return std::unexpected(path_error(m.source, source_info.error()));
    m.source_info = *source_info;

    if (auto info = file_info(m.target, false)) {
        if (!info->is_dir || !folder_is_empty(m.target))
            return std::unexpected(fmt::format("A pasta de destino nao esta vazia: {}", m.target.string()));
        m.existed_empty = true;
    }
    return m;
}

// Makes the target's parent, then frees the target's name: an empty folder there goes. `made` gets
// the folders made above the target, for a failed move to take away again.
[[nodiscard]] Step prepare_target(const MovePlan& m, MoveProgress& progress, std::vector<Path>& made) {
    if (auto dirs = make_dirs(m.target.parent_path(), kReadableFolderMode, &made); !dirs)
        return std::unexpected(path_error(m.target.parent_path(), dirs.error()));

    progress.send(ProgressEvent{"movendo"});
    if (m.existed_empty) {
        if (auto removed = remove_empty_dir(m.target); !removed)
            return std::unexpected(path_error(m.target, removed.error()));
    }
    return {};
}

// A rename the system refused for a permission: no window holds the folder, the folder that
// may not change its entries does. The first of those a rename changes that this process may not
// change is named; where none tells, the game's folder itself.
std::string rename_refused(const MovePlan& m, int err) {
    Path named = m.source;
    for (const Path& dir : {m.source.parent_path(), m.target.parent_path(), m.source}) {
        if (!may_change_entries(dir)) {
            named = dir;
            break;
        }
    }
    return fmt::format(
        "Nao foi possivel mover a pasta do jogo: o sistema nao deu permissao para mudar {}. {}",
        path_error(named, err), kNothingChanged);
}

// Renames the install folder to the target in one step. True when it was renamed, with the
// record in place; false when the target is on another file system and the files must be copied.
// Any other failure puts the empty target folder back and says why.
[[nodiscard]] std::expected<bool, std::string> rename_install(CoreState& core, const MovePlan& m) {
    // Between the rename and the settings save, only the record tells the next start where the
    // game went. Without it (a data folder that takes no file) the move goes on as before.
    (void)write_move_record(core.data_dir, MoveRecord{m.source, m.target, core.config_path});
    auto renamed = rename_over(m.source, m.target);
    if (renamed) return true;
    remove_move_record(core.data_dir);
    if (is_cross_volume_error(renamed.error())) return false;
    if (m.existed_empty) (void)make_dir(m.target, kReadableFolderMode);
    const int err = renamed.error().value();
    if (err == EACCES || err == EPERM) return std::unexpected(rename_refused(m, err));
    return std::unexpected(fmt::format(
        "Nao foi possivel mover a pasta do jogo ({}). Feche o jogo e as janelas que estejam usando essa "
        "pasta e tente de novo.",
        sys_error_text(err)));
}

// After the rename: the new names reach the disk, then the settings point at the new folder and
// the record goes.
[[nodiscard]] std::expected<MoveReport, std::string> finish_rename(CoreState& core, const MovePlan& m,
                                                                   MoveProgress& progress,
                                                                   const MoveHooks& hooks) {
    (void)flush_dir(m.target.parent_path());
    (void)flush_dir(m.source.parent_path());
    if (hooks.after_rename) hooks.after_rename();
    progress.send(ProgressEvent{"pronto"});
    // A failed save keeps the record, so the next start points the settings at the new folder.
    if (auto saved = point_settings_at(core, m.target); !saved) return std::unexpected(saved.error());
    remove_move_record(core.data_dir);
    return MoveReport{true, 0, 0, false};
}

}  // namespace

Json move_report_to_json(const MoveReport& r) {
    Json j{{"renamed", r.renamed}, {"files", r.files}, {"bytes", r.bytes}, {"source_left", r.source_left}};
    if (!r.left.empty()) j["left"] = r.left;
    return j;
}

Json move_done_payload(const std::expected<MoveReport, std::string>& outcome, const Json& ui_config) {
    if (!outcome) return Json{{"ok", false}, {"error", outcome.error()}};
    return Json{{"ok", true}, {"report", move_report_to_json(*outcome)}, {"config", ui_config}};
}

void sort_current_json_last(std::vector<MoveFile>& files) {
    std::stable_sort(files.begin(), files.end(), [](const MoveFile& a, const MoveFile& b) {
        return a.rel != kCurrentFile && b.rel == kCurrentFile;
    });
}

void remove_partial_copy(const Path& target, bool existed_empty) {
    (void)remove_tree(target);
    if (existed_empty) (void)make_dir(target, kReadableFolderMode);
}

MoveProgress::MoveProgress(ProgressSink sink, MoveClock now)
    : sink_(std::move(sink)), now_(std::move(now)), last_(now_() - std::chrono::seconds(1)) {}

void MoveProgress::send(const ProgressEvent& e) {
    auto now = now_();
    if (e.phase == "copiando" &&
        std::chrono::duration_cast<std::chrono::milliseconds>(now - last_) < kCopyInterval)
        return;
    last_ = now;
    if (sink_) sink_(e);
}

[[nodiscard]] std::expected<MoveReport, std::string> move_install(CoreState& core,
                                                                  std::string_view target_text,
                                                                  const ProgressSink& sink,
                                                                  const MoveHooks& hooks) {
    MoveProgress progress(sink, hooks.now);
    auto m = plan_move(core, target_text);
    if (!m) return std::unexpected(m.error());
    // Held before the first change and until the move ends. The lock is named from the folder held
    // open, which a rename carries to the new name: a run on the new name finds the same lock.
    auto lock = lock_install_folder(m->source, MissingFolder::fail, core.data_dir);
    if (!lock) return std::unexpected(lock.error());
    // Judged again on the folder the lock holds: what was judged above may have changed since.
    if (auto mine = check_players_install(lock->folder.get(), m->source); !mine)
        return std::unexpected(mine.error());
    // A failed move leaves no folder of its own on the target's drive: those it made above the
    // target go again, deepest first, each only when empty.
    std::vector<Path> made;
    auto failed = [&made](const std::string& why) -> std::expected<MoveReport, std::string> {
        for (auto it = made.rbegin(); it != made.rend(); ++it) (void)remove_empty_dir(*it);
        return std::unexpected(why);
    };
    if (auto ready = prepare_target(*m, progress, made); !ready) return failed(ready.error());
    auto renamed = rename_install(core, *m);
    if (!renamed) return failed(renamed.error());
    if (*renamed) return finish_rename(core, *m, progress, hooks);
    auto copied = copy_across(core, *m, progress, lock->folder.get());
    if (!copied) return failed(copied.error());
    return copied;
}

}  // namespace sk
