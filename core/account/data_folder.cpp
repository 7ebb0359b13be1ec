#include "core/account/data_folder.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "platform/account_name.hpp"
#include "platform/files.hpp"
#include "platform/folder_walk.hpp"

namespace sk {

[[nodiscard]] std::expected<void, std::string> claim_data_dir(const Path& data_dir, MissingDataDir missing) {
    auto walked =
        walk_to_folder(data_dir, missing == MissingDataDir::make ? MissingFolder::make : MissingFolder::stop,
                       kPrivateFolderMode);
    if (!walked) {
        const WalkStop& stopped = walked.error();
        if (stopped.link_owner)
            return std::unexpected(fmt::format(
                "A pasta de dados passa por um link de outro usuario ({}: {}), nada foi gravado nela: {}",
                account_name(*stopped.link_owner), stopped.path.string(), data_dir.string()));
        if (stopped.folder_owner)
            return std::unexpected(fmt::format(
                "A pasta de dados passa por uma pasta de outro usuario ({}: {}), nada foi gravado nela: {}",
                account_name(*stopped.folder_owner), stopped.path.string(), data_dir.string()));
        return {};
    }
    // Judged on the folder held, before it is opened: one of another user's that the player may
    // not read is theirs all the same, and a failed open must not pass for nothing to refuse.
    const FileInfo& folder = walked->info;
    if (folder.uid != ::geteuid())
        return std::unexpected(
            fmt::format("A pasta de dados pertence a outro usuario ({}), nada foi gravado nela: {}",
                        account_name(folder.uid), data_dir.string()));
    // Closed through the folder judged above, never by its path again. A drive without Unix modes
    // may keep its 0777 whatever is asked: nothing more can be done there.
    if ((folder.mode & 0022) != 0) {
        if (auto opened = open_walked_folder(*walked)) (void)set_fd_mode(opened->get(), kPrivateFolderMode);
    }
    return {};
}

}  // namespace sk
