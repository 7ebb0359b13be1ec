#pragma once
// Layer core/runtime/ (the runtime installer and its signature check): includes its own folder and base/,
// net/, account/, install/, play/ only. The core's layers, lowest first: base, net, account, install, play,
// runtime, selfupdate, cli (scripts/check-layers).
//
// Installing the Visual C++ runtime into the game's Wine prefix: download the publisher's
// installer into a private folder, check its Authenticode signature and that the publisher signed
// it, run it through `wine` from the very file that was checked, and check the runtime again.
//
// The signature is the whole defence, so every doubt fails closed: a file that cannot be parsed or
// verified is never run, and the downloaded installer never outlives the task.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/play/vcruntime.hpp"

namespace sk {

using Path = std::filesystem::path;

// The publisher's permanent address of the latest x64 redistributable, and its page about the
// supported downloads (offered when the automatic install did not help).
inline constexpr std::string_view kVcRedistUrl = "https://aka.ms/vs/17/release/vc_redist.x64.exe";
inline constexpr std::string_view kVcHelpPage =
    "https://learn.microsoft.com/cpp/windows/latest-supported-vc-redist";

inline constexpr std::string_view kVcInstallerName = "vc_redist.x64.exe";
inline constexpr std::string_view kVcInstallerPartName = "vc_redist.x64.exe.part";
inline constexpr uint64_t kVcInstallerMinBytes = 1048576;    // 1 MiB
inline constexpr uint64_t kVcInstallerMaxBytes = 100663296;  // 96 MiB

struct VcInstallResult {
    bool ok = false;
    std::string code;  // download, signature, declined, run, ok, still, restart, busy, failed
    std::optional<uint32_t> exit_code;
    std::string error;
    VcStatus check;
    std::string page{kVcHelpPage};
};

// {"check", "code", "error", "exit_code", "ok", "page"} in byte order.
Json vc_install_result_to_json(const VcInstallResult& result);
// Writes the key "check" with the status object into `obj`.
void check_to_json(Json& obj, const VcStatus& status);

std::string installer_too_small_text(uint64_t bytes);

// A failure before the installer ran to its end: `ok` false, no exit code, and a fresh runtime
// check of `game_dir`.
VcInstallResult vc_install_result(std::string code, std::string message, const std::optional<Path>& game_dir);

// The installer's exit code as the task reports it. Wine hands back only the low 8 bits of the
// Windows program's exit code, so the installer's own codes are recognised by those bits; a death
// by signal n reads as 128 + n, as a shell reports it.
uint32_t installer_exit_code(int32_t wine_status);

// The result of an installer that ran to its end with `exit_code`, given the check made after it.
VcInstallResult installer_exit_result(uint32_t exit_code, VcStatus check);

struct VcInstallOptions {
    std::string url{kVcRedistUrl};
    std::vector<std::string> extra_roots_pem;  // trusted besides the roots compiled into the build
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds read_timeout{60'000};
    std::chrono::milliseconds run_timeout{30 * 60'000};
};

// Told "downloading", "verifying", "installing", "checking" in that order as the task gets there.
using VcStageSink = std::function<void(std::string_view stage)>;

// The whole task after its inputs were read: `data_dir` holds the "temp" folder the installer is
// downloaded to; `game_dir` is where the runtime check looks besides the prefix. Never fails:
// every failure is a result.
VcInstallResult install_vc_runtime(const Path& data_dir, const std::optional<Path>& game_dir,
                                   const VcInstallOptions& options, const VcStageSink& stage);

}  // namespace sk
