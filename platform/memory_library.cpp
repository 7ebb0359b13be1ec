#include "platform/memory_library.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/files.hpp"
#include "platform/library_file.hpp"
#include "platform/syserr.hpp"
#include "platform/unique_fd.hpp"

namespace sk {
namespace {

// Newer kernels can make memory files unexecutable unless asked for an executable one; older ones
// do not know the flag and refuse it, and their memory files are always executable. A kernel that
// knows it and refuses it (EACCES) forbids code in memory files: that is respected, never worked
// around with a memory file of the other kind.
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

// 0, or why the file open as `fd` cannot be mapped for execution.
int executable_mapping_refused(int fd, size_t size) {
    if (size == 0) return 0;  // nothing to map: the loader says what is wrong with it
    size_t len = std::min(size, static_cast<size_t>(::sysconf(_SC_PAGESIZE)));
    void* at = ::mmap(nullptr, len, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) return errno;
    ::munmap(at, len);
    return 0;
}

[[nodiscard]] std::expected<void*, std::string> open_loaded(const std::string& path,
                                                            const std::string& name) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = ::dlerror();
        return std::unexpected(text ? std::string(text) : name + ": unable to load");
    }
    return handle;
}

// The memory file, filled and ready to be loaded through its name under /proc; or why it cannot
// hold code.
struct MemoryFile {
    UniqueFd fd;
    std::string path;
};
[[nodiscard]] std::expected<MemoryFile, std::string> executable_memory_file(
    std::span<const unsigned char> bytes, const std::string& name) {
    UniqueFd fd(create_memory_file(name));
    if (!fd) return std::unexpected(name + ": " + sys_error_text(errno));
    if (auto w = write_all(fd.get(), bytes.data(), bytes.size()); !w)
        return std::unexpected(name + ": " + sys_error_text(w.error().value()));
    if (int err = executable_mapping_refused(fd.get(), bytes.size()); err != 0)
        return std::unexpected(name + ": " + sys_error_text(err));
    // The loader maps the file through this path; the mapping keeps it alive once fd is closed.
    std::string path = "/proc/self/fd/" + std::to_string(fd.get());
    if (::access(path.c_str(), R_OK) != 0) return std::unexpected(path + ": " + sys_error_text(errno));
    return MemoryFile{std::move(fd), std::move(path)};
}

}  // namespace

std::expected<void*, std::string> open_library_from_memory(std::span<const unsigned char> bytes,
                                                           const std::string& name,
                                                           const LibraryPlace& place) {
    std::string memory_failed = name + ": skipped for a test";
    if (!place.skip_memory) {
        auto memory = executable_memory_file(bytes, name);
        if (memory) return open_loaded(memory->path, name);
        memory_failed = memory.error();
    }
    if (!place.spare_dir) return std::unexpected(memory_failed);
    auto file = place_library_file(bytes, *place.spare_dir, name);
    if (!file) return std::unexpected(memory_failed + "; " + file.error());
    auto loaded = open_loaded(file->string(), name);
    if (!loaded) return std::unexpected(memory_failed + "; " + loaded.error());
    return loaded;
}

}  // namespace sk
