#pragma once
// What happens to a file by its name: removing it, renaming it inside a folder, setting its
// permission bits. Every failure is the system's error code.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/fileio.hpp"

namespace sk {

// The same for `name` inside the folder `dir_fd`.
[[nodiscard]] std::expected<void, std::error_code> remove_file_at(int dir_fd, std::string_view name);
// renameat(2) inside the folder `dir_fd`: replaces `to`.
[[nodiscard]] std::expected<void, std::error_code> rename_at(int dir_fd, std::string_view from,
                                                             std::string_view to);
// The same from one held folder into another (EXDEV across volumes). A link at `from` is moved as
// the link it is, never followed.
[[nodiscard]] std::expected<void, std::error_code> rename_at(int from_dir, std::string_view from, int to_dir,
                                                             std::string_view to);
// linkat(2) without following: `to` inside the held folder `to_dir` becomes a second name of what
// `from` names inside `from_dir` (a link is linked as the link it is, not as its target).
[[nodiscard]] std::expected<void, std::error_code> link_at(int from_dir, std::string_view from, int to_dir,
                                                           std::string_view to);

}  // namespace sk
