#pragma once
// Loads a shared object held in memory (bytes carried inside the executable), so a part with heavy
// libraries of its own is loaded only when it is needed and the program stays one file.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace sk {

struct LibraryPlace {
    // A private folder of the user's where the library is written as a file (platform/library_file.hpp)
    // when a memory file cannot hold code: a kernel set to forbid executable memory files
    // (vm.memfd_noexec=2), a security policy that refuses to map one for execution, no /proc to
    // reach it through. None: memory only.
    std::optional<std::filesystem::path> spare_dir;
    // For tests: go straight to the file, as when memory files cannot hold code.
    bool skip_memory = false;
    // For tests: load the file as where /proc cannot reach its descriptor, by its path.
    bool skip_proc = false;
    // For tests: runs after the file was checked and before it is loaded, when another user could
    // swap what its path names. Empty in the program.
    std::function<void()> before_load;
};

// Copies `bytes` into an anonymous memory file (closed on exec) named `name` and dlopens it with
// RTLD_NOW | RTLD_LOCAL; where that memory file cannot be mapped for execution, loads the same bytes
// from the file `name` in `place.spare_dir` instead. That file is loaded through the descriptor its
// bytes were checked on, so what runs is what was compared whatever its path names by then; where
// /proc cannot reach that descriptor, by its path only when nobody but this user and root can change
// a folder on the way (platform/trusted_path.hpp), else refused with that folder named. Answers the
// handle (never closed: the library's code may run until the process ends), or the loader's text (a
// missing dependency is named there), or, when neither place can hold code, both reasons.
[[nodiscard]] std::expected<void*, std::string> open_library_from_memory(std::span<const unsigned char> bytes,
                                                                         const std::string& name,
                                                                         const LibraryPlace& place = {});

}  // namespace sk
