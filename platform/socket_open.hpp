#pragma once
// A new socket that is close-on-exec from its first instant, so a program started at the same
// time never inherits it.
#include <expected>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace sk {

[[nodiscard]] std::expected<UniqueFd, std::error_code> open_socket(int family, int type, int protocol);

}  // namespace sk
