#pragma once
// The version a game build carries in its own files, read beside its executable.
#include <filesystem>
#include <optional>
#include <string>

namespace sk {

using Path = std::filesystem::path;

// "<sub-folder>/Content/SKData/build_version.json" beside the executable, sub-folders in byte order
// of their names; the first whose "version" is a string with exactly three version parts wins, as
// stored. None when no sub-folder holds one.
[[nodiscard]] std::optional<std::string> read_build_version(const Path& exe);

}  // namespace sk
