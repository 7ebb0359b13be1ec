#pragma once
// Is the 64-bit Visual C++ runtime that the game needs usable? The game is a Windows program
// running in a Wine prefix, so "the system" here is that prefix: its system32 folder and the
// machine registry it keeps in system.reg. Only reads; never blocks play on its own.
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/json.hpp"
#include "core/play/pe_version.hpp"

namespace sk {

inline constexpr FileVersion kRequiredVcVersion{14, 50, 35719, 0};
inline constexpr std::string_view kRequiredVcVersionText = "14.50.35719";
inline constexpr std::array<std::string_view, 4> kRuntimeDlls = {"msvcp140.dll", "vcruntime140.dll",
                                                                 "vcruntime140_1.dll", "msvcp140_2.dll"};
inline constexpr std::string_view kVcRegistryKey =
    "SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64";

struct RuntimeDll {
    std::string name;
    bool present = false;
    FileVersion version;  // meaningful only when present
};
// One entry per runtime DLL in the fixed order, or the text of the first failure.
using DllScan = std::expected<std::vector<RuntimeDll>, std::string>;

struct VcOk {
    std::string version;
    std::string source;  // "app_local" or "system"
};
struct VcMissing {
    std::vector<std::string> files;
};
struct VcOutdated {
    std::string found;
    std::string need;
};
struct VcUnknown {
    std::string error;
};
using VcStatus = std::variant<VcOk, VcMissing, VcOutdated, VcUnknown>;

// Where the runtime is looked for besides the game's own folder.
struct RuntimeHost {
    std::optional<std::filesystem::path> system_dir;        // none: the system folder cannot be named
    std::optional<std::filesystem::path> machine_registry;  // the text registry of HKEY_LOCAL_MACHINE
};
// The Wine prefix's system32 folder and system.reg.
RuntimeHost wine_runtime_host();

[[nodiscard]] DllScan scan_runtime_dlls(const std::filesystem::path& folder);
VcStatus judge_runtime_dlls(const DllScan& scan);

VcStatus check_vc_runtime(const std::optional<std::filesystem::path>& game_dir);
VcStatus check_vc_runtime(const std::optional<std::filesystem::path>& game_dir, const RuntimeHost& host);

// The states that make the game fail to start; ok and unknown never block anything.
bool vc_runtime_missing_or_outdated(const VcStatus& status);

std::string file_version_text(const FileVersion& v);
std::string vc_status_text(const VcStatus& status);
Json vc_status_to_json(const VcStatus& status);

}  // namespace sk
