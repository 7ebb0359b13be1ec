#pragma once
// The bodies of the page's 28 commands, grouped by what they are about, one file per group. Each
// takes the table's signature: the App and the arguments as the page sent them, already checked by
// the table (command_args.hpp reads them). The table (table.cpp) says where each runs and claims
// busy_flag for it; a body never takes the flag itself.
//   - answered bodies return the command's answer;
//   - set_view answers through its Reply, once its window steps are done;
//   - worker bodies return the thread body of their job (app/workers/worker.hpp), which the table
//     starts.
#include "app/state/app_state.hpp"
#include "app/state/shell.hpp"
#include "app/state/threads.hpp"

namespace sk::app {

// ---- account (account.cpp): the session, the sign-ins and the settings ----

// Restores a session: the self-update's hand-over entry first (deleted before use), then the
// remembered session when keep_session is on. Never rejects. Core queue.
[[nodiscard]] CommandResult boot(const AppPtr& app, const Json& args);
// The password sign-in. Blocking pool.
[[nodiscard]] CommandResult login(const AppPtr& app, const Json& args);
// Core queue.
[[nodiscard]] CommandResult logout(const AppPtr& app, const Json& args);
// A partial update of the settings (settings_update.hpp), then the whole settings are saved. Core
// queue.
[[nodiscard]] CommandResult save_settings(const AppPtr& app, const Json& args);
// The browser sign-in: the start copies the site address on the core queue and starts the thread
// that waits for the code; a typed code and the cancel run on the main thread and touch only the
// two sign-in slots of App. At most one sign-in is current.
[[nodiscard]] CommandResult web_login_start(const AppPtr& app, const Json& args);
[[nodiscard]] CommandResult web_login_code(const AppPtr& app, const Json& args);
[[nodiscard]] CommandResult web_login_cancel(const AppPtr& app, const Json& args);

// ---- game (game.cpp): its status, the page's content, updates, play, the system checks ----

// Core queue.
[[nodiscard]] CommandResult status(const AppPtr& app, const Json& args);
[[nodiscard]] CommandResult content(const AppPtr& app, const Json& args);
// Workers.
[[nodiscard]] WorkerBody start_update(const AppPtr& app, const Json& args);
[[nodiscard]] WorkerBody play(const AppPtr& app, const Json& args);
[[nodiscard]] WorkerBody self_update(const AppPtr& app, const Json& args);
// SK_LAUNCHER_NO_SELF_UPDATE=1: self_update answers null at once and takes nothing.
[[nodiscard]] bool self_update_switched_off();
// Main thread.
[[nodiscard]] CommandResult cancel_update(const AppPtr& app, const Json& args);
// Blocking pool.
[[nodiscard]] CommandResult gpu_check(const AppPtr& app, const Json& args);
[[nodiscard]] CommandResult vc_check(const AppPtr& app, const Json& args);
[[nodiscard]] CommandResult vc_install(const AppPtr& app, const Json& args);

// ---- folder (folder.cpp): the game folder, chosen, checked, moved and opened ----

// Blocking pool; never waits for the core lock (a long job holds it).
[[nodiscard]] CommandResult pick_folder(const AppPtr& app, const Json& args);
[[nodiscard]] CommandResult install_check(const AppPtr& app, const Json& args);
[[nodiscard]] CommandResult install_confirm(const AppPtr& app, const Json& args);
// Worker.
[[nodiscard]] WorkerBody move_install(const AppPtr& app, const Json& args);
// Main thread.
[[nodiscard]] CommandResult open_game_dir(const AppPtr& app, const Json& args);

// ---- window (window.cpp): the window, the tray and the browser ----

// Reads the stored scale on the core queue, then sizes and shows the window and answers on the
// main thread.
void set_view(const AppPtr& app, const Json& args, Reply reply);
// Main thread.
[[nodiscard]] CommandResult tray_labels(const AppPtr& app, const Json& args);
[[nodiscard]] CommandResult win_close(const AppPtr& app, const Json& args);
[[nodiscard]] CommandResult win_exit(const AppPtr& app, const Json& args);
[[nodiscard]] CommandResult win_minimize(const AppPtr& app, const Json& args);
[[nodiscard]] CommandResult win_tray(const AppPtr& app, const Json& args);
[[nodiscard]] CommandResult open_url(const AppPtr& app, const Json& args);

}  // namespace sk::app
