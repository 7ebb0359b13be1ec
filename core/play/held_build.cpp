#include "core/play/held_build.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "core/install/own_folders.hpp"
#include "platform/held_folder.hpp"
#include "platform/trusted_path.hpp"

namespace sk {
namespace {

std::unexpected<std::string> not_the_players(const Path& path) {
    return std::unexpected(fmt::format("Pertence a outro usuario, o jogo nao foi aberto: {}", path.string()));
}

// A held folder on the way, judged by what its descriptor shows.
[[nodiscard]] std::expected<UniqueFd, std::string> judged(std::expected<UniqueFd, std::error_code> held,
                                                          const Path& path,
                                                          const std::unexpected<std::string>& missing) {
    if (!held) return missing;
    auto info = file_info(held->get());
    if (!info) return missing;
    if (!ours_or_root(*info)) return not_the_players(path);
    return std::move(*held);
}

}  // namespace

[[nodiscard]] std::expected<HeldRecord, std::string> hold_record(const Path& install_dir) {
    std::unexpected<std::string> not_installed("O jogo nao esta instalado. Atualize primeiro.");
    auto install = hold_folder(install_dir);
    if (!install) return not_installed;
    auto record = read_installed_in(install->get(), ReadOptions{.only_ours = true});
    if (!record && record.error().value() == EPERM) return not_the_players(install_dir / kCurrentFile);
    if (!record) return not_installed;
    return HeldRecord{std::move(*install), std::move(*record)};
}

[[nodiscard]] std::expected<HeldExecutable, std::string> hold_executable(const HeldRecord& held,
                                                                         const Path& install_dir) {
    const Path versions_path = install_dir / kVersionsDir;
    const Path build_path = installed_build_dir(install_dir, held.record);
    const Path exe_path = build_path / *held.record.executable;
    const std::unexpected<std::string> missing(
        fmt::format("Executavel do jogo nao encontrado: {}", exe_path.string()));

    auto versions =
        judged(hold_folder_in(held.install.get(), std::string(kVersionsDir).c_str()), versions_path, missing);
    if (!versions) return std::unexpected(versions.error());
    auto build = judged(hold_folder_in(versions->get(), held.record.dir.c_str()), build_path, missing);
    if (!build) return std::unexpected(build.error());
    FolderWalk walk(build->get(), FolderWalk::Mode::look);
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
