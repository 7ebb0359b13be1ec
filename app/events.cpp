/*
 * Sends an event to the page through the shell's emit, with a JSON payload, a text as a JSON
 * string, or an empty object.
 */
#include "app/events.hpp"

namespace sk::app {

bool emit_json(Shell& shell, std::string_view event, const Json& payload) {
    return shell.emit(event, payload);
}

bool emit_text(Shell& shell, std::string_view event, std::string_view text) {
    return shell.emit(event, Json(std::string(text)));
}

bool emit_empty(Shell& shell, std::string_view event) {
    return shell.emit(event, Json::object());
}

}  // namespace sk::app
