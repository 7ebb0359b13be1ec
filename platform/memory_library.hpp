#pragma once
// Loads a shared object held in memory (bytes carried inside the executable), so a part with heavy
// libraries of its own is loaded only when it is needed and the program stays one file.
#include <expected>
#include <span>
#include <string>

namespace sk {

// Copies `bytes` into an anonymous memory file (closed on exec) named `name` and dlopens it with
// RTLD_NOW | RTLD_LOCAL. Answers the handle (never closed: the library's code may run until the
// process ends), or the loader's text: a missing dependency is named there.
[[nodiscard]] std::expected<void*, std::string> open_library_from_memory(std::span<const unsigned char> bytes,
                                                                         const std::string& name);

}  // namespace sk
