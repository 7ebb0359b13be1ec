#pragma once
// The player's words for an install, or an entry of one, that is not the player's. Every run over
// an install folder (status, update, repair, a folder move) names the entry and its owner the same
// way, from the command line and the desktop alike.
#include <cstdint>
#include <filesystem>
#include <string>

namespace sk {

// The install's record, "versions" or build in use belongs to another user: the run changes
// nothing. "Pertence a outro usuario (nobody), esta instalacao nao e sua: /games/Skelmont/current.json"
[[nodiscard]] std::string not_the_players_install(const std::filesystem::path& entry, uint32_t owner);

// An entry of another user's where a run would build, read or swap, in the player's own install:
// the run stops there. "Pertence a outro usuario (nobody), a build nao foi montada sobre ele: PATH"
[[nodiscard]] std::string not_built_on(const std::filesystem::path& entry, uint32_t owner);

// A drive that shows what the player writes as another uid's (an owner mapping of the drive):
// nothing written there could be taken as the player's.
// "A unidade mostra os arquivos do jogo como do uid 1000, nao como seus: PATH"
[[nodiscard]] std::string drive_shows_other_owner(const std::filesystem::path& path, uint32_t shown_uid);

// An entry of another user's inside the player's install that a move across file systems leaves
// where it is: never copied as the player's, never deleted.
// "Pertence a outro usuario (nobody), ficou na pasta antiga sem ser copiado: PATH"
[[nodiscard]] std::string left_in_old_folder(const std::filesystem::path& entry, uint32_t owner);

// An entry that a move across file systems found another user's when it opened it for the copy,
// though the listing had it the player's (renamed aside and replaced meanwhile): the move fails.
// "Pertence a outro usuario (nobody), nao foi copiado como seu: PATH"
[[nodiscard]] std::string not_copied_as_players(const std::filesystem::path& entry, uint32_t owner);

// A "{path}: {system text}" failure on an entry of another user's, with its owner added:
// "PATH: Permission denied (os error 13); pertence a outro usuario (nobody)".
[[nodiscard]] std::string with_owner(const std::string& path_error_text, uint32_t owner);

}  // namespace sk
