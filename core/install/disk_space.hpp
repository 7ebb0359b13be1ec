#pragma once
// What a download takes from the disk: the bytes an install would fetch and extract, the margin
// every download keeps free, and the refusal when the free space falls short.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/install/install.hpp"
#include "core/install/manifest.hpp"

namespace sk {

// Whole MiB, a started one counted: the figure the player's texts give for a need.
uint64_t mib_up(uint64_t bytes);

struct SpaceNeeded {
    uint64_t download_bytes = 0;
    uint64_t install_bytes = 0;
    uint64_t needed_bytes = 0;
};

// What a download of these entries into the install folder would take, counting files of the
// installed build that already have the right size as present. Used by the folder checks.
SpaceNeeded install_space_needed(const Path& install_dir, const std::vector<FileEntry>& entries);

// v plus the margin every download keeps free: at least 1 MiB, at most max(v / 20, 64 MiB),
// never more than v itself beyond the 1 MiB floor.
uint64_t space_with_margin(uint64_t v);

// "Espaco em disco insuficiente: ..." when `free` is below the need, else none.
[[nodiscard]] std::optional<std::string> space_shortfall(uint64_t download_bytes, uint64_t extract_bytes,
                                                         uint64_t free, const Path& install_dir);

}  // namespace sk
