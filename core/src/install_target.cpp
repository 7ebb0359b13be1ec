/*
 * Checks a folder the user typed as an install or move target and fills an InstallCheck with the
 * final path, the needed and free bytes, and a refusal code and message when the check fails. Both
 * public checks share check_front, which normalizes the text, refuses system folders, staging
 * folders and places inside an existing install, decides whether the product folder name is
 * appended, and limits the path length. check_room then reads the free space and probes whether
 * the folder can be written. Paths are compared by their lower-cased names, not through the file
 * system. check_move_target additionally replaces a passing result or a writability or space
 * failure with a same or nested refusal.
 */
#include "install_target.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cerrno>

#include "install.hpp"
#include "platform/syserr.hpp"
#include "platform/volume.hpp"
#include "random.hpp"
#include "saturating.hpp"
#include "text.hpp"
#include "update.hpp"

namespace sk {
namespace {

// One MiB, used for the MB figures in the messages.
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
    // A trailing dot or space, any control byte, and the characters listed below are refused.
    if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
    for (size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) return false;
        // U+0080..U+009F, the C1 controls.
        if (c == 0xC2 && i + 1 < name.size()) {
            auto n = static_cast<unsigned char>(name[i + 1]);
            if (n >= 0x80 && n <= 0x9F) return false;
        }
        // Slash never reaches this point, because normalize_folder_input splits names on it before
        // calling.
        if (std::string_view("<>:\"|?*\\").find(static_cast<char>(c)) != std::string_view::npos) return false;
    }
    // The stem ends at the first dot, and a reserved stem is refused in any letter case with any
    // extension, so CON, con.txt and Com1.a.b are all refused.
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
        // The empty name that a trailing separator yields is skipped, so /a/b/ and /a/b compare
        // equal.
        if (s.empty()) continue;
        // Lower-casing makes the comparisons case-insensitive, so /Home/X equals /home/x.
        out.push_back(unicode_lower(s));
    }
    return out;
}

Path join_product(const std::string& folder) {
    return folder == "/" ? Path("/") / kProductName : Path(folder) / kProductName;
}

// A system folder that holds the chosen one: first by the names as typed, then through the links
// on the way (a link in the home folder that points into /usr is still /usr).
std::optional<std::string> system_folder_holding(const std::string& chosen) {
    // Each system folder is normalized the same way as user input so the name comparisons line up;
    // any folder that fails normalization is left out.
    std::vector<std::pair<std::string, Path>> folders;
    for (const auto& f : system_folders()) {
        auto n = normalize_folder_input(f);
        if (n) folders.emplace_back(*n, Path(*n));
    }
    for (const auto& [name, path] : folders) {
        if (path_is_inside(Path(chosen), path)) return name;
    }
    // The lexical match failed, so the chosen path is compared again with its links resolved,
    // against each system folder both as written and with its own links resolved. A resolution
    // error means no match rather than a refusal.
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

// What steps 1 to 6 of both checks work out: the refusal, or the chosen folder and the final one.
struct FrontResult {
    InstallCheck check;
    std::string chosen;
    // True when check already carries the error, and the steps that follow must not run.
    bool refused = false;
};

// Runs the steps in order and returns at the first refusal, so each later step can rely on chosen
// being normalized, absolute and outside every system folder.
FrontResult check_front(std::string_view input, const Path& data_dir) {
    FrontResult r;
    r.check.input = std::string(input);

    auto normalized = normalize_folder_input(input);
    if (!normalized) {
        r.check = target_error(std::move(r.check), normalized.error().code, normalized.error().message);
        r.refused = true;
        return r;
    }
    r.chosen = *normalized;
    // Until the final-path rule decides otherwise, the target is the folder as chosen.
    r.check.final_path = r.chosen;

    if (auto sys = system_folder_holding(r.chosen)) {
        r.check = target_error(std::move(r.check), "system_dir",
                               fmt::format("O Linux so deixa administradores gravarem em {}. Escolha outra "
                                           "pasta (ex.: {}).",
                                           *sys, suggest_install_dir(r.chosen)));
        r.refused = true;
        return r;
    }

    Path chosen(r.chosen);
    // Any name along the path that equals the staging folder, in any letter case, is refused.
    for (const auto& part : chosen) {
        if (equals_ignore_ascii_case(part.string(), kStagingDir)) {
            r.check = target_error(std::move(r.check), "inside_install", std::string(kMsgStaging));
            r.refused = true;
            return r;
        }
    }

    // Walks every ancestor from the parent up to the root, which is its own parent and ends the
    // loop. For / itself, has_relative_path is false, so nothing is walked.
    for (Path up = chosen.parent_path(); chosen.has_relative_path(); up = up.parent_path()) {
        if (read_installed(up)) {
            r.check =
                target_error(std::move(r.check), "inside_install",
                             fmt::format("Essa pasta fica dentro de uma instalacao do jogo ({}). Escolha a "
                                         "pasta da instalacao, ou outra pasta.",
                                         up.string()));
            r.refused = true;
            return r;
        }
        if (up == up.parent_path()) break;
    }

    // Final-path rule.
    if (auto rec = read_installed(chosen)) {
        r.check.final_path = r.chosen;
        r.check.existing_version = rec->version;
    } else {
        bool append;
        if (paths_equal(chosen, data_dir) || r.chosen == "/" || is_mount_root(chosen)) {
            append = true;
        } else if (equals_ignore_ascii_case(chosen.filename().string(), kProductName)) {
            append = false;
        } else {
            append = !holds_only_launcher_items(chosen);
        }
        if (append) {
            Path final_path = join_product(r.chosen);
            r.check.final_path = final_path.string();
            r.check.appended = true;
            // An install already at the appended path has its version reported too.
            if (auto sub = read_installed(final_path)) r.check.existing_version = sub->version;
        }
    }

    // Length is counted in bytes, so a non-ASCII name counts more than once per character.
    if (r.check.final_path.size() > kMaxInstallPathBytes) {
        r.check =
            target_error(std::move(r.check), "too_long",
                         fmt::format("Caminho comprido demais ({} caracteres; o maximo e {}). Escolha uma "
                                     "pasta mais perto da raiz do disco.",
                                     r.check.final_path.size(), kMaxInstallPathBytes));
        r.refused = true;
    }
    return r;
}

// Rounds up to whole MiB, so a need of 1 byte reports 1 and exactly 1 MiB reports 1.
uint64_t mib_up(uint64_t bytes) {
    return bytes / kMiB + (bytes % kMiB != 0 ? 1 : 0);
}

// Steps 8 to 10 of both checks: free space, writability probe, space test.
void check_room(InstallCheck& check) {
    // When free space cannot be read, free_bytes stays empty and the space test below is skipped.
    check.free_bytes = free_space(check.final_path);
    if (auto err = probe_writable(check.final_path)) {
        check = target_error(
            std::move(check), "not_writable",
            fmt::format("Nao foi possivel gravar em {} ({}). Escolha outra pasta.", check.final_path, *err));
        return;
    }
    // Free space rounds down while the need rounds up, so a need of 1.5 MiB against 1.9 MiB free
    // reads as 2 MB needed and 1 MB free.
    if (check.free_bytes && *check.free_bytes < check.needed_bytes) {
        check = target_error(
            std::move(check), "no_space",
            fmt::format("Espaco em disco insuficiente: a instalacao precisa de {} MB e ha {} MB "
                        "livres em {}.",
                        mib_up(check.needed_bytes), *check.free_bytes / kMiB, drive_root(check.final_path)));
    }
}

}  // namespace

// An absent optional becomes JSON null rather than a missing key, so each of these keys is present
// in every result.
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

// Strips spaces and surrounding quotes, requires an absolute path, and rebuilds the path from its
// names. Empty and . names drop out, .. removes the previous name, and each kept name must pass
// valid_folder_name. For example, /a//b/./../c/ becomes /a/c.
std::expected<std::string, TargetRefusal> normalize_folder_input(std::string_view text) {
    std::string_view s = trim(text);
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    s = trim(s);
    if (s.empty()) return std::unexpected(TargetRefusal{"empty", std::string(kMsgEmpty)});
    if (s.front() != '/') return std::unexpected(TargetRefusal{"not_local", std::string(kMsgNotLocal)});

    std::vector<std::string_view> kept;
    size_t pos = 0;
    // The test is pos <= size so that the name after the last separator is read, even when it is
    // empty.
    while (pos <= s.size()) {
        size_t end = s.find('/', pos);
        if (end == std::string_view::npos) end = s.size();
        std::string_view name = s.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            // A .. at the root is refused, not clamped, so /.. fails.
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
    // Only the root keeps no names, so / and /a/.. both give /.
    return out.empty() ? std::string("/") : out;
}

std::vector<std::string> system_folders() {
    return {"/usr",    "/etc",  "/bin", "/sbin", "/lib", "/lib32", "/lib64",
            "/libx32", "/boot", "/opt", "/proc", "/sys", "/dev"};
}

bool paths_equal(const Path& a, const Path& b) {
    return lowered_names(a) == lowered_names(b);
}

// A prefix test over lowered names, so a path counts as inside itself and /a/bc is not inside
// /a/b. An empty b has nothing inside it.
bool path_is_inside(const Path& a, const Path& b) {
    auto an = lowered_names(a);
    auto bn = lowered_names(b);
    if (bn.empty() || an.size() < bn.size()) return false;
    return std::equal(bn.begin(), bn.end(), an.begin());
}

// Both volumes must be known; if either is unknown, the two count as different volumes.
bool same_volume(const Path& a, const Path& b) {
    auto va = volume_of(a);
    auto vb = volume_of(b);
    return va && vb && *va == *vb;
}

// True for an empty folder, for one holding only the staging, versions and current entries, and
// for a path that does not exist. A path that exists but cannot be listed gives false. A listing
// error partway through ends the walk with true.
bool holds_only_launcher_items(const Path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
        struct stat st {};
        return ::lstat(folder.c_str(), &st) != 0 && errno == ENOENT;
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

std::optional<std::string> probe_writable(const Path& folder) {
    // The random suffix keeps the probe name from clashing with an existing entry. 0 means the
    // folder is writable; any other value is a system error code turned into text.
    int err = probe_dir_writable(folder, ".sk_probe_" + random_hex(4));
    if (err == 0) return std::nullopt;
    return sys_error_text(err);
}

// Sums the sizes of regular files, using an explicit stack instead of recursion. lstat never
// follows links, so a link to a folder is neither counted nor walked. Unreadable folders and
// entries are skipped, and the sum saturates instead of wrapping.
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
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                pending.push_back(it->path());
            } else if (S_ISREG(st.st_mode)) {
                total = saturating_add(total, static_cast<uint64_t>(st.st_size));
            }
        }
    }
    return total;
}

// Empty when the mount point cannot be found.
std::string drive_root(const Path& path) {
    auto mount = mount_point_of(path);
    return mount ? mount->string() : std::string();
}

// Ignores its argument. The home folder comes from HOME if it is absolute, otherwise from the
// password database, otherwise it is the root, and it is normalized before the suggestion is built
// under it.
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

// Matches a cross-device error in either the generic or the system category.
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
    // Without a manifest nothing is needed, so only the writability probe can refuse the target.
    check.needed_bytes = manifest ? install_space_needed(check.final_path, manifest->files).needed_bytes : 0;
    check_room(check);
    return check;
}

InstallCheck check_move_target(std::string_view input, const CoreState& state) {
    const Path& current = state.config.install_dir;
    FrontResult front = check_front(input, state.data_dir);
    if (front.refused) return front.check;
    InstallCheck check = std::move(front.check);
    // Walking the whole install is the costly part: only a copy to another volume needs its size.
    if (check.existing_version || same_volume(check.final_path, current)) {
        check.needed_bytes = 0;
    } else {
        uint64_t size = folder_size(current);
        // Room for a copy is the size plus 5%, with a floor of 64 MiB; for example, 2000 MiB needs
        // 2100 MiB and 100 MiB needs 164 MiB.
        check.needed_bytes = saturating_add(size, std::max(size / 20, uint64_t{64} * kMiB));
    }
    check_room(check);

    // Same and nested are tested after a passing result or a writability or space failure, and
    // they replace that result; other refusals are kept.
    if (check.accepted() || check.error_code == "not_writable" || check.error_code == "no_space") {
        if (paths_equal(check.final_path, current)) {
            check = target_error(std::move(check), "same", std::string(kMsgSame));
        } else if (path_is_inside(check.final_path, current) || path_is_inside(current, check.final_path)) {
            check = target_error(std::move(check), "nested", std::string(kMsgNested));
        }
    }
    return check;
}

}  // namespace sk
