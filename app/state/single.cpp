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

// The guard's own folder inside the data folder: every start on the folder meets it there,
// whatever its environment (a session's runtime folder, or none).
constexpr const char* kGuardFolder = "instance";

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

void fnv1a(uint64_t& hash, unsigned char byte) {
    hash ^= byte;
    hash *= kFnvPrime;
}

struct GuardNames {
    std::string lock;
    std::string fifo;
};

GuardNames guard_names(uint64_t hash) {
    std::string base = instance_base_name(hash);
    return {base + ".lock", base + "-show"};
}

// The data folder the guard is named after. `held`: the folder itself, whose identity gave the
// hash; none when it could be neither made nor opened, and then the hash is of its path text.
struct DataFolder {
    std::optional<UniqueFd> held;
    uint64_t hash = 0;
};

// `make`: made first when missing, as the launcher is about to use it.
[[nodiscard]] DataFolder hold_data_folder(const std::filesystem::path& data_dir, bool make) {
    if (make) (void)make_dirs(data_dir, kPrivateFolderMode);
    if (auto fd = hold_folder(data_dir)) {
        if (auto info = file_info(fd->get())) return {std::move(*fd), instance_hash(*info)};
    }
    return {std::nullopt, instance_hash(instance_folder(data_dir))};
}

// The guard's place inside the data folder: inside the held folder, the one the guard is named
// after, when there is one; made when missing and closed like any folder of ours. On a drive
// without Unix modes, where the data folder itself stays open (core/account/data_folder.hpp), the
// player's own folder there is taken as open as the drive shows it: every start on that data
// folder still meets the guard, which is what it is for. `make`: the data folder is made first.
[[nodiscard]] std::expected<HeldFolder, std::error_code> guard_place(const std::filesystem::path& data_dir,
                                                                     const DataFolder& folder, bool make) {
    std::filesystem::path dir = data_dir / kGuardFolder;
    const PrivateFolderUse use = PrivateFolderUse::ours_or_modeless_drive;
    auto fd = [&]() -> std::expected<UniqueFd, std::error_code> {
        if (folder.held) return open_private_folder_in(folder.held->get(), kGuardFolder, use);
        if (make) {
            if (auto made = make_dirs(data_dir, kPrivateFolderMode); !made)
                return std::unexpected(made.error());
        }
        return open_private_folder(dir, use);
    }();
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

[[nodiscard]] Attempt try_guard(const std::filesystem::path& data_dir, const DataFolder& folder,
                                const GuardNames& names) {
    auto place = guard_place(data_dir, folder, true);
    if (!place) return path_error(data_dir / kGuardFolder, place.error());
    return lock_in(std::move(*place), names);
}

}  // namespace

uint64_t instance_hash(const FileInfo& folder) {
    uint64_t hash = kFnvOffset;
    for (uint64_t part : {folder.device, folder.inode})
        for (int shift = 0; shift < 64; shift += 8) fnv1a(hash, static_cast<unsigned char>(part >> shift));
    return hash;
}

uint64_t instance_hash(const std::filesystem::path& folder_text) {
    uint64_t hash = kFnvOffset;
    for (unsigned char byte : unicode_lower(lossy_utf8(folder_text.string()))) fnv1a(hash, byte);
    return hash;
}

std::string instance_base_name(uint64_t hash) {
    return fmt::format("SkelmontLauncher-{:016x}", hash);
}

std::string instance_base_name(const std::filesystem::path& data_dir) {
    return instance_base_name(hold_data_folder(data_dir, false).hash);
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
    DataFolder folder = hold_data_folder(data_dir, true);
    const GuardNames names = guard_names(folder.hash);
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        Attempt got = try_guard(data_dir, folder, names);
        if (auto* failed = std::get_if<std::string>(&got)) {
            InstanceGuard guard;
            guard.unguarded = std::move(*failed);
            return guard;
        }
        if (auto* taken = std::get_if<Taken>(&got)) {
            InstanceGuard guard;
            guard.lock = std::move(taken->lock);
            guard.data_folder = std::move(folder.held);
            if (auto fifo = open_wake_fifo(taken->place.fd.get(), names.fifo))
                guard.show_event = std::move(*fifo);
            return guard;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            const HeldFolder& place = std::get<Held>(got).place;
            for (int i = 0; i < timing.signal_tries; ++i) {
                if (signal_wake_fifo(place.fd.get(), names.fifo)) return SecondInstance{true};
                if (i + 1 < timing.signal_tries) std::this_thread::sleep_for(timing.retry_every);
            }
            return SecondInstance{false};
        }
        std::this_thread::sleep_for(timing.retry_every);
    }
}

bool signal_first_instance(const std::filesystem::path& data_dir) {
    const DataFolder folder = hold_data_folder(data_dir, false);
    const GuardNames names = guard_names(folder.hash);
    auto place = guard_place(data_dir, folder, false);
    return place && signal_wake_fifo(place->fd.get(), names.fifo).has_value();
}

}  // namespace sk::app
