/*
 * UTF-8 helpers that work on bytes: utf8_seq_len is the one validator, returning a sequence length
 * or 0, and lossy_utf8 and is_valid_utf8 walk a string by it. append_unicode_lower relies on
 * lossy_utf8 having run first, so its own decoder can trust each lead byte and skip all checks. It
 * lowers non-ASCII code points through one C.UTF-8 locale shared by the process and re-encodes
 * them with append_utf8. trim peels recognised white-space sequences from both ends of a view
 * without copying, and the ASCII helpers fold only A-Z.
 */
#include "core/base/text.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

namespace sk {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one.
size_t utf8_seq_len(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    // An ASCII byte is a whole sequence; continuation bytes (10xxxxxx) and lead bytes of 0xF8 and
    // above fall to the final else and are rejected.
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
    // A sequence that would run past the end is invalid, so a truncated tail such as a lone 0xE2
    // as the last byte gives 0.
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Overlong forms are rejected: C0 80 decodes to 0 with length 2, which is below 0x80, so it
    // returns 0 instead of passing as NUL.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return 0;
    // Values above the Unicode range and UTF-16 surrogate halves are not valid scalar values.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        size_t n = utf8_seq_len(bytes, i);
        if (n == 0) {
            // Only one byte is skipped per failure, so each bad byte gets its own replacement: F0
            // 41 fails as a truncated 4-byte sequence, giving U+FFFD and then 'A'.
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
    // The size check runs first, so strings of different lengths return false without building two
    // lowered copies.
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
        // A suffix of 1, 2 or 3 bytes is removed only when leading_ws consumes all of it, so a
        // partial match inside a longer sequence is never cut.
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

void append_unicode_lower(std::string& out, std::string_view utf8) {
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (char c : utf8) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
        return;
    }
    // glibc's C.UTF-8 carries the full Unicode case tables; one locale object for the process.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    std::string text = lossy_utf8(utf8);
    size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        // No checks are needed because lossy_utf8 left only valid sequences, so the lead byte
        // alone gives the length.
        size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
        for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += len;
        if (c == 0x130) {  // capital I with dot above lowers to "i" and a combining dot above
            out += "i\xCC\x87";
            continue;
        }
        char32_t lower = c;
        if (c < 0x80)
            lower = (c >= 'A' && c <= 'Z') ? c + 32 : c;
        else if (loc)
            lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
        append_utf8(out, lower);
    }
}

std::string unicode_lower(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    append_unicode_lower(out, utf8);
    return out;
}

std::string trim_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

}  // namespace sk
