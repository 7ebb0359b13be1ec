/*
 * Decides whether the Visual C++ runtime the game needs is usable, from three sources: the game's
 * own folder, the host's system folder and the runtime's record in the machine registry file. Each
 * folder is listed once. Each runtime DLL is then found by name regardless of case, and its PE
 * file version is read. judge_runtime_dlls turns one scan into a status: missing, outdated by the
 * lowest DLL version, or ok. check_vc_runtime prefers an ok game-folder scan; otherwise an ok
 * system scan still has to pass the registry record. Any status can be rendered as text or JSON.
 */
#include "core/play/vcruntime.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <tuple>

#include "core/base/text.hpp"
#include "platform/files.hpp"
#include "platform/folder_listing.hpp"
#include "platform/syserr.hpp"
#include "platform/wine_registry.hpp"

namespace sk {
namespace {

using Path = std::filesystem::path;

// Compares major, minor and build in that order and ignores the revision: 14.50.35718.9 is below
// 14.50.35719, while 14.51.0 and 14.50.35719.0 are not.
bool below_required(const FileVersion& v) {
    return std::tuple(v.major, v.minor, v.build) <
           std::tuple(kRequiredVcVersion.major, kRequiredVcVersion.minor, kRequiredVcVersion.build);
}

// The folder's entry names, so that DLL names can be matched without regard to case as Windows
// does.
[[nodiscard]] std::expected<std::vector<std::string>, std::error_code> folder_names(const Path& folder) {
    auto listing = FolderListing::open(folder, true);
    if (!listing) return std::unexpected(listing.error());
    std::vector<std::string> names;
    // A failure part-way ends the listing with what was read, as it always did.
    while (auto name = listing->next()) {
        if (!*name) break;
        names.push_back(std::move(**name));
    }
    // Sorted so that find_dll can binary-search for the exact spelling.
    std::sort(names.begin(), names.end());
    return names;
}

// The file standing for `dll` in the folder: the exact spelling first, then other spellings in
// byte order; folders and other non-files do not count.
[[nodiscard]] std::optional<Path> find_dll(const Path& folder, const std::vector<std::string>& names,
                                           std::string_view dll) {
    std::vector<std::string_view> candidates;
    if (std::binary_search(names.begin(), names.end(), dll)) candidates.push_back(dll);
    for (const auto& n : names)
        if (n != dll && equals_ignore_ascii_case(n, dll)) candidates.push_back(n);
    // The first candidate that is a regular file wins, so a folder named "MSVCP140.DLL" is passed
    // over in favour of a file "Msvcp140.dll".
    for (auto name : candidates) {
        Path p = folder / name;
        if (auto info = file_info(p, true); info && info->is_regular) return p;
    }
    return std::nullopt;
}

std::string read_error_text(const Path& path, PeVersionError e) {
    switch (e) {
        case PeVersionError::NoVersionInfo:
            return fmt::format("{}: sem informacao de versao", path.string());
        case PeVersionError::BlockUnreadable:
            return fmt::format("{}: GetFileVersionInfoW falhou", path.string());
        case PeVersionError::NoFixedInfo:
            return fmt::format("{}: VerQueryValueW falhou", path.string());
        case PeVersionError::BadSignature:
            return fmt::format("{}: VS_FIXEDFILEINFO invalido", path.string());
    }
    // Reached only for a value outside the listed enumerators.
    return fmt::format("{}: sem informacao de versao", path.string());
}

// The registry's record of the installed runtime; none when the key is absent.
using RegistryVersion = std::expected<std::optional<FileVersion>, std::string>;

[[nodiscard]] RegistryVersion read_registry_version(const RuntimeHost& host) {
    // Without a registry file the key counts as absent, not as an error.
    if (!host.machine_registry) return std::optional<FileVersion>{};
    auto values = read_wine_registry_key(*host.machine_registry, kVcRegistryKey);
    // Only a failed read is an error; a key that is not there yields an empty optional on the next
    // line.
    if (!values) return std::unexpected(fmt::format("registro do VC++: erro {}", values.error().value()));
    if (!*values) return std::optional<FileVersion>{};
    // Each value is read into a 4-byte number whatever its type: longer data is unreadable (0),
    // shorter data fills the low bytes.
    auto part = [&](std::string_view name) -> uint16_t {
        for (const auto& v : **values) {
            if (!equals_ignore_ascii_case(v.name, name)) continue;
            if (!v.data || v.data->size() > 4) return 0;
            uint32_t n = 0;
            for (size_t i = 0; i < v.data->size(); ++i)
                n |= uint32_t{static_cast<unsigned char>((*v.data)[i])} << (8 * i);
            // Clamped because each version part is 16 bits: 0x10000 becomes 65535.
            return static_cast<uint16_t>(std::min<uint32_t>(n, 0xFFFF));
        }
        return 0;
    };
    // A value that is missing reads as 0, so a key without "Major" gives 0.x.x.x, which is below
    // the required version.
    return std::optional<FileVersion>{FileVersion{part("Major"), part("Minor"), part("Bld"), part("Rbld")}};
}

bool is_folder(const Path& p) {
    auto info = file_info(p, true);
    return info && info->is_dir;
}

}  // namespace

RuntimeHost wine_runtime_host() {
    auto prefix = wine_prefix_dir();
    // Without a prefix both paths are empty: the system scan then fails with a fixed text, and the
    // registry counts as absent.
    if (!prefix) return {};
    return RuntimeHost{*prefix / "drive_c" / "windows" / "system32", *prefix / "system.reg"};
}

[[nodiscard]] DllScan scan_runtime_dlls(const Path& folder) {
    auto names = folder_names(folder);
    if (!names) return std::unexpected(path_error(folder, names.error()));
    std::vector<RuntimeDll> out;
    // Entries keep the order of kRuntimeDlls; a DLL not found stays present=false with a default
    // version.
    for (auto dll : kRuntimeDlls) {
        RuntimeDll entry{std::string(dll)};
        auto path = find_dll(folder, *names, dll);
        if (path) {
            auto version = read_pe_file_version(*path);
            // One unreadable version fails the whole scan, even if the other DLLs are fine.
            if (!version) return std::unexpected(read_error_text(*path, version.error()));
            entry.present = true;
            entry.version = *version;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

VcStatus judge_runtime_dlls(const DllScan& scan) {
    if (!scan) return VcUnknown{scan.error()};
    VcMissing missing;
    for (const auto& d : *scan)
        if (!d.present) missing.files.push_back(d.name);
    // Every absent DLL is listed, not only the first.
    if (!missing.files.empty()) return missing;
    FileVersion lowest = scan->front().version;
    // The lowest version among the DLLs decides, so a single old DLL makes the whole set outdated.
    for (const auto& d : *scan) lowest = std::min(lowest, d.version);
    if (below_required(lowest))
        return VcOutdated{file_version_text(lowest), std::string(kRequiredVcVersionText)};
    return VcOk{file_version_text(lowest), "system"};
}

VcStatus check_vc_runtime(const std::optional<Path>& game_dir) {
    return check_vc_runtime(game_dir, wine_runtime_host());
}

VcStatus check_vc_runtime(const std::optional<Path>& game_dir, const RuntimeHost& host) {
    DllScan system_scan = host.system_dir
                              ? scan_runtime_dlls(*host.system_dir)
                              : DllScan(std::unexpected(std::string("GetSystemDirectoryW falhou")));
    std::optional<DllScan> app_scan;
    // An absent game_dir or a path that is not a folder means no game-folder scan.
    if (game_dir && is_folder(*game_dir)) app_scan = scan_runtime_dlls(*game_dir);
    RegistryVersion registry = read_registry_version(host);

    // DLLs next to the game are what the game loads first: when they are good, nothing else matters.
    if (app_scan && *app_scan) {
        VcStatus app = judge_runtime_dlls(*app_scan);
        if (auto* ok = std::get_if<VcOk>(&app)) return VcOk{ok->version, "app_local"};
    }
    VcStatus system = judge_runtime_dlls(system_scan);
    // A system status that is not ok is returned as it is, without consulting the registry.
    if (!std::holds_alternative<VcOk>(system)) return system;
    if (!registry) return VcUnknown{registry.error()};
    // A missing registry key is reported as a missing item named by its full HKLM path.
    if (!*registry) return VcMissing{{"HKLM\\" + std::string(kVcRegistryKey)}};
    // A registry version below the requirement overrides DLL versions that passed.
    if (below_required(**registry))
        return VcOutdated{file_version_text(**registry), std::string(kRequiredVcVersionText)};
    // At this point the result carries the lowest DLL version and the source "system".
    return system;
}

bool vc_runtime_missing_or_outdated(const VcStatus& status) {
    return std::holds_alternative<VcMissing>(status) || std::holds_alternative<VcOutdated>(status);
}

std::string file_version_text(const FileVersion& v) {
    // All four parts are printed, e.g. "14.50.35719.0".
    return fmt::format("{}.{}.{}.{}", v.major, v.minor, v.build, v.revision);
}

std::string vc_status_text(const VcStatus& status) {
    struct Text {
        std::string operator()(const VcOk& s) const { return fmt::format("ok {} ({})", s.version, s.source); }
        std::string operator()(const VcMissing& s) const {
            // For example: "missing msvcp140.dll,vcruntime140_1.dll".
            return fmt::format("missing {}", fmt::join(s.files, ","));
        }
        std::string operator()(const VcOutdated& s) const {
            return fmt::format("outdated {} < {}", s.found, s.need);
        }
        std::string operator()(const VcUnknown& s) const { return fmt::format("unknown {}", s.error); }
    };
    return std::visit(Text{}, status);
}

Json vc_status_to_json(const VcStatus& status) {
    struct ToJson {
        Json operator()(const VcOk& s) const {
            return {{"source", s.source}, {"status", "ok"}, {"version", s.version}};
        }
        Json operator()(const VcMissing& s) const { return {{"files", s.files}, {"status", "missing"}}; }
        Json operator()(const VcOutdated& s) const {
            return {{"found", s.found}, {"need", s.need}, {"status", "outdated"}};
        }
        Json operator()(const VcUnknown& s) const { return {{"error", s.error}, {"status", "unknown"}}; }
    };
    return std::visit(ToJson{}, status);
}

}  // namespace sk
