#pragma once
// Layer app/startup/ (the entry point, the start-up, its housekeeping), the application's highest.
// The application's layers, lowest first: state, window, workers, commands, gtk, startup
// (scripts/check-layers).
//
// The desktop launcher's start-up: housekeeping around the executable, the settings and the core,
// the single-instance guard, the application state, then the shell's main loop.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/state/app_state.hpp"
#include "app/state/shell.hpp"

namespace sk::app {

// The data folder as a desktop start takes it: found, claimed (claim_data_dir, made when missing),
// and why it may not be used, when it is not the player's.
struct StartFolder {
    std::filesystem::path data_dir;
    std::optional<std::string> refused;
};
StartFolder claim_start_folder();

struct DesktopStart {
    std::vector<std::string> args;  // the process's arguments after the program path
    bool restarted = false;         // SK_LAUNCHER_RESTARTED was set (see take_restarted_marker)
    // The test host's options: the path treated as our own executable, the runtime installer's
    // address and an extra trusted root.
    std::optional<std::filesystem::path> self_exe;
    std::optional<std::string> vc_url;
    std::optional<std::filesystem::path> vc_root;
    // The workers' clock and fixed waits; the test host may shorten them.
    WorkerTimes times;
    // The data folder when the caller claimed it already (the launcher does, before its window
    // module may be copied there); else run_desktop claims it.
    std::optional<StartFolder> folder;
    // Called once the App exists, before the loop runs (the test host scripts it through this).
    std::function<void(const AppPtr&)> on_app_built;
};

// Reads SK_LAUNCHER_RESTARTED and removes it from the environment, so nothing started later
// inherits it. Call at the top of main, before any thread starts.
bool take_restarted_marker();

// Runs the desktop launcher on `shell` until it ends; answers the process exit code: 0 for a later
// instance that woke the first one, 101 when the start-up failed (the message is on stderr). A data
// folder that is not the player's is not used (no settings, no guard, nothing written there): the
// window still opens, so that the player reads why, as the answer to every command that would
// reach the folder, the page's first ("boot") included; the message is on stderr too.
int run_desktop(Shell& shell, DesktopStart start);

// Runs `fn` on a thread with an 8 MiB stack and waits for it; false when the thread cannot start.
bool run_on_large_stack(const std::function<void()>& fn);

}  // namespace sk::app
