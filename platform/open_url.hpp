#pragma once
// Hands an address to the desktop's opener (xdg-open), which shows it in the user's browser.
#include <expected>
#include <string>
#include <system_error>

namespace sk {

// Starts "xdg-open" (found through PATH) with the address as its one argument: no shell, its
// input and output on /dev/null, default signal handling, reaped in the background so it never
// lingers as a zombie. Does not wait for it. Fails with the system error of a failed start.
[[nodiscard]] std::expected<void, std::error_code> start_url_opener(const std::string& url);

}  // namespace sk
