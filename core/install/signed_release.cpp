/*
 * Turns the backend's release description into a SignedRelease. fetch_release asks the API, turns
 * its error into text and hands the description to verify_release, which checks the published
 * manifest, if there is one, against the key text.
 */
#include "core/install/signed_release.hpp"

#include "core/base/text.hpp"

namespace sk {

[[nodiscard]] std::expected<SignedRelease, std::string> verify_release(ReleaseInfo info,
                                                                       std::string_view key_text) {
    SignedRelease rel{std::move(info.min_version), std::nullopt};
    // With no published build, the release carries only its minimum version and nothing is
    // verified.
    if (!info.current) return rel;
    auto manifest = verify_manifest(info.current->manifest, info.current->signature, key_text);
    if (!manifest) return std::unexpected(manifest.error());
    rel.manifest = std::move(*manifest);
    return rel;
}

[[nodiscard]] std::expected<SignedRelease, std::string> fetch_release(const ApiClient& api,
                                                                      std::string_view key_text) {
    auto info = get_release_info(api);
    if (!info) return std::unexpected(api_error_text(info.error()));
    return verify_release(std::move(*info), key_text);
}

std::string trimmed_release_key() {
    return std::string(trim(release_key_text()));
}

}  // namespace sk
