#pragma once
// The backend's release description: minimum client version, signed game build, signed launcher build,
// as the answer carries them (core/install/signed_release.hpp verifies the game build).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json_doc.hpp"
#include "core/net/api.hpp"

namespace sk {

struct CurrentBuild {
    std::string version;
    std::string manifest;
    std::string signature;
    std::string key_id;
    uint64_t total_bytes = 0;
    uint64_t files = 0;

    bool operator==(const CurrentBuild&) const = default;
};

struct LauncherBuild {
    std::string version;
    std::string manifest;
    std::string signature;

    bool operator==(const LauncherBuild&) const = default;
};

struct ReleaseInfo {
    std::string min_version;
    std::optional<CurrentBuild> current;
    std::optional<LauncherBuild> launcher;

    bool operator==(const ReleaseInfo&) const = default;
};

// The description in the answer's text, or in a document already read; the error is the
// reader's description of the first problem.
[[nodiscard]] std::expected<ReleaseInfo, std::string> read_release_info(std::string_view text);
[[nodiscard]] std::expected<ReleaseInfo, std::string> read_release_info(const JsonDoc& doc);
[[nodiscard]] std::expected<ReleaseInfo, ApiError> get_release_info(const ApiClient& api);

}  // namespace sk
