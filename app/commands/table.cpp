// The command table: one row per page command, sorted by name, with where its body runs, how it
// stands to busy_flag, and the body (bodies.hpp: account.cpp, game.cpp, folder.cpp, window.cpp).
// The rules every command shares live here, beside the table, never inside the bodies:
//   - the name is matched exactly; any other name is refused and nothing runs;
//   - each argument is checked (present, of its JSON type) before anything is taken or locked: the
//     arguments of each command are listed beside the table, with their check (command_args.hpp);
//   - busy_flag is claimed on the main thread by the row's BusyRule (app/workers/worker.hpp), the
//     one place any command takes it, after a row's switch that answers at once (self_update);
//   - where the body runs: `main_thread` (the main loop's thread, answered when it returns), `core_queue`
//     (the one thread that runs lock-waiting commands in arrival order; `core_queue_then_main` when
//     the body then has window steps to do on the main thread), `blocking_pool`, or
//     `worker` (the body makes its job's thread body on the main thread; the table starts it and
//     answers at once);
//   - answers of bodies that ran off the main thread are posted back to it, in order;
//   - a body that throws is answered with a task failure, and a command that cannot start (its
//     thread or its queue) is refused; either gives busy_flag back where the row took it;
//   - when the start refused its data folder (not the player's), only the window's own commands
//     run (those on the main thread, and set_view); every other one answers the refusal, "boot"
//     first, so the page shows it and nothing reads from or writes to that folder.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <variant>

#include "app/commands/bodies.hpp"
#include "app/commands/command_args.hpp"
#include "app/commands/commands.hpp"
#include "app/workers/worker.hpp"

namespace sk::app {
namespace {

// core_queue_then_main: reads under the core lock on the core queue, then posts its own main-thread
// part, which answers (so its answer keeps its place among the core queue's answers).
enum class RunsOn { main_thread, core_queue, core_queue_then_main, blocking_pool, worker };

// The three shapes of a body: answered by its return, answering through the Reply, or making the
// thread body of a worker.
using Answered = CommandResult (*)(const AppPtr&, const Json&);
using Replying = void (*)(const AppPtr&, const Json&, Reply);
using Starting = WorkerBody (*)(const AppPtr&, const Json&);
using Body = std::variant<Answered, Replying, Starting>;
// While it holds, the command answers null at once and nothing else runs.
using SwitchedOff = bool (*)();

struct Command {
    std::string_view name;
    RunsOn runs_on;
    Body body;
    BusyRule busy = BusyRule::none;
    SwitchedOff switched_off = nullptr;
};

using enum RunsOn;
using enum BusyRule;

// clang-format off
constexpr std::array kTable = {
    Command{"boot",             core_queue,           boot},
    Command{"cancel_update",    main_thread,          cancel_update},
    Command{"content",          core_queue,           content},
    Command{"gpu_check",        blocking_pool,        gpu_check},
    Command{"install_check",    blocking_pool,        install_check},
    Command{"install_confirm",  blocking_pool,        install_confirm,  wait},
    Command{"login",            blocking_pool,        login},
    Command{"logout",           core_queue,           logout},
    Command{"move_install",     worker,               move_install,     take_cancelable},
    Command{"open_game_dir",    main_thread,          open_game_dir},
    Command{"open_url",         main_thread,          open_url},
    Command{"pick_folder",      blocking_pool,        pick_folder},
    Command{"play",             worker,               play,             take},
    Command{"save_settings",    core_queue,           save_settings},
    Command{"self_update",      worker,               self_update,      take_or_null, self_update_switched_off},
    Command{"set_view",         core_queue_then_main, set_view},
    Command{"start_update",     worker,               start_update,     take_cancelable},
    Command{"status",           core_queue,           status},
    Command{"tray_labels",      main_thread,          tray_labels},
    Command{"vc_check",         blocking_pool,        vc_check},
    Command{"vc_install",       blocking_pool,        vc_install,       take},
    Command{"web_login_cancel", main_thread,          web_login_cancel},
    Command{"web_login_code",   main_thread,          web_login_code},
    Command{"web_login_start",  core_queue,           web_login_start},
    Command{"win_close",        main_thread,          win_close},
    Command{"win_exit",         main_thread,          win_exit},
    Command{"win_minimize",     main_thread,          win_minimize},
    Command{"win_tray",         main_thread,          win_tray},
};
// clang-format on

// A row's body fits where it runs: only a worker makes a thread body, and only the core queue's
// two-part commands answer through the Reply.
constexpr bool body_fits(const Command& cmd) {
    const bool starting = std::holds_alternative<Starting>(cmd.body);
    const bool replying = std::holds_alternative<Replying>(cmd.body);
    return starting == (cmd.runs_on == worker) && replying == (cmd.runs_on == core_queue_then_main);
}
static_assert(std::ranges::all_of(kTable, body_fits));
static_assert(std::ranges::adjacent_find(kTable, std::ranges::greater_equal(), &Command::name) ==
                  kTable.end(),
              "the table is sorted by name, each name once");

// ---- dispatch ----

// The window's own commands: they never reach the data folder, so they still run when the start
// refused it.
constexpr bool window_only(const Command& cmd) {
    return cmd.runs_on == main_thread || cmd.name == "set_view";
}

std::string task_failure(std::string_view name, const char* what) {
    return fmt::format("a tarefa do comando {} falhou: {}", name, what);
}

// Runs the body, turning a throw into a rejection through `failed`. Until a worker's job holds
// busy_flag (or start_worker gave it back), a throw gives it back where the row took it.
void run_guarded(const Command& cmd, const AppPtr& app, const Json& args, Reply reply, const Reply& failed) {
    bool handed_over = false;
    auto fail = [&](const char* what) {
        if (takes_busy(cmd.busy) && !handed_over) release_busy(*app);
        failed(std::unexpected(task_failure(cmd.name, what)));
    };
    try {
        if (auto answered = std::get_if<Answered>(&cmd.body)) return reply((*answered)(app, args));
        if (auto replying = std::get_if<Replying>(&cmd.body)) return (*replying)(app, args, std::move(reply));
        WorkerBody job = std::get<Starting>(cmd.body)(app, args);
        CommandResult started = start_worker(*app, cmd.name, std::move(job), cmd.busy == take_cancelable);
        handed_over = true;
        reply(std::move(started));
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("erro desconhecido");
    }
}

}  // namespace

std::vector<std::string_view> command_names() {
    std::vector<std::string_view> names;
    for (const Command& cmd : kTable) names.push_back(cmd.name);
    return names;
}

void invoke_handler(const AppPtr& app, const std::string& name, const Json& args, Reply reply) {
    auto found = std::ranges::find(kTable, std::string_view(name), &Command::name);
    if (found == kTable.end()) return reply(std::unexpected(fmt::format("comando desconhecido: {}", name)));
    const Command& cmd = *found;
    if (auto bad = check_command_args(cmd.name, args)) return reply(std::unexpected(*bad));
    if (const auto& refused = app->options.refused_data_dir; refused && !window_only(cmd))
        return reply(std::unexpected(*refused));
    if (cmd.switched_off && cmd.switched_off()) return reply(nullptr);
    if (auto answer = claim_busy(*app, cmd.busy)) return reply(std::move(*answer));
    switch (cmd.runs_on) {
        case main_thread:
        case worker:
            run_guarded(cmd, app, args, reply, reply);
            return;
        case core_queue:
        case core_queue_then_main:
        case blocking_pool: {
            // The answer goes back to the main thread, after what was posted before it.
            Reply posted = [app, reply](CommandResult result) {
                app->shell.post([reply, result = std::move(result)] { reply(result); });
            };
            Reply for_body = cmd.runs_on == core_queue_then_main ? reply : posted;
            Job job = [&cmd, app, args, for_body, posted] { run_guarded(cmd, app, args, for_body, posted); };
            auto queued = cmd.runs_on == blocking_pool ? app->blocking_pool.submit(std::move(job))
                                                       : app->core_queue.push(std::move(job));
            if (!queued) {
                if (takes_busy(cmd.busy)) release_busy(*app);
                reply(std::unexpected(start_failure(queued.error())));
            }
            return;
        }
    }
}

}  // namespace sk::app
