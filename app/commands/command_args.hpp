#pragma once
// The arguments of the page's commands, and the one check the dispatcher makes before any part of
// a command runs: every argument the command names is present with its JSON type (an optional
// text may also be absent or null). Bodies then read their arguments without checking again.
// Kept beside the command table (table.cpp) rather than in it, so the check that every page
// message meets can be exercised without the bodies behind it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"

namespace sk::app {

// The refusal of `args` for the command `name`, for the first argument that fails:
// "argumento `{key}` invalido no comando `{name}`: {reason}". None when every argument passes; a
// command that takes no arguments accepts any value.
[[nodiscard]] std::optional<std::string> check_command_args(std::string_view name, const Json& args);

// The commands that take arguments, in the order listed (for tests and tools).
std::vector<std::string_view> commands_with_args();

// The bodies' readers of arguments the check has passed.
inline const std::string& text_arg(const Json& args, const char* key) {
    return args.at(key).get_ref<const std::string&>();
}
inline bool flag_arg(const Json& args, const char* key) {
    return args.at(key).get<bool>();
}
// An optional text: none when absent or null.
inline std::optional<std::string> optional_text_arg(const Json& args, const char* key) {
    if (auto it = args.find(key); it != args.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
}

}  // namespace sk::app
