#pragma once
// The backend's release description: minimum client version, signed game build, signed launcher build;
// and the release as the launcher may act on it, its game build verified.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/api.hpp"
#include "core/src/core_state.hpp"
#include "core/src/manifest.hpp"

namespace sk {

struct CurrentBuild {
    std::string version;
    std::string manifest;
    std::string signature;
    std::string key_id;
    uint64_t total_bytes = 0;
    uint64_t files = 0;
};

struct LauncherBuild {
    std::string version;
    std::string manifest;
    std::string signature;
};

struct ReleaseInfo {
    std::string min_version;
    std::optional<CurrentBuild> current;
    std::optional<LauncherBuild> launcher;
};

// The description in the answer's text, or in a document already read; the error is the
// reader's description of the first problem.
[[nodiscard]] std::expected<ReleaseInfo, std::string> read_release_info(std::string_view text);
[[nodiscard]] std::expected<ReleaseInfo, std::string> read_release_info(const JsonDoc& doc);
[[nodiscard]] std::expected<ReleaseInfo, ApiError> get_release_info(const ApiClient& api);

struct SignedRelease {
    std::string min_version;
    std::optional<Manifest> manifest;  // none when no game build is published
};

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
