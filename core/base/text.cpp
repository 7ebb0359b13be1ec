#include "core/base/text.hpp"

#include <cstdlib>

namespace sk {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one.
size_t utf8_seq_len(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return 0;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        size_t n = utf8_seq_len(bytes, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        size_t n = utf8_seq_len(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::string_view trim(std::string_view s) {
    // ASCII white space plus NBSP, the U+2000 range spaces, line/paragraph separators,
    // narrow NBSP, medium math space, ideographic space and NEL.
    auto leading_ws = [](std::string_view v) -> size_t {
        if (v.empty()) return 0;
        unsigned char c = static_cast<unsigned char>(v[0]);
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
        if (v.starts_with("\xC2\x85") || v.starts_with("\xC2\xA0")) return 2;
        if (v.starts_with("\xE1\x9A\x80") || v.starts_with("\xE2\x80\xA8") || v.starts_with("\xE2\x80\xA9") ||
            v.starts_with("\xE2\x80\xAF") || v.starts_with("\xE2\x81\x9F") || v.starts_with("\xE3\x80\x80"))
            return 3;
        if (v.size() >= 3 && v.starts_with("\xE2\x80") && static_cast<unsigned char>(v[2]) >= 0x80 &&
            static_cast<unsigned char>(v[2]) <= 0x8A)
            return 3;
        return 0;
    };
    auto trailing_ws = [&](std::string_view v) -> size_t {
        for (size_t n : {size_t{1}, size_t{2}, size_t{3}}) {
            if (v.size() < n) break;
            if (leading_ws(v.substr(v.size() - n)) == n) return n;
        }
        return 0;
    };
    while (size_t n = leading_ws(s)) s.remove_prefix(n);
    while (size_t n = trailing_ws(s)) s.remove_suffix(n);
    return s;
}

std::string trim_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

[[nodiscard]] std::optional<std::string> env_var(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace sk
