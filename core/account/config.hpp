#pragma once
// Where the launcher keeps its own files, and its settings file config.json.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sk {

using Path = std::filesystem::path;

inline constexpr std::array<std::string_view, 4> SUPPORTED_LANGUAGES = {"pt-BR", "en", "es", "ru"};

inline constexpr std::string_view kDefaultBackendUrl = "https://api.skelmont.game";
inline constexpr std::string_view kDefaultSiteUrl = "https://conta.skelmont.game";

struct GameTarget {
    bool use_installed_build = true;
    std::string exe;
    std::vector<std::string> args;
    std::optional<std::string> cwd;
    std::string client_version;

    bool operator==(const GameTarget&) const = default;
};

struct Config {
    std::string backend_url;
    std::string site_url;
    Path install_dir;
    bool install_dir_chosen = false;
    GameTarget game;
    std::string language = "pt-BR";
    bool language_chosen = false;
    bool remember_email = true;
    std::string email;
    bool keep_session = false;
    uint32_t download_limit_kbps = 0;
    uint32_t download_parallel = 3;
    float ui_scale = 1.0f;
    bool dx11_mode = false;

    bool operator==(const Config&) const = default;
};

// (legacy folder, current folder), both under the base folder; touches nothing.
std::pair<Path, Path> data_dir_candidates();
// The data folder, without side effects.
Path find_data_dir();
// The data folder at start-up; moves the older folder into the current one's place when only the
// older one exists.
Path prepare_data_dir();
Path config_path(const Path& data_dir);

GameTarget default_game_target();
Config default_config();

// Never fails: anything unusable gives the defaults, a file of another user (neither this
// process's user nor root) included, and so is one reached through a link of another user's.
Config load_config(const Path& path);
// Repairs stale values left by older launchers; true when something changed.
bool migrate_config(Config& config, const Path& data_dir);
// Replaces the settings file whole through "<name>.tmp" beside it, flushed to disk; a failure names
// the folder, the temporary file or the settings file, whichever step failed.
[[nodiscard]] std::expected<void, std::string> save_config(const Config& config, const Path& path);
// The exact bytes save_config writes.
std::string config_to_text(const Config& config);

// The list's own spelling of the first entry equal to `text` under ASCII case folding.
[[nodiscard]] std::optional<std::string> find_ignore_case(std::span<const std::string_view> list,
                                                          std::string_view text);

}  // namespace sk
