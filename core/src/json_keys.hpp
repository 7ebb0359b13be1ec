#pragma once
// Reading JSON records whose rules refuse a repeated key only for the record's own fields: the
// text is parsed once (the last of repeated keys wins) and every repeated key is reported with
// its place, so each reader decides which repeats matter. Keys inside values a record ignores
// may repeat freely.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"

namespace sk {

// Where a key sits: object keys and array indexes (decimal text) from the top, the key last.
using JsonKeyPath = std::vector<std::string>;

struct JsonWithRepeats {
    Json value;
    std::vector<JsonKeyPath> repeated;  // every key seen twice in one object, in text order
};

std::expected<JsonWithRepeats, std::string> parse_json_noting_repeats(std::string_view text, JsonReadRules rules = {});

bool has_repeat(const std::vector<JsonKeyPath>& repeated, const JsonKeyPath& path);

// A typed record's fields in declared order, each null when absent. An object gives them by name
// (other keys ignored; a field repeated at `at` is refused); an array gives them by position and
// must hold `min_array` to `names.size()` elements. Any other JSON type is refused.
std::expected<std::vector<const Json*>, std::string> record_fields(const Json& value,
                                                                   std::span<const std::string_view> names,
                                                                   size_t min_array, const JsonKeyPath& at,
                                                                   const std::vector<JsonKeyPath>& repeated,
                                                                   std::string_view what);

// Field readers; `f` is null when the field is absent. Errors name the field.
std::expected<std::string, std::string> field_text(const Json* f, std::string_view name);
std::expected<std::string, std::string> field_text_or(const Json* f, std::string_view name, std::string_view dflt);
std::expected<std::optional<std::string>, std::string> field_opt_text(const Json* f, std::string_view name);
std::expected<uint64_t, std::string> field_u64(const Json* f, std::string_view name);
std::expected<uint64_t, std::string> field_u64_or(const Json* f, std::string_view name, uint64_t dflt);
std::expected<std::optional<uint64_t>, std::string> field_opt_u64(const Json* f, std::string_view name);

}  // namespace sk
