#pragma once
// A shared object carried inside the program, put on disk where memory files may not hold code: a
// file of ours in a private folder of ours, checked byte for byte against what the program carries
// before anyone loads it.
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace sk {

// Makes sure `dir` (made with its parents when missing; see platform/private_folder.hpp) holds the
// file `name` with exactly `bytes`, and answers its path. A file already there that is a regular
// file of ours with those bytes is kept; anything else at that name (other bytes, a link, a file of
// another user) is replaced through a temporary file in the same folder and a rename, and the new
// file is checked again. Never follows a link. The error is "{path}: {system text}" or, for a file
// that does not hold the bytes even after it was written, "{path}: ...".
[[nodiscard]] std::expected<std::filesystem::path, std::string> place_library_file(
    std::span<const unsigned char> bytes, const std::filesystem::path& dir, const std::string& name);

}  // namespace sk
