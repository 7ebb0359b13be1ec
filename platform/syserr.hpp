#pragma once
// The system's text for an error number, the way every message embeds it:
// "No such file or directory (os error 2)".
#include <filesystem>
#include <string>

namespace sk {

std::string sys_error_text(int err);

// "{path}: {system text}" — the one form in which a failed file operation reaches the player.
std::string path_error(const std::filesystem::path& path, int err);
std::string path_error(const std::filesystem::path& path, const std::error_code& ec);

}  // namespace sk
