/*
 * Formats the player's messages about entries that belong to another user, each as one fixed
 * Portuguese sentence built with fmt. All of them except drive_shows_other_owner turn the uid into
 * an account name through account_name. drive_shows_other_owner prints the uid as a bare number.
 * The functions share no state and may be called in any order.
 */
#include "core/install/owner_messages.hpp"

#include <fmt/format.h>

#include "platform/account_name.hpp"

namespace sk {

std::string not_the_players_install(const std::filesystem::path& entry, uint32_t owner) {
    return fmt::format("Pertence a outro usuario ({}), esta instalacao nao e sua: {}", account_name(owner),
                       entry.string());
}

std::string not_built_on(const std::filesystem::path& entry, uint32_t owner) {
    return fmt::format("Pertence a outro usuario ({}), a build nao foi montada sobre ele: {}",
                       account_name(owner), entry.string());
}

// The uid is printed as a number here rather than as an account name.
std::string drive_shows_other_owner(const std::filesystem::path& path, uint32_t shown_uid) {
    return fmt::format("A unidade mostra os arquivos do jogo como do uid {}, nao como seus: {}", shown_uid,
                       path.string());
}

std::string left_in_old_folder(const std::filesystem::path& entry, uint32_t owner) {
    return fmt::format("Pertence a outro usuario ({}), ficou na pasta antiga sem ser copiado: {}",
                       account_name(owner), entry.string());
}

std::string not_copied_as_players(const std::filesystem::path& entry, uint32_t owner) {
    return fmt::format("Pertence a outro usuario ({}), nao foi copiado como seu: {}", account_name(owner),
                       entry.string());
}

// Appends to a text that is already "{path}: {system text}", so the path appears only once: "PATH:
// Permission denied (os error 13); pertence a outro usuario (nobody)".
std::string with_owner(const std::string& path_error_text, uint32_t owner) {
    return fmt::format("{}; pertence a outro usuario ({})", path_error_text, account_name(owner));
}

}  // namespace sk
