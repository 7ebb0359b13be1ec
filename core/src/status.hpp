#pragma once
// The published build as the launcher may act on it, and how the install folder stands against it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api.hpp"
#include "json.hpp"
#include "manifest.hpp"

namespace sk {

struct SignedRelease {
    std::string min_version;
    std::optional<Manifest> manifest;  // none when no game build is published
};

struct StatusReport {
    std::optional<std::string> installed;
    std::optional<std::string> available;
    std::string min_version;
    bool needs_update = false;
    uint64_t download_bytes = 0;
    uint64_t install_bytes = 0;
    uint64_t files_to_download = 0;
    bool uses_installed_build = true;
    std::string client_version;
    bool below_minimum = false;
};

// Fetches the release description and verifies the published game build against `key_text`.
std::expected<SignedRelease, std::string> fetch_release(const ApiClient& api, std::string_view key_text);
inline std::expected<SignedRelease, std::string> fetch_release(const CoreState& core, std::string_view key_text) {
    return fetch_release(core.api, key_text);
}

// The launcher's own release key, white space trimmed.
std::string trimmed_release_key();

std::expected<StatusReport, std::string> compute_status(const CoreState& core);
Json status_report_to_json(const StatusReport& report);

}  // namespace sk
