#pragma once
// What the headless commands share: the run's settings and the line writer.
#include <expected>
#include <string>

#include "core/account/core_state.hpp"
#include "core/base/json.hpp"
#include "platform/console.hpp"

namespace sk {

struct CliRun {
    CoreState& core;
    OutputWriter& out;
    std::string email;                    // "--email": password sign-in when not empty
    bool keep = false;                    // "--keep"
    bool wait = false;                    // "--wait"
    bool open_browser = true;             // cleared by "--no-browser"
    std::optional<std::string> password;  // read once from the environment at start

    // One compact JSON line with byte-ordered keys, then "\n", written and flushed in one go;
    // a failed write is ignored.
    void emit(const Json& line);
};

// Each command answers nothing on success (it wrote its own lines) or the failure's text.
using CliResult = std::expected<void, std::string>;

[[nodiscard]] CliResult cli_login(CliRun& run);
[[nodiscard]] CliResult cli_restore(CliRun& run);
[[nodiscard]] CliResult cli_logout(CliRun& run);
[[nodiscard]] CliResult cli_status(CliRun& run);
[[nodiscard]] CliResult cli_update(CliRun& run, bool repair);
[[nodiscard]] CliResult cli_launch(CliRun& run);

struct ProgressEvent;
// The progress sink of "update" and "repair": one line on standard output when the phase, the
// file or the count of finished files changes; the verification pass prints nothing.
void print_progress_line(std::string& last_key, const ProgressEvent& event);

}  // namespace sk
