#pragma once
// The backend's release description: minimum client version, signed game build, signed launcher build.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "api.hpp"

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

std::expected<ReleaseInfo, std::string> read_release_info(const JsonDoc& doc);
std::expected<ReleaseInfo, ApiError> get_release_info(const ApiClient& api);

}  // namespace sk
