#pragma once
// Judging a folder that the player typed or picked for the game, before anything is written to
// it: for a first install (check_install_target) or as the new home of a move
// (check_move_target). The answer says where the game would really live, how much room it needs
// and has, and, when the folder is refused, why (a short code for the page and the player's text).
//
// Folders are absolute POSIX paths. The checks never fail; the writability probe is their only
// write, and it removes what it created.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/account/core_state.hpp"
#include "core/base/json.hpp"
#include "core/install/manifest.hpp"

namespace sk {

using Path = std::filesystem::path;

inline constexpr std::string_view kProductName = "Skelmont";
// Longest final folder, in bytes of its UTF-8 text: the game's own deepest files must still fit
// under the path limits of the tools that handle the build.
inline constexpr size_t kMaxInstallPathBytes = 140;

struct InstallCheck {
    std::string input;
    std::string final_path;
    bool appended = false;
    std::optional<uint64_t> free_bytes;
    uint64_t needed_bytes = 0;
    std::optional<std::string> existing_version;
    std::optional<std::string> error;
    std::optional<std::string> error_code;

    bool accepted() const { return !error_code.has_value(); }
    bool operator==(const InstallCheck&) const = default;
};

// The page's view of the answer (keys in byte order).
Json install_check_to_json(const InstallCheck& check);

// A refusal: its code and the player's text.
struct TargetRefusal {
    std::string code;
    std::string message;
};

// Trims blanks and surrounding double quotes, resolves "." and ".." by the names alone and checks
// every folder name: "/home/ana//Jogos/./x/.." becomes "/home/ana/Jogos". Refuses with empty,
// not_local or invalid.
[[nodiscard]] std::expected<std::string, TargetRefusal> normalize_folder_input(std::string_view text);

// The folders only an administrator may write to; nothing of the game goes inside them.
std::vector<std::string> system_folders();

// Name-by-name comparisons, each name lower-cased (Unicode); "/" counts as a name.
bool paths_equal(const Path& a, const Path& b);
// a equals b or lies inside it (b must have at least one name).
bool path_is_inside(const Path& a, const Path& b);
// Both paths lie (or would be created) on the same mounted file system.
bool same_volume(const Path& a, const Path& b);

// True when the folder is missing, empty, or holds only ".sk_staging", "versions" and
// "current.json" (names compared ignoring ASCII case).
bool holds_only_launcher_items(const Path& folder);

// None when a file can be created in the folder (made for the test if missing), else the system's
// error text. Leaves nothing behind either way.
[[nodiscard]] std::optional<std::string> probe_writable(const Path& folder);

// Total bytes of the files under the folder; links are not followed, unreadable parts count 0.
uint64_t folder_size(const Path& folder);

// The mount point of the file system that holds the path, or "" when nothing of it exists.
std::string drive_root(const Path& path);

// Where the game is suggested to go instead: "$HOME/Jogos/Skelmont".
std::string suggest_install_dir(const Path& path);

// A rename that failed because the two paths lie on different file systems.
bool is_cross_volume_error(const std::error_code& err);

InstallCheck target_error(InstallCheck check, std::string_view code, std::string message);

// Either check refuses (code "not_yours") a folder that holds another user's install, and a move
// refuses while the current install is another user's (install_owner.hpp).

// The folder for a first install; `manifest` (the published build, when at hand) only serves to
// measure the room.
InstallCheck check_install_target(std::string_view input, const Path& data_dir,
                                  const std::optional<Manifest>& manifest);

// The new folder of a move of the install in state.config.install_dir. Adds "same" and "nested",
// and needs room for a copy of the current install unless it stays on its file system.
InstallCheck check_move_target(std::string_view input, const CoreState& state);

}  // namespace sk
