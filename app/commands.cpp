// The command table: one row per page command with where its body runs, and the body. The rules
// every command shares live here, beside the table, never inside the bodies:
//   - the name is matched exactly; any other name is refused and nothing runs;
//   - each argument is checked (present, of its JSON type) before anything is taken or locked: the
//     arguments of each command are listed beside the table, with their check (command_args.hpp);
//   - the quick refusal of a row (busy_flag taken or read) runs on the main thread;
//   - where the body runs: `main_thread` (the main loop's thread, answered when it returns), `core_queue`
//     (the one thread that runs lock-waiting commands in arrival order; `core_queue_then_main` when
//     the body then has window steps to do on the main thread), `blocking_pool`, or
//     `worker` (a front part on the main thread that starts a detached thread and answers at once);
//   - answers of bodies that ran off the main thread are posted back to it, in order;
//   - a body that throws is answered with a task failure; a thread that cannot start clears
//     busy_flag where the row took it and rejects.
//
// How a body owned by another file plugs in: it is one function declared in its own header
// (async_commands.hpp, web_login.hpp, vc_install_task.hpp, play_worker.hpp, update_worker.hpp,
// move_worker.hpp, selfupdate_worker.hpp). It gets the `App` (the core behind `core_mu`, the flags,
// `app.shell` for events and window steps, `app.options`) and its arguments already read and typed.
// A pool or main-thread body answers by returning its CommandResult; the table turns that into the
// Reply. A worker answers a WorkerBody (the thread's function, capturing the AppPtr it was given);
// the table starts it with start_detached, and the thread reports through events only.
#include "app/commands.hpp"

#include <fmt/format.h>

#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/async_commands.hpp"
#include "app/command_args.hpp"
#include "app/core_commands.hpp"
#include "app/events.hpp"
#include "app/move_worker.hpp"
#include "app/play_worker.hpp"
#include "app/selfupdate_worker.hpp"
#include "app/update_worker.hpp"
#include "app/vc_install_task.hpp"
#include "app/web_login.hpp"
#include "app/window.hpp"
#include "core/account/weblogin.hpp"
#include "core/base/text.hpp"
#include "platform/syserr.hpp"

namespace sk::app {
namespace {

// core_queue_then_main: reads under the core lock on the core queue, then posts its own main-thread
// part, which answers (so its answer keeps its place among the core queue's answers).
enum class RunsOn { main_thread, core_queue, core_queue_then_main, blocking_pool, worker };

using Body = void (*)(const AppPtr& app, const Json& args, Reply reply);
// Runs on the main thread before the body; a text refuses the call.
using QuickCheck = std::optional<std::string> (*)(App& app);
// Undoes the quick check when the body cannot start or ends abnormally.
using Undo = void (*)(App& app);

struct Command {
    std::string_view name;
    RunsOn runs_on;
    Body body;
    QuickCheck quick = nullptr;
    Undo undo = nullptr;
};

// ---- argument readers (the table has checked presence and type) ----

const std::string& str(const Json& args, const char* key) {
    return args.at(key).get_ref<const std::string&>();
}
bool flag(const Json& args, const char* key) {
    return args.at(key).get<bool>();
}

// ---- shared rules ----

bool take_busy(App& app) {
    return !app.busy_flag.exchange(true);
}

[[nodiscard]] std::optional<std::string> refuse_when_busy_taken(App& app) {
    if (!take_busy(app)) return std::string(kBusyText);
    return std::nullopt;
}
[[nodiscard]] std::optional<std::string> refuse_while_busy(App& app) {
    if (app.busy_flag.load()) return std::string(kWaitText);
    return std::nullopt;
}
void release_busy(App& app) {
    app.busy_flag.store(false);
}

template <CommandResult (*F)(const AppPtr&, const Json&)>
void answer(const AppPtr& app, const Json& args, Reply reply) {
    reply(F(app, args));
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

// ---- bodies ----

[[nodiscard]] CommandResult boot(const AppPtr& app, const Json&) {
    return boot_command(*app);
}
[[nodiscard]] CommandResult status(const AppPtr& app, const Json&) {
    return status_command(*app);
}
[[nodiscard]] CommandResult content(const AppPtr& app, const Json&) {
    return content_command(*app);
}
[[nodiscard]] CommandResult logout(const AppPtr& app, const Json&) {
    return logout_command(*app);
}
[[nodiscard]] CommandResult save_settings(const AppPtr& app, const Json& a) {
    return save_settings_command(*app, a.at("settings"));
}

[[nodiscard]] CommandResult start_update(const AppPtr& app, const Json& a) {
    if (!take_busy(*app)) return std::unexpected(std::string(kBusyText));
    return start_worker(*app, "start_update", update_worker(app, flag(a, "deep")), true);
}

[[nodiscard]] CommandResult cancel_update(const AppPtr& app, const Json&) {
    app->cancel_flag->store(true);
    return nullptr;
}

[[nodiscard]] CommandResult move_install(const AppPtr& app, const Json& a) {
    if (!take_busy(*app)) return std::unexpected(std::string(kBusyText));
    return start_worker(*app, "move_install", move_worker(app, str(a, "path")), true);
}

[[nodiscard]] CommandResult self_update(const AppPtr& app, const Json&) {
    if (env_var("SK_LAUNCHER_NO_SELF_UPDATE") == "1") return nullptr;
    if (!take_busy(*app)) return nullptr;
    return start_worker(*app, "self_update", self_update_worker(app), false);
}

[[nodiscard]] CommandResult open_game_dir(const AppPtr& app, const Json&) {
    std::filesystem::path dir;
    {
        std::unique_lock lock(app->core_mu, std::try_to_lock);
        if (!lock.owns_lock()) return std::unexpected(std::string(kWaitText));
        dir = app->core.config.install_dir;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
        return std::unexpected(std::string("A pasta do jogo ainda nao existe: instale o jogo primeiro."));
    if (auto opened = app->shell.open_uri(file_uri(dir)); !opened)
        return std::unexpected(sys_error_text(opened.error().value()));
    return nullptr;
}

[[nodiscard]] CommandResult tray_labels(const AppPtr& app, const Json& a) {
    std::lock_guard lock(app->tray_items_mu);
    if (app->tray_items) {
        app->shell.set_tray_label(app->tray_items->show_id, str(a, "show"));
        app->shell.set_tray_label(app->tray_items->quit_id, str(a, "quit"));
    }
    return nullptr;
}

[[nodiscard]] CommandResult win_exit(const AppPtr& app, const Json&) {
    app->shell.exit(0);
    return nullptr;
}

[[nodiscard]] CommandResult win_minimize(const AppPtr& app, const Json&) {
    if (app->shell.has_window()) app->shell.minimize();
    return nullptr;
}

[[nodiscard]] CommandResult play(const AppPtr& app, const Json&) {
    if (!take_busy(*app)) return std::unexpected(std::string(kBusyText));
    return start_worker(*app, "play", play_worker(app), false);
}

[[nodiscard]] CommandResult open_url(const AppPtr& app, const Json& a) {
    Shell& shell = app->shell;
    auto opened =
        open_in_browser(str(a, "url"), [&shell](const std::string& url) { return shell.open_uri(url); });
    if (!opened) return std::unexpected(opened.error());
    return nullptr;
}

[[nodiscard]] CommandResult win_close(const AppPtr& app, const Json&) {
    request_close(*app, false);
    return nullptr;
}

[[nodiscard]] CommandResult win_tray(const AppPtr& app, const Json&) {
    hide_main_window(*app);
    return nullptr;
}

// Reads the scale on the core queue, then sizes and shows the window and answers on the main thread.
void set_view(const AppPtr& app, const Json& a, Reply reply) {
    double scale = read_ui_scale(*app);
    app->shell.post([app, view = str(a, "view"), scale, reply = std::move(reply)] {
        reply(Json(apply_view(*app, view, scale)));
    });
}

[[nodiscard]] CommandResult web_login_start(const AppPtr& app, const Json&) {
    return web_login_start_command(app);
}
[[nodiscard]] CommandResult web_login_code(const AppPtr& app, const Json& a) {
    return web_login_code_command(*app, str(a, "code"));
}
[[nodiscard]] CommandResult web_login_cancel(const AppPtr& app, const Json&) {
    return web_login_cancel_command(*app);
}

[[nodiscard]] CommandResult login(const AppPtr& app, const Json& a) {
    return login_command(*app, str(a, "email"), str(a, "password"), flag(a, "keep"));
}
[[nodiscard]] CommandResult gpu_check(const AppPtr& app, const Json&) {
    return gpu_check_command(*app);
}
[[nodiscard]] CommandResult vc_check(const AppPtr& app, const Json&) {
    return vc_check_command(*app);
}
[[nodiscard]] CommandResult vc_install(const AppPtr& app, const Json&) {
    return vc_install_task(*app);
}
[[nodiscard]] CommandResult pick_folder(const AppPtr& app, const Json& a) {
    std::optional<std::string> start;
    if (auto it = a.find("start"); it != a.end() && it->is_string()) start = it->get<std::string>();
    return pick_folder_command(*app, start);
}
[[nodiscard]] CommandResult install_check(const AppPtr& app, const Json& a) {
    return install_check_command(*app, str(a, "path"), str(a, "purpose"));
}
[[nodiscard]] CommandResult install_confirm(const AppPtr& app, const Json& a) {
    return install_confirm_command(*app, str(a, "path"), flag(a, "existing"));
}

using enum RunsOn;

// clang-format off
const std::vector<Command>& table() {
    static const std::vector<Command> rows = {
        {"boot",             core_queue,           answer<boot>},
        {"status",           core_queue,           answer<status>},
        {"content",          core_queue,           answer<content>},
        {"logout",           core_queue,           answer<logout>},
        {"save_settings",    core_queue,           answer<save_settings>},
        {"start_update",     worker,               answer<start_update>},
        {"cancel_update",    main_thread,          answer<cancel_update>},
        {"move_install",     worker,               answer<move_install>},
        {"self_update",      worker,               answer<self_update>},
        {"open_game_dir",    main_thread,          answer<open_game_dir>},
        {"tray_labels",      main_thread,          answer<tray_labels>},
        {"win_exit",         main_thread,          answer<win_exit>},
        {"win_minimize",     main_thread,          answer<win_minimize>},
        {"play",             worker,               answer<play>},
        {"open_url",         main_thread,          answer<open_url>},
        {"win_close",        main_thread,          answer<win_close>},
        {"win_tray",         main_thread,          answer<win_tray>},
        {"set_view",         core_queue_then_main, set_view},
        {"web_login_start",  core_queue,           answer<web_login_start>},
        {"web_login_code",   main_thread,          answer<web_login_code>},
        {"web_login_cancel", main_thread,          answer<web_login_cancel>},
        {"login",            blocking_pool,        answer<login>},
        {"gpu_check",        blocking_pool,        answer<gpu_check>},
        {"vc_check",         blocking_pool,        answer<vc_check>},
        {"vc_install",       blocking_pool,        answer<vc_install>, refuse_when_busy_taken, release_busy},
        {"pick_folder",      blocking_pool,        answer<pick_folder>},
        {"install_check",    blocking_pool,        answer<install_check>},
        {"install_confirm",  blocking_pool,        answer<install_confirm>, refuse_while_busy},
    };
    return rows;
}
// clang-format on

// ---- dispatch ----

std::string task_failure(std::string_view name, const char* what) {
    return fmt::format("a tarefa do comando {} falhou: {}", name, what);
}

// Runs the body, turning a throw into a rejection through `failed` (and undoing the quick check).
void run_guarded(const Command& cmd, const AppPtr& app, const Json& args, Reply reply, const Reply& failed) {
    try {
        cmd.body(app, args, std::move(reply));
    } catch (const std::exception& e) {
        if (cmd.undo) cmd.undo(*app);
        failed(std::unexpected(task_failure(cmd.name, e.what())));
    } catch (...) {
        if (cmd.undo) cmd.undo(*app);
        failed(std::unexpected(task_failure(cmd.name, "erro desconhecido")));
    }
}

}  // namespace

std::string start_failure(const std::string& system_text) {
    return fmt::format("nao foi possivel iniciar a tarefa ({})", system_text);
}

[[nodiscard]] CommandResult start_worker(App& app, std::string_view name, WorkerBody body, bool clear_cancel,
                                         const ThreadStarter& start) {
    if (!body) {
        release_busy(app);
        return not_available(name);
    }
    if (clear_cancel) app.cancel_flag->store(false);
    if (auto started = start(std::move(body)); !started) {
        release_busy(app);
        return std::unexpected(start_failure(started.error()));
    }
    return nullptr;
}

[[nodiscard]] CommandResult not_available(std::string_view name) {
    return std::unexpected(fmt::format("comando ainda nao disponivel: {}", name));
}

std::vector<std::string_view> command_names() {
    std::vector<std::string_view> names;
    for (const Command& cmd : table()) names.push_back(cmd.name);
    return names;
}

void invoke_handler(const AppPtr& app, const std::string& name, const Json& args, Reply reply) {
    const Command* cmd = nullptr;
    for (const Command& row : table())
        if (row.name == name) cmd = &row;
    if (!cmd) return reply(std::unexpected(fmt::format("comando desconhecido: {}", name)));
    if (auto bad = check_command_args(cmd->name, args)) return reply(std::unexpected(*bad));
    if (cmd->quick) {
        if (auto refused = cmd->quick(*app)) return reply(std::unexpected(*refused));
    }
    switch (cmd->runs_on) {
        case main_thread:
        case worker:
            run_guarded(*cmd, app, args, reply, reply);
            return;
        case core_queue:
        case core_queue_then_main:
        case blocking_pool: {
            // The answer goes back to the main thread, after what was posted before it.
            Reply posted = [app, reply](CommandResult result) {
                app->shell.post([reply, result = std::move(result)] { reply(result); });
            };
            Reply for_body = cmd->runs_on == core_queue_then_main ? reply : posted;
            Job job = [cmd, app, args, for_body, posted] { run_guarded(*cmd, app, args, for_body, posted); };
            auto queued = cmd->runs_on == blocking_pool ? app->blocking_pool.submit(std::move(job))
                                                        : app->core_queue.push(std::move(job));
            if (!queued) {
                if (cmd->undo) cmd->undo(*app);
                reply(std::unexpected(start_failure(queued.error())));
            }
            return;
        }
    }
}

}  // namespace sk::app
