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
                                             std::optional<uint32_t> link_owner = std::nullopt) {
    return std::unexpected(WalkStop{code, std::move(path), link_owner});
}

}  // namespace

[[nodiscard]] std::expected<WalkedFolder, WalkStop> walk_to_folder(const std::filesystem::path& dir,
                                                                   MissingFolder missing, uint32_t mode) {
    const std::string text = dir.string();
    const bool absolute = !text.empty() && text.front() == '/';
    std::filesystem::path spelled = absolute ? std::filesystem::path("/") : std::filesystem::path();
    UniqueFd at(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at) return stop(last_system_error(), absolute ? spelled : std::filesystem::path("."));
    Names names;
    put_names_first(names, text);
    int links = 0;
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        if (name == ".") continue;
        const std::filesystem::path here = spelled / name;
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
                at = std::move(root);
                spelled = "/";
            }
            put_names_first(names, *target);
            continue;
        }
        if (!step->info.is_dir) return stop(error_of(ENOTDIR), here);
        at = std::move(step->fd);
        spelled = name == ".." ? spelled.parent_path() : here;
    }
    // The walk held each folder without opening it (a folder on the way may be searchable only);
    // the last one is opened for the caller's use.
    UniqueFd folder(::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return stop(last_system_error(), spelled);
    auto info = file_info(folder.get());
    if (!info) return stop(info.error(), spelled);
    return WalkedFolder{std::move(folder), *info};
}

}  // namespace sk
