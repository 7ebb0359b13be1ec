/*
 * Reads one key out of a Wine registry text file and returns its values as the bytes Windows would
 * store. read_wine_registry_key reads the file with a size cap and hands the text to
 * find_wine_registry_key. That function walks the text line by line, opens the section whose
 * bracketed header matches the key without regard to ASCII case, and collects value lines until
 * the next header. Each value's data goes through parse_data: quoted strings become UTF-16LE with
 * a terminating zero, dwords become four little-endian bytes, and hex forms become raw bytes.
 * wine_prefix_dir stands apart and only derives the prefix folder from the environment.
 */
#include "platform/wine_registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/files.hpp"

namespace sk {
namespace {

// Registry files of real prefixes are a few MiB; anything far larger is not one.
constexpr size_t kMaxRegistryFile = 256u << 20;

// Strips spaces, tabs and carriage returns from both ends, so files with CRLF line ends and
// indented continuation lines read like plain ones.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Registry names compare without regard to case; only ASCII letters are folded here.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Only forms of up to three bytes are written; the callers pass at most four hex digits (0xFFFF)
// or three octal digits (0777). For example, cp 0xE9 becomes 0xC3 0xA9.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Returns -1 for a character that is not a hex digit; callers test for >= 0.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads Wine's escaped text up to the unescaped `end` character; `s` is left after it.
// None when `end` never comes.
[[nodiscard]] std::optional<std::string> unescape_until(std::string_view& s, char end) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i++];
        if (c == end) {
            s.remove_prefix(i);
            return out;
        }
        // A backslash that ends the text is kept as an ordinary character.
        if (c != '\\' || i == s.size()) {
            out += c;
            continue;
        }
        char e = s[i++];
        switch (e) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'a':
                out += '\a';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'v':
                out += '\v';
                break;
            case 'e':
                out += '\x1b';
                break;
            // Takes up to four hex digits; with no digit after the "x", cp stays 0 and a zero
            // character is appended.
            case 'x': {
                uint32_t cp = 0;
                int digits = 0;
                while (digits < 4 && i < s.size() && hex_digit(s[i]) >= 0)
                    cp = cp * 16 + hex_digit(s[i++]), ++digits;
                append_utf8(out, cp);
                break;
            }
            default:
                // One octal digit plus up to two more, so "\101" gives 65, which is "A".
                if (e >= '0' && e <= '7') {
                    uint32_t cp = e - '0';
                    for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k)
                        cp = cp * 8 + (s[i++] - '0');
                    append_utf8(out, cp);
                } else {
                    out += e;
                }
        }
    }
    // On this path `s` is left as it was.
    return std::nullopt;
}

// A registry string as Windows stores it: UTF-16LE with its terminating zero.
std::string utf16_bytes(std::string_view utf8) {
    std::string out;
    auto put = [&](uint32_t unit) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    };
    // Wine writes UTF-8; a byte that does not start a complete sequence stands for U+FFFD.
    for (size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        // len is 0 for continuation bytes and for bytes 0xF8 and above; the check below turns
        // those into U+FFFD.
        size_t len = c < 0x80             ? 1
                     : (c & 0xE0) == 0xC0 ? 2
                     : (c & 0xF0) == 0xE0 ? 3
                     : (c & 0xF8) == 0xF0 ? 4
                                          : 0;
        bool whole = len > 0 && i + len <= utf8.size();
        for (size_t k = 1; whole && k < len; ++k)
            whole = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
        if (!whole) {
            put(0xFFFD);
            ++i;
            continue;
        }
        // Keeps the lead byte's payload bits and then appends six bits per continuation byte. For
        // "é" (C3 A9), 0x03 << 6 | 0x29 gives 0xE9.
        uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += len;
        // Code points above U+FFFF are split into a surrogate pair. U+1F600 becomes 0xF600, which
        // gives 0xD83D and then 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 | (cp >> 10));
            put(0xDC00 | (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    // The terminating zero is stored as two zero bytes, as Windows keeps it.
    put(0);
    return out;
}

[[nodiscard]] std::optional<std::string> parse_hex_bytes(std::string_view s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        // Separators between byte pairs are skipped, including the backslash and line break that a
        // continued line keeps after joining.
        if (c == ',' || c == ' ' || c == '\t' || c == '\\' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        // A lone or non-hex character fails the whole value rather than dropping one byte.
        if (i + 1 >= s.size() || hex_digit(s[i]) < 0 || hex_digit(s[i + 1]) < 0) return std::nullopt;
        out += static_cast<char>(hex_digit(s[i]) * 16 + hex_digit(s[i + 1]));
        i += 2;
    }
    return out;
}

// The data after "=": a string, "str(n):" string, "dword:", "hex:" or "hex(n):" bytes.
[[nodiscard]] std::optional<std::string> parse_data(std::string_view s) {
    // The "str(n):" prefix is removed and the quoted text after it is read like a plain string; n
    // itself is not checked.
    if (s.starts_with("str(")) {
        size_t colon = s.find("):");
        if (colon == std::string_view::npos) return std::nullopt;
        s.remove_prefix(colon + 2);
    }
    if (s.starts_with("\"")) {
        s.remove_prefix(1);
        auto text = unescape_until(s, '"');
        if (!text) return std::nullopt;
        return utf16_bytes(*text);
    }
    if (s.starts_with("dword:")) {
        s.remove_prefix(6);
        s = trim_blanks(s);
        // At most eight digits, so the value fits in 32 bits. For example, "dword:00000400" gives
        // the bytes 00 04 00 00.
        if (s.empty() || s.size() > 8) return std::nullopt;
        uint32_t v = 0;
        for (char c : s) {
            if (hex_digit(c) < 0) return std::nullopt;
            v = v * 16 + static_cast<uint32_t>(hex_digit(c));
        }
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    }
    // "hex:" and "hex(n):" both read the bytes after the first colon; the type number in the
    // parentheses is not kept.
    if (s.starts_with("hex")) {
        size_t colon = s.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        return parse_hex_bytes(s.substr(colon + 1));
    }
    return std::nullopt;
}

}  // namespace

[[nodiscard]] std::optional<std::filesystem::path> wine_prefix_dir() {
    // An empty variable counts as unset, so the next choice is tried.
    if (const char* p = std::getenv("WINEPREFIX"); p && *p) return std::filesystem::path(p);
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".wine";
    return std::nullopt;
}

[[nodiscard]] std::optional<std::vector<RegistryValue>> find_wine_registry_key(std::string_view text,
                                                                               std::string_view key) {
    // Set once the key's header has been seen; it marks being inside the section and also carries
    // the values found.
    std::optional<std::vector<RegistryValue>> found;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        // Long binary values continue on the next line after a trailing backslash.
        std::string joined;
        // Lines are joined only inside the key's section, so lines of other keys are never merged.
        // The backslashes stay in the joined text and parse_hex_bytes skips them.
        while (found && trim_blanks(line).ends_with("\\") && pos < text.size()) {
            joined.append(line);
            nl = text.find('\n', pos);
            line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
            pos = nl == std::string_view::npos ? text.size() : nl + 1;
        }
        // From here `line` views `joined`, which lives until the end of this loop pass.
        if (!joined.empty()) {
            joined.append(line);
            line = joined;
        }
        std::string_view t = trim_blanks(line);
        if (t.starts_with("[")) {
            // The next header of any kind ends the section, and the values found so far are
            // returned, even when there are none.
            if (found) return found;  // the key's section ended
            t.remove_prefix(1);
            // The header's name runs to the first unescaped "]"; anything after it on the line is
            // ignored.
            auto name = unescape_until(t, ']');
            if (name && same_name(*name, key)) found.emplace();
            continue;
        }
        if (!found) continue;
        RegistryValue value;
        // "@=" marks the default value, whose name stays empty.
        if (t.starts_with("@=")) {
            t.remove_prefix(2);
        } else if (t.starts_with("\"")) {
            t.remove_prefix(1);
            auto name = unescape_until(t, '"');
            if (!name || !t.starts_with("=")) continue;
            t.remove_prefix(1);
            value.name = *name;
        } else {
            continue;  // comments and "#" metadata
        }
        // Data that cannot be read is kept as none, so the value is still listed by name.
        value.data = parse_data(t);
        found->push_back(std::move(value));
    }
    // Reached when the key's section runs to the end of the text, or with none when the key never
    // appeared.
    return found;
}

[[nodiscard]] std::expected<std::optional<std::vector<RegistryValue>>, std::error_code>
read_wine_registry_key(const std::filesystem::path& file, std::string_view key) {
    auto text = read_file(file, kMaxRegistryFile);
    if (!text) {
        // A missing file, or a missing folder on the path, means the key does not exist rather
        // than an error; any other read failure is returned.
        if (text.error().value() == ENOENT || text.error().value() == ENOTDIR) return std::nullopt;
        return std::unexpected(text.error());
    }
    return find_wine_registry_key(*text, key);
}

}  // namespace sk
