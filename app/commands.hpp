#pragma once
// The page's command surface: `invoke_handler` looks the name up in the one table of 28 commands
// (app/commands.cpp), checks the arguments, and runs the body where the table says.
#include <functional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "app/shell.hpp"

namespace sk::app {

inline constexpr std::string_view kBusyText = "Ja ha uma operacao em andamento.";
inline constexpr std::string_view kWaitText = "Aguarde a operacao em andamento terminar.";

// Dispatches one page command; `reply` is called exactly once, from any thread. Called on the main
// thread.
void invoke_handler(const AppPtr& app, const std::string& name, const Json& args, Reply reply);

// The rejection of a command whose thread could not start, with the system's reason.
std::string start_failure(const std::string& system_text);

// The shared rule of the worker commands, once their command took busy_flag: an empty body (not
// built in) gives the flag back and answers not_available; else cancel_flag is cleared when asked
// and the body starts on a detached thread; a thread that cannot start gives the flag back and
// rejects with "nao foi possivel iniciar a tarefa ({system text})". Answers null once started.
using ThreadStarter = std::function<std::expected<void, std::string>(Job)>;
[[nodiscard]] CommandResult start_worker(App& app, std::string_view name, WorkerBody body, bool clear_cancel,
                                         const ThreadStarter& start = start_detached);

// The answer of a command whose body is not built in yet.
[[nodiscard]] CommandResult not_available(std::string_view name);

// The 28 names, in table order (for tests and tools).
std::vector<std::string_view> command_names();

}  // namespace sk::app
