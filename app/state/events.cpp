/*
 * Each emitter renders its payload as compact JSON text and hands it to the shell's emit,
 * answering whether it was sent. emit_text and emit_empty wrap their payload in a Json first.
 */
#include "app/state/events.hpp"

namespace sk::app {

bool emit_json(Shell& shell, std::string_view event, const Json& payload) {
    return shell.emit(event, dump_compact(payload));
}

bool emit_json(Shell& shell, std::string_view event, const OrderedJson& payload) {
    return shell.emit(event, dump_compact(payload));
}

bool emit_text(Shell& shell, std::string_view event, std::string_view text) {
    return emit_json(shell, event, Json(std::string(text)));
}

bool emit_empty(Shell& shell, std::string_view event) {
    return emit_json(shell, event, Json::object());
}

}  // namespace sk::app
