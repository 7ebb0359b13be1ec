#include "core/install/install_target.hpp"

#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cerrno>

#include "core/base/random.hpp"
#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/install/disk_space.hpp"
#include "core/install/install.hpp"
#include "core/install/install_owner.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/syserr.hpp"
#include "platform/volume.hpp"

namespace sk {
namespace {

constexpr uint64_t kMiB = 1048576;

constexpr std::string_view kMsgEmpty = "Escolha a pasta onde o jogo vai ficar.";
constexpr std::string_view kMsgNotLocal =
    "Informe o caminho completo de uma pasta num disco deste computador (ex.: /home/jogador/Jogos).";
constexpr std::string_view kMsgStaging = "Essa pasta e de uso interno do launcher. Escolha outra.";
constexpr std::string_view kMsgSame = "O jogo ja esta nessa pasta.";
constexpr std::string_view kMsgNested =
    "A pasta nova nao pode ficar dentro da pasta atual do jogo (nem o contrario).";

constexpr std::array<std::string_view, 22> kReservedNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// The game build is shared with systems whose file names are stricter than Linux's, so a folder
// name must be valid there too.
bool valid_folder_name(std::string_view name) {
    if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
    for (size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) return false;
        // U+0080..U+009F, the C1 controls.
        if (c == 0xC2 && i + 1 < name.size()) {
            auto n = static_cast<unsigned char>(name[i + 1]);
            if (n >= 0x80 && n <= 0x9F) return false;
        }
        if (std::string_view("<>:\"|?*\\").find(static_cast<char>(c)) != std::string_view::npos) return false;
    }
    std::string_view stem = name.substr(0, name.find('.'));
    for (auto reserved : kReservedNames) {
        if (equals_ignore_ascii_case(stem, reserved)) return false;
    }
    return true;
}

// The names of a path as the comparisons see them: "/" first for an absolute path, then every
// non-empty name, each lower-cased.
std::vector<std::string> lowered_names(const Path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
        std::string s = part.string();
        if (s.empty()) continue;
        out.push_back(unicode_lower(s));
    }
    return out;
}

Path join_product(const std::string& folder) {
    return folder == "/" ? Path("/") / kProductName : Path(folder) / kProductName;
}

// A system folder that holds the chosen one: first by the names as typed, then through the links
// on the way (a link in the home folder that points into /usr is still /usr).
[[nodiscard]] std::optional<std::string> system_folder_holding(const std::string& chosen) {
    std::vector<std::pair<std::string, Path>> folders;
    for (const auto& f : system_folders()) {
        auto n = normalize_folder_input(f);
        if (n) folders.emplace_back(*n, Path(*n));
    }
    for (const auto& [name, path] : folders) {
        if (path_is_inside(Path(chosen), path)) return name;
    }
    std::error_code ec;
    Path real = std::filesystem::weakly_canonical(Path(chosen), ec);
    if (ec) return std::nullopt;
    for (const auto& [name, path] : folders) {
        if (path_is_inside(real, path)) return name;
        Path real_sys = std::filesystem::weakly_canonical(path, ec);
        if (!ec && path_is_inside(real, real_sys)) return name;
    }
    return std::nullopt;
}

// A rule answers the refusal it makes, or none to let the folder pass on to the next rule.
using Refusal = std::optional<TargetRefusal>;

// The first refusal of the rules walked in order, each given the same arguments.
template <typename Rules, typename... Args>
Refusal first_refusal(const Rules& rules, const Args&... args) {
    for (const auto& rule : rules) {
        if (Refusal no = rule(args...)) return no;
    }
    return std::nullopt;
}

// Rules on the chosen folder (normalized), before the final path is worked out.

// Nothing of the game goes inside a folder only an administrator may write to.
Refusal in_system_folder(const Path& chosen) {
    auto sys = system_folder_holding(chosen.string());
    if (!sys) return std::nullopt;
    return TargetRefusal{"system_dir",
                         fmt::format("O Linux so deixa administradores gravarem em {}. Escolha outra "
                                     "pasta (ex.: {}).",
                                     *sys, suggest_install_dir(chosen))};
}

// The launcher's own staging folder, at any depth.
Refusal names_staging_folder(const Path& chosen) {
    for (const auto& part : chosen) {
        if (equals_ignore_ascii_case(part.string(), kStagingDir))
            return TargetRefusal{"inside_install", std::string(kMsgStaging)};
    }
    return std::nullopt;
}

// A folder below an install (the install itself is fine: it is reused).
Refusal inside_an_install(const Path& chosen) {
    for (Path up = chosen.parent_path(); chosen.has_relative_path(); up = up.parent_path()) {
        if (read_installed(up))
            return TargetRefusal{
                "inside_install",
                fmt::format("Essa pasta fica dentro de uma instalacao do jogo ({}). Escolha a "
                            "pasta da instalacao, ou outra pasta.",
                            up.string())};
        if (up == up.parent_path()) break;
    }
    return std::nullopt;
}

using ChosenRule = Refusal (*)(const Path& chosen);
constexpr ChosenRule kChosenRules[] = {in_system_folder, names_staging_folder, inside_an_install};

// Where the game really goes: the chosen folder when it is an install, is named after the product
// or holds nothing but the launcher's own items; else the product's folder inside it (always for
// the data folder, "/" and a mount root). Notes the version of an install found there.
void place_final_path(InstallCheck& check, const std::string& chosen_text, const Path& data_dir) {
    const Path chosen(chosen_text);
    check.final_path = chosen_text;
    if (auto rec = read_installed(chosen)) {
        check.existing_version = rec->version;
        return;
    }
    bool append;
    if (paths_equal(chosen, data_dir) || chosen_text == "/" || is_mount_root(chosen)) {
        append = true;
    } else if (equals_ignore_ascii_case(chosen.filename().string(), kProductName)) {
        append = false;
    } else {
        append = !holds_only_launcher_items(chosen);
    }
    if (!append) return;
    Path final_path = join_product(chosen_text);
    check.final_path = final_path.string();
    check.appended = true;
    if (auto sub = read_installed(final_path)) check.existing_version = sub->version;
}

// An install found in the folder that is another user's is not one to use, install over or move
// onto: whatever the player then did would act on it.
Refusal another_users_install(const InstallCheck& check) {
    if (!check.existing_version) return std::nullopt;
    auto judged = judge_install(check.final_path);
    if (judged) return std::nullopt;
    return TargetRefusal{"not_yours", not_the_players_install(judged.error())};
}

// The final folder must stay short enough for the build's deepest files.
Refusal too_long(const InstallCheck& check) {
    if (check.final_path.size() <= kMaxInstallPathBytes) return std::nullopt;
    return TargetRefusal{"too_long",
                         fmt::format("Caminho comprido demais ({} caracteres; o maximo e {}). Escolha uma "
                                     "pasta mais perto da raiz do disco.",
                                     check.final_path.size(), kMaxInstallPathBytes)};
}

// Rules on the final folder's room, once its free space is known.

// A file can be created there (the probe leaves nothing behind).
Refusal not_writable(const InstallCheck& check) {
    auto err = probe_writable(check.final_path);
    if (!err) return std::nullopt;
    return TargetRefusal{
        "not_writable",
        fmt::format("Nao foi possivel gravar em {} ({}). Escolha outra pasta.", check.final_path, *err)};
}

// The need fits in the free space; a disk that cannot tell its free space passes.
Refusal no_space(const InstallCheck& check) {
    if (!check.free_bytes || *check.free_bytes >= check.needed_bytes) return std::nullopt;
    return TargetRefusal{
        "no_space",
        fmt::format("Espaco em disco insuficiente: a instalacao precisa de {} MB e ha {} MB "
                    "livres em {}.",
                    mib_up(check.needed_bytes), *check.free_bytes / kMiB, drive_root(check.final_path))};
}

using RoomRule = Refusal (*)(const InstallCheck& check);
constexpr RoomRule kRoomRules[] = {not_writable, no_space};

// Rules of a move only, on the final folder and the current install.

Refusal same_folder(const Path& final_path, const Path& current) {
    if (!paths_equal(final_path, current)) return std::nullopt;
    return TargetRefusal{"same", std::string(kMsgSame)};
}

Refusal nested_folder(const Path& final_path, const Path& current) {
    if (!path_is_inside(final_path, current) && !path_is_inside(current, final_path)) return std::nullopt;
    return TargetRefusal{"nested", std::string(kMsgNested)};
}

using MoveRule = Refusal (*)(const Path& final_path, const Path& current);
constexpr MoveRule kMoveRules[] = {same_folder, nested_folder};

InstallCheck with_refusal(InstallCheck check, TargetRefusal no) {
    return target_error(std::move(check), no.code, std::move(no.message));
}

// What both checks share: the chosen folder walked through its rules, then the final folder
// worked out and checked for its length. Answers the refusal, or the check with the final folder.
struct FrontResult {
    InstallCheck check;
    bool refused = false;
};

FrontResult check_front(std::string_view input, const Path& data_dir) {
    FrontResult r;
    r.check.input = std::string(input);
    auto refuse = [&r](TargetRefusal no) {
        r.check = with_refusal(std::move(r.check), std::move(no));
        r.refused = true;
        return std::move(r);
    };
    auto chosen = normalize_folder_input(input);
    if (!chosen) return refuse(std::move(chosen.error()));
    r.check.final_path = *chosen;
    if (Refusal no = first_refusal(kChosenRules, Path(*chosen))) return refuse(std::move(*no));
    place_final_path(r.check, *chosen, data_dir);
    if (Refusal no = another_users_install(r.check)) return refuse(std::move(*no));
    if (Refusal no = too_long(r.check)) return refuse(std::move(*no));
    return r;
}

// The room rules, after measuring the free space (measured even when a rule then refuses).
void check_room(InstallCheck& check) {
    check.free_bytes = free_space(check.final_path);
    if (Refusal no = first_refusal(kRoomRules, check)) check = with_refusal(std::move(check), std::move(*no));
}

// Room a move needs: none when it stays on its file system or lands on an install already there,
// else a copy of the current install with a margin. Walking the whole install is the costly part:
// only a copy to another volume needs its size.
uint64_t move_room_needed(const InstallCheck& check, const Path& current) {
    if (check.existing_version || same_volume(check.final_path, current)) return 0;
    uint64_t size = folder_size(current);
    return saturating_add(size, std::max(size / 20, uint64_t{64} * kMiB));
}

// A move's own refusals also replace a room refusal: that the folder is the current install, or
// nested with it, is what the player has to change first.
bool move_rules_apply(const InstallCheck& check) {
    return check.accepted() || check.error_code == "not_writable" || check.error_code == "no_space";
}

}  // namespace

Json install_check_to_json(const InstallCheck& c) {
    Json j = Json::object();
    j["input"] = c.input;
    j["final_path"] = c.final_path;
    j["appended"] = c.appended;
    j["free_bytes"] = c.free_bytes ? Json(*c.free_bytes) : Json(nullptr);
    j["needed_bytes"] = c.needed_bytes;
    j["existing_version"] = c.existing_version ? Json(*c.existing_version) : Json(nullptr);
    j["error"] = c.error ? Json(*c.error) : Json(nullptr);
    j["error_code"] = c.error_code ? Json(*c.error_code) : Json(nullptr);
    return j;
}

[[nodiscard]] std::expected<std::string, TargetRefusal> normalize_folder_input(std::string_view text) {
    std::string_view s = trim(text);
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    s = trim(s);
    if (s.empty()) return std::unexpected(TargetRefusal{"empty", std::string(kMsgEmpty)});
    if (s.front() != '/') return std::unexpected(TargetRefusal{"not_local", std::string(kMsgNotLocal)});

    std::vector<std::string_view> kept;
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t end = s.find('/', pos);
        if (end == std::string_view::npos) end = s.size();
        std::string_view name = s.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (kept.empty()) return std::unexpected(TargetRefusal{"not_local", std::string(kMsgNotLocal)});
            kept.pop_back();
            continue;
        }
        if (!valid_folder_name(name)) {
            return std::unexpected(
                TargetRefusal{"invalid", fmt::format("Nome de pasta invalido: \"{}\".", name)});
        }
        kept.push_back(name);
    }
    std::string out;
    for (auto name : kept) {
        out += '/';
        out += name;
    }
    return out.empty() ? std::string("/") : out;
}

std::vector<std::string> system_folders() {
    return {"/usr",    "/etc",  "/bin", "/sbin", "/lib", "/lib32", "/lib64",
            "/libx32", "/boot", "/opt", "/proc", "/sys", "/dev"};
}

bool paths_equal(const Path& a, const Path& b) {
    return lowered_names(a) == lowered_names(b);
}

bool path_is_inside(const Path& a, const Path& b) {
    auto an = lowered_names(a);
    auto bn = lowered_names(b);
    if (bn.empty() || an.size() < bn.size()) return false;
    return std::equal(bn.begin(), bn.end(), an.begin());
}

bool same_volume(const Path& a, const Path& b) {
    auto va = volume_of(a);
    auto vb = volume_of(b);
    return va && vb && *va == *vb;
}

bool holds_only_launcher_items(const Path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
        auto info = file_info(folder, false);
        return !info && info.error().value() == ENOENT;
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (!equals_ignore_ascii_case(name, kStagingDir) && !equals_ignore_ascii_case(name, kVersionsDir) &&
            !equals_ignore_ascii_case(name, kCurrentFile))
            return false;
    }
    return true;
}

[[nodiscard]] std::optional<std::string> probe_writable(const Path& folder) {
    auto probed = probe_dir_writable(folder, ".sk_probe_" + random_hex(4));
    if (probed) return std::nullopt;
    return sys_error_text(probed.error().value());
}

uint64_t folder_size(const Path& folder) {
    uint64_t total = 0;
    std::vector<Path> pending{folder};
    while (!pending.empty()) {
        Path dir = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        std::filesystem::directory_iterator it(dir, ec);
        if (ec) continue;
        for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            auto info = file_info(it->path(), false);
            if (!info) continue;
            if (info->is_dir) {
                pending.push_back(it->path());
            } else if (info->is_regular) {
                total = saturating_add(total, info->size);
            }
        }
    }
    return total;
}

std::string drive_root(const Path& path) {
    auto mount = mount_point_of(path);
    return mount ? mount->string() : std::string();
}

std::string suggest_install_dir(const Path&) {
    std::string home;
    if (auto v = env_var("HOME"); v && !v->empty() && v->front() == '/') {
        home = *v;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
        home = pw->pw_dir;
    } else {
        home = "/";
    }
    auto normalized = normalize_folder_input(home);
    Path base = normalized ? Path(*normalized) : Path("/");
    return (base / "Jogos" / kProductName).string();
}

bool is_cross_volume_error(const std::error_code& err) {
    return err == std::errc::cross_device_link ||
           (err.category() == std::system_category() && err.value() == EXDEV);
}

InstallCheck target_error(InstallCheck check, std::string_view code, std::string message) {
    check.error_code = std::string(code);
    check.error = std::move(message);
    return check;
}

InstallCheck check_install_target(std::string_view input, const Path& data_dir,
                                  const std::optional<Manifest>& manifest) {
    FrontResult front = check_front(input, data_dir);
    if (front.refused) return front.check;
    InstallCheck check = std::move(front.check);
    check.needed_bytes = manifest ? install_space_needed(check.final_path, manifest->files).needed_bytes : 0;
    check_room(check);
    return check;
}

InstallCheck check_move_target(std::string_view input, const CoreState& state) {
    const Path& current = state.config.install_dir;
    FrontResult front = check_front(input, state.data_dir);
    if (front.refused) return front.check;
    // Another user's install is never moved, wherever to.
    if (auto judged = judge_install(current); !judged)
        return target_error(std::move(front.check), "not_yours", not_the_players_install(judged.error()));
    InstallCheck check = std::move(front.check);
    check.needed_bytes = move_room_needed(check, current);
    check_room(check);
    if (move_rules_apply(check)) {
        if (Refusal no = first_refusal(kMoveRules, Path(check.final_path), current))
            check = with_refusal(std::move(check), std::move(*no));
    }
    return check;
}

}  // namespace sk
