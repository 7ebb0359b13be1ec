#pragma once
// Layer core/play/ (play flow, hand-off, boot crumbs, graphics probe, runtime check, PE file version):
// includes its own folder and base/, net/, account/, install/ only. The core's layers, lowest first: base,
// net, account, install, play, runtime, selfupdate, cli (scripts/check-layers).
//
// The play flow: the one operation that starts the game. It refuses a second game, needs a signed-in
// session, checks the published build against the installed one, works out the executable, its
// arguments and the DirectX 11 choice, empties the boot-crumb file, and hands over to the launch
// hand-off, which starts the game and gives it its launch code.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/account/core_state.hpp"
#include "core/play/bootcrumb.hpp"
#include "core/play/gpu.hpp"
#include "core/play/launch.hpp"

namespace sk {

// What a caller may replace; the defaults are the machine's own.
struct LaunchOptions {
    CredStore* store = nullptr;  // the desktop's credential store when none
    HandOffLimits limits{};
    std::function<GpuReport()> probe_gpu;  // the machine's graphics probe when empty
};

// One attempt. Reads and clears `core.dx11_retry`; writes `last_client_version`, `dx11_reason`
// and `early_exit`. Answers the game once it has taken its code.
[[nodiscard]] std::expected<LaunchedGame, std::string> launch_game(CoreState& core,
                                                                   const LaunchOptions& options = {});

// The configured arguments without empty ones, plus "-skbackend=<backend>" unless one is there.
std::vector<std::string> build_game_args(const std::vector<std::string>& configured,
                                         std::string_view backend_url);
// Removes every "-dx12" and "-d3d12" (any case).
void strip_dx12_args(std::vector<std::string>& args);
// The folder the runtime check looks at: the executable's "Skelmont/Binaries/Win64" when it
// exists, else the executable's own folder.
[[nodiscard]] std::optional<Path> game_binaries_dir(const Config& config);

// An empty boot-crumb file for the game to fill. Whatever stood at that name goes first and the new
// file is made exclusively, so a link planted there never makes the launcher truncate the file it
// points at. False when the file could not be made (the game then starts without it).
bool prepare_boot_file(const Path& file);

// Why the game should run in DirectX 11 before the arguments have their say: the setting, the
// retry, a sticky earlier DX11 run that went well, or an adapter that calls for it.
[[nodiscard]] std::optional<std::string> dx11_candidate(bool dx11_mode, bool retry,
                                                        const std::optional<ExitRecord>& newest,
                                                        const GpuReport& probe);
// Settles the arguments against the candidate and answers the reason in force.
[[nodiscard]] std::optional<std::string> settle_dx11(std::vector<std::string>& args,
                                                     const std::optional<std::string>& candidate);

}  // namespace sk
