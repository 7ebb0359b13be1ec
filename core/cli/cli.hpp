#pragma once
// Layer core/cli/ (the headless command line): includes its own folder and base/, net/, account/, install/,
// play/, runtime/, selfupdate/ only. The core's layers, lowest first: base, net, account, install, play,
// runtime, selfupdate, cli (scripts/check-layers).
//
// The headless command line: commands run in order over one core state, one JSON line per result.
#include <string>
#include <vector>

#include "platform/console.hpp"

namespace sk {

// `args` are the process's arguments after the program path. Answers the exit code: 0 when every
// command succeeded, 1 after an error line.
int run_cli(const std::vector<std::string>& args, OutputWriter& out);

}  // namespace sk
