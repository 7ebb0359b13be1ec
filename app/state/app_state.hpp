#pragma once
// Layer app/state/ (the window-system interface, the App, its threads, clock and events, the
// instance guard it keeps), the application's lowest: it includes no other application folder. The
// application's layers, lowest first: state, window, workers, commands, gtk, startup
// (scripts/check-layers).
//
// The desktop application's shared state: one `App` per process, built once at start-up and kept
// until the process ends. Commands, the window rules and the workers reach the core, the flags and
// the shell through it.
//
// Locks: `core_mu` guards `core`; under it only `release_cache_mu` (or a lock private to one job)
// may be taken. The other mutexes below are taken alone and briefly. The flags are atomics.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/state/shell.hpp"
#include "app/state/single.hpp"
#include "app/state/threads.hpp"
#include "app/state/worker_times.hpp"
#include "core/account/core_state.hpp"
#include "core/account/weblogin.hpp"
#include "core/base/json.hpp"
#include "core/install/manifest.hpp"

namespace sk::app {

inline constexpr std::string_view kLauncherVersion = "1.0.6";

enum class LaunchState : uint8_t {
    Idle = 0,       // no attempt under way and no game of ours running
    Launching = 1,  // an attempt runs, until the game took its code or the attempt failed
    Running = 2,    // the game runs with its code
};

// The published game build's manifest with the instant its fetch ended.
struct CachedRelease {
    std::chrono::steady_clock::time_point fetched;
    Manifest manifest;
};

// The tray menu's two items; present once the tray is built.
struct TrayItems {
    std::string show_id = "show";
    std::string quit_id = "quit";
};

// What the start-up knows beyond the core: the launcher's own executable (read once at start; a
// self-update restarts this path with `args`) and the host's test options.
struct AppOptions {
    std::optional<std::filesystem::path> self_exe;
    std::vector<std::string> args;
    std::optional<std::string> vc_url;             // replaces the runtime installer's address
    std::optional<std::filesystem::path> vc_root;  // an extra trusted root for its signature
    WorkerTimes times;                             // the workers' clock and fixed waits
    // Why the start may not use its data folder (another user's): every command that would reach
    // it answers this instead (app/commands/table.cpp).
    std::optional<std::string> refused_data_dir;
};

struct App {
    App(Shell& shell, CoreState core_state, AppOptions options);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Shell& shell;
    const AppOptions options;

    std::mutex core_mu;
    CoreState core;  // only under core_mu
    // The very flag CoreState holds: set by cancel_update, cleared by start_update and move_install.
    std::shared_ptr<std::atomic<bool>> cancel_flag;
    // Set while a long job runs: taken by exchange, cleared by the job that took it.
    std::atomic<bool> busy_flag{false};
    std::mutex release_cache_mu;
    std::optional<CachedRelease> release_cache;
    std::atomic<LaunchState> launch_state{LaunchState::Idle};  // written only by the play worker
    std::mutex pending_login_mu;
    std::shared_ptr<std::atomic<bool>> pending_login_cancel;  // guarded by pending_login_mu
    std::mutex pending_login_code_mu;
    std::shared_ptr<CodeSlot> pending_login_code;  // guarded by pending_login_code_mu
    std::mutex tray_items_mu;
    std::optional<TrayItems> tray_items;  // guarded by tray_items_mu

    // Kept for the life of the process: the lock that makes this the first instance.
    InstanceGuard guard;
    CoreQueue core_queue;
    BlockingPool blocking_pool;
};

using AppPtr = std::shared_ptr<App>;

// Settings as the page sees them.
Json config_to_json(const Config& config);
// The signed-in account, or null.
Json session_to_json(const CoreState& core);

// The value of SK_LAUNCHER_AUTO, "" when unset or not valid UTF-8.
std::string auto_hook_value();

}  // namespace sk::app
