/*
 * Finds the game build's version by searching the subfolders next to the executable, in byte order
 * of their names. In each it looks for Content/SKData/build_version.json whose "version" is a
 * three-part version, and the first such file wins. Unreadable folders, entries and files are
 * skipped rather than treated as errors.
 */
#include "core/base/build_version.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/base/version.hpp"
#include "platform/files.hpp"

namespace sk {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The next entry of a folder listing that is a folder (links followed), or none at the end.
// Entries that cannot be read are passed over.
[[nodiscard]] std::optional<std::filesystem::directory_entry> next_subdir(
    std::filesystem::directory_iterator& it) {
    std::error_code ec;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // An error while advancing ends the listing.
        if (ec) return std::nullopt;
        std::error_code type_ec;
        // An entry whose type cannot be read is skipped.
        if (it->is_directory(type_ec) && !type_ec) {
            auto entry = *it;
            // Steps past the entry before returning it. If that step fails, the iterator is reset
            // to the end so the next call stops.
            it.increment(ec);
            if (ec) it = std::filesystem::directory_iterator();
            return entry;
        }
    }
    return std::nullopt;
}

[[nodiscard]] std::optional<std::string> version_in_file(const Path& file) {
    auto bytes = read_file(file);
    // A file with bytes that are not valid UTF-8 is refused before parsing.
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    std::string_view text = *bytes;
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    auto doc = parse_json(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto it = doc->find("version");
    if (it == doc->end() || !it->is_string()) return std::nullopt;
    const auto& v = it->get_ref<const std::string&>();
    // Only versions that is_version accepts and that version_parts splits into exactly three parts
    // are kept.
    if (!is_version(v) || version_parts(v).size() != 3) return std::nullopt;
    return v;
}

}  // namespace

[[nodiscard]] std::optional<std::string> read_build_version(const Path& exe) {
    Path parent = exe.parent_path();
    // A path with no folder part gives none.
    if (parent.empty()) return std::nullopt;
    std::error_code ec;
    std::filesystem::directory_iterator it(parent, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    while (auto dir = next_subdir(it)) names.push_back(dir->path().filename().string());
    // Sorting makes the choice independent of the order the system lists entries in.
    std::sort(names.begin(), names.end());  // byte order: "A" before "b"
    for (const auto& name : names) {
        // A missing or invalid file in one folder just moves the search on to the next folder.
        if (auto v = version_in_file(parent / name / "Content" / "SKData" / "build_version.json")) return v;
    }
    return std::nullopt;
}

}  // namespace sk
