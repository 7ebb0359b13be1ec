#pragma once
// The release as the launcher may act on it: the backend's description with its game build
// verified against the release key.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/account/core_state.hpp"
#include "core/account/release.hpp"
#include "core/install/manifest.hpp"
#include "core/net/api.hpp"

namespace sk {

struct SignedRelease {
    std::string min_version;
    std::optional<Manifest> manifest;  // none when no game build is published
};

// The description's published game build verified against `key_text`.
[[nodiscard]] std::expected<SignedRelease, std::string> verify_release(ReleaseInfo info,
                                                                       std::string_view key_text);

// Fetches the release description and verifies the published game build against `key_text`.
[[nodiscard]] std::expected<SignedRelease, std::string> fetch_release(const ApiClient& api,
                                                                      std::string_view key_text);
[[nodiscard]] inline std::expected<SignedRelease, std::string> fetch_release(const CoreState& core,
                                                                             std::string_view key_text) {
    return fetch_release(core.api, key_text);
}

// The launcher's own release key, white space trimmed.
std::string trimmed_release_key();

}  // namespace sk
