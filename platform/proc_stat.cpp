#include "platform/proc_stat.hpp"

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/files.hpp"

namespace sk {

[[nodiscard]] std::expected<ProcStat, std::error_code> read_proc_stat(uint64_t pid) {
    if (pid < 1 || pid > 0x7fffffffu) return std::unexpected(std::error_code(ESRCH, std::system_category()));
    auto text = read_file("/proc/" + std::to_string(pid) + "/stat", size_t{1} << 16);
    if (!text) return std::unexpected(text.error());
    // "pid (name) state ppid ...": the name may hold blanks and parentheses, so look after the
    // last ")".
    size_t close = text->rfind(')');
    ProcStat st;
    unsigned long ppid = 0;
    if (close == std::string::npos ||
        std::sscanf(text->c_str() + close + 1, " %c %lu", &st.state, &ppid) != 2 || ppid > 0x7fffffffu)
        return std::unexpected(std::error_code(EINVAL, std::system_category()));
    st.ppid = static_cast<uint32_t>(ppid);
    return st;
}

}  // namespace sk
