#include "core/install/move_source_removal.hpp"

#include "core/install/own_folders.hpp"
#include "platform/held_folder.hpp"

namespace sk {
namespace {

// `name` inside the held folder `dir` when it is still the entry the listing saw, and the
// player's (or root's): true when it is gone.
bool remove_if_copied(int dir, const std::string& name, uint64_t device, uint64_t inode, bool folder) {
    auto info = file_info_in(dir, name.c_str(), false);
    if (!info || info->device != device || info->inode != inode || !ours_or_root(*info)) return false;
    return folder ? remove_empty_dir_in(dir, name).has_value() : remove_file_in(dir, name).has_value();
}

}  // namespace

bool remove_copied(const Path& source, const FileInfo& source_info, const std::vector<MoveFile>& files,
                   const std::vector<MoveFolder>& folders) {
    auto held = hold_folder(source);
    if (!held) return false;
    auto seen = file_info(held->get());
    if (!seen || !same_file(*seen, source_info)) return false;
    bool all = true;
    {
        FolderWalk walk(held->get(), FolderWalk::Mode::look);
        for (auto it = files.rbegin(); it != files.rend(); ++it) {
            auto spot = walk.spot(it->rel);
            all = spot && remove_if_copied(spot->dir, spot->name, it->device, it->inode, false) && all;
        }
    }
    // The deepest first: the walk lists a folder before anything in it.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        FolderWalk walk(held->get(), FolderWalk::Mode::look);
        auto spot = walk.spot(it->rel);
        all = spot && remove_if_copied(spot->dir, spot->name, it->device, it->inode, true) && all;
    }
    auto parent = hold_folder(source.parent_path());
    return parent &&
           remove_if_copied(parent->get(), source.filename().string(), source_info.device, source_info.inode,
                            true) &&
           all;
}

}  // namespace sk
