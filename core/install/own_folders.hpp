#pragma once
// The launcher's own folders inside an install folder (".sk_staging", its staging builds,
// "versions", the builds and their sub-folders), reached one name at a time from held folder
// descriptors and never through a link. A link where a folder of ours belongs is removed where the
// folder is to be made, and refused where it is only looked at; what it points to stays out of
// every update, repair and clean-up, however the folders change while they run. Only the install
// folder's own path is walked as a path: the player chose it, links on it included.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/unique_fd.hpp"

namespace sk {

// The folder `name` inside the held folder `parent`, held: made when missing; a link in its place
// is removed and the folder made fresh. Anything else in its place (a file, a FIFO) fails with
// ENOTDIR.
[[nodiscard]] std::expected<UniqueFd, std::error_code> own_folder(int parent, const std::string& name);

// Where a file named by a manifest path is: the held folder that holds it and its last name.
struct FileSpot {
    int dir = -1;
    std::string name;
};

// The sub-folders on the way to manifest paths below a held root. The folders of the last path
// stay held, so the next path in the same folder (a manifest lists a folder's files together)
// costs no look-up, and a path in a sibling folder only the names that differ. `look` only enters
// folders that are there (ENOENT when one is missing, ENOTDIR for a link or a file); `make` makes
// the missing ones and replaces a link by a fresh folder (own_folder). One walk serves one thread.
class FolderWalk {
  public:
    enum class Mode { look, make };
    // `root` stays open while the walk is used. `entered`, when given, sees each folder the walk
    // holds anew (not the root), right after it was held.
    FolderWalk(int root, Mode mode, std::function<void(int)> entered = {})
        : root_(root), mode_(mode), entered_(std::move(entered)) {}

    int root() const { return root_; }
    // `relative` is a manifest path (relative, no empty name, no ".."). The spot's folder stays
    // open until the next call.
    [[nodiscard]] std::expected<FileSpot, std::error_code> spot(std::string_view relative);

  private:
    // Holds the folders of `sub` (names separated by "/"), keeping those it shares with the last.
    [[nodiscard]] std::expected<int, std::error_code> enter(std::string_view sub);

    int root_;
    Mode mode_;
    std::function<void(int)> entered_;
    std::vector<std::string> names_;  // the folders held, outermost first
    std::vector<UniqueFd> held_;
    std::string held_sub_;    // the names above joined with "/"
    std::string failed_sub_;  // look: a sub-folder path known to be unreachable, with the reason
    std::error_code failed_error_;
};

}  // namespace sk
