#include "app/state/single.hpp"

#include <fmt/format.h>

#include <thread>
#include <variant>

#include "core/base/text.hpp"
#include "platform/files.hpp"
#include "platform/instance_lock.hpp"
#include "platform/private_folder.hpp"
#include "platform/syserr.hpp"

namespace sk::app {
namespace {

// The guard's own folder inside the data folder, for when the user's runtime folder cannot be had.
constexpr const char* kSpareGuardFolder = "instance";

struct GuardNames {
    std::string lock;
    std::string fifo;
};

GuardNames guard_names(const std::filesystem::path& data_dir) {
    std::string base = instance_base_name(instance_folder(data_dir));
    return {base + ".lock", base + "-show"};
}

// The spare place inside the data folder. `make`: made (with the data folder) and repaired like any
// folder of ours; else only an existing private folder counts.
[[nodiscard]] std::expected<HeldFolder, std::error_code> spare_place(const std::filesystem::path& data_dir,
                                                                     bool make) {
    std::filesystem::path dir = data_dir / kSpareGuardFolder;
    if (make) {
        if (auto made = make_dirs(data_dir); !made) return std::unexpected(made.error());
    }
    auto fd = open_private_folder(dir, make ? PrivateFolderUse::ours : PrivateFolderUse::as_is);
    if (!fd) return std::unexpected(fd.error());
    return HeldFolder{std::move(dir), std::move(*fd)};
}

// One look at the guard: taken (the lock, and where it lives), held by another instance (where to
// signal it), or not to be had anywhere (why).
struct Taken {
    UniqueFd lock;
    HeldFolder place;
};
struct Held {
    HeldFolder place;
};
using Attempt = std::variant<Taken, Held, std::string>;

// The lock in `place`: Taken or Held, or the error text.
[[nodiscard]] Attempt lock_in(HeldFolder place, const GuardNames& names) {
    auto locked = try_lock_file(place.fd.get(), names.lock);
    if (!locked) return path_error(place.path / names.lock, locked.error());
    if (!*locked) return Held{std::move(place)};
    return Taken{std::move(**locked), std::move(place)};
}

[[nodiscard]] Attempt try_guard(const std::filesystem::path& data_dir, const GuardNames& names) {
    std::string runtime_failed;
    if (auto runtime = user_runtime_dir()) {
        Attempt got = lock_in(std::move(*runtime), names);
        if (std::holds_alternative<Taken>(got)) {
            // A launcher that found the runtime folder taken by somebody else runs with its guard in
            // the data folder; while that one runs, it is the first instance. (A free lock there is
            // let go at once.)
            if (auto spare = spare_place(data_dir, false)) {
                Attempt other = lock_in(std::move(*spare), names);
                if (std::holds_alternative<Held>(other)) return other;
            }
            return got;
        }
        if (std::holds_alternative<Held>(got)) return got;
        runtime_failed = std::get<std::string>(got);
    } else {
        runtime_failed = path_error(runtime.error().path, runtime.error().code);
    }
    auto spare = spare_place(data_dir, true);
    if (!spare) return runtime_failed + "; " + path_error(data_dir / kSpareGuardFolder, spare.error());
    Attempt got = lock_in(std::move(*spare), names);
    if (auto* failed = std::get_if<std::string>(&got)) return runtime_failed + "; " + *failed;
    return got;
}

}  // namespace

uint64_t instance_hash(const std::filesystem::path& data_dir) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char byte : unicode_lower(lossy_utf8(data_dir.string()))) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string instance_base_name(const std::filesystem::path& data_dir) {
    return fmt::format("SkelmontLauncher-{:016x}", instance_hash(data_dir));
}

std::filesystem::path instance_folder(const std::filesystem::path& data_dir) {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(data_dir, ec);
    if (ec) folder = data_dir;
    // The part that exists is resolved as the system sees it; the part that does not yet exist
    // holds no link, so its text normalised is the folder it becomes. A path that cannot be looked
    // at (a folder on the way we may not search) keeps its normalised text.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, ec);
    folder = ec ? folder.lexically_normal() : std::move(resolved);
    if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    return folder;
}

std::variant<InstanceGuard, SecondInstance> acquire_instance_guard(const std::filesystem::path& data_dir,
                                                                   std::chrono::milliseconds wait,
                                                                   GuardTiming timing) {
    const GuardNames names = guard_names(data_dir);
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        Attempt got = try_guard(data_dir, names);
        if (auto* failed = std::get_if<std::string>(&got)) {
            InstanceGuard guard;
            guard.unguarded = std::move(*failed);
            return guard;
        }
        if (auto* taken = std::get_if<Taken>(&got)) {
            InstanceGuard guard;
            guard.lock = std::move(taken->lock);
            if (auto fifo = open_wake_fifo(taken->place.fd.get(), names.fifo))
                guard.show_event = std::move(*fifo);
            return guard;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            const HeldFolder& place = std::get<Held>(got).place;
            for (int i = 0; i < timing.signal_tries; ++i) {
                if (signal_wake_fifo(place.fd.get(), names.fifo)) break;
                if (i + 1 < timing.signal_tries) std::this_thread::sleep_for(timing.retry_every);
            }
            return SecondInstance{};
        }
        std::this_thread::sleep_for(timing.retry_every);
    }
}

bool signal_first_instance(const std::filesystem::path& data_dir) {
    const GuardNames names = guard_names(data_dir);
    if (auto runtime = user_runtime_dir(); runtime && signal_wake_fifo(runtime->fd.get(), names.fifo))
        return true;
    auto spare = spare_place(data_dir, false);
    return spare && signal_wake_fifo(spare->fd.get(), names.fifo).has_value();
}

}  // namespace sk::app
