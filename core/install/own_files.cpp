#include "core/install/own_files.hpp"

#include <unistd.h>

#include <string>

#include "core/install/install.hpp"
#include "core/install/own_folders.hpp"
#include "platform/folder_listing.hpp"
#include "platform/held_folder.hpp"

namespace sk {
namespace {

bool any_name(std::string_view) {
    return true;
}

// The folders inside the held folder `parent`/`name` (only one of this user's) that `wanted`
// accepts by name, each held; links are never entered.
void hold_builds_in(int parent, std::string_view name, bool (*wanted)(std::string_view),
                    std::vector<UniqueFd>& out) {
    auto dir = hold_folder_in(parent, std::string(name).c_str());
    if (!dir) return;
    if (auto info = file_info(dir->get()); !info || info->uid != ::geteuid()) return;
    auto listing = FolderListing::open_in(dir->get(), ".");
    if (!listing) return;
    while (auto entry = listing->next()) {
        if (!*entry) break;
        if (!wanted(**entry)) continue;
        if (auto held = hold_folder_in(dir->get(), (*entry)->c_str())) out.push_back(std::move(*held));
    }
}

}  // namespace

OwnFiles::OwnFiles(int build) : build_(build), user_(::geteuid()) {}

OwnFiles::OwnFiles(int build, int install_dir) : OwnFiles(build) {
    if (build < 0) return;
    auto self = file_info(build);
    if (!self) return;
    std::vector<UniqueFd> builds;
    // ".sk_staging" is the launcher's alone: every folder there is a staging build.
    hold_builds_in(install_dir, kStagingDir, any_name, builds);
    hold_builds_in(install_dir, kVersionsDir, is_build_dir_name, builds);
    // Only a build folder of this user's is one of ours: a name of the file in another user's
    // folder is theirs to keep after ours are gone.
    for (auto& held : builds) {
        auto info = file_info(held.get());
        if (info && info->uid == user_ && !same_file(*info, *self)) others_.push_back(std::move(held));
    }
}

bool OwnFiles::ours_alone(std::string_view relative, const FileInfo& info) const {
    if (!info.is_regular || info.uid != user_ || info.links == 0) return false;
    if (info.links == 1) return true;
    if (info.links > 1 + others_.size()) return false;
    // Every other name must be this very path in another build of ours.
    uint64_t names = 1;
    for (const auto& other : others_) {
        FolderWalk walk(other.get(), FolderWalk::Mode::look);
        auto spot = walk.spot(relative);
        if (!spot) continue;
        auto twin = file_info_in(spot->dir, spot->name.c_str(), false);
        if (twin && same_file(*twin, info)) ++names;
    }
    return names == info.links;
}

}  // namespace sk
