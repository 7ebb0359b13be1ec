// The dispatcher's argument check, on its own: what each kind of argument accepts, and that the
// list of arguments speaks only of commands the command table has.
#include "app/commands/command_args.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/commands.hpp"

namespace sk::app {
namespace {

// Any name in commands_with_args that command_names lacks fails here and is reported by name.
TEST(CommandArgs, EveryListedCommandIsInTheTable) {
    const auto names = command_names();
    for (std::string_view name : commands_with_args())
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

// check_command_args returns none when the arguments pass, or else one refusal naming the argument
// and the command. A command with no declared arguments takes anything, and a name the table lacks
// is not judged here. Arguments that are null or not an object count as having no keys. Arguments
// are checked in their declared order and only the first failure is reported. Extra keys are
// ignored. The argument kinds are required text, a boolean (1 is refused), any value including
// null, and optional text, where absent or null passes.
TEST(CommandArgs, EachKindOfArgument) {
    struct Case {
        const char* label;
        std::string command;
        Json args;
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases = {
        {"a command without arguments takes anything", "boot", Json("x"), std::nullopt},
        {"a name the table lacks is not judged here", "no_such_command", Json(), std::nullopt},
        {"text present", "open_url", Json{{"url", "https://a"}}, std::nullopt},
        {"text of another type", "open_url", Json{{"url", Json::array()}},
         "argumento `url` invalido no comando `open_url`: esperado um texto"},
        {"arguments that are no object lack every key", "open_url", Json::array({"https://a"}),
         "argumento `url` invalido no comando `open_url`: ausente"},
        {"null arguments lack every key", "start_update", Json(),
         "argumento `deep` invalido no comando `start_update`: ausente"},
        {"boolean present", "start_update", Json{{"deep", false}}, std::nullopt},
        {"boolean as a number", "start_update", Json{{"deep", 1}},
         "argumento `deep` invalido no comando `start_update`: esperado true ou false"},
        {"any value, even null", "save_settings", Json{{"settings", nullptr}}, std::nullopt},
        {"optional text absent", "pick_folder", Json::object(), std::nullopt},
        {"optional text null", "pick_folder", Json{{"start", nullptr}}, std::nullopt},
        {"optional text present", "pick_folder", Json{{"start", "/home"}}, std::nullopt},
        {"optional text of another type", "pick_folder", Json{{"start", false}},
         "argumento `start` invalido no comando `pick_folder`: esperado um texto ou null"},
        {"the first failing argument in declared order", "login", Json{{"keep", "no"}},
         "argumento `email` invalido no comando `login`: ausente"},
        {"extra keys are ignored", "tray_labels", Json{{"show", "a"}, {"quit", "b"}, {"x", 1}}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(check_command_args(c.command, c.args), c.refusal) << c.label;
}

}  // namespace
}  // namespace sk::app
