#pragma once
// The published game build's manifest as the folder dialogs see it: fetched at most once a minute
// while the player types folders, and never emptied by a failed fetch.
#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/state/app_state.hpp"
#include "app/state/clock.hpp"
#include "core/install/manifest.hpp"
#include "core/install/signed_release.hpp"
#include "core/net/api.hpp"

namespace sk::app {

// An entry younger than this many whole seconds is answered without asking the backend.
inline constexpr std::chrono::seconds kReleaseCacheAge{60};

using ReleaseFetch = std::function<std::expected<SignedRelease, std::string>()>;

// The cached manifest while it is fresh, else the result of `fetch` (stored when it found a
// build). None when the fetch failed or nothing is published; the old entry then stays.
// Holds `mu` (the cache's lock) for the whole call: callers hold the core's lock first.
[[nodiscard]] std::optional<Manifest> cached_release(std::mutex& mu, std::optional<CachedRelease>& cache,
                                                     const ReleaseFetch& fetch, const SteadyClock& now);

// The same over the backend, with the launcher's release key.
[[nodiscard]] std::optional<Manifest> cached_release(const ApiClient& api, std::mutex& mu,
                                                     std::optional<CachedRelease>& cache,
                                                     const SteadyClock& now = system_steady_clock());

}  // namespace sk::app
