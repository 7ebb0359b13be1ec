#pragma once
// A shared object carried inside the program, put on disk where memory files may not hold code: a
// file of ours in a private folder of ours, checked byte for byte against what the program carries
// before anyone loads it.
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "platform/unique_fd.hpp"

namespace sk {

// The file that was checked: its path, and the descriptor the bytes were read through, so that
// whoever loads it can load that very file, whatever the path names a moment later.
struct PlacedLibrary {
    std::filesystem::path path;
    UniqueFd fd;  // read-only, close-on-exec
};

// Makes sure `dir` (made with its parents when missing; see platform/private_folder.hpp) holds the
// file `name` with exactly `bytes`, and answers it, open. A file already there that is a regular
// file of ours that nobody else may write to, with those bytes, is kept; anything else at that name
// (other bytes, a link, a file of another user or one others may write to) is replaced through a
// temporary file in the same folder and a rename, and the new file is checked again. Never follows
// a link. The error is "{path}: {system text}" or, for a file that does not hold the bytes even
// after it was written, "{path}: ...".
[[nodiscard]] std::expected<PlacedLibrary, std::string> place_library_file(
    std::span<const unsigned char> bytes, const std::filesystem::path& dir, const std::string& name);

}  // namespace sk
