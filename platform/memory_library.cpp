#include "platform/memory_library.hpp"

#include <dlfcn.h>
#include <sys/mman.h>

#include <cerrno>

#include "platform/fileio.hpp"
#include "platform/syserr.hpp"
#include "platform/unique_fd.hpp"

namespace sk {
namespace {

// Newer kernels can make memory files unexecutable unless asked for an executable one; older ones
// do not know the flag and refuse it, and their memory files are always executable.
#ifndef MFD_EXEC
constexpr unsigned kMfdExec = 0x0010U;
#else
constexpr unsigned kMfdExec = MFD_EXEC;
#endif

int create_memory_file(const std::string& name) {
    int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | kMfdExec);
    if (fd < 0 && errno == EINVAL) fd = ::memfd_create(name.c_str(), MFD_CLOEXEC);
    return fd;
}

}  // namespace

std::expected<void*, std::string> open_library_from_memory(std::span<const unsigned char> bytes,
                                                           const std::string& name) {
    UniqueFd fd(create_memory_file(name));
    if (!fd) return std::unexpected(name + ": " + sys_error_text(errno));
    if (int err = write_all(fd.get(), bytes.data(), bytes.size()); err != 0)
        return std::unexpected(name + ": " + sys_error_text(err));
    // The loader maps the file through this path; the mapping keeps it alive once fd is closed.
    std::string path = "/proc/self/fd/" + std::to_string(fd.get());
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = ::dlerror();
        return std::unexpected(text ? std::string(text) : name + ": unable to load");
    }
    return handle;
}

}  // namespace sk
