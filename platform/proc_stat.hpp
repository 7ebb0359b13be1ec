#pragma once
// What the kernel says about a running process in "/proc/<pid>/stat".
#include <cstdint>
#include <expected>
#include <system_error>

namespace sk {

struct ProcStat {
    char state = 0;     // R, S, D, Z (ended, not yet collected), X (dead), ...
    uint32_t ppid = 0;  // the parent
};

// ESRCH for a number that cannot be a process id; the read's error when the process is gone;
// EINVAL when the line does not read as expected.
[[nodiscard]] std::expected<ProcStat, std::error_code> read_proc_stat(uint64_t pid);

}  // namespace sk
