// The desktop workers' timing and decision rules, each on a clock the test moves by hand.
#include <gtest/gtest.h>

#include <fstream>

#include "app/dx11_retry.hpp"
#include "app/folder_pick.hpp"
#include "app/progress_throttle.hpp"
#include "app/release_cache.hpp"
#include "temp_dir.hpp"

namespace sk::app {
namespace {

using namespace std::chrono_literals;

// Time starts 1000 hours past the epoch and moves only when a test adds to t; fn returns a closure
// over this, so the clock must outlive every call that uses it.
struct ManualClock {
    SteadyTime t{std::chrono::hours(1000)};
    SteadyClock fn() {
        return [this] { return t; };
    }
};

// The gap counts from the last event sent in whole milliseconds, so 65.999 ms is dropped and 66 ms
// passes; completing or phase-changing events always pass.
TEST(ProgressThrottle, DropsOnlyUnfinishedDownloadEventsWithin65WholeMs) {
    ManualClock clock;
    ProgressThrottle throttle(clock.fn());
    struct Step {
        std::chrono::microseconds advance;
        ProgressEvent event;
        bool sent;
        const char* label;
    } steps[] = {
        {0us, {"baixando", "", 10, 100, 0, 3}, true, "the first event always goes out"},
        {40ms, {"baixando", "", 20, 100, 0, 3}, false, "40 ms later"},
        {25ms, {"baixando", "", 30, 100, 0, 3}, false, "65 ms after the last one sent"},
        {999us, {"baixando", "", 30, 100, 0, 3}, false, "65.999 ms: still 65 whole ms"},
        {1us, {"baixando", "", 40, 100, 1, 3}, true, "66 ms"},
        {1ms, {"baixando", "", 100, 100, 3, 3}, true, "completes the phase"},
        {1ms, {"verificando", "a", 0, 5, 0, 1}, true, "another phase"},
        {1ms, {"trocando", "b", 1, 1, 0, 1}, true, "swapping"},
        {1ms, {"baixando", "", 50, 100, 1, 3}, false, "the phase event reset the gap"},
        {66ms, {"baixando", "", 60, 100, 1, 3}, true, "after the gap"},
        {1ms, {"pronto", "", 0, 0, 3, 3}, true, "done"},
    };
    for (const auto& s : steps) {
        clock.t += s.advance;
        EXPECT_EQ(throttle.admit(s.event), s.sent) << s.label;
    }
}

// Sets only the version, the one manifest field the cache tests compare.
Manifest manifest_of(const std::string& version) {
    Manifest m;
    m.version = version;
    return m;
}

// Each step advances the clock, sets what the next fetch returns, calls cached_release, and checks
// the version answered and the running fetch count. An entry younger than 60 whole seconds answers
// without fetching, and 59.999 s still counts as 59. A failed fetch, or a release with no
// manifest, answers none and leaves the old entry in place but stale, so the next call fetches
// again.
TEST(ReleaseCache, FreshForFewerThan60WholeSecondsAndKeptOnFailure) {
    ManualClock clock;
    std::mutex mu;
    std::optional<CachedRelease> cache;
    int fetches = 0;
    std::expected<SignedRelease, std::string> next = SignedRelease{"1.0", manifest_of("1.0.0")};
    // fetch counts its calls and returns whatever next holds, so each step's fetch_answer decides
    // the outcome.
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
    // After a failure and an empty release the entry still holds 9.9.9, the last good manifest.
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->manifest.version, "9.9.9") << "failures never replace or empty the entry";
}

// The fetch moves the clock 10 s itself; the second call comes 65 s after the fetch began but only
// 55 s after it ended, and it does not fetch, so the entry's age counts from the end of the fetch.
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
    cached_release(mu, cache, slow_fetch, clock.fn());
    clock.t += 55s;
    cached_release(mu, cache, slow_fetch, clock.fn());
    EXPECT_EQ(fetches, 1);
}

// The runtime probe is asked only once the first attempt, exit code 3, the inclusive 30 s limit
// and an empty dx11_reason all allow a retry; a missing or outdated runtime then blocks it, while
// an unknown one does not.
TEST(Dx11Retry, OnlyAFirstAttemptEndingWithCode3SoonAfterItsStart) {
    const VcStatus ok = VcOk{"14.50.35719.0", "system"};
    const VcStatus missing = VcMissing{{"msvcp140.dll"}};
    const VcStatus outdated = VcOutdated{"14.29.0.0", "14.50.35719"};
    const VcStatus unknown = VcUnknown{"sem prefixo"};
    struct Case {
        bool retry_attempt;
        std::optional<int32_t> exit_code;
        double seconds;
        const char* reason;  // null: none
        VcStatus runtime;
        bool retry;
        bool runtime_asked;
        const char* label;
    } cases[] = {
        {false, 3, 10.0, nullptr, ok, true, true, "exit 3 at 10 s"},
        {false, 3, 30.0, nullptr, ok, true, true, "exactly 30.0 s"},
        {false, 3, 30.000000001, nullptr, ok, false, false, "just past 30 s"},
        {false, 3, 31.0, nullptr, ok, false, false, "31 s"},
        {true, 3, 10.0, nullptr, ok, false, false, "the second attempt"},
        {false, 2, 10.0, nullptr, ok, false, false, "another exit code"},
        {false, -3, 10.0, nullptr, ok, false, false, "a signal"},
        {false, std::nullopt, 10.0, nullptr, ok, false, false, "unknown exit code"},
        {false, 3, 10.0, "setting", ok, false, false, "DX11 already chosen"},
        {false, 3, 10.0, "auto_gpu", ok, false, false, "DX11 chosen for the adapter"},
        {false, 3, 10.0, nullptr, missing, false, true, "runtime missing"},
        {false, 3, 10.0, nullptr, outdated, false, true, "runtime outdated"},
        {false, 3, 10.0, nullptr, unknown, true, true, "runtime unknown"},
    };
    for (const auto& c : cases) {
        bool asked = false;
        RetryFacts facts{c.retry_attempt, c.exit_code, c.seconds, std::nullopt};
        if (c.reason) facts.dx11_reason = c.reason;
        bool got = dx11_retry_applies(facts, [&] {
            asked = true;
            return c.runtime;
        });
        EXPECT_EQ(got, c.retry) << c.label;
        EXPECT_EQ(asked, c.runtime_asked) << c.label;
    }
}

// Fractions survive: 10 s plus 250 ms gives 10.25, and even 1 ns past 30 s compares greater.
TEST(SecondsBetween, WholeSecondsPlusTheFraction) {
    SteadyTime t0{std::chrono::hours(5)};
    EXPECT_DOUBLE_EQ(seconds_between(t0, t0 + 30s), 30.0);
    EXPECT_DOUBLE_EQ(seconds_between(t0, t0 + 10s + 250ms), 10.25);
    EXPECT_GT(seconds_between(t0, t0 + 30s + 1ns), 30.0);
}

// The scratch folder holds the subfolder Jogos and a file named arquivo. The start folder is the
// path itself when it is a directory, or else its nearest existing ancestor that is one, so a file
// never counts. No start, empty text, or a relative path that runs out of parents answers none;
// the root answers itself.
TEST(FolderPick, StartFolderIsTheNearestExistingFolder) {
    test::ScratchDir dir;
    std::filesystem::create_directories(dir / "Jogos");
    std::ofstream(dir / "arquivo") << "x";
    const std::string root = dir.path().string();
    struct Case {
        std::optional<std::string> start;
        std::optional<std::string> folder;
        const char* label;
    } cases[] = {
        {std::nullopt, std::nullopt, "no start"},
        {root + "/Jogos", root + "/Jogos", "an existing folder"},
        {root + "/Jogos/Novo/x", root + "/Jogos", "missing folders walk up"},
        {root + "/arquivo/x", root, "a file is not a folder"},
        {root + "/arquivo", root, "a file itself"},
        {"", std::nullopt, "empty text"},
        {"nada/aqui", std::nullopt, "a relative path runs out of parents"},
        {"/", "/", "the root"},
    };
    for (const auto& c : cases) EXPECT_EQ(picker_start_folder(c.start), c.folder) << c.label;
}

// No pick answers none, an accented path passes through unchanged, and a path ending in raw high
// bytes answers none.
TEST(FolderPick, AnswersOnlyUsablePaths) {
    EXPECT_EQ(picked_folder_answer(std::nullopt), std::nullopt);
    EXPECT_EQ(picked_folder_answer("/home/ana/Jogos/Ação"), "/home/ana/Jogos/Ação");
    EXPECT_EQ(picked_folder_answer(std::string("/home/ana/\xff\xfe")), std::nullopt);
}

}  // namespace
}  // namespace sk::app
