#pragma once
// The runtime installer's steps, each in the words the player sees when it fails.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace sk {

struct VcInstallOptions;

// Opens `dir` (made with its missing parents) as a folder of ours that nobody else may enter:
// mode 0700, owned by this user, not a link. The error is the folder's path_error.
[[nodiscard]] std::expected<UniqueFd, std::string> open_private_dir(const std::filesystem::path& dir);

// Downloads the installer into "<dir>/vc_redist.x64.exe.part" and renames it to
// "vc_redist.x64.exe" once it is complete and of a plausible size. `dir_fd` is `dir` opened by
// open_private_dir; the ".part" file never survives a failure.
[[nodiscard]] std::expected<void, std::string> download_vc_installer(int dir_fd,
                                                                     const std::filesystem::path& dir,
                                                                     const VcInstallOptions& options);

// The addresses the installer may come from: HTTPS, or plain HTTP on this machine.
bool vc_download_url_allowed(std::string_view url);

// `wine` as found on PATH; empty entries (the current folder) are not looked in.
[[nodiscard]] std::optional<std::filesystem::path> find_wine();

}  // namespace sk
