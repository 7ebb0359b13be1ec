#pragma once
// Layer core/base/ (JSON, text, SHA-256, random, versions, byte sinks, PE images), the lowest: it
// includes no other core folder. The core's layers, lowest first: base, net, account, install, play,
// runtime, selfupdate, cli (scripts/check-layers).
//
// JSON reading and writing as the launcher needs it. `Json` keeps object keys in byte order
// (std::map), which is the order every object the launcher assembles goes out in; `OrderedJson`
// keeps insertion order for records with a declared field order.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sk {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The deepest nesting of arrays and objects a reader accepts. Far beyond any real document, and
// it keeps a hostile one from costing memory or stack in the code that walks the value.
inline constexpr size_t kMaxJsonDepth = 512;

struct JsonReadRules {
    bool allow_bom = false;          // a leading UTF-8 byte-order mark is skipped instead of refused
    bool refuse_duplicates = false;  // a key repeated in one object makes the text unreadable
};

// One JSON value, white space around it allowed, nothing else after it, nested at most
// `kMaxJsonDepth` deep. The error is the reader's own description (never shown to a player as
// is), also when memory runs out.
[[nodiscard]] std::expected<Json, std::string> parse_json(std::string_view text, JsonReadRules rules = {});
[[nodiscard]] std::expected<OrderedJson, std::string> parse_json_ordered(std::string_view text,
                                                                         JsonReadRules rules = {});

// The general parser's SAX reading of `text` (exactly one JSON value, white space around it), as
// `Json::sax_parse(..., strict = true)` reads it with one difference: the whole text is the input.
// The library's reader takes a NUL byte where a token may start for the end of the input (it was
// made for C strings), so "{}\0x" would read as "{}"; here such a NUL is a stray byte like any
// other ("invalid literal"). Inside a string a NUL stays the control character the reader refuses.
// Every reader of this file goes through it.
[[nodiscard]] bool sax_parse_general(std::string_view text, nlohmann::json_sax<Json>& sax);

// Compact text with no spaces; invalid UTF-8 in strings is replaced, never thrown.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);

// Two-space indented text, no trailing newline.
std::string dump_pretty(const OrderedJson& value);

// A 32-bit float as the shortest text that reads back as the same float, held in a JSON number
// that prints that way ("1.0" for whole values); null when not finite.
OrderedJson float_json(float value);

// Integer checks that do not accept a float that happens to be whole.
inline bool is_json_uint(const Json& v) {
    return v.is_number_unsigned();
}
inline bool is_json_uint(const OrderedJson& v) {
    return v.is_number_unsigned();
}

}  // namespace sk
