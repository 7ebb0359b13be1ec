#pragma once
// The launcher's own folders inside an install folder (".sk_staging", its staging builds,
// "versions", the builds and their sub-folders), reached one name at a time from held folder
// descriptors and never through a link. A link where a folder of ours belongs is removed where the
// folder is to be made, and refused where it is only looked at; what it points to stays out of
// every update, repair and clean-up, however the folders change while they run. Only the install
// folder's own path is walked as a path: the player chose it, links on it included.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/install/entry_owner.hpp"
#include "platform/unique_fd.hpp"

namespace sk {

// Why own_folder could not hold a folder: the system's error, or (EPERM) a folder there that is not
// the player's, or a permission refused by the folder above, which is another user's.
struct OwnFolderError {
    std::error_code code;
    std::optional<ForeignEntry> foreign;   // the folder in its place, or the drive's mapping
    std::optional<uint32_t> parent_owner;  // the owner of the folder above that refused

    bool about_owner() const { return foreign || parent_owner; }
};

// The player's words for `e`, with `path` the folder own_folder was asked for, where it is about an
// owner (another user's folder, the drive's mapping, a permission another user's folder refused);
// `fallback` for any other failure.
[[nodiscard]] std::string own_folder_error_text(const std::filesystem::path& path, const OwnFolderError& e,
                                                std::string fallback);

// The folder `name` inside the held folder `parent`, held: made when missing; a link in its place
// is removed and the folder made fresh. Anything else in its place (a file, a FIFO) fails with
// ENOTDIR; a folder of another user's with EPERM (a folder made here a moment ago that shows as
// another uid's is removed again: the drive maps owners, and nothing written there would be ours).
[[nodiscard]] std::expected<UniqueFd, OwnFolderError> own_folder(int parent, const std::string& name);

// Where a file named by a manifest path is: the held folder that holds it and its last name.
struct FileSpot {
    int dir = -1;
    std::string name;
};

// The sub-folders on the way to manifest paths below a held root. The folders of the last path
// stay held, so the next path in the same folder (a manifest lists a folder's files together)
// costs no look-up, and a path in a sibling folder only the names that differ. `look` only enters
// folders that are there (ENOENT when one is missing, ENOTDIR for a link or a file); `make` makes
// the missing ones and replaces a link by a fresh folder (own_folder), and what own_folder refused
// is kept for the message (refusal). One walk serves one thread.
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

    // The last folder a `make` walk could not hold: its path below the root and why.
    struct Refusal {
        std::string sub;
        OwnFolderError error;
    };
    const std::optional<Refusal>& refusal() const { return refusal_; }
    // The player's words for a failed spot(): own_folder's refusal, about an owner, of the folder
    // below `root_path` where there is one, else `fallback`.
    [[nodiscard]] std::string error_text(const std::filesystem::path& root_path,
                                         const std::string& fallback) const;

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
    std::optional<Refusal> refusal_;
};

}  // namespace sk
