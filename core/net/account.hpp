#pragma once
// The signed-in player: the tokens the backend issued and the account they belong to. Kept with the
// backend client, which reads both from its answers; account/ keeps and remembers them.
#include <cstdint>
#include <string>

namespace sk {

struct Tokens {
    std::string access_token;
    std::string refresh_token;
    uint64_t expires_in = 0;
    std::string session_id;

    bool operator==(const Tokens&) const = default;
};

struct Session {
    std::string email;
    std::string display_name;
    Tokens tokens;
    uint64_t account_id = 0;
    uint64_t level = 1;
};

}  // namespace sk
