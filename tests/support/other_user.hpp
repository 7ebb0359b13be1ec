#pragma once
// Another user of the machine, for tests of what a second local account can and cannot do to the
// player's launcher. Only a test running as root can act as that user (and chown files to it);
// such a test is skipped with the reason otherwise, never passed without looking.
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sk::test {

// "nobody" on Debian: no files of its own, no groups.
inline constexpr uint32_t kOtherUid = 65534;
inline constexpr uint32_t kOtherGid = 65534;

// Why this test process cannot act as the other user; none when it can.
inline std::optional<std::string> other_user_unavailable() {
    if (::geteuid() == 0) return std::nullopt;
    return "acting as another user needs root; these tests run as uid " + std::to_string(::geteuid());
}

// `argv` run as the other user, with no supplementary groups (util-linux's setpriv, in every
// Debian). The program must be reachable by that user.
inline std::vector<std::string> as_other_user(const std::vector<std::string>& argv) {
    std::vector<std::string> out{"/usr/bin/setpriv", "--reuid=" + std::to_string(kOtherUid),
                                 "--regid=" + std::to_string(kOtherGid), "--clear-groups", "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

}  // namespace sk::test
