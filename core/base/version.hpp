#pragma once
// Dotted version numbers ("1.2.3") and the plain decimal numbers they are made of.
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sk {

// An optional "+", then ASCII digits only, the value fitting the type; none otherwise.
[[nodiscard]] std::optional<uint64_t> parse_decimal_u64(std::string_view s);
[[nodiscard]] std::optional<uint32_t> parse_decimal_u32(std::string_view s);

// One number per "."-separated part; a part that is not an optional "+" and 1+ digits fitting 64
// bits counts as 0. Never empty: "" gives {0}.
std::vector<uint64_t> version_parts(std::string_view text);

// Number by number, the shorter padded with zeros: 1.2 == 1.2.0, 1.10 > 1.9.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// 2 to 4 parts of 1 to 5 ASCII digits each, nothing else.
bool is_version(std::string_view text);

}  // namespace sk
