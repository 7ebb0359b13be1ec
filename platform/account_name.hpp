#pragma once
// How a message names the owner of a file: the account's name where this system knows the uid
// (the password database, NSS included), else the uid as a decimal number.
#include <cstdint>
#include <string>

namespace sk {

[[nodiscard]] std::string account_name(uint32_t uid);

}  // namespace sk
