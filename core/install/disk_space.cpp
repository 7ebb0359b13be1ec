/*
 * Works out the disk a download needs and words a shortfall. install_space_needed sums every
 * entry's size, plus the object and extracted bytes of the entries the installed build does not
 * already hold at the right size, and adds the margin. space_shortfall compares such a need with
 * the free space.
 */
#include "core/install/disk_space.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/saturating.hpp"
#include "platform/files.hpp"

namespace sk {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

}  // namespace

uint64_t mib_up(uint64_t bytes) {
    // A started MiB counts whole: 1 byte gives 1, 1 MiB + 1 byte gives 2, 0 gives 0.
    return bytes / kMiB + (bytes % kMiB != 0 ? 1 : 0);
}

uint64_t space_with_margin(uint64_t v) {
    // For v = 100 MiB: min(100 MiB, max(5 MiB, 64 MiB)) = 64 MiB, so 164 MiB. For v = 0 the margin
    // is still 1 MiB.
    uint64_t margin = std::min(std::max(v, kMiB), std::max(v / 20, 64 * kMiB));
    return saturating_add(v, margin);
}

[[nodiscard]] std::optional<std::string> space_shortfall(uint64_t download_bytes, uint64_t extract_bytes,
                                                         uint64_t free, const Path& install_dir) {
    uint64_t need = space_with_margin(saturating_add(download_bytes, extract_bytes));
    if (free >= need) return std::nullopt;
    std::string extract =
        extract_bytes == 0 ? std::string() : fmt::format(" (mais {} MB para extrair)", mib_up(extract_bytes));
    // The free space is rounded down while the needs are rounded up.
    return fmt::format("Espaco em disco insuficiente: faltam baixar {} MB{} e ha {} MB livres em {}.",
                       mib_up(download_bytes), extract, free / kMiB, install_dir.string());
}

SpaceNeeded install_space_needed(const Path& install_dir, const std::vector<FileEntry>& entries) {
    SpaceNeeded s;
    auto rec = read_installed(install_dir);
    // Reached without following a link, as the update reaches it.
    UniqueFd install = hold_folder(install_dir).value_or(UniqueFd());
    UniqueFd build_dir;
    // Without the record or the held install folder, no build is held and every entry counts as to
    // be fetched.
    if (rec && install) build_dir = hold_installed_build(install.get(), *rec).value_or(UniqueFd());
    // Only files ours alone stay: the update fetches any other afresh.
    const OwnFiles own(build_dir.get(), install.get());
    std::optional<BuildFiles> installed;
    if (build_dir) installed.emplace(own);
    uint64_t extract = 0;
    for (const auto& e : entries) {
        s.install_bytes = saturating_add(s.install_bytes, e.size);
        // install_bytes counts every entry; only a present one skips the download and extract
        // sums.
        if (installed && installed->has_size(e.path, e.size)) continue;
        s.download_bytes = saturating_add(s.download_bytes, expected_object_bytes(e));
        if (e.compressed()) extract = saturating_add(extract, e.size);
    }
    uint64_t t = saturating_add(s.download_bytes, extract);
    // Nothing to fetch or extract needs no space at all, not even the 1 MiB margin.
    s.needed_bytes = t == 0 ? 0 : space_with_margin(t);
    return s;
}

}  // namespace sk
