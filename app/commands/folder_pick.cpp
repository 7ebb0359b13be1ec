/*
 * Chooses where the folder picker opens and filters what it returns. The start walks up to the
 * nearest existing folder, and only valid UTF-8 answers pass.
 */
#include "app/commands/folder_pick.hpp"

#include <filesystem>

#include "core/base/text.hpp"

namespace sk::app {

[[nodiscard]] std::optional<std::string> picker_start_folder(const std::optional<std::string>& start) {
    if (!start) return std::nullopt;
    std::filesystem::path p = *start;
    // For example, `/a/b/c` with only `/a` existing gives `/a`. A relative `x/y` with no folder
    // found reaches an empty parent and gives none.
    for (;;) {
        std::error_code ec;
        if (!p.empty() && std::filesystem::is_directory(p, ec)) return p.string();
        std::filesystem::path parent = p.parent_path();
        if (parent.empty() || parent == p) return std::nullopt;
        p = std::move(parent);
    }
}

[[nodiscard]] std::optional<std::string> picked_folder_answer(const std::optional<std::string>& picked) {
    if (!picked || !is_valid_utf8(*picked)) return std::nullopt;
    return picked;
}

}  // namespace sk::app
