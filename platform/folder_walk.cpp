#include "platform/folder_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>

#include "platform/held_folder.hpp"

namespace sk {
namespace {

using Names = std::deque<std::string>;

// The names of `text`, in order, without the empty ones of repeated or trailing slashes.
void put_names_first(Names& names, const std::string& text) {
    Names mine;
    size_t start = 0;
    while (start <= text.size()) {
        size_t slash = text.find('/', start);
        if (slash == std::string::npos) slash = text.size();
        if (slash > start) mine.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    names.insert(names.begin(), mine.begin(), mine.end());
}

[[nodiscard]] std::unexpected<WalkStop> stop(std::error_code code, std::filesystem::path path,
                                             std::optional<uint32_t> link_owner = std::nullopt,
                                             std::optional<uint32_t> folder_owner = std::nullopt) {
    return std::unexpected(WalkStop{code, std::move(path), link_owner, folder_owner});
}

}  // namespace

[[nodiscard]] std::expected<WalkedFolder, WalkStop> walk_to_folder(const std::filesystem::path& dir,
                                                                   MissingFolder missing, uint32_t mode) {
    const std::string text = dir.string();
    const bool absolute = !text.empty() && text.front() == '/';
    std::filesystem::path spelled = absolute ? std::filesystem::path("/") : std::filesystem::path();
    UniqueFd at(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at) return stop(last_system_error(), absolute ? spelled : std::filesystem::path("."));
    auto at_info = file_info(at.get());
    if (!at_info) return stop(at_info.error(), absolute ? spelled : std::filesystem::path("."));
    Names names;
    put_names_first(names, text);
    int links = 0;
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        if (name == ".") continue;
        const std::filesystem::path here = spelled / name;
        // The owner of a folder may rename what is in it, so a name looked up in another user's
        // folder leads wherever they choose; ".." is the system's, whoever owns the folder.
        if (name != ".." && !ours_or_root(*at_info))
            return stop(error_of(EPERM), spelled.empty() ? std::filesystem::path(".") : spelled, std::nullopt,
                        at_info->uid);
        auto step = hold_file_in(at.get(), name);
        if (!step && step.error().value() == ENOENT && missing == MissingFolder::make) {
            if (::mkdirat(at.get(), name.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
                return stop(last_system_error(), here);
            step = hold_file_in(at.get(), name);
        }
        if (!step) return stop(step.error(), here);
        if (step->info.is_link) {
            if (!ours_or_root(step->info)) return stop(error_of(EPERM), here, step->info.uid);
            if (++links > kMaxLinks) return stop(error_of(ELOOP), here);
            auto target = held_link_text(step->fd.get());
            if (!target) return stop(target.error(), here);
            if (!target->empty() && target->front() == '/') {
                UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (!root) return stop(last_system_error(), "/");
                auto root_info = file_info(root.get());
                if (!root_info) return stop(root_info.error(), "/");
                at = std::move(root);
                at_info = *root_info;
                spelled = "/";
            }
            put_names_first(names, *target);
            continue;
        }
        if (!step->info.is_dir) return stop(error_of(ENOTDIR), here);
        at = std::move(step->fd);
        at_info = step->info;
        spelled = name == ".." ? spelled.parent_path() : here;
    }
    // Each folder is held without being opened (one on the way may be searchable only, and the
    // last one may be another user's that this user may not read: its owner is judged all the same).
    return WalkedFolder{std::move(at), *at_info};
}

[[nodiscard]] std::expected<UniqueFd, std::error_code> open_walked_folder(const WalkedFolder& folder) {
    UniqueFd fd(::openat(folder.held.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(last_system_error());
    return fd;
}

}  // namespace sk
