/*
 * Caches the published release manifest behind a caller-supplied lock and clock. The backend
 * overload only binds the fetch to fetch_release with the trimmed release key.
 */
#include "app/commands/release_cache.hpp"

#include <utility>

namespace sk::app {

[[nodiscard]] std::optional<Manifest> cached_release(std::mutex& mu, std::optional<CachedRelease>& cache,
                                                     const ReleaseFetch& fetch, const SteadyClock& now) {
    std::lock_guard lock(mu);
    // Age is truncated to whole seconds, so an entry 59.9 s old is fresh and one 60 s old is
    // fetched again. The stored timestamp is taken after the fetch returns.
    if (cache && std::chrono::duration_cast<std::chrono::seconds>(now() - cache->fetched) < kReleaseCacheAge)
        return cache->manifest;
    auto release = fetch();
    if (!release || !release->manifest) return std::nullopt;
    cache = CachedRelease{now(), *release->manifest};
    return std::move(*release->manifest);
}

[[nodiscard]] std::optional<Manifest> cached_release(const ApiClient& api, std::mutex& mu,
                                                     std::optional<CachedRelease>& cache,
                                                     const SteadyClock& now) {
    return cached_release(
        mu, cache, [&] { return fetch_release(api, trimmed_release_key()); }, now);
}

}  // namespace sk::app
