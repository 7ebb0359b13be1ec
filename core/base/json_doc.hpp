#pragma once
// A parsed JSON answer that also remembers which keys were repeated inside which object, for the
// readers that must refuse a repeated key while others keep the last value.
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/json.hpp"

namespace sk {

struct JsonDoc {
    Json value;
    // (JSON pointer of the object, repeated key); the object itself keeps the key's last value.
    std::set<std::pair<std::string, std::string>> duplicates;

    // True when the object at `pointer` had any repeated key (or, given `key`, that one).
    bool has_duplicate(std::string_view pointer) const;
    bool has_duplicate(std::string_view pointer, std::string_view key) const;
};

// No byte-order mark is skipped; white space around the value allowed, nothing after it.
[[nodiscard]] std::expected<JsonDoc, std::string> parse_json_doc(std::string_view text);

// Hands the document to `sax` as a reader of its text would, each repeated key given twice (its
// kept value both times); object keys come in byte order.
void replay_json_doc(const JsonDoc& doc, nlohmann::json_sax<Json>& sax);

}  // namespace sk
