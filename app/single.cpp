/*
 * Keeps one launcher per data folder: a lock file and a wake pipe in the user's runtime folder,
 * both named from the folder's hash; the holder of the lock keeps the pipe for show requests, and
 * a later start retries the lock until its wait runs out, then writes to the pipe.
 */
#include "app/single.hpp"

#include <fmt/format.h>

#include <thread>

#include "core/base/text.hpp"
#include "core/install/manifest.hpp"
#include "platform/instance_lock.hpp"

namespace sk::app {
namespace {

struct GuardPaths {
    std::filesystem::path lock;
    std::filesystem::path fifo;
};

[[nodiscard]] std::optional<GuardPaths> guard_paths(const std::filesystem::path& data_dir) {
    auto dir = user_runtime_dir();
    if (!dir) return std::nullopt;
    std::string base = instance_base_name(data_dir);
    return GuardPaths{*dir / (base + ".lock"), *dir / (base + "-show")};
}

}  // namespace

uint64_t instance_hash(const std::filesystem::path& data_dir) {
    // Each byte of the lowercased UTF-8 path is xored in, then multiplied, wrapping modulo 2^64;
    // paths differing only in letter case give the same result.
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char byte : unicode_lower(lossy_utf8(data_dir.string()))) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string instance_base_name(const std::filesystem::path& data_dir) {
    // {:016x} pads the hash to sixteen hex digits, so the name's length never varies.
    return fmt::format("SkelmontLauncher-{:016x}", instance_hash(data_dir));
}

std::variant<InstanceGuard, SecondInstance> acquire_instance_guard(const std::filesystem::path& data_dir,
                                                                   std::chrono::milliseconds wait,
                                                                   GuardTiming timing) {
    auto paths = guard_paths(data_dir);
    if (!paths) return InstanceGuard{};  // no private folder: run without a guard
    // A zero wait still tries the lock once before giving up.
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        auto locked = try_lock_file(paths->lock);
        if (!locked) return InstanceGuard{};  // the lock cannot be made: run without a guard
        if (*locked) {
            InstanceGuard guard;
            guard.lock = std::move(**locked);
            if (auto fifo = open_wake_fifo(paths->fifo)) guard.show_event = std::move(*fifo);
            return guard;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(timing.retry_every);
    }
    for (int i = 0; i < timing.signal_tries; ++i) {
        if (signal_wake_fifo(paths->fifo)) break;
        // No sleep follows the last try, and the result is SecondInstance even when every signal
        // failed.
        if (i + 1 < timing.signal_tries) std::this_thread::sleep_for(timing.retry_every);
    }
    return SecondInstance{};
}

bool signal_first_instance(const std::filesystem::path& data_dir) {
    auto paths = guard_paths(data_dir);
    return paths && signal_wake_fifo(paths->fifo).has_value();
}

}  // namespace sk::app
