#pragma once
// The record of a folder move on one file system that is under way. The move renames the install
// folder and then saves the settings naming the new place; a process killed between the two would
// leave settings naming a folder that no longer exists, and the next start would find no game.
// So before the rename the move writes "move.json" in the data folder (replaced whole, like the
// settings), and removes it once the settings are saved; the next start finishes what the record
// says is unfinished.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/account/config.hpp"

namespace sk {

inline constexpr std::string_view kMoveRecordFile = "move.json";

struct MoveRecord {
    Path from;      // the install folder before the move
    Path to;        // where the rename puts it
    Path settings;  // the settings file the move saves
};

// Writes the record, on disk before this answers.
[[nodiscard]] std::expected<void, std::string> write_move_record(const Path& data_dir,
                                                                 const MoveRecord& record);
// Removes the record; a record that is not there is fine.
void remove_move_record(const Path& data_dir);

// At start-up, before the settings are used: when the record names `settings_path`, the settings
// still name `from`, and the game is in `to` but no longer in `from`, the rename happened and the
// save did not: `config` is pointed at `to` and saved. The record is then removed, and also when
// the rename never happened or the move was finished; it stays only when that save fails (the
// next start tries again) or when it belongs to another settings file. True when `config` changed.
bool finish_interrupted_move(Config& config, const Path& data_dir, const Path& settings_path);

}  // namespace sk
