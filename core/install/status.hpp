/*
 * Declares the report that compute_status fills and status_report_to_json writes out; an absent
 * installed or available version becomes JSON null.
 */
#pragma once
// How the install folder stands against the published build.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/account/core_state.hpp"
#include "core/base/json.hpp"

namespace sk {

struct StatusReport {
    std::optional<std::string> installed;
    std::optional<std::string> available;
    std::string min_version;
    bool needs_update = false;
    // download_bytes adds up the expected object bytes of the files to fetch, and install_bytes
    // the sizes of every manifest file; both stop at the maximum rather than wrapping.
    uint64_t download_bytes = 0;
    uint64_t install_bytes = 0;
    uint64_t files_to_download = 0;
    bool uses_installed_build = true;
    std::string client_version;
    bool below_minimum = false;
};

[[nodiscard]] std::expected<StatusReport, std::string> compute_status(const CoreState& core);
Json status_report_to_json(const StatusReport& report);

}  // namespace sk
