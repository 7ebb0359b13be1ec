/*
 * Parses plain decimal numbers and dotted versions, finds a game build's version by scanning the
 * folders beside the executable, and checks whether the process named in the data folder's pid
 * file still runs. Version text goes split_dots, then version_parts, then compare_versions, while
 * is_version only checks its shape. version_in_file adds a three-part count to that shape check.
 * next_subdir keeps its position in the caller's iterator, so read_build_version can pull folders
 * one at a time.
 */
#include "lib.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <system_error>

#include <fmt/format.h>

#include "json.hpp"
#include "platform/fileio.hpp"
#include "platform/proc_stat.hpp"
#include "text.hpp"

namespace sk {
namespace {

// Also true for an empty view, so each caller checks for emptiness itself.
bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Optional "+", then digits only, the value fitting in T.
template <class T>
std::optional<T> parse_plain_unsigned(std::string_view s) {
    // Only one leading "+" is dropped, so "++5" keeps a "+" and fails the digit test. Example:
    // "+42" gives 42, while "4294967296" as uint32_t is out of range for from_chars and gives
    // none.
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || !all_digits(s)) return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// A text with k dots gives k+1 parts, and empty parts are kept: "" gives {""}, "1..2" gives
// {"1","","2"} and "1." gives {"1",""}.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::optional<std::string> version_in_file(const Path& file) {
    auto bytes = read_file(file);
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    // Leading byte-order marks, however many repeat, are stripped before parsing.
    std::string_view text = *bytes;
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    auto doc = parse_json(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto it = doc->find("version");
    if (it == doc->end() || !it->is_string()) return std::nullopt;
    const auto& v = it->get_ref<const std::string&>();
    if (!is_version(v) || split_dots(v).size() != 3) return std::nullopt;
    return v;
}

}  // namespace

std::optional<uint64_t> parse_decimal_u64(std::string_view s) { return parse_plain_unsigned<uint64_t>(s); }
std::optional<uint32_t> parse_decimal_u32(std::string_view s) { return parse_plain_unsigned<uint32_t>(s); }

std::vector<uint64_t> version_parts(std::string_view text) {
    std::vector<uint64_t> out;
    // A non-numeric part becomes 0, so "1.x.3" gives {1,0,3}.
    for (auto part : split_dots(text)) out.push_back(parse_decimal_u64(part).value_or(0));
    return out;
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
    auto pa = version_parts(a);
    auto pb = version_parts(b);
    // Padding both to the longer length makes trailing zeros neutral: "1.2" against "1.2.0"
    // compares {1,2,0} with {1,2,0}, which is equal. "1.10" against "1.9" compares 10 with 9, so
    // it is greater.
    size_t n = std::max(pa.size(), pb.size());
    pa.resize(n, 0);
    pb.resize(n, 0);
    return pa <=> pb;
}

bool is_version(std::string_view text) {
    auto parts = split_dots(text);
    // Unlike parse_decimal_u64, no "+" is allowed and each part is capped at 5 digits, so "1.+2"
    // and "1.123456" fail.
    if (parts.size() < 2 || parts.size() > 4) return false;
    return std::all_of(parts.begin(), parts.end(),
                       [](std::string_view p) { return !p.empty() && p.size() <= 5 && all_digits(p); });
}

std::optional<std::filesystem::directory_entry> next_subdir(std::filesystem::directory_iterator& it) {
    std::error_code ec;
    // Increment errors land in ec, and a failed step ends the listing with none instead of
    // throwing.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        std::error_code type_ec;
        if (it->is_directory(type_ec) && !type_ec) {
            auto entry = *it;
            // The iterator moves past this entry before returning, so the next call resumes after
            // it. If that step fails, the iterator becomes the end and the next call returns none.
            it.increment(ec);
            if (ec) it = std::filesystem::directory_iterator();
            return entry;
        }
    }
    return std::nullopt;
}

std::optional<std::string> read_build_version(const Path& exe) {
    Path parent = exe.parent_path();
    // A bare name such as "game" has no parent folder to scan.
    if (parent.empty()) return std::nullopt;
    std::error_code ec;
    std::filesystem::directory_iterator it(parent, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    while (auto dir = next_subdir(it)) names.push_back(dir->path().filename().string());
    // Sorting the collected names first makes the choice independent of the order in which the
    // file system lists folders.
    std::sort(names.begin(), names.end());  // byte order: "A" before "b"
    for (const auto& name : names) {
        // Folders without the file, or with one that fails any check, are skipped, and the first
        // hit ends the search.
        if (auto v = version_in_file(parent / name / "Content" / "SKData" / "build_version.json")) return v;
    }
    return std::nullopt;
}

bool process_alive(uint64_t pid) {
    // Z: ended but not yet collected; X: dead.
    auto stat = read_proc_stat(pid);
    // When no stat is read, the process counts as not alive.
    return stat && stat->state != 'Z' && stat->state != 'X' && stat->state != 'x';
}

std::optional<uint32_t> running_game_pid(const Path& data_dir) {
    Path file = data_dir / "game.pid";
    auto bytes = read_file(file, 1 << 16);
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    // Surrounding white space, such as a trailing newline, is trimmed before the number is parsed.
    auto pid = parse_decimal_u32(trim(*bytes));
    if (!pid) return std::nullopt;
    if (process_alive(*pid)) return *pid;
    std::error_code ignored;
    // Only a pid file naming a process that is not alive reaches this point. A removal error is
    // ignored, and the file then stays.
    std::filesystem::remove(file, ignored);
    return std::nullopt;
}

}  // namespace sk
