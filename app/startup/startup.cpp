/*
 * Starts the desktop face: run_desktop tidies update leftovers, claims the data folder, loads
 * settings, takes the single-instance lock, builds the App on a thread with a larger stack, then
 * gives the shell handlers that forward invokes, close requests and tray events to the App. A
 * refused folder gets defaults and no lock; a second instance ends with 0.
 */
#include "app/startup/startup.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include "app/commands/commands.hpp"
#include "app/startup/uninstall_entry.hpp"
#include "app/state/single.hpp"
#include "app/window/window.hpp"
#include "core/account/config.hpp"
#include "core/account/data_folder.hpp"
#include "core/install/install.hpp"
#include "core/install/move_record.hpp"
#include "platform/user_registry.hpp"

namespace sk::app {
namespace {

// Used only after a restart; a normal start tries the lock once.
constexpr std::chrono::seconds kRestartGuardWait{20};
// 8u << 20 is 8 MiB, the size named in the error text below.
constexpr size_t kMainStack = 8u << 20;

[[nodiscard]] std::optional<std::filesystem::path> own_executable() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe;
}

// arg points at the caller's std::function, which outlives this thread because run_on_large_stack
// joins it before returning.
void* run_function(void* arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
}

// The settings as the desktop starts with them: a folder move cut short finished, migrated, and the
// install folder counted as chosen when it already holds a build. Saved only when something changed; a failed
// save is ignored.
Config startup_settings(const std::filesystem::path& data_dir, const std::filesystem::path& settings_path) {
    Config config = load_config(settings_path);
    (void)finish_interrupted_move(config, data_dir, settings_path);
    // changed counts only the migration and the flag below; finish_interrupted_move's result is
    // dropped, so it alone never triggers a save here.
    bool changed = migrate_config(config, data_dir);
    if (!config.install_dir_chosen && read_installed(config.install_dir)) {
        config.install_dir_chosen = true;
        changed = true;
    }
    if (changed) (void)save_config(config, settings_path);
    return config;
}

}  // namespace

StartFolder claim_start_folder() {
    StartFolder folder{prepare_data_dir(), std::nullopt};
    if (auto claimed = claim_data_dir(folder.data_dir, MissingDataDir::make); !claimed)
        folder.refused = std::move(claimed.error());
    return folder;
}

bool take_restarted_marker() {
    bool set = std::getenv("SK_LAUNCHER_RESTARTED") != nullptr;
    // A failed unsetenv ends the process at once through _Exit, with no destructors or atexit
    // handlers run.
    if (::unsetenv("SK_LAUNCHER_RESTARTED") != 0) {
        std::fputs("erro ao iniciar o launcher: nao foi possivel limpar o ambiente\n", stderr);
        std::_Exit(101);
    }
    return set;
}

bool run_on_large_stack(const std::function<void()>& fn) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_t thread;
    // false when the attribute or the thread cannot be made; fn has then not run, and app stays
    // empty in run_desktop.
    bool ok = pthread_attr_setstacksize(&attr, kMainStack) == 0 &&
              pthread_create(&thread, &attr, run_function, const_cast<std::function<void()>*>(&fn)) == 0;
    pthread_attr_destroy(&attr);
    if (ok) pthread_join(thread, nullptr);
    return ok;
}

int run_desktop(Shell& shell, DesktopStart start) {
    // start.self_exe wins over the /proc/self/exe link; with neither, the leftover cleanup and the
    // uninstall entry are skipped.
    std::optional<std::filesystem::path> exe = start.self_exe ? start.self_exe : own_executable();
    if (exe) {
        delete_update_leftovers(*exe);
        if (auto root = user_registry_root()) (void)update_uninstall_entry(*exe, *root);
    }

    StartFolder folder = start.folder ? std::move(*start.folder) : claim_start_folder();
    const std::filesystem::path& data_dir = folder.data_dir;
    std::filesystem::path settings_path = config_path(data_dir);
    std::variant<InstanceGuard, SecondInstance> guarded = InstanceGuard{};
    std::optional<CoreState> core;
    if (folder.refused) {
        // Nothing is read from or written to that folder: the defaults, and no guard there.
        std::fprintf(stderr, "erro ao iniciar o launcher: %s\n", folder.refused->c_str());
        core = new_core_state(default_config(), data_dir, settings_path);
    } else {
        Config config = startup_settings(data_dir, settings_path);
        core = new_core_state(std::move(config), data_dir, settings_path);
        // Zero unless restarted, so a normal start tries the lock only once.
        auto wait =
            start.restarted ? std::chrono::milliseconds(kRestartGuardWait) : std::chrono::milliseconds(0);
        guarded = acquire_instance_guard(data_dir, wait);
        if (const auto* second = std::get_if<SecondInstance>(&guarded)) {
            // Ending without a word would look like a launcher that failed to open.
            if (!second->woken)
                std::fprintf(
                    stderr,
                    "O launcher ja esta aberto em outra sessao ou maquina com esta pasta de dados: %s\n",
                    data_dir.c_str());
            return 0;
        }
        // Running without a guard is allowed, but never silently.
        if (const auto& why = std::get<InstanceGuard>(guarded).unguarded; !why.empty())
            std::fprintf(stderr, "aviso: o launcher segue sem a trava de instancia unica: %s\n", why.c_str());
    }

    AppPtr app;
    AppOptions options{exe, start.args, start.vc_url, start.vc_root, start.times, std::move(folder.refused)};
    // The lambda captures by reference, which holds because the thread is joined before
    // run_on_large_stack returns.
    bool built = run_on_large_stack([&] {
        app = std::make_shared<App>(shell, std::move(*core), std::move(options));
        // With a refused folder guarded still holds the default InstanceGuard, so this get never
        // throws; the lock then lives as long as the App.
        app->guard = std::move(std::get<InstanceGuard>(guarded));
    });
    if (!built) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        return 101;
    }
    if (start.on_app_built) start.on_app_built(app);

    ShellHandlers handlers;
    // Each handler keeps its own copy of the shared App, so the App lives as long as the shell
    // holds its handlers.
    handlers.invoke = [app](std::string name, Json args, Reply reply) {
        invoke_handler(app, name, args, std::move(reply));
    };
    handlers.window_close_requested = [app] { request_close(*app, false); };
    handlers.tray_menu = [app](std::string_view item) { on_tray_menu_event(*app, item); };
    handlers.tray_click = [app](TrayButton button) { on_tray_icon_event(*app, button); };
    // setup_app is handed to run as a callback; a failed run ends with 101 like the other start-up
    // failures.
    auto ran = shell.run(std::move(handlers), [app] { return setup_app(app); });
    if (!ran) {
        std::fprintf(stderr, "erro ao iniciar o launcher: %s\n", ran.error().c_str());
        return 101;
    }
    return 0;
}

}  // namespace sk::app
