/*
 * Keeps one manifest with the steady time it was fetched; the mutex is held across the fetch, so
 * callers arriving meanwhile wait and then reuse that result.
 */
#include "app/release_cache.hpp"

namespace sk::app {

std::optional<Manifest> cached_release(ReleaseCache& cache, const ReleaseFetch& fetch,
                                       const SteadyClock& now) {
    std::lock_guard lock(cache.mu);
    if (cache.entry &&
        std::chrono::duration_cast<std::chrono::seconds>(now() - cache.entry->first) < kReleaseCacheAge)
        return cache.entry->second;
    auto release = fetch();
    // A failed fetch leaves any older entry in place.
    if (!release || !release->manifest) return std::nullopt;
    cache.entry.emplace(now(), *release->manifest);
    return std::move(*release->manifest);
}

std::optional<Manifest> cached_release(const ApiClient& api, ReleaseCache& cache, const SteadyClock& now) {
    return cached_release(
        cache, [&] { return fetch_release(api, trimmed_release_key()); }, now);
}

}  // namespace sk::app
