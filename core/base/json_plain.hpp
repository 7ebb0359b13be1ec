#pragma once
// The JSON reader's fast road. Manifests, release descriptions and the launcher's own records are
// plain JSON: ASCII text, integers of 0 or more, the short escapes. Read by the general parser a
// byte at a time, a 10,000-file manifest costs more than checking the files it lists; read here,
// strings are copied a run at a time. Any text outside that plain form (a \u escape, a byte above
// 0x7F, a sign, a fraction, an exponent, any syntax error) goes to the general parser, so every
// answer and every error message is the general parser's own.
#include <string_view>

#include "core/base/json.hpp"

namespace sk {

// Feeds `text` (exactly one JSON value, white space around it) to `sax` as the general parser
// (`sax_parse_general`) would, with the same events and the same result.
[[nodiscard]] bool sax_parse_json(std::string_view text, nlohmann::json_sax<Json>& sax);

}  // namespace sk
