#include "core/install/own_folders.hpp"

#include <cerrno>

#include "platform/held_folder.hpp"

namespace sk {
namespace {

std::error_code error_of(int err) {
    return {err, std::system_category()};
}

// Each turn either holds the folder or clears one obstacle (makes the missing folder, removes a
// link); a few turns cover a folder that someone else changes meanwhile.
constexpr int kOwnFolderTurns = 4;

}  // namespace

[[nodiscard]] std::expected<UniqueFd, std::error_code> own_folder(int parent, const std::string& name) {
    std::error_code last = error_of(ENOENT);
    for (int turn = 0; turn < kOwnFolderTurns; ++turn) {
        auto held = hold_folder_in(parent, name.c_str());
        if (held) return held;
        last = held.error();
        if (last.value() == ENOENT) {
            if (auto made = make_dir_in(parent, name, kReadableFolderMode);
                !made && made.error().value() != EEXIST)
                return std::unexpected(made.error());
            continue;
        }
        if (last.value() != ENOTDIR && last.value() != ELOOP) return std::unexpected(last);
        auto info = file_info_in(parent, name.c_str(), false);
        if (!info) {
            if (info.error().value() == ENOENT) continue;
            return std::unexpected(info.error());
        }
        if (info->is_dir) continue;  // made by someone else meanwhile
        if (!info->is_link) return std::unexpected(error_of(ENOTDIR));
        // Another worker may have removed the link and made the folder since the look: the next
        // turn holds it.
        if (auto gone = remove_file_in(parent, name);
            !gone && gone.error().value() != ENOENT && gone.error().value() != EISDIR)
            return std::unexpected(gone.error());
    }
    return std::unexpected(last);
}

[[nodiscard]] std::expected<FileSpot, std::error_code> FolderWalk::spot(std::string_view relative) {
    const size_t slash = relative.rfind('/');
    if (slash == std::string_view::npos) return FileSpot{root_, std::string(relative)};
    auto dir = enter(relative.substr(0, slash));
    if (!dir) return std::unexpected(dir.error());
    return FileSpot{*dir, std::string(relative.substr(slash + 1))};
}

[[nodiscard]] std::expected<int, std::error_code> FolderWalk::enter(std::string_view sub) {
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
        auto fd = mode_ == Mode::make ? own_folder(parent, name) : hold_folder_in(parent, name.c_str());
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
