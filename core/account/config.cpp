#include "core/account/config.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "core/base/json.hpp"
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

struct Unusable {};

const char* kConfigKeys[] = {"backend_url", "site_url",     "install_dir",         "install_dir_chosen",
                             "game",        "language",     "language_chosen",     "remember_email",
                             "email",       "keep_session", "download_limit_kbps", "download_parallel",
                             "ui_scale",    "dx11_mode"};
const char* kGameKeys[] = {"use_installed_build", "exe", "args", "cwd", "client_version"};

std::string read_string(const Json& v) {
    if (!v.is_string()) throw Unusable{};
    return v.get<std::string>();
}

bool read_bool(const Json& v) {
    if (!v.is_boolean()) throw Unusable{};
    return v.get<bool>();
}

uint32_t read_u32(const Json& v) {
    if (!v.is_number_unsigned() || v.get<uint64_t>() > 0xFFFFFFFFull) throw Unusable{};
    return static_cast<uint32_t>(v.get<uint64_t>());
}

float read_scale(const Json& v) {
    // A null or non-finite scale would otherwise throw away every other setting; it reads as 1.0.
    if (v.is_null()) return 1.0f;
    if (!v.is_number()) throw Unusable{};
    float f = static_cast<float>(v.get<double>());
    return std::isfinite(f) ? f : 1.0f;
}

// Calls `read(key, value)` for each present field, in the object or the array form.
template <size_t N, class F>
void for_each_field(const Json& v, const char* const (&keys)[N], F&& read) {
    if (v.is_object()) {
        for (const char* k : keys)
            if (auto it = v.find(k); it != v.end()) read(std::string_view(k), *it);
    } else if (v.is_array()) {
        if (v.size() > N) throw Unusable{};
        for (size_t i = 0; i < v.size(); ++i) read(std::string_view(keys[i]), v[i]);
    } else {
        throw Unusable{};
    }
}

GameTarget read_game(const Json& v) {
    GameTarget g = default_game_target();
    for_each_field(v, kGameKeys, [&](std::string_view k, const Json& x) {
        if (k == "use_installed_build")
            g.use_installed_build = read_bool(x);
        else if (k == "exe")
            g.exe = read_string(x);
        else if (k == "args") {
            if (!x.is_array()) throw Unusable{};
            g.args.clear();
            for (auto& a : x) g.args.push_back(read_string(a));
        } else if (k == "cwd")
            g.cwd = x.is_null() ? std::nullopt : std::optional(read_string(x));
        else if (k == "client_version")
            g.client_version = read_string(x);
    });
    return g;
}

Config read_config(const Json& v) {
    Config c = default_config();
    for_each_field(v, kConfigKeys, [&](std::string_view k, const Json& x) {
        if (k == "backend_url")
            c.backend_url = read_string(x);
        else if (k == "site_url")
            c.site_url = read_string(x);
        else if (k == "install_dir")
            c.install_dir = read_string(x);
        else if (k == "install_dir_chosen")
            c.install_dir_chosen = read_bool(x);
        else if (k == "game")
            c.game = read_game(x);
        else if (k == "language")
            c.language = read_string(x);
        else if (k == "language_chosen")
            c.language_chosen = read_bool(x);
        else if (k == "remember_email")
            c.remember_email = read_bool(x);
        else if (k == "email")
            c.email = read_string(x);
        else if (k == "keep_session")
            c.keep_session = read_bool(x);
        else if (k == "download_limit_kbps")
            c.download_limit_kbps = read_u32(x);
        else if (k == "download_parallel")
            c.download_parallel = read_u32(x);
        else if (k == "ui_scale")
            c.ui_scale = read_scale(x);
        else if (k == "dx11_mode")
            c.dx11_mode = read_bool(x);
    });
    return c;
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
    std::error_code ec;
    std::filesystem::create_directories(current.parent_path(), ec);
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
    auto text = read_file(path);
    if (!text) return default_config();
    auto value = parse_json(*text);
    if (!value) return default_config();
    bool lacks_language_chosen = value->is_object() && !value->contains("language_chosen");
    Config c;
    try {
        c = read_config(*value);
    } catch (const Unusable&) {
        return default_config();
    } catch (const nlohmann::json::exception&) {
        return default_config();
    }
    if (lacks_language_chosen) c.language_chosen = true;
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
        if (auto r = make_dirs(parent); !r) return std::unexpected(path_error(parent, r.error()));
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
