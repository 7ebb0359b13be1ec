#pragma once
// The process's own environment, read.
#include <optional>
#include <string>

namespace sk {

// The value of an environment variable: none when unset.
[[nodiscard]] std::optional<std::string> env_var(const char* name);

}  // namespace sk
