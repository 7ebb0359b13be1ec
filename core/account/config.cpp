#include "core/account/config.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "core/account/data_folder.hpp"
#include "core/base/json.hpp"
#include "core/base/json_stream.hpp"
#include "core/base/text.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/syserr.hpp"

namespace sk {
namespace {

// LOCALAPPDATA when set (even empty), else the XDG data home, else the home's .local/share.
Path base_folder() {
    if (auto v = env_var("LOCALAPPDATA")) return Path(*v);
    if (auto v = env_var("XDG_DATA_HOME"); v && !v->empty() && v->front() == '/') return Path(*v);
    if (auto v = env_var("HOME"); v && !v->empty()) return Path(*v) / ".local" / "share";
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return Path(pw->pw_dir) / ".local" / "share";
    // No home at all: a per-user folder in the temporary folder, but never one that someone else
    // planted there (settings read from it would steer the launcher).
    Path tmp = Path("/tmp") / ("skelmont-" + std::to_string(::getuid()));
    if (auto info = file_info(tmp, false); info && (!info->is_dir || info->uid != ::getuid()))
        return Path("/nonexistent");
    return tmp;
}

bool entry_exists(const Path& p) {
    return path_exists_nofollow(p);
}

[[nodiscard]] std::optional<Path> override_dir() {
    auto v = env_var("SK_LAUNCHER_DATA");
    if (v && !v->empty()) return Path(*v);
    return std::nullopt;
}

// True when `inner` lies inside `outer`, compared component by component.
bool path_inside(const Path& inner, const Path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// ---- reading ----------------------------------------------------------------------------------

// The settings' fields, in declared order: the array form gives them in this order. Each field
// given twice counts once, with its last value; keys the launcher does not know are skipped unread.
enum GameField : size_t { kUseInstalledBuild, kExe, kArgs, kCwd, kClientVersion };
constexpr FieldShape kGameFields[] = {
    {.name = "use_installed_build", .kind = FieldKind::boolean},
    {.name = "exe", .kind = FieldKind::text},
    {.name = "args", .kind = FieldKind::texts},
    {.name = "cwd", .kind = FieldKind::opt_text},
    {.name = "client_version", .kind = FieldKind::text},
};
constexpr RecordShape kGameShape{
    .what = "struct GameTarget", .min_array = 0, .fields = kGameFields, .repeats_keep_last = true};

enum ConfigField : size_t {
    kBackendUrl,
    kSiteUrl,
    kInstallDir,
    kInstallDirChosen,
    kGame,
    kLanguage,
    kLanguageChosen,
    kRememberEmail,
    kEmail,
    kKeepSession,
    kDownloadLimitKbps,
    kDownloadParallel,
    kUiScale,
    kDx11Mode,
};
constexpr FieldShape kConfigFields[] = {
    {.name = "backend_url", .kind = FieldKind::text},
    {.name = "site_url", .kind = FieldKind::text},
    {.name = "install_dir", .kind = FieldKind::text},
    {.name = "install_dir_chosen", .kind = FieldKind::boolean},
    {.name = "game", .kind = FieldKind::record, .child = &kGameShape},
    {.name = "language", .kind = FieldKind::text},
    {.name = "language_chosen", .kind = FieldKind::boolean},
    {.name = "remember_email", .kind = FieldKind::boolean},
    {.name = "email", .kind = FieldKind::text},
    {.name = "keep_session", .kind = FieldKind::boolean},
    {.name = "download_limit_kbps", .kind = FieldKind::u64, .max = UINT32_MAX, .max_name = "u32"},
    {.name = "download_parallel", .kind = FieldKind::u64, .max = UINT32_MAX, .max_name = "u32"},
    {.name = "ui_scale", .kind = FieldKind::opt_number},
    {.name = "dx11_mode", .kind = FieldKind::boolean},
};
constexpr RecordShape kConfigShape{
    .what = "struct Config", .min_array = 0, .fields = kConfigFields, .repeats_keep_last = true};

// Each value goes straight to its setting as the reader meets it, without a tree of the text: a
// large field nobody reads costs its text and nothing more.
struct GameFields final : RecordTarget {
    explicit GameFields(GameTarget& target) : g(target) {}
    void text(size_t field, std::string& value) override {
        if (field == kExe) g.exe = std::move(value);
        if (field == kArgs) g.args.push_back(std::move(value));
        if (field == kCwd) g.cwd = std::move(value);
        if (field == kClientVersion) g.client_version = std::move(value);
    }
    void boolean(size_t field, bool value) override {
        if (field == kUseInstalledBuild) g.use_installed_build = value;
    }
    void null(size_t field) override {
        if (field == kCwd) g.cwd.reset();
    }
    void list_begins(size_t field) override {
        if (field == kArgs) g.args.clear();
    }
    GameTarget& g;
};

struct ConfigFields final : RecordTarget {
    explicit ConfigFields(Config& target) : c(target), game(target.game) {}
    void text(size_t field, std::string& value) override {
        if (field == kBackendUrl) c.backend_url = std::move(value);
        if (field == kSiteUrl) c.site_url = std::move(value);
        if (field == kInstallDir) c.install_dir = std::move(value);
        if (field == kLanguage) c.language = std::move(value);
        if (field == kEmail) c.email = std::move(value);
    }
    void boolean(size_t field, bool value) override {
        if (field == kInstallDirChosen) c.install_dir_chosen = value;
        if (field == kLanguageChosen) {
            c.language_chosen = value;
            language_chosen_given = true;
        }
        if (field == kRememberEmail) c.remember_email = value;
        if (field == kKeepSession) c.keep_session = value;
        if (field == kDx11Mode) c.dx11_mode = value;
    }
    void number(size_t field, uint64_t value) override {
        if (field == kDownloadLimitKbps) c.download_limit_kbps = static_cast<uint32_t>(value);
        if (field == kDownloadParallel) c.download_parallel = static_cast<uint32_t>(value);
    }
    // A null or non-finite scale would otherwise throw away every other setting; it reads as 1.0.
    void real(size_t field, double value) override {
        float f = static_cast<float>(value);
        if (field == kUiScale) c.ui_scale = std::isfinite(f) ? f : 1.0f;
    }
    void null(size_t field) override {
        if (field == kUiScale) c.ui_scale = 1.0f;
    }
    // Each `game` starts from the game defaults, not from an earlier `game` or the outer defaults.
    RecordTarget& child(size_t) override {
        c.game = default_game_target();
        return game;
    }
    Config& c;
    GameFields game;
    bool language_chosen_given = false;
};

// The text is one JSON object rather than an array (it was read as one or the other).
bool is_object_text(std::string_view text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '{';
}

// ---- writing ----------------------------------------------------------------------------------

OrderedJson config_json(const Config& c) {
    OrderedJson game;
    game["use_installed_build"] = c.game.use_installed_build;
    game["exe"] = c.game.exe;
    game["args"] = c.game.args;
    game["cwd"] = c.game.cwd ? OrderedJson(*c.game.cwd) : OrderedJson(nullptr);
    game["client_version"] = c.game.client_version;
    OrderedJson j;
    j["backend_url"] = c.backend_url;
    j["site_url"] = c.site_url;
    j["install_dir"] = c.install_dir.string();
    j["install_dir_chosen"] = c.install_dir_chosen;
    j["game"] = std::move(game);
    j["language"] = c.language;
    j["language_chosen"] = c.language_chosen;
    j["remember_email"] = c.remember_email;
    j["email"] = c.email;
    j["keep_session"] = c.keep_session;
    j["download_limit_kbps"] = c.download_limit_kbps;
    j["download_parallel"] = c.download_parallel;
    j["ui_scale"] = float_json(c.ui_scale);
    j["dx11_mode"] = c.dx11_mode;
    return j;
}

bool all_text_is_utf8(const Config& c) {
    std::vector<std::string_view> texts = {c.backend_url,         c.site_url, c.game.exe,
                                           c.game.client_version, c.language, c.email};
    std::string dir = c.install_dir.string();
    texts.push_back(dir);
    for (auto& a : c.game.args) texts.push_back(a);
    if (c.game.cwd) texts.push_back(*c.game.cwd);
    for (auto t : texts)
        if (!is_valid_utf8(t)) return false;
    return true;
}

}  // namespace

std::pair<Path, Path> data_dir_candidates() {
    Path base = base_folder();
    return {base / "SkelmontPort" / "Launcher", base / "Skelmont" / "Launcher"};
}

Path find_data_dir() {
    if (auto o = override_dir()) return *o;
    auto [legacy, current] = data_dir_candidates();
    if (entry_exists(current)) return current;
    if (entry_exists(legacy)) return legacy;
    return current;
}

Path prepare_data_dir() {
    if (auto o = override_dir()) return *o;
    auto [legacy, current] = data_dir_candidates();
    if (entry_exists(current)) return current;
    if (!entry_exists(legacy)) return current;
    // An older folder that is not the player's is never moved into the player's place: it stays
    // where it is, for the start to refuse by name.
    if (!claim_data_dir(legacy, MissingDataDir::leave)) return legacy;
    (void)make_dirs(current.parent_path(), kPrivateFolderMode);
    if (rename_over(legacy, current)) return current;
    return legacy;
}

Path config_path(const Path& data_dir) {
    auto v = env_var("SK_LAUNCHER_CONFIG");
    if (v && !v->empty()) return Path(*v);
    return data_dir / "config.json";
}

GameTarget default_game_target() {
    return GameTarget{
        .use_installed_build = true,
        .exe = "E:\\UnrealEngine\\UE_5.8\\Engine\\Binaries\\Win64\\UnrealEditor.exe",
        .args = {"E:\\SKELMONT_SOURCE\\SkelmontPort\\Skelmont.uproject", "-game", "-windowed", "-ResX=1920",
                 "-ResY=1080", "-sklobby"},
        .cwd = std::nullopt,
        .client_version = "0.2.0",
    };
}

Config default_config() {
    Config c;
    c.backend_url = kDefaultBackendUrl;
    c.site_url = kDefaultSiteUrl;
    c.install_dir = find_data_dir() / "game";
    c.game = default_game_target();
    return c;
}

Config load_config(const Path& path) {
    // Settings another user wrote, or reached through another user's link, could name their own
    // program as the game: they count as unreadable.
    auto text = read_file(path, ReadOptions{.only_ours = true});
    if (!text) return default_config();
    Config c = default_config();
    ConfigFields fields(c);
    if (!read_record(*text, kConfigShape, fields)) return default_config();
    if (is_object_text(*text) && !fields.language_chosen_given) c.language_chosen = true;
    if (!c.game.use_installed_build) {
        std::error_code ec;
        if (c.game.exe.empty() || !std::filesystem::exists(Path(c.game.exe), ec))
            c.game.use_installed_build = true;
    }
    c.language =
        find_ignore_case(SUPPORTED_LANGUAGES, c.language).value_or(std::string(SUPPORTED_LANGUAGES[0]));
    return c;
}

bool migrate_config(Config& config, const Path& data_dir) {
    bool changed = false;
    auto [legacy, current] = data_dir_candidates();
    if (data_dir != legacy && path_inside(config.install_dir, legacy)) {
        Path rebuilt = data_dir;
        auto it = config.install_dir.begin();
        for (auto o = legacy.begin(); o != legacy.end(); ++o) ++it;
        for (; it != config.install_dir.end(); ++it) rebuilt /= *it;
        config.install_dir = rebuilt;
        changed = true;
    }
    static constexpr std::string_view kOldProject =
        "E:\\SKELMONT_SOURCE\\SkelmontPort\\SkelmontPort.uproject";
    static constexpr std::string_view kNewProject = "E:\\SKELMONT_SOURCE\\SkelmontPort\\Skelmont.uproject";
    for (auto& arg : config.game.args) {
        if (!equals_ignore_ascii_case(arg, kOldProject)) continue;
        std::error_code ec;
        if (std::filesystem::exists(Path(std::string(kNewProject)), ec)) {
            arg = kNewProject;
            changed = true;
        }
    }
    return changed;
}

std::string config_to_text(const Config& config) {
    return dump_pretty(config_json(config));
}

[[nodiscard]] std::expected<void, std::string> save_config(const Config& config, const Path& path) {
    Path parent = path.parent_path();
    if (!parent.empty()) {
        if (auto r = make_dirs(parent, kPrivateFolderMode); !r)
            return std::unexpected(path_error(parent, r.error()));
    }
    // A name that is not Unicode text cannot be stored in the file: refuse rather than alter it.
    if (!all_text_is_utf8(config)) return std::unexpected(path_error(path, EILSEQ));
    std::string text = config_to_text(config);
    Path tmp = path;
    tmp.replace_extension("tmp");
    if (auto r = replace_file(path, tmp, text); !r)
        return std::unexpected(path_error(r.error().path, r.error().code));
    return {};
}

[[nodiscard]] std::optional<std::string> find_ignore_case(std::span<const std::string_view> list,
                                                          std::string_view text) {
    for (auto entry : list)
        if (equals_ignore_ascii_case(entry, text)) return std::string(entry);
    return std::nullopt;
}

}  // namespace sk
