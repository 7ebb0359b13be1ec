/*
 * Fetches the release description through the core's API client. When a game build is published,
 * it verifies that build's manifest and signature against the given key. It returns the minimum
 * version with the verified manifest, or with none.
 */
#include "status.hpp"

#include "release.hpp"
#include "text.hpp"

namespace sk {

std::expected<SignedRelease, std::string> fetch_release(CoreState& core, std::string_view key) {
    auto info = get_release_info(core.api);
    if (!info) return std::unexpected(api_error_text(info.error()));
    SignedRelease out{.min_version = info->min_version, .manifest = std::nullopt};
    if (!info->current) return out;
    auto m = verify_manifest(info->current->manifest, info->current->signature, key);
    if (!m) return std::unexpected(m.error());
    out.manifest = std::move(*m);
    return out;
}

}  // namespace sk
