#pragma once
// Moving the installed game to another folder. On one file system the folder is renamed in one
// step, and a record in the data folder (move_record.hpp) lets the next start finish a move killed
// between that rename and the settings save. Across file systems every file is copied, the copy is
// checked, the settings are pointed at it, and only then is the old folder deleted: until the copy
// is verified and the settings name it, the old folder is untouched, and a failed copy is removed
// again. A process killed at any instant leaves config.json naming a complete install, or, after a
// rename, a record from which the next start makes it do so.
//
// The caller holds the CoreState lock for the whole run; progress goes to its sink on the calling
// thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/account/core_state.hpp"
#include "core/base/json.hpp"
#include "core/install/update.hpp"

namespace sk {

struct MoveReport {
    bool renamed = false;
    uint64_t files = 0;
    uint64_t bytes = 0;
    bool source_left = false;  // copy verified, but the old folder could not be deleted completely
    // Why, when the old folder keeps entries of another user's, which a copy neither takes as the
    // player's nor deletes (left_in_old_folder); empty otherwise.
    std::string left;

    bool operator==(const MoveReport&) const = default;
};

Json move_report_to_json(const MoveReport& r);

// The "sk-move-done" payload: {ok, report, config} on success, {ok, error} on failure.
Json move_done_payload(const std::expected<MoveReport, std::string>& outcome, const Json& ui_config);

// One entry of a copy, relative to the install folder ("/" between names), with the size the
// folder listing reported.
struct MoveFile {
    std::string rel;
    uint64_t size = 0;
    bool link = false;  // a symbolic link, recreated as a link
    // Which file the listing saw: only that file is deleted once the copy is in use.
    uint64_t device = 0;
    uint64_t inode = 0;

    bool operator==(const MoveFile&) const = default;
};

// A folder of a copy, relative to the install folder, and which folder the listing saw.
struct MoveFolder {
    std::string rel;
    uint64_t device = 0;
    uint64_t inode = 0;
};

// Stable: the top "current.json" goes last, everything else keeps its order. A deeper file of
// that name is not the pointer and keeps its place.
void sort_current_json_last(std::vector<MoveFile>& files);

inline constexpr size_t kMoveBlock = 1048576;

// Copies a regular file in blocks of up to 1 MiB through one buffer, looking at `cancel` before
// every block; `progress` gets the bytes copied so far after each block. The copy gets the
// source's permission bits and is flushed to disk before this returns. Answers the bytes copied,
// or "cancelado", or the system's error text (a source that is not a regular file is refused
// instead of read). A partial target stays for the caller to remove.
[[nodiscard]] std::expected<uint64_t, std::string> copy_file_with_progress(
    const Path& from, const Path& to, const std::function<void(uint64_t)>& progress,
    const std::atomic<bool>& cancel);

// Deletes the target with everything in it, then puts back the empty folder that was there before
// the move. Failures are ignored.
void remove_partial_copy(const Path& target, bool existed_empty);

using MoveClock = std::function<std::chrono::steady_clock::time_point()>;

// The page hears at most one "copiando" per 66 ms; every other phase always goes out.
class MoveProgress {
  public:
    static constexpr std::chrono::milliseconds kCopyInterval{66};

    MoveProgress(ProgressSink sink, MoveClock now);
    void send(const ProgressEvent& e);

  private:
    ProgressSink sink_;
    MoveClock now_;
    std::chrono::steady_clock::time_point last_;
};

struct MoveHooks {
    MoveClock now = [] { return std::chrono::steady_clock::now(); };
    // Runs right after a rename on one file system, before the settings are saved (tests stop the
    // move there, as a kill would).
    std::function<void()> after_rename;
};

// Moves core.config.install_dir to the folder `target` names (judged by check_move_target) and
// saves the settings pointing there. Every failure is the player's text; on failure the game is
// whole in the old folder (except where the text says the settings could not be saved). The old
// folder's lock (install_lock.hpp) is held from the first change to the end: while an update,
// repair or other move of it runs, the move fails at once and changes nothing.
[[nodiscard]] std::expected<MoveReport, std::string> move_install(CoreState& core, std::string_view target,
                                                                  const ProgressSink& progress,
                                                                  const MoveHooks& hooks = {});

}  // namespace sk
