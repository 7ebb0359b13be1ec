#pragma once
// The folder picker's two edges: where it opens, and which answers the launcher can use.
#include <optional>
#include <string>

namespace sk::app {

// The title of the game-folder picker.
inline constexpr const char* kPickFolderTitle = "Pasta do jogo";

// `start`, or its nearest parent that is an existing folder; none when the walk runs out of
// parents without finding one (the picker then opens where the desktop chooses).
[[nodiscard]] std::optional<std::string> picker_start_folder(const std::optional<std::string>& start);

// The picker's answer as the page gets it: a path that is not valid UTF-8 counts as no answer,
// since a text with replaced bytes names a different folder than the one picked.
[[nodiscard]] std::optional<std::string> picked_folder_answer(const std::optional<std::string>& picked);

}  // namespace sk::app
