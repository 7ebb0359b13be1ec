// The release cache the desktop workers share, on a clock the test moves by hand.
#include <gtest/gtest.h>

#include "app/commands/release_cache.hpp"
#include "tests/support/manual_clock.hpp"

namespace sk::app {
namespace {

using namespace std::chrono_literals;
using test::ManualClock;

// Only version is set, since these tests compare nothing else.
Manifest manifest_of(const std::string& version) {
    Manifest m;
    m.version = version;
    return m;
}

// Age is counted in whole seconds and an entry is reused while under 60. Traced: fetch at 0; at 30
// s cached; at 59.999 s it is still 59 whole seconds and cached; at 60 s it is fetched again,
// making 2 fetches. A failed fetch, or an answer with no manifest, answers none and keeps the old
// entry without renewing its time. So a later call fetches again rather than answering the stale
// entry, and a newer successful fetch replaces it.
TEST(ReleaseCache, FreshForFewerThan60WholeSecondsAndKeptOnFailure) {
    ManualClock clock;
    std::mutex mu;
    std::optional<CachedRelease> cache;
    int fetches = 0;
    // Each step overwrites next before the call, so the fetch returns that step's answer.
    std::expected<SignedRelease, std::string> next = SignedRelease{"1.0", manifest_of("1.0.0")};
    auto fetch = [&]() -> std::expected<SignedRelease, std::string> {
        ++fetches;
        return next;
    };
    struct Step {
        std::chrono::milliseconds advance;
        std::expected<SignedRelease, std::string> fetch_answer;
        std::optional<std::string> answer;
        int fetches;
        const char* label;
    } steps[] = {
        {0ms, SignedRelease{"1.0", manifest_of("1.0.0")}, "1.0.0", 1, "empty cache fetches"},
        {30s, SignedRelease{"1.0", manifest_of("9.9.9")}, "1.0.0", 1, "30 s later: cached"},
        {29999ms, SignedRelease{"1.0", manifest_of("9.9.9")}, "1.0.0", 1, "59.999 s: still 59 whole s"},
        {1ms, SignedRelease{"1.0", manifest_of("1.0.1")}, "1.0.1", 2, "60 s: fetched again"},
        {61s, std::unexpected("falhou"), std::nullopt, 3, "a failed fetch answers none"},
        {1s, SignedRelease{"1.0", manifest_of("9.9.9")}, "9.9.9", 4, "and left the old entry stale"},
        {61s, SignedRelease{"1.0", std::nullopt}, std::nullopt, 5, "nothing published answers none"},
        {1s, std::unexpected("falhou"), std::nullopt, 6, "the stale entry is not answered"},
    };
    for (auto& s : steps) {
        clock.t += s.advance;
        next = s.fetch_answer;
        auto got = cached_release(mu, cache, fetch, clock.fn());
        EXPECT_EQ(got ? std::optional(got->version) : std::nullopt, s.answer) << s.label;
        EXPECT_EQ(fetches, s.fetches) << s.label;
    }
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->manifest.version, "9.9.9") << "failures never replace or empty the entry";
}

// The fetch moves the clock forward 10 s itself. The entry's age starts at the end of the fetch,
// so 55 s later it is 55 s old and reused with a single fetch. Counted from the start of the fetch
// it would be 65 s, and it would be fetched again.
TEST(ReleaseCache, TheEntryAgesFromTheEndOfItsFetch) {
    ManualClock clock;
    std::mutex mu;
    std::optional<CachedRelease> cache;
    int fetches = 0;
    auto slow_fetch = [&]() -> std::expected<SignedRelease, std::string> {
        ++fetches;
        clock.t += 10s;  // the request itself takes ten seconds
        return SignedRelease{"1.0", manifest_of("1.0.0")};
    };
    (void)cached_release(mu, cache, slow_fetch, clock.fn());
    clock.t += 55s;
    (void)cached_release(mu, cache, slow_fetch, clock.fn());
    EXPECT_EQ(fetches, 1);
}

}  // namespace
}  // namespace sk::app
