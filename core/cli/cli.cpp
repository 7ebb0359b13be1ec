#include "core/cli/cli.hpp"

#include <cstdlib>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/account/config.hpp"
#include "core/account/data_folder.hpp"
#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/base/version.hpp"
#include "core/cli/cli_commands.hpp"
#include "core/install/move_record.hpp"
#include "platform/process.hpp"

namespace sk {
namespace {

// What the options set besides the settings: the flags of the run.
struct RunFlags {
    std::string email;
    bool keep = false;
    bool wait = false;
    bool open_browser = true;
    bool first_game_arg = true;  // the first "--game-arg" replaces the saved arguments
};

using OptionSetter = void (*)(Config& config, RunFlags& flags, const std::string& value);

struct OptionRow {
    std::string_view name;
    bool takes_value;
    OptionSetter set;
};

// Every option, sorted by name.
constexpr OptionRow kOptions[] = {
    {"backend", true,
     [](Config& c, RunFlags&, const std::string& v) { c.backend_url = trim_trailing_slashes(v); }},
    {"client-version", true, [](Config& c, RunFlags&, const std::string& v) { c.game.client_version = v; }},
    // Read while the arguments are split, before the settings are loaded.
    {"config", true, [](Config&, RunFlags&, const std::string&) {}},
    {"email", true, [](Config&, RunFlags& f, const std::string& v) { f.email = v; }},
    {"game-arg", true,
     [](Config& c, RunFlags& f, const std::string& v) {
         if (f.first_game_arg) c.game.args.clear();
         f.first_game_arg = false;
         c.game.args.push_back(v);
     }},
    {"game-cwd", true, [](Config& c, RunFlags&, const std::string& v) { c.game.cwd = v; }},
    {"game-exe", true,
     [](Config& c, RunFlags&, const std::string& v) {
         c.game.exe = v;
         c.game.use_installed_build = false;
     }},
    {"install-dir", true, [](Config& c, RunFlags&, const std::string& v) { c.install_dir = v; }},
    {"keep", false, [](Config&, RunFlags& f, const std::string&) { f.keep = true; }},
    // Malformed: no limit.
    {"limit-kbps", true,
     [](Config& c, RunFlags&, const std::string& v) {
         c.download_limit_kbps = parse_decimal_u32(v).value_or(0);
     }},
    {"no-browser", false, [](Config&, RunFlags& f, const std::string&) { f.open_browser = false; }},
    {"site", true, [](Config& c, RunFlags&, const std::string& v) { c.site_url = trim_trailing_slashes(v); }},
    {"use-build", false, [](Config& c, RunFlags&, const std::string&) { c.game.use_installed_build = true; }},
    {"wait", false, [](Config&, RunFlags& f, const std::string&) { f.wait = true; }},
};

const OptionRow* find_option(std::string_view name) {
    for (const auto& row : kOptions)
        if (row.name == name) return &row;
    return nullptr;
}

using CommandBody = CliResult (*)(CliRun& run);

struct CommandRow {
    std::string_view name;
    CommandBody body;
};

// Every command, sorted by name.
constexpr CommandRow kCommands[] = {
    {"launch", cli_launch},
    {"login", cli_login},
    {"logout", cli_logout},
    {"repair", [](CliRun& run) { return cli_update(run, true); }},
    {"restore", cli_restore},
    {"status", cli_status},
    {"update", [](CliRun& run) { return cli_update(run, false); }},
};

void write_line(OutputWriter& out, const Json& line) {
    std::string text = dump_compact(line);
    text += '\n';
    (void)out.write(text);
    (void)out.flush();
}

// The password for "login --email" comes only from the environment. It is taken out of the
// environment at once so that nothing this process starts (a browser, the game) ever sees it.
[[nodiscard]] std::optional<std::string> take_password() {
    auto v = take_environment_secret("SK_LAUNCHER_PASSWORD");
    if (!v || v->empty() || !is_valid_utf8(*v)) return std::nullopt;
    return v;
}

// The arguments split into options (in the order given, a value option taking the next argument
// whatever it is) and commands; "--headless" only selected this mode. The last "--config" names
// the settings file.
struct SplitArgs {
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> commands;
    std::optional<Path> settings_path;
};

[[nodiscard]] std::expected<SplitArgs, std::string> split_args(const std::vector<std::string>& args) {
    SplitArgs out;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() < 2 || !a.starts_with("--")) {
            out.commands.push_back(a);
            continue;
        }
        if (a == "--headless") continue;
        std::string name = a.substr(2);
        const OptionRow* row = find_option(name);
        std::string value;
        if (row && row->takes_value) {
            if (i + 1 >= args.size()) return std::unexpected(fmt::format("--{} precisa de um valor", name));
            value = args[++i];
            if (name == "config") out.settings_path = value;
        }
        out.options.emplace_back(std::move(name), std::move(value));
    }
    return out;
}

// The settings file read, moved to this version's shape and saved when that changed something.
Config load_settings(const Path& settings_path, const Path& data_dir) {
    Config config = load_config(settings_path);
    (void)finish_interrupted_move(config, data_dir, settings_path);
    if (migrate_config(config, data_dir)) (void)save_config(config, settings_path);
    return config;
}

// Applies the options in order; the first unknown one fails.
[[nodiscard]] std::expected<RunFlags, std::string> apply_options(const SplitArgs& split, Config& config) {
    RunFlags flags;
    for (const auto& [name, value] : split.options) {
        const OptionRow* row = find_option(name);
        if (!row) return std::unexpected(fmt::format("opcao desconhecida: --{}", name));
        row->set(config, flags, value);
    }
    return flags;
}

[[nodiscard]] CliResult run_command(CliRun& run, const std::string& cmd) {
    for (const auto& row : kCommands)
        if (row.name == cmd) return row.body(run);
    return std::unexpected(fmt::format("comando desconhecido: {}", cmd));
}

// Runs the commands in order over one core state; the first failure ends the run with its line.
int run_commands(CoreState& core, OutputWriter& out, const std::vector<std::string>& commands, RunFlags flags,
                 std::optional<std::string> password) {
    CliRun run{.core = core,
               .out = out,
               .email = std::move(flags.email),
               .keep = flags.keep,
               .wait = flags.wait,
               .open_browser = flags.open_browser,
               .password = std::move(password)};
    for (const auto& cmd : commands) {
        if (auto r = run_command(run, cmd); !r) {
            run.emit(Json{{"command", cmd}, {"event", "error"}, {"message", r.error()}});
            return 1;
        }
    }
    return 0;
}

}  // namespace

void CliRun::emit(const Json& line) {
    write_line(out, line);
}

int run_cli(const std::vector<std::string>& args, OutputWriter& out) {
    auto fail = [&out](std::string message) {
        write_line(out, Json{{"event", "error"}, {"message", std::move(message)}});
        return 1;
    };
    std::optional<std::string> password = take_password();
    const Path data_dir = prepare_data_dir();
    // Nothing of the player's goes into a data folder that is not theirs, not even a failed run's.
    if (auto claimed = claim_data_dir(data_dir, MissingDataDir::leave); !claimed)
        return fail(claimed.error());
    auto split = split_args(args);
    if (!split) return fail(split.error());
    const Path settings_path = split->settings_path.value_or(config_path(data_dir));
    Config config = load_settings(settings_path, data_dir);
    auto flags = apply_options(*split, config);
    if (!flags) return fail(flags.error());
    if (split->commands.empty())
        return fail("nenhum comando (status | login | restore | logout | update | repair | launch)");
    CoreState core = new_core_state(std::move(config), data_dir, settings_path);
    return run_commands(core, out, split->commands, std::move(*flags), std::move(password));
}

}  // namespace sk
