/*
 * Splits the arguments into options and commands, loads and migrates the saved config, applies the
 * options over it in command-line order, then runs the commands one after another with a shared
 * CliRun. All output is one compact JSON object per line. The password is taken from the
 * environment before any of this. A bad option, a missing command or the first failing command
 * writes an error event and ends the run with exit code 1, and later commands do not run.
 */
#include "cli.hpp"

#include <cstdlib>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "cli_commands.hpp"
#include "config.hpp"
#include "json.hpp"
#include "platform/process.hpp"
#include "text.hpp"
#include "version.hpp"

namespace sk {
namespace {

// Options that consume the next argument as their value. Any other "--name" is a flag with no
// value.
constexpr std::string_view kValueOptions[] = {"site",      "email",         "config",      "backend",
                                              "game-exe",  "game-arg",      "game-cwd",    "limit-kbps",
                                              "install-dir", "client-version"};

bool takes_value(std::string_view name) {
    for (auto o : kValueOptions)
        if (o == name) return true;
    return false;
}

// Each event becomes one compact JSON text plus a newline and is flushed at once, so a reader of
// the stream gets it as a whole line. Write and flush results are ignored.
void write_line(OutputWriter& out, const Json& line) {
    std::string text = dump_compact(line);
    text += '\n';
    (void)out.write(text);
    (void)out.flush();
}

// The password for "login --email" comes only from the environment. It is taken out of the
// environment at once so that nothing this process starts (a browser, the game) ever sees it.
std::optional<std::string> take_password() {
    auto v = take_environment_secret("SK_LAUNCHER_PASSWORD");
    // An empty value or one that isn't valid UTF-8 counts as no password. It has still been taken
    // out of the environment.
    if (!v || v->empty() || !is_valid_utf8(*v)) return std::nullopt;
    return v;
}

// "update" and "repair" share one handler and differ only in the flag. A name not listed here
// becomes an error, which run_cli reports with the command name.
CliResult run_command(CliRun& run, const std::string& cmd) {
    if (cmd == "login") return cli_login(run);
    if (cmd == "restore") return cli_restore(run);
    if (cmd == "logout") return cli_logout(run);
    if (cmd == "status") return cli_status(run);
    if (cmd == "update") return cli_update(run, false);
    if (cmd == "repair") return cli_update(run, true);
    if (cmd == "launch") return cli_launch(run);
    return std::unexpected(fmt::format("comando desconhecido: {}", cmd));
}

}  // namespace

void CliRun::emit(const Json& line) { write_line(out, line); }

int run_cli(const std::vector<std::string>& args, OutputWriter& out) {
    // Done first and on every run, even when no command is login, so the variable never stays in
    // the environment.
    std::optional<std::string> password = take_password();

    Path data_dir = prepare_data_dir();
    Path settings_path = config_path(data_dir);

    auto option_error = [&](std::string message) {
        write_line(out, Json{{"event", "error"}, {"message", std::move(message)}});
        return 1;
    };

    std::vector<std::pair<std::string, std::optional<std::string>>> options;
    std::vector<std::string> commands;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Anything not of the form "--x" is a command, e.g. "status" or "-v". A bare "--" gives an
        // empty option name and is rejected later as unknown.
        if (a.size() < 2 || !a.starts_with("--")) {
            commands.push_back(a);
            continue;
        }
        // Accepted and dropped here, so it never reaches the option loop below.
        if (a == "--headless") continue;
        std::string name = a.substr(2);
        if (takes_value(name)) {
            // A value option as the last argument fails before the config is loaded. The next
            // argument is taken as the value even if it starts with "--", so "--site --keep" sets
            // the site to "--keep".
            if (i + 1 >= args.size()) return option_error(fmt::format("--{} precisa de um valor", name));
            std::string value = args[++i];
            // Acted on during parsing because the file must be known before the config is loaded
            // below. With several --config, the last one wins.
            if (name == "config") settings_path = value;
            options.emplace_back(std::move(name), std::move(value));
        } else {
            options.emplace_back(std::move(name), std::nullopt);
        }
    }

    Config config = load_config(settings_path);
    // The config is written back only when migration changed it, and a failed save is ignored.
    // This happens before unknown options are rejected.
    if (migrate_config(config, data_dir)) (void)save_config(config, settings_path);

    std::string email;
    bool keep = false, wait = false, open_browser = true, first_game_arg = true;
    // Options apply in the order given, so a repeated option overrides the earlier one. Unknown
    // names are only rejected here.
    for (auto& [name, value] : options) {
        const std::string v = value.value_or("");
        if (name == "site") config.site_url = trim_trailing_slashes(v);
        else if (name == "backend") config.backend_url = trim_trailing_slashes(v);
        else if (name == "email") email = v;
        else if (name == "config") {
        } else if (name == "game-exe") {
            config.game.exe = v;
            // --use-build turns this back on, so "--game-exe x --use-build" ends with the
            // installed build in use.
            config.game.use_installed_build = false;
        } else if (name == "game-arg") {
            // The first --game-arg replaces the args from the config and later ones append. Config
            // args [a] with "--game-arg b --game-arg c" give [b, c].
            if (first_game_arg) config.game.args.clear();
            first_game_arg = false;
            config.game.args.push_back(v);
        } else if (name == "game-cwd") config.game.cwd = v;
        else if (name == "use-build") config.game.use_installed_build = true;
        else if (name == "limit-kbps") config.download_limit_kbps = parse_decimal_u32(v).value_or(0);  // malformed: no limit
        else if (name == "no-browser") open_browser = false;
        else if (name == "install-dir") config.install_dir = v;
        else if (name == "client-version") config.game.client_version = v;
        else if (name == "keep") keep = true;
        else if (name == "wait") wait = true;
        else return option_error(fmt::format("opcao desconhecida: --{}", name));
    }

    // Checked only after all options were accepted, so an option error is reported first.
    if (commands.empty())
        return option_error("nenhum comando (status | login | restore | logout | update | repair | launch)");

    CoreState core = new_core_state(std::move(config), data_dir, settings_path);
    CliRun run{.core = core, .out = out, .email = email, .keep = keep, .wait = wait,
               .open_browser = open_browser, .password = std::move(password)};
    // Commands share one run and its core state in the order given. The first failure emits an
    // error tagged with that command and stops the rest.
    for (const auto& cmd : commands) {
        if (auto r = run_command(run, cmd); !r) {
            run.emit(Json{{"command", cmd}, {"event", "error"}, {"message", r.error()}});
            return 1;
        }
    }
    return 0;
}

}  // namespace sk
