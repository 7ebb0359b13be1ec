#pragma once
// Deleting a folder with everything inside it, without ever following a link: a link inside the
// tree (or the path itself, when it is a link) is removed as a link and what it points to is left
// alone. Each level is opened with O_NOFOLLOW and emptied through its descriptor, so a folder
// swapped for a link while the removal runs cannot redirect it.
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace sk {

// 0 when `path` is gone afterwards (a missing path counts as removed), else the errno of the
// first failure. It goes on after a failure and removes what it can.
int remove_tree_nofollow(const std::filesystem::path& path);
// The same for `name` inside the held folder `dir_fd`: a link there goes as a link.
[[nodiscard]] std::expected<void, std::error_code> remove_tree_in(int dir_fd, const std::string& name);

}  // namespace sk
