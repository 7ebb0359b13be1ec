#pragma once
// Reading a folder's entries one by one, on a close-on-exec descriptor.
#include <dirent.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/files.hpp"

namespace sk {

class FolderListing {
  public:
    // With `follow_links` false a link to a folder is refused (ENOTDIR, as for anything not a folder).
    [[nodiscard]] static std::expected<FolderListing, std::error_code> open(const Path& dir,
                                                                            bool follow_links = false);
    // The folder `name` inside the held folder `dir_fd` ("." for that folder itself), never through
    // a link.
    [[nodiscard]] static std::expected<FolderListing, std::error_code> open_in(int dir_fd,
                                                                               const std::string& name);

    // The next entry's name, "." and ".." left out; none at the end.
    [[nodiscard]] std::expected<std::optional<std::string>, std::error_code> next();
    // lstat of an entry of this folder.
    [[nodiscard]] std::expected<FileInfo, std::error_code> entry_info(const std::string& name) const;

  private:
    [[nodiscard]] static std::expected<FolderListing, std::error_code> open_at(int dir_fd, const char* name,
                                                                               int flags);
    using Dir = std::unique_ptr<DIR, int (*)(DIR*)>;
    explicit FolderListing(Dir dir) : dir_(std::move(dir)) {}
    Dir dir_;
};

}  // namespace sk
