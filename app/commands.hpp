#pragma once
// The page's command surface: `invoke_handler` looks the name up in the one table of 28 commands
// (app/commands.cpp), checks the arguments, and runs the body where the table says.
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

// The answer of a command whose body is not built in yet.
CommandResult not_available(std::string_view name);

// The 28 names, in table order (for tests and tools).
std::vector<std::string_view> command_names();

}  // namespace sk::app
