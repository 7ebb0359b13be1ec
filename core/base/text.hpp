#pragma once
// Small text helpers shared by the core.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sk {

// Valid UTF-8 stays as it is; each invalid sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

std::string ascii_lower(std::string_view s);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Lower case by the Unicode default mapping, used to find names that a case-insensitive file
// system would treat as one.
std::string unicode_lower(std::string_view utf8);
void append_unicode_lower(std::string& out, std::string_view utf8);

// Unicode white space at both ends removed (the ASCII set plus the common Unicode spaces).
std::string_view trim(std::string_view s);

// Every trailing "/" removed.
std::string trim_trailing_slashes(std::string_view s);

}  // namespace sk
