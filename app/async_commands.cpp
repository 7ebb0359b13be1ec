// The commands that may take seconds: sign-in, the two system checks, the folder picker and the
// game-folder check and confirmation. They run on the blocking pool; the table has checked their
// arguments and made the quick refusals.
#include "app/async_commands.hpp"

#include <fmt/format.h>

#include <future>
#include <memory>
#include <mutex>

#include "app/commands.hpp"
#include "app/folder_pick.hpp"
#include "app/release_cache.hpp"
#include "core/account/config.hpp"
#include "core/account/session.hpp"
#include "core/install/disk_space.hpp"
#include "core/install/install.hpp"
#include "core/install/install_target.hpp"
#include "core/install/running_game.hpp"
#include "core/play/gpu.hpp"
#include "core/play/play.hpp"
#include "core/play/vcruntime.hpp"

namespace sk::app {
namespace {

// The core lock, tried once: a long job holds it, and the folder dialogs never wait for one.
std::unique_lock<std::mutex> try_core(App& app) {
    return std::unique_lock(app.core_mu, std::try_to_lock);
}

[[nodiscard]] std::optional<Manifest> published_manifest(App& app) {
    return cached_release(app.core.api, app.release_cache_mu, app.release_cache, app.options.times.clock);
}

}  // namespace

[[nodiscard]] CommandResult login_command(App& app, const std::string& email, const std::string& password,
                                          bool keep) {
    // The whole password sign-in runs under core_mu, so this pool thread waits while a long job
    // holds the lock instead of refusing like the folder checks do; the answer is the core's
    // session read back before the lock is released.
    std::lock_guard lock(app.core_mu);
    auto session = login_with_password(app.core, email, password, keep);
    if (!session) return std::unexpected(api_error_text(session.error()));
    return session_to_json(app.core);
}

[[nodiscard]] CommandResult gpu_check_command(App&) {
    // No lock is taken, because the GPU probe reads no core state.
    return gpu_report_to_json(probe_gpu());
}

[[nodiscard]] CommandResult vc_check_command(App& app) {
    // The binaries folder is copied under the lock and the lock is dropped before the runtime
    // check, so the slower check never holds core_mu.
    std::optional<Path> binaries;
    {
        std::lock_guard lock(app.core_mu);
        binaries = game_binaries_dir(app.core.config);
    }
    return vc_status_to_json(check_vc_runtime(binaries));
}

[[nodiscard]] CommandResult pick_folder_command(App& app, const std::optional<std::string>& start) {
    // The pool thread blocks on the future until the shell calls back with the choice; the promise
    // is shared so the callback's copy keeps it alive whichever side finishes first.
    auto chosen = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = chosen->get_future();
    app.shell.pick_folder(kPickFolderTitle, picker_start_folder(start),
                          [chosen](std::optional<std::string> path) { chosen->set_value(std::move(path)); });
    auto path = picked_folder_answer(answer.get());
    // A cancelled or empty pick answers JSON null rather than rejecting.
    return path ? Json(*path) : Json(nullptr);
}

[[nodiscard]] CommandResult install_check_command(App& app, const std::string& path,
                                                  const std::string& purpose) {
    auto lock = try_core(app);
    // A long job holding the core lock makes this answer kWaitText at once instead of queuing
    // behind it.
    if (!lock.owns_lock()) return std::unexpected(std::string(kWaitText));
    const CoreState& core = app.core;
    const Path& current = core.config.install_dir;
    auto installed = read_installed(current);
    auto manifest = published_manifest(app);

    // Move mode needs both purpose "change" and a game found in the current folder; "change" with
    // nothing installed is checked as a fresh install.
    const bool move = purpose == "change" && installed;
    InstallCheck check =
        move ? check_move_target(path, core) : check_install_target(path, core.data_dir, manifest);
    SpaceNeeded need;
    // Without a known manifest the space figures keep SpaceNeeded's defaults and the check still
    // answers.
    if (manifest) need = install_space_needed(check.final_path, manifest->files);
    return Json{
        {"check", install_check_to_json(check)},
        {"current_version", installed ? Json(installed->version) : Json(nullptr)},
        {"download_bytes", need.download_bytes},
        {"install_bytes", need.install_bytes},
        {"mode", move ? "move" : "install"},
        {"move_bytes", move ? folder_size(current) : uint64_t{0}},
        {"same_volume", same_volume(check.final_path, current)},
    };
}

[[nodiscard]] CommandResult install_confirm_command(App& app, const std::string& path, bool existing) {
    auto lock = try_core(app);
    if (!lock.owns_lock()) return std::unexpected(std::string(kWaitText));
    CoreState& core = app.core;
    // A running game blocks the folder change, and its process id goes into the refusal text.
    if (auto pid = running_game_pid(core.data_dir))
        return std::unexpected(fmt::format("Feche o jogo antes de trocar a pasta (processo {}).", *pid));
    auto manifest = published_manifest(app);
    InstallCheck check = check_install_target(path, core.data_dir, manifest);
    // A full drive is no reason to refuse a folder that already holds the game.
    if (check.error && !(existing && check.error_code == "no_space")) return std::unexpected(*check.error);
    // Confirming an existing install also requires the check to have found a game version at the
    // final path.
    if (existing && !check.existing_version)
        return std::unexpected(fmt::format("Nao ha jogo instalado em {}.", check.final_path));
    core.config.install_dir = check.final_path;
    core.config.install_dir_chosen = true;
    // The new folder is written to config_path, and a failed save rejects with the save's own
    // error text.
    if (auto saved = save_config(core.config, core.config_path); !saved)
        return std::unexpected(saved.error());
    return config_to_json(core.config);
}

}  // namespace sk::app
