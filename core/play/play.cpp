/*
 * Runs one attempt to start the game. launch_game resets the per-attempt state, refuses when a
 * game is already running or nobody is signed in, then fetches the published release and picks the
 * target: either the player's own executable or the installed build's executable, held open as it
 * was judged. It builds a LaunchSpec, offers an empty boot-crumb file through SK_BOOT_FILE, and
 * settles DirectX 11 from the setting, a retry, the newest exit record and the graphics probe. It
 * then hands everything to spawn_and_hand_off and copies the early-exit record back into the core
 * state whether or not the start worked.
 */
#include "core/play/play.hpp"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/base/build_version.hpp"
#include "core/base/text.hpp"
#include "core/base/version.hpp"
#include "core/install/install.hpp"
#include "core/install/manifest.hpp"
#include "core/install/running_game.hpp"
#include "core/install/signed_release.hpp"
#include "core/play/held_build.hpp"
#include "platform/files.hpp"

namespace sk {
namespace {

// Matches ignoring ASCII case only; an empty list of names matches nothing.
bool is_any_of(std::string_view arg, std::initializer_list<std::string_view> names) {
    return std::ranges::any_of(names, [&](std::string_view n) { return equals_ignore_ascii_case(arg, n); });
}

bool has_arg(const std::vector<std::string>& args, std::initializer_list<std::string_view> names) {
    return std::ranges::any_of(args, [&](const std::string& a) { return is_any_of(a, names); });
}

}  // namespace

// A folder at this name, or a file that cannot be removed, makes this fail instead of reusing what
// is there.
bool prepare_boot_file(const Path& file) {
    if (auto info = file_info(file, false)) {
        if (info->is_dir || !remove_file(file)) return false;
    }
    return create_new_file(file, 0644).has_value();
}

namespace {

// Everything the rest of the flow needs about the build to start, including the version sent with
// the code request.
struct Target {
    Path exe;
    std::vector<std::string> args;
    std::optional<Path> cwd;
    std::string version;
    UniqueFd exe_file;  // the installed build's executable as it was judged; none for the player's own
};

[[nodiscard]] std::expected<Target, std::string> choose_target(const Config& config,
                                                               const SignedRelease& release) {
    const GameTarget& game = config.game;
    if (!game.use_installed_build) {
        // The developer's own build: no comparison with what is published.
        if (!is_version(game.client_version))
            return std::unexpected("Configuracao: client_version invalida.");
        Path exe = game.exe;
        // The reported version is the executable's own build version when it can be read, else the
        // configured client_version.
        return Target{exe, build_game_args(game.args, config.backend_url),
                      game.cwd ? std::optional<Path>(*game.cwd) : std::nullopt,
                      read_build_version(exe).value_or(game.client_version), UniqueFd()};
    }
    auto held = hold_record(config.install_dir);
    if (!held) return std::unexpected(held.error());
    const Installed& installed = held->record;
    // Only a published manifest whose version differs from the installed one blocks the start; a
    // release without a manifest is not compared.
    if (release.manifest && release.manifest->version != installed.version)
        return std::unexpected(fmt::format("Ha uma atualizacao ({} -> {}). Atualize antes de jogar.",
                                           installed.version, release.manifest->version));
    if (!installed.executable) return std::unexpected("A build instalada nao declara o executavel.");
    auto exe = hold_executable(*held, config.install_dir);
    if (!exe) return std::unexpected(exe.error());
    // No working folder is given for the installed build; the held file moves into the target so
    // it stays open through the start.
    return Target{exe->path, build_game_args(game.args, config.backend_url), std::nullopt,
                  read_build_version(exe->path).value_or(installed.version), std::move(exe->file)};
}

}  // namespace

std::vector<std::string> build_game_args(const std::vector<std::string>& configured,
                                         std::string_view backend_url) {
    std::vector<std::string> args;
    for (const auto& a : configured)
        if (!a.empty()) args.push_back(a);
    std::string backend = trim_trailing_slashes(trim(backend_url));
    if (backend.empty()) return args;
    // The check is on the lowered prefix, so a configured "-SKBackend=x" is kept and no second one
    // is added.
    if (std::ranges::any_of(args,
                            [](const std::string& a) { return ascii_lower(a).starts_with("-skbackend="); }))
        return args;
    args.push_back("-skbackend=" + backend);
    return args;
}

void strip_dx12_args(std::vector<std::string>& args) {
    std::erase_if(args, [](const std::string& a) { return is_any_of(a, {"-dx12", "-d3d12"}); });
}

[[nodiscard]] std::optional<Path> game_binaries_dir(const Config& config) {
    Path exe;
    if (config.game.use_installed_build) {
        auto installed = read_installed(config.install_dir);
        if (!installed || !installed->executable) return std::nullopt;
        exe = installed_build_dir(config.install_dir, *installed) / *installed->executable;
    } else {
        exe = config.game.exe;
    }
    // A bare name such as "game.exe" gives none rather than the current folder.
    if (!exe.has_parent_path()) return std::nullopt;
    Path folder = exe.parent_path();
    std::error_code ec;
    // The error code keeps is_directory from throwing; any failure counts as no such folder and
    // falls back to the executable's folder.
    Path win64 = folder / "Skelmont" / "Binaries" / "Win64";
    if (std::filesystem::is_directory(win64, ec)) return win64;
    return folder;
}

[[nodiscard]] std::optional<std::string> dx11_candidate(bool dx11_mode, bool retry,
                                                        const std::optional<ExitRecord>& newest,
                                                        const GpuReport& probe) {
    // The order is the precedence: setting, then retry, then sticky, then the graphics card.
    if (dx11_mode) return "setting";
    if (retry) return "retry";
    // A DX11 run chosen by a retry or by stickiness carries forward as long as the newest exit
    // kind is "none".
    if (newest && newest->dx11 && (newest->dx11_reason == "retry" || newest->dx11_reason == "sticky") &&
        newest->kind == "none")
        return "sticky";
    // A probe with an "unknown" verdict or no adapter name never triggers the automatic choice.
    if (probe.verdict != "unknown" && !probe.adapter.empty() &&
        (probe.integrated || probe.best_feature_level < 0xc000))
        return "auto_gpu";
    return std::nullopt;
}

[[nodiscard]] std::optional<std::string> settle_dx11(std::vector<std::string>& args,
                                                     const std::optional<std::string>& candidate) {
    // DX11 flags the player typed win over everything; the reason is "args" even when there is no
    // candidate.
    if (has_arg(args, {"-dx11", "-d3d11"})) return "args";
    if (!candidate) return std::nullopt;
    if (has_arg(args, {"-dx12", "-d3d12"})) {
        // A DX12 request the player typed wins over a guess, not over the player's own choice.
        if (*candidate != "setting" && *candidate != "retry") return std::nullopt;
        strip_dx12_args(args);
    }
    args.push_back("-dx11");
    return candidate;
}

namespace {

// The game, already running, or a player not signed in: nothing to start.
[[nodiscard]] std::expected<void, std::string> check_can_play(const CoreState& core) {
    // This is checked before the session, so a running game is reported even when nobody is signed
    // in.
    if (auto pid = running_game_pid(core.data_dir))
        return std::unexpected(fmt::format("O jogo ja esta aberto (processo {}).", *pid));
    if (!core.session) return std::unexpected("Entre na sua conta primeiro.");
    return {};
}

// The build to start, checked against what is published.
[[nodiscard]] std::expected<Target, std::string> find_target(CoreState& core) {
    // The release is fetched for both kinds of target, so a failed fetch stops even the player's
    // own build.
    auto release = fetch_release(core, trimmed_release_key());
    if (!release) return std::unexpected(release.error());
    auto target = choose_target(core.config, *release);
    if (!target) return std::unexpected(target.error());
    // The player's own program is looked for here; the installed build's was found as it was judged.
    if (!core.config.game.use_installed_build && !is_existing_file(target->exe))
        return std::unexpected(fmt::format("Executavel do jogo nao encontrado: {}", target->exe.string()));
    return target;
}

// A fresh, empty boot-crumb file for the game to write, named in its environment when it could be
// made.
void offer_boot_file(const Path& data_dir, LaunchSpec& game_start) {
    (void)make_dirs(data_dir, kPrivateFolderMode);
    std::error_code ec;
    // An absolute path lets the game find the file whatever its working folder. On any error the
    // variable is simply left out.
    Path boot = std::filesystem::absolute(data_dir / kBootFileName, ec);
    if (!ec && prepare_boot_file(boot)) game_start.env.emplace_back("SK_BOOT_FILE", boot.string());
}

// DX11 when the player, a retry, the last exits or the graphics card call for it; the reason is kept.
void choose_renderer(CoreState& core, const LaunchOptions& options, bool retry, LaunchSpec& game_start) {
    // Tests may replace the probe through the options.
    GpuReport probe = options.probe_gpu ? options.probe_gpu() : probe_gpu();
    auto history = read_exit_records(core.data_dir);
    std::optional<ExitRecord> newest;
    if (!history.empty()) newest = history.back();
    core.dx11_reason =
        settle_dx11(game_start.args, dx11_candidate(core.config.dx11_mode, retry, newest, probe));
}

}  // namespace

[[nodiscard]] std::expected<LaunchedGame, std::string> launch_game(CoreState& core,
                                                                   const LaunchOptions& options) {
    // Cleared first so that a refusal before the hand-off does not report an earlier attempt's
    // early exit.
    core.early_exit = EarlyExit{EarlyExitKind::None, 0};
    // The retry request is used up even when this attempt fails before starting.
    const bool retry = std::exchange(core.dx11_retry, false);
    core.dx11_reason.reset();

    if (auto can = check_can_play(core); !can) return std::unexpected(can.error());
    auto target = find_target(core);
    if (!target) return std::unexpected(target.error());

    // The environment starts empty; only the boot file may add to it here.
    LaunchSpec game_start{target->exe, std::move(target->args), {}, target->cwd, std::move(target->exe_file)};
    offer_boot_file(core.data_dir, game_start);
    core.last_client_version = target->version;
    choose_renderer(core, options, retry, game_start);

    EarlyExitRecord record;
    // Without a store in the options, the desktop's credential store is used.
    CredStore& store = options.store ? *options.store : secret_service_store();
    auto launched =
        spawn_and_hand_off(game_start, target->version, core, core.data_dir, record, store, options.limits);
    // Copied whether the hand-off succeeded or failed, so the caller can tell a game that ended
    // before taking its code.
    core.early_exit = record.get();
    return launched;
}

}  // namespace sk
