/*
 * Parses plain unsigned decimals and dotted versions. parse_plain_unsigned pre-checks the digits
 * and leaves it to from_chars to reject values that overflow the type. split_dots cuts at every
 * dot and keeps empty parts, and version_parts, compare_versions and is_version all build on that
 * split.
 */
#include "core/base/version.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace sk {
namespace {

bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Optional "+", then digits only, the value fitting in T.
template <class T>
[[nodiscard]] std::optional<T> parse_plain_unsigned(std::string_view s) {
    // Checking digits before from_chars rejects signs, spaces and other text; a value too large
    // for T makes from_chars report an error, so 4294967296 fails as u32 but passes as u64.
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || !all_digits(s)) return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        // Empty parts are kept: "1..2" gives "1", "", "2", and "" gives one empty part.
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

}  // namespace

[[nodiscard]] std::optional<uint64_t> parse_decimal_u64(std::string_view s) {
    return parse_plain_unsigned<uint64_t>(s);
}
[[nodiscard]] std::optional<uint32_t> parse_decimal_u32(std::string_view s) {
    return parse_plain_unsigned<uint32_t>(s);
}

std::vector<uint64_t> version_parts(std::string_view text) {
    std::vector<uint64_t> out;
    for (auto part : split_dots(text)) out.push_back(parse_decimal_u64(part).value_or(0));
    return out;
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
    auto pa = version_parts(a);
    auto pb = version_parts(b);
    size_t n = std::max(pa.size(), pb.size());
    // An unparsable part counts as 0, so "1.x" becomes {1,0} and compares equal to "1" padded to
    // {1,0}.
    pa.resize(n, 0);
    pb.resize(n, 0);
    return pa <=> pb;
}

bool is_version(std::string_view text) {
    auto parts = split_dots(text);
    if (parts.size() < 2 || parts.size() > 4) return false;
    return std::all_of(parts.begin(), parts.end(),
                       [](std::string_view p) { return !p.empty() && p.size() <= 5 && all_digits(p); });
}

}  // namespace sk
