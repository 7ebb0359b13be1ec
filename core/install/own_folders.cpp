#include "core/install/own_folders.hpp"

#include <cerrno>

#include "core/install/owner_messages.hpp"
#include "platform/held_folder.hpp"
#include "platform/syserr.hpp"

namespace sk {
namespace {

// Each turn either holds the folder or clears one obstacle (makes the missing folder, removes a
// link); a few turns cover a folder that someone else changes meanwhile.
constexpr int kOwnFolderTurns = 4;

OwnFolderError failure(const std::error_code& code) {
    return OwnFolderError{.code = code};
}

// A folder held or seen at `name` that is not the player's. One this call made is removed again
// when empty: it shows the drive's mapping, and a later run makes it afresh and meets the same.
OwnFolderError not_ours(int parent, const std::string& name, const FileInfo& info, bool made_here) {
    OwnFolderError e{.code = error_of(EPERM), .foreign = foreign_entry(parent, info)};
    if (made_here && e.foreign && e.foreign->drive_maps) (void)remove_empty_dir_in(parent, name);
    return e;
}

// A permission the folder `parent` refused, with its owner when that is another user.
OwnFolderError refused_by_parent(int parent, const std::error_code& code) {
    OwnFolderError e = failure(code);
    if (code.value() != EACCES && code.value() != EPERM) return e;
    if (auto above = file_info(parent); above && !is_players(*above)) e.parent_owner = above->uid;
    return e;
}

}  // namespace

std::string own_folder_error_text(const std::filesystem::path& path, const OwnFolderError& e,
                                  std::string fallback) {
    if (e.foreign) return foreign_entry_text(path, *e.foreign);
    if (e.parent_owner) return with_owner(path_error(path.parent_path(), e.code), *e.parent_owner);
    return fallback;
}

[[nodiscard]] std::expected<UniqueFd, OwnFolderError> own_folder(int parent, const std::string& name) {
    std::error_code last = error_of(ENOENT);
    bool made_here = false;
    for (int turn = 0; turn < kOwnFolderTurns; ++turn) {
        auto held = hold_folder_in(parent, name.c_str());
        if (held) {
            // Judged as held: whatever took the name since the look is what would be built on.
            auto info = file_info(held->get());
            if (!info) return std::unexpected(failure(info.error()));
            if (!is_players(*info)) return std::unexpected(not_ours(parent, name, *info, made_here));
            return std::move(*held);
        }
        last = held.error();
        if (last.value() == ENOENT) {
            auto made = make_dir_in(parent, name, kReadableFolderMode);
            if (!made && made.error().value() != EEXIST)
                return std::unexpected(refused_by_parent(parent, made.error()));
            made_here = made.has_value();
            continue;
        }
        if (last.value() == EACCES) {
            // A folder the player may not even enter: another user's, or the drive's mapping.
            auto info = file_info_in(parent, name.c_str(), false);
            if (info && info->is_dir && !is_players(*info))
                return std::unexpected(not_ours(parent, name, *info, false));
            return std::unexpected(failure(last));
        }
        if (last.value() != ENOTDIR && last.value() != ELOOP) return std::unexpected(failure(last));
        auto info = file_info_in(parent, name.c_str(), false);
        if (!info) {
            if (info.error().value() == ENOENT) continue;
            return std::unexpected(failure(info.error()));
        }
        if (info->is_dir) continue;  // made by someone else meanwhile
        if (!info->is_link) return std::unexpected(failure(error_of(ENOTDIR)));
        // Another worker may have removed the link and made the folder since the look: the next
        // turn holds it.
        if (auto gone = remove_file_in(parent, name);
            !gone && gone.error().value() != ENOENT && gone.error().value() != EISDIR)
            return std::unexpected(refused_by_parent(parent, gone.error()));
    }
    return std::unexpected(failure(last));
}

std::string FolderWalk::error_text(const std::filesystem::path& root_path,
                                   const std::string& fallback) const {
    if (!refusal_) return fallback;
    return own_folder_error_text(root_path / refusal_->sub, refusal_->error, fallback);
}

[[nodiscard]] std::expected<FileSpot, std::error_code> FolderWalk::spot(std::string_view relative) {
    const size_t slash = relative.rfind('/');
    if (slash == std::string_view::npos) return FileSpot{root_, std::string(relative)};
    auto dir = enter(relative.substr(0, slash));
    if (!dir) return std::unexpected(dir.error());
    return FileSpot{*dir, std::string(relative.substr(slash + 1))};
}

[[nodiscard]] std::expected<int, std::error_code> FolderWalk::enter(std::string_view sub) {
    refusal_.reset();
    if (mode_ == Mode::look && !failed_sub_.empty() && sub == failed_sub_)
        return std::unexpected(failed_error_);
    // The same folder as the last path: no look-up at all where only looking.
    if (mode_ == Mode::look && !held_.empty() && sub == held_sub_) return held_.back().get();
    // The names of `sub`, and how many of the folders held already lead there.
    std::vector<std::string_view> want;
    for (size_t start = 0;;) {
        size_t end = sub.find('/', start);
        want.push_back(sub.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    size_t keep = 0;
    while (keep < names_.size() && keep < want.size() && names_[keep] == want[keep]) ++keep;
    // A folder made for an earlier file and removed since is made again, from the root.
    if (mode_ == Mode::make && keep > 0) {
        auto st = file_info(held_[keep - 1].get());
        if (!st || st->links == 0) keep = 0;
    }
    names_.resize(keep);
    held_.resize(keep);
    held_sub_.clear();
    for (size_t i = keep; i < want.size(); ++i) {
        const int parent = i == 0 ? root_ : held_[i - 1].get();
        std::string name(want[i]);
        std::expected<UniqueFd, std::error_code> fd;
        if (mode_ == Mode::look) {
            fd = hold_folder_in(parent, name.c_str());
        } else if (auto made = own_folder(parent, name)) {
            fd = std::move(*made);
        } else {
            // The refused folder's own path: `sub` up to its name.
            const size_t end = static_cast<size_t>(want[i].data() - sub.data()) + want[i].size();
            refusal_ = Refusal{std::string(sub.substr(0, end)), made.error()};
            fd = std::unexpected(made.error().code);
        }
        if (!fd) {
            if (mode_ == Mode::look) {
                failed_sub_.assign(sub);
                failed_error_ = fd.error();
            }
            return std::unexpected(fd.error());
        }
        if (entered_) entered_(fd->get());
        names_.push_back(std::move(name));
        held_.push_back(std::move(*fd));
    }
    failed_sub_.clear();
    held_sub_.assign(sub);
    return held_.back().get();
}

}  // namespace sk
