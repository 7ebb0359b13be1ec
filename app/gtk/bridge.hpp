#pragma once
// The one contract between the page and the shell: the script that defines window.__SK__ before
// any page script runs, the messages it posts, and the answers it gets back.
#include <string>
#include <string_view>

#include "app/state/shell.hpp"

namespace sk::app::gtk {

// Name of the view's message handler the bridge posts to.
inline constexpr const char* kMessageHandler = "sk";

// Injected at document start into the top frame of the page:
//   __SK__.invoke(cmd, args) -> Promise of the answer's value, rejected with the error text;
//   __SK__.listen(name, fn)  -> fn(payload) for each event `name`;
//   __SK__._emit(name, payload), called by the shell to deliver an event.
// It also starts a window move when the primary button goes down inside a [data-drag] area, except
// on the controls inside it.
extern const char* const kBridgeScript;

// Body of the function the shell calls to deliver an event; its arguments are `name` (text) and
// `payload` (the payload's JSON text), passed as values and never spliced into script text.
extern const char* const kEmitFunction;

struct PageMessage {
    enum class Kind { command, drag, invalid } kind = Kind::invalid;
    std::string name;
    Json args;
};

// Reads a message the bridge posted, given as JSON text: {"cmd": NAME, "args": ARGS} (args absent
// or null reads as an empty object) or {"drag": true}. Anything else is invalid.
PageMessage read_page_message(std::string_view json_text);

// The bridge's answer envelope as JSON text: {"ok":true,"value":V} or {"ok":false,"error":TEXT}.
std::string reply_envelope(const CommandResult& result);

}  // namespace sk::app::gtk
