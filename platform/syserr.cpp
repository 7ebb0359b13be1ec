/*
 * Formats error numbers as system text plus number, and prefixes a path for file errors; the
 * error_code overload uses only the code's value.
 */
#include "platform/syserr.hpp"

#include <fmt/format.h>
#include <cstring>

namespace sk {

std::string sys_error_text(int err) {
    // strerrordesc_np is the untranslated text, independent of the process locale.
    const char* desc = strerrordesc_np(err);
    // A number with no description gets a fallback such as "Unknown error 9999", then the usual
    // suffix.
    std::string text = desc ? desc : fmt::format("Unknown error {}", err);
    return fmt::format("{} (os error {})", text, err);
}

std::string path_error(const std::filesystem::path& path, int err) {
    return fmt::format("{}: {}", path.string(), sys_error_text(err));
}

std::string path_error(const std::filesystem::path& path, const std::error_code& ec) {
    return path_error(path, ec.value());
}

}  // namespace sk
