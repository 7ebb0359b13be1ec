#include "core/play/held_build.hpp"

#include <elf.h>

#include <array>
#include <cerrno>
#include <cstring>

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

// The executable named `name` inside the held folder `dir`, opened for reading so that what it
// is can be read from the very file judged; held without reading (O_PATH) where the player may
// only run it. Never through a link, never waiting on a FIFO.
[[nodiscard]] std::expected<OpenedFile, std::error_code> open_executable_in(int dir,
                                                                            const std::string& name) {
    auto readable = open_for_reading_in(dir, name, OpenOptions{.no_links = true, .no_wait = true});
    if (readable || readable.error().value() != EACCES) return readable;
    return hold_file_in(dir, name);
}

// Whether starting from the judged file itself guards what starts: only for a program of this
// machine's own kind (ELF), which the kernel loads from that file alone, and only when nobody but
// the player and root may write it. A script's interpreter or a registered loader (Wine's binfmt
// entry) opens the file again by the name it is given, and a file that others may write (every
// file on a drive without Unix modes shows 0777) can be changed in place whatever is held. An
// access list that lets another user write shows as group write in the mode, so the mode says it.
// A file the player may only run, not read, cannot be told for a program of ours and goes by path.
[[nodiscard]] bool descriptor_guards(const OpenedFile& exe) {
    if ((exe.info.mode & 022) != 0) return false;
    std::array<char, SELFMAG> magic{};
    auto got = read_full_at(exe.fd.get(), magic.data(), magic.size(), 0);
    return got && *got == magic.size() && std::memcmp(magic.data(), ELFMAG, SELFMAG) == 0;
}

// Whether `path`, followed, names the file `judged`.
[[nodiscard]] bool names(const Path& path, const FileInfo& judged) {
    auto info = file_info(path, true);
    return info && same_file(*info, judged);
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
    auto exe = open_executable_in(spot->dir, spot->name);
    if (!exe || !exe->info.is_regular) return missing;
    if (!ours_or_root(exe->info)) return not_the_players(exe_path);
    // Nobody but the player and root can change the way: the path, resolved, names the file judged
    // and nothing else.
    if (auto closed = path_nobody_else_can_change(exe_path); closed && names(*closed, exe->info))
        return HeldExecutable{*closed, UniqueFd()};
    if (descriptor_guards(*exe)) {
        if (!path_exists_nofollow(descriptor_path(exe->fd.get())))
            return std::unexpected(
                fmt::format("Nao foi possivel abrir o jogo com seguranca: outros usuarios podem "
                            "mudar uma pasta no caminho de {}, e sem /proc o launcher nao "
                            "consegue abrir o arquivo que conferiu.",
                            exe_path.string()));
        return HeldExecutable{exe_path, std::move(exe->fd)};
    }
    // By its path, as the game expects, when that still names the file judged.
    std::error_code ec;
    Path real = std::filesystem::canonical(exe_path, ec);
    if (ec || !names(real, exe->info)) return missing;
    return HeldExecutable{real, UniqueFd()};
}

}  // namespace sk
