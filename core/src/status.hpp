#pragma once
// The published game build, fetched and verified.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api.hpp"
#include "manifest.hpp"

namespace sk {

struct SignedRelease {
    std::string min_version;
    std::optional<Manifest> manifest;  // none when no game build is published
};

// The release description from the backend, with the game build's manifest verified against
// `key` (the release key text).
std::expected<SignedRelease, std::string> fetch_release(CoreState& core, std::string_view key);

}  // namespace sk
