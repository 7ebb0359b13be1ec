// The game folder's commands: the folder picker, the check of a folder the player types and its
// confirmation, the move to another folder, and opening the folder on the desktop. The picker and
// the checks run on the blocking pool and never wait for the core lock: a long job holds it.
#include <fmt/format.h>

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>

#include "app/commands/bodies.hpp"
#include "app/commands/command_args.hpp"
#include "app/commands/folder_pick.hpp"
#include "app/commands/release_cache.hpp"
#include "app/workers/worker.hpp"
#include "core/account/config.hpp"
#include "core/install/disk_space.hpp"
#include "core/install/install.hpp"
#include "core/install/install_target.hpp"
#include "core/install/running_game.hpp"
#include "platform/syserr.hpp"

namespace sk::app {
namespace {

// The core lock, tried once.
std::unique_lock<std::mutex> try_core(App& app) {
    // Answers at once whether the lock was free, so the caller can reply kWaitText instead of
    // queueing behind a long job. An owned lock is released when the returned guard goes out of
    // scope.
    return std::unique_lock(app.core_mu, std::try_to_lock);
}

[[nodiscard]] std::optional<Manifest> published_manifest(App& app) {
    // Goes through the shared cache with the app's clock, so repeated checks while the player
    // types reuse one fetch.
    return cached_release(app.core.api, app.release_cache_mu, app.release_cache, app.options.times.clock);
}

std::string file_uri(const std::filesystem::path& dir) {
    std::string out = "file://";
    for (unsigned char c : dir.string()) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || c == '/';
        if (keep)
            out.push_back(static_cast<char>(c));
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

}  // namespace

[[nodiscard]] CommandResult pick_folder(const AppPtr& app, const Json& args) {
    // The promise is shared with the callback, which keeps it alive however long the picker stays
    // open. `answer.get()` then blocks this thread until the callback sets a value.
    auto chosen = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = chosen->get_future();
    app->shell.pick_folder(kPickFolderTitle, picker_start_folder(optional_text_arg(args, "start")),
                           [chosen](std::optional<std::string> path) { chosen->set_value(std::move(path)); });
    auto path = picked_folder_answer(answer.get());
    return path ? Json(*path) : Json(nullptr);
}

[[nodiscard]] CommandResult install_check(const AppPtr& app, const Json& args) {
    const std::string& path = text_arg(args, "path");
    auto lock = try_core(*app);
    if (!lock.owns_lock()) return std::unexpected(std::string(kWaitText));
    const CoreState& core = app->core;
    const Path& current = core.config.install_dir;
    auto installed = read_installed(current);
    auto manifest = published_manifest(*app);

    // The move check is used only when the page asks for a change and the current folder holds an
    // installed build. Otherwise the typed folder is checked as a fresh install target.
    const bool move = text_arg(args, "purpose") == "change" && installed;
    InstallCheck check =
        move ? check_move_target(path, core) : check_install_target(path, core.data_dir, manifest);
    SpaceNeeded need;
    // Without a manifest, both sizes keep SpaceNeeded's default values.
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

[[nodiscard]] CommandResult install_confirm(const AppPtr& app, const Json& args) {
    const bool existing = flag_arg(args, "existing");
    auto lock = try_core(*app);
    if (!lock.owns_lock()) return std::unexpected(std::string(kWaitText));
    CoreState& core = app->core;
    // A running game refuses the change before any folder check, and the message carries its
    // process id.
    if (auto pid = running_game_pid(core.data_dir))
        return std::unexpected(fmt::format("Feche o jogo antes de trocar a pasta (processo {}).", *pid));
    auto manifest = published_manifest(*app);
    InstallCheck check = check_install_target(text_arg(args, "path"), core.data_dir, manifest);
    // A full drive is no reason to refuse a folder that already holds the game.
    if (check.error && !(existing && check.error_code == "no_space")) return std::unexpected(*check.error);
    // Confirming an existing install needs a version found in the target folder; a folder without
    // one is refused rather than adopted.
    if (existing && !check.existing_version)
        return std::unexpected(fmt::format("Nao ha jogo instalado em {}.", check.final_path));
    // Both fields are set in memory first and then written to config_path; a failed save answers
    // with its error text.
    core.config.install_dir = check.final_path;
    core.config.install_dir_chosen = true;
    if (auto saved = save_config(core.config, core.config_path); !saved)
        return std::unexpected(saved.error());
    return config_to_json(core.config);
}

[[nodiscard]] WorkerBody move_install(const AppPtr& app, const Json& args) {
    return move_worker(app, text_arg(args, "path"));
}

[[nodiscard]] CommandResult open_game_dir(const AppPtr& app, const Json&) {
    std::filesystem::path dir;
    {
        auto lock = try_core(*app);
        if (!lock.owns_lock()) return std::unexpected(std::string(kWaitText));
        dir = app->core.config.install_dir;
    }
    std::error_code ec;
    // The error_code overload does not throw, so a missing or unreadable path simply counts as not
    // a folder.
    if (!std::filesystem::is_directory(dir, ec))
        return std::unexpected(std::string("A pasta do jogo ainda nao existe: instale o jogo primeiro."));
    if (auto opened = app->shell.open_uri(file_uri(dir)); !opened)
        return std::unexpected(sys_error_text(opened.error().value()));
    return nullptr;
}

}  // namespace sk::app
