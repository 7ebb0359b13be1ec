#pragma once
// The helper the uninstaller runs ("--uninstall-helper ACTION"): it tells whether the game runs
// and removes what the launcher left on the machine. It prints nothing; its answer is the
// process's exit code.
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/credstore.hpp"

namespace sk {

using Path = std::filesystem::path;

inline constexpr int kUninstallDone = 0;
inline constexpr int kUninstallDataRefused = 1;
inline constexpr int kUninstallUnknownAction = 2;
inline constexpr int kUninstallGameRunning = 3;

// "game-running": 3 when the game runs, else 0. "remove-data": forgets the remembered sessions,
// removes the game's install (only its launcher items), the data folder and the web view's storage
// and cache folders: 0, or 3 when the game runs, or 1 when the data folder is too shallow to
// delete safely or is not the player's (another user's, or behind another user's link): nothing
// removed then.
// Anything else: 2.
int uninstall_helper(std::string_view action, CredStore& store = secret_service_store());

// "current.json" is a file and "versions" a folder in it (links count as neither).
bool is_game_install(const Path& folder);

// An absolute path with "." and ".." resolved by the names alone, or none when it is relative or
// ".." climbs above "/".
[[nodiscard]] std::optional<Path> normalize_absolute(const Path& path);

}  // namespace sk
