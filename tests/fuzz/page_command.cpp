// A message the page posts to the shell, as the window's bridge reads it, then the command
// dispatcher's argument check, which runs before any part of a command (no body runs here). A
// refusal must reach the page unchanged in its answer envelope; the settings that save_settings
// would apply must stay in their ranges, save, and read back as they were.
#include <cstdint>
#include <string>

#include "app/commands/command_args.hpp"
#include "app/commands/settings_update.hpp"
#include "app/gtk/bridge.hpp"
#include "core/account/config.hpp"
#include "core/base/json.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace sk::fuzz::page_command {
namespace {

void check_settings(const Json& settings) {
    Config config = default_config();
    (void)app::apply_settings(config, settings);
    check(config.download_parallel >= 1 && config.download_parallel <= 8,
          "download_parallel out of its range");
    check(config.download_limit_kbps <= 10'000'000, "download_limit_kbps out of its range");
    check(config.ui_scale >= 0.5f && config.ui_scale <= 2.0f, "ui_scale out of its range");
    check(find_ignore_case(SUPPORTED_LANGUAGES, config.language) == config.language, "an unknown language");
    const Path file = scratch() / "config.json";
    check(save_config(config, file).has_value(), "settings from the page cannot be saved");
    check(load_config(file) == config, "settings from the page read back otherwise");
}

}  // namespace

void init() {
    (void)scratch();
}

int run(const uint8_t* data, size_t size) {
    app::gtk::PageMessage message = app::gtk::read_page_message(as_text(data, size));
    if (message.kind != app::gtk::PageMessage::Kind::command) return 0;
    if (auto refused = app::check_command_args(message.name, message.args)) {
        auto envelope = parse_json(app::gtk::reply_envelope(std::unexpected(*refused)));
        check(envelope && *envelope == Json{{"ok", false}, {"error", *refused}},
              "a refusal reaches the page altered");
        return 0;
    }
    if (message.name == "save_settings") check_settings(message.args.at("settings"));
    return 0;
}

}  // namespace sk::fuzz::page_command
