#pragma once
// Layer app/commands/ (the command table, its argument check, the bodies by concern: account, game,
// folder, window): includes its own folder and state/, window/, workers/ only. The application's
// layers, lowest first: state, window, workers, commands, gtk, startup (scripts/check-layers).
//
// The page's command surface: `invoke_handler` looks the name up in the one table of 28 commands
// (table.cpp), checks the arguments, claims busy_flag by the command's rule and runs the body where
// the table says.
#include <string>
#include <string_view>
#include <vector>

#include "app/state/app_state.hpp"
#include "app/state/shell.hpp"

namespace sk::app {

// Dispatches one page command; `reply` is called exactly once, from any thread. Called on the main
// thread.
void invoke_handler(const AppPtr& app, const std::string& name, const Json& args, Reply reply);

// The 28 names, in table order (sorted by name; for tests and tools).
std::vector<std::string_view> command_names();

}  // namespace sk::app
