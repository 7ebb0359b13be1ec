/*
 * Reads the messages the page posts and builds the answers its script awaits. The injected script
 * posts {cmd, args} or {drag: true}, and read_page_message sorts that into a command, a drag or
 * invalid. reply_envelope wraps a result into the object that invoke unwraps: it resolves with
 * value when ok is true and rejects with the error text otherwise.
 */
#include "app/gtk/bridge.hpp"

namespace sk::app::gtk {

// Returns early when __SK__ already exists or the handler is missing. __SK__ is frozen and defined
// non-writable and non-configurable, so page scripts cannot reassign or redefine it. A listener
// that throws is logged, and the other listeners still run.
const char* const kBridgeScript = R"JS((() => {
  'use strict';
  if (window.__SK__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.sk;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const listeners = new Map();
  const text = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));
  const sk = {
    invoke(cmd, args) {
      let sent;
      try {
        sent = post({ cmd: String(cmd), args: args === undefined ? null : args });
      } catch (e) {
        return Promise.reject(text(e));
      }
      return Promise.resolve(sent).then(
        (r) => {
          if (r && r.ok === true) return r.value;
          throw r && typeof r.error === 'string' ? r.error : 'sem resposta';
        },
        (e) => {
          throw text(e);
        });
    },
    listen(name, fn) {
      if (typeof fn !== 'function') return;
      const key = String(name);
      if (!listeners.has(key)) listeners.set(key, []);
      listeners.get(key).push(fn);
    },
    _emit(name, payload) {
      for (const fn of listeners.get(String(name)) || []) {
        try {
          fn(payload);
        } catch (e) {
          console.error(e);
        }
      }
    },
  };
  Object.freeze(sk);
  Object.defineProperty(window, '__SK__', { value: sk, writable: false, configurable: false, enumerable: false });

  const controls = 'button, a, input, select, textarea, label, [role="button"], [contenteditable]';
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const area = e.target.closest('[data-drag]');
    if (!area) return;
    const control = e.target.closest(controls);
    if (control && area.contains(control)) return;
    e.preventDefault();
    try {
      post({ drag: true });
    } catch (_) {}
  }, true);
})();
)JS";

// Does nothing and still returns true when __SK__ is absent.
const char* const kEmitFunction =
    "const sk = window.__SK__; if (sk) sk._emit(name, JSON.parse(payload)); return true;";

PageMessage read_page_message(std::string_view json_text) {
    auto parsed = parse_json(json_text);
    if (!parsed || !parsed->is_object()) return {};
    const Json& m = *parsed;
    // drag counts only as the sole key: {"drag":true,"cmd":"x"} falls through and reads as command
    // x, while {"drag":false} is invalid.
    if (auto d = m.find("drag"); d != m.end() && m.size() == 1) {
        if (d->is_boolean() && d->get<bool>()) return {PageMessage::Kind::drag, {}, {}};
        return {};
    }
    auto cmd = m.find("cmd");
    if (cmd == m.end() || !cmd->is_string()) return {};
    PageMessage out{PageMessage::Kind::command, cmd->get<std::string>(), Json::object()};
    // Any non-null args are kept whatever their type, so an array reaches the handler unchanged.
    if (auto a = m.find("args"); a != m.end() && !a->is_null()) out.args = *a;
    return out;
}

std::string reply_envelope(const CommandResult& result) {
    Json env = Json::object();
    if (result) {
        env["ok"] = true;
        env["value"] = *result;
    } else {
        env["ok"] = false;
        env["error"] = result.error();
    }
    return dump_compact(env);
}

}  // namespace sk::app::gtk
