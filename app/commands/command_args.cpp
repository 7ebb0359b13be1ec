/*
 * Checks a page command's arguments against a fixed table of per-command specs before its body
 * runs. check_command_args finds the row by exact name, walks its specs in the listed order and
 * asks refusal_reason about each key's value, stopping at the first refusal. commands_with_args
 * lists the row names. Both read the same table, which is built once on first use.
 */
#include "app/commands/command_args.hpp"

#include <fmt/format.h>

namespace sk::app {
namespace {

enum class ArgType { string, boolean, any, optional_string };

struct ArgSpec {
    const char* key;
    ArgType type;
};

struct CommandArgs {
    std::string_view name;
    std::vector<ArgSpec> args;
};

using enum ArgType;

// One row per command that takes arguments, sorted by name like the command table.
// clang-format off
const std::vector<CommandArgs>& table() {
    // Function-local static, so it is built on the first call and shared by every later caller.
    // Specs are checked in the order listed, so for login a bad `email` is reported before a bad
    // `password`.
    static const std::vector<CommandArgs> rows = {
        {"install_check",   {{"path", string}, {"purpose", string}}},
        {"install_confirm", {{"path", string}, {"existing", boolean}}},
        {"login",           {{"email", string}, {"password", string}, {"keep", boolean}}},
        {"move_install",    {{"path", string}}},
        {"open_url",        {{"url", string}}},
        {"pick_folder",     {{"start", optional_string}}},
        {"save_settings",   {{"settings", any}}},
        {"set_view",        {{"view", string}}},
        {"start_update",    {{"deep", boolean}}},
        {"tray_labels",     {{"show", string}, {"quit", string}}},
        {"web_login_code",  {{"code", string}}},
    };
    return rows;
}
// clang-format on

// Why `value` (null when absent) does not serve as an argument of `type`; null when it does.
const char* refusal_reason(ArgType type, const Json* value) {
    switch (type) {
        case string:
            if (!value) return "ausente";
            return value->is_string() ? nullptr : "esperado um texto";
        case boolean:
            if (!value) return "ausente";
            return value->is_boolean() ? nullptr : "esperado true ou false";
        case any:
            return value ? nullptr : "ausente";
        case optional_string:
            return !value || value->is_null() || value->is_string() ? nullptr : "esperado um texto ou null";
    }
    return nullptr;
}

}  // namespace

[[nodiscard]] std::optional<std::string> check_command_args(std::string_view name, const Json& args) {
    for (const CommandArgs& row : table()) {
        if (row.name != name) continue;
        for (const ArgSpec& arg : row.args) {
            const Json* value = nullptr;
            // A non-object `args`, such as an array, a number or null, leaves every value null.
            // Each required key then reads as absent, while an optional_string still passes.
            if (args.is_object()) {
                auto it = args.find(arg.key);
                if (it != args.end()) value = &*it;
            }
            if (const char* reason = refusal_reason(arg.type, value))
                return fmt::format("argumento `{}` invalido no comando `{}`: {}", arg.key, name, reason);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::vector<std::string_view> commands_with_args() {
    std::vector<std::string_view> names;
    for (const CommandArgs& row : table()) names.push_back(row.name);
    return names;
}

}  // namespace sk::app
