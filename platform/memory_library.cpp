#include "platform/memory_library.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/files.hpp"
#include "platform/library_file.hpp"
#include "platform/syserr.hpp"
#include "platform/trusted_path.hpp"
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

// The name under /proc through which the loader opens the file open as `fd`, that very file; or why
// /proc does not reach it (not mounted, or not this process's).
[[nodiscard]] std::expected<std::string, std::string> proc_name_of(int fd) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    auto named = file_info(path, true);
    if (!named) return std::unexpected(path_error(path, named.error()));
    auto held = file_info(fd);
    if (!held) return std::unexpected(path_error(path, held.error()));
    if (!same_file(*named, *held)) return std::unexpected(path + ": not the file open as this descriptor");
    return path;
}

// dlopen of `loaded_as`; the loader's text names it `shown` (a file's path, a memory file's name).
[[nodiscard]] std::expected<void*, std::string> open_loaded(const std::string& loaded_as,
                                                            const std::string& shown) {
    void* handle = ::dlopen(loaded_as.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) return handle;
    const char* text = ::dlerror();
    if (!text) return std::unexpected(shown + ": unable to load");
    std::string why(text);
    if (why.starts_with(loaded_as)) why.replace(0, loaded_as.size(), shown);
    return std::unexpected(why);
}

// Loads the file open as `fd` through its name under /proc. Once loaded, the descriptor stays open
// as long as the library does, for the whole process: the loader keeps answering that name with
// this library, so the name must never come to stand for another file.
[[nodiscard]] std::expected<void*, std::string> open_through_proc(UniqueFd fd, const std::string& proc_name,
                                                                  const std::string& shown) {
    auto handle = open_loaded(proc_name, shown);
    if (handle) (void)fd.release();
    return handle;
}

// Loads the checked file open as `fd`: through its descriptor where /proc reaches it, else by its
// path, only when nobody else can change the folders on the way and the path still names that file.
[[nodiscard]] std::expected<void*, std::string> open_checked_file(UniqueFd fd, const Path& path,
                                                                  bool skip_proc) {
    if (!skip_proc) {
        if (auto proc_name = proc_name_of(fd.get()))
            return open_through_proc(std::move(fd), *proc_name, path.string());
    }
    auto resolved = path_nobody_else_can_change(path);
    if (!resolved) return std::unexpected(resolved.error());
    auto named = file_info(*resolved, false);
    auto held = file_info(fd.get());
    if (!named || !held || !same_file(*named, *held))
        return std::unexpected(path.string() + ": not the file that was checked");
    return open_loaded(resolved->string(), path.string());
}

// The memory file, filled and ready to be loaded through its name under /proc; or why it cannot
// hold code.
struct MemoryFile {
    UniqueFd fd;
    std::string proc_name;
};
[[nodiscard]] std::expected<MemoryFile, std::string> executable_memory_file(
    std::span<const unsigned char> bytes, const std::string& name) {
    UniqueFd fd(create_memory_file(name));
    if (!fd) return std::unexpected(name + ": " + sys_error_text(errno));
    if (auto w = write_all(fd.get(), bytes.data(), bytes.size()); !w)
        return std::unexpected(name + ": " + sys_error_text(w.error().value()));
    if (int err = executable_mapping_refused(fd.get(), bytes.size()); err != 0)
        return std::unexpected(name + ": " + sys_error_text(err));
    auto proc_name = proc_name_of(fd.get());
    if (!proc_name) return std::unexpected(proc_name.error());
    return MemoryFile{std::move(fd), std::move(*proc_name)};
}

}  // namespace

std::expected<void*, std::string> open_library_from_memory(std::span<const unsigned char> bytes,
                                                           const std::string& name,
                                                           const LibraryPlace& place) {
    std::string memory_failed = name + ": skipped for a test";
    if (!place.skip_memory) {
        auto memory = executable_memory_file(bytes, name);
        if (memory) return open_through_proc(std::move(memory->fd), memory->proc_name, name);
        memory_failed = memory.error();
    }
    if (!place.spare_dir) return std::unexpected(memory_failed);
    auto file = place_library_file(bytes, *place.spare_dir, name);
    if (!file) return std::unexpected(memory_failed + "; " + file.error());
    if (place.before_load) place.before_load();
    auto loaded = open_checked_file(std::move(file->fd), file->path, place.skip_proc);
    if (!loaded) return std::unexpected(memory_failed + "; " + loaded.error());
    return loaded;
}

}  // namespace sk
