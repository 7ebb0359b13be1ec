// Headless account commands: login (browser or password), restore, logout.
#include "core/account/session.hpp"
#include "core/account/weblogin.hpp"
#include "core/base/text.hpp"
#include "core/cli/cli_commands.hpp"

namespace sk {
namespace {

// The success line shared by both sign-in paths; via names the path that produced the session, and
// kept echoes --keep.
Json login_line(const Session& s, bool kept, const char* via) {
    return Json{{"account_id", s.account_id},
                {"display_name", s.display_name},
                {"event", "login"},
                {"kept", kept},
                {"via", via}};
}

// Starts the web sign-in, announces it, may open the browser, then blocks in wait_web_login and
// exchanges the returned code for a session.
[[nodiscard]] CliResult browser_login(CliRun& run) {
    auto login = start_web_login(run.core.config.site_url);
    if (!login) return std::unexpected(login.error());
    // Printed before the browser starts, so a player without one can open the address by hand.
    run.emit(Json{{"event", "open_browser"},
                  {"pair_code", login->pair_code},
                  {"port", login->port},
                  {"url", login->url}});
    if (run.open_browser) {
        // A browser that fails to open ends the command with that error, even though the address
        // is already printed.
        if (auto opened = open_in_browser(login->url); !opened) return std::unexpected(opened.error());
    }
    // Nothing on the command line cancels the wait or types a code: only the callback ends it.
    const std::atomic<bool> never_cancelled{false};
    auto code = wait_web_login(*login, kCliWebLoginLimit, never_cancelled);
    if (!code) return std::unexpected(code.error());
    auto session = exchange_web_code(run.core, *login, *code, run.keep);
    // API failures are turned into text by api_error_text so they fit the command's string error.
    if (!session) return std::unexpected(api_error_text(session.error()));
    run.emit(login_line(*session, run.keep, "site"));
    return {};
}

[[nodiscard]] CliResult password_login(CliRun& run) {
    // take_password already drops empty or invalid values, leaving run.password empty, so this
    // check gives the specific message about where the password must come from.
    if (!run.password || run.password->empty() || !is_valid_utf8(*run.password))
        return std::unexpected(
            "login com --email: a senha vem da variavel SK_LAUNCHER_PASSWORD (nunca da linha de comando)");
    auto session = login_with_password(run.core, run.email, *run.password, run.keep);
    if (!session) return std::unexpected(api_error_text(session.error()));
    run.emit(login_line(*session, run.keep, "password"));
    return {};
}

}  // namespace

[[nodiscard]] CliResult cli_login(CliRun& run) {
    // A non-empty --email selects password sign-in; without it the browser flow runs.
    return run.email.empty() ? browser_login(run) : password_login(run);
}

[[nodiscard]] CliResult cli_restore(CliRun& run) {
    auto restored = restore_session(run.core);
    if (!restored) return std::unexpected(api_error_text(restored.error()));
    // restore_session can succeed with no session, which is reported as its own failure, apart
    // from an API error.
    if (!*restored) return std::unexpected("nenhuma sessao guardada (ou ela foi encerrada): faca login");
    const Session& s = **restored;
    run.emit(Json{{"account_id", s.account_id}, {"display_name", s.display_name}, {"event", "restore"}});
    return {};
}

[[nodiscard]] CliResult cli_logout(CliRun& run) {
    // end_session's outcome is not checked, so logout always emits its line and succeeds.
    end_session(run.core);
    run.emit(Json{{"event", "logout"}});
    return {};
}

}  // namespace sk
