#pragma once
// Whether the game is running: the process named by "game.pid" in the data folder.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace sk {

using Path = std::filesystem::path;

// The id of the running game named by "game.pid" in the data folder, or none. Only a regular file
// of the player's or root's counts (a link, or a file of another user's, is no file). A file that
// cannot be read or parsed is left alone; one that names an ended (or zombie) process is deleted.
[[nodiscard]] std::optional<uint32_t> running_game_pid(const Path& data_dir);

// Whether a process id names a live process: 1..INT32_MAX only (0 and larger values never reach
// the system), "/proc/<pid>/stat" readable and its state neither Z (zombie) nor X (dead).
bool process_alive(uint64_t pid);

}  // namespace sk
