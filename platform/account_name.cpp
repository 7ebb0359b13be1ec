/*
 * Maps a uid to its account name with the reentrant getpwuid_r. A lookup failure, a missing entry
 * or an empty name falls back to the decimal uid.
 */
#include "platform/account_name.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace sk {

std::string account_name(uint32_t uid) {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it has no size limit, hence the 4096 fallback.
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int err = ::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE doubles the buffer, up to 1 MiB; past that the uid is returned.
        if (err == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (err == 0 && found && found->pw_name && *found->pw_name) return found->pw_name;
        return std::to_string(uid);
    }
}

}  // namespace sk
