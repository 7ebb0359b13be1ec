#include "core/play/held_build.hpp"

#include <fmt/format.h>

#include "core/install/install_owner.hpp"
#include "core/install/own_folders.hpp"
#include "platform/held_folder.hpp"
#include "platform/trusted_path.hpp"

namespace sk {
namespace {

std::unexpected<std::string> not_the_players(const Path& path) {
    return std::unexpected(fmt::format("Pertence a outro usuario, o jogo nao foi aberto: {}", path.string()));
}

}  // namespace

[[nodiscard]] std::expected<HeldRecord, std::string> hold_record(const Path& install_dir) {
    std::unexpected<std::string> not_installed("O jogo nao esta instalado. Atualize primeiro.");
    auto install = hold_folder(install_dir);
    if (!install) return not_installed;
    auto record = judge_record(install->get(), install_dir);
    if (!record) return not_the_players(record.error().path);
    if (!*record) return not_installed;
    return HeldRecord{std::move(*install), std::move(**record)};
}

[[nodiscard]] std::expected<HeldExecutable, std::string> hold_executable(const HeldRecord& held,
                                                                         const Path& install_dir) {
    const Path build_path = installed_build_dir(install_dir, held.record);
    const Path exe_path = build_path / *held.record.executable;
    const std::unexpected<std::string> missing(
        fmt::format("Executavel do jogo nao encontrado: {}", exe_path.string()));

    auto folders = judge_build_folders(held.install.get(), install_dir, held.record);
    if (!folders) return not_the_players(folders.error().path);
    const UniqueFd& build = folders->build;
    if (!build) return missing;
    FolderWalk walk(build.get(), FolderWalk::Mode::look);
    auto spot = walk.spot(*held.record.executable);
    if (!spot) return missing;
    auto exe = hold_file_in(spot->dir, spot->name);
    if (!exe || !exe->info.is_regular) return missing;
    if (!ours_or_root(exe->info)) return not_the_players(exe_path);
    if (auto closed = path_nobody_else_can_change(exe_path)) {
        auto named = file_info(*closed, false);
        if (named && same_file(*named, exe->info)) return HeldExecutable{*closed, UniqueFd()};
    }
    if (!path_exists_nofollow(descriptor_path(exe->fd.get())))
        return std::unexpected(
            fmt::format("Nao foi possivel abrir o jogo com seguranca: outros usuarios podem "
                        "mudar uma pasta no caminho de {}, e sem /proc o launcher nao "
                        "consegue abrir o arquivo que conferiu.",
                        exe_path.string()));
    return HeldExecutable{exe_path, std::move(exe->fd)};
}

}  // namespace sk
