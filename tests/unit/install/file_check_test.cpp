/*
 * Checks OrderedChecks, which runs a check over numbered entries on worker threads and returns the
 * results through get(i) in index order.
 */
#include "core/install/file_check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace sk {
namespace {

TEST(OrderedChecks, EveryEntryCheckedOnceAndAnsweredInOrder) {
    struct Case {
        const char* label;
        size_t count;
        unsigned threads;
    };
    // With zero threads the caller does every check itself, and with zero entries nothing runs.
    for (const Case& c : std::vector<Case>{{"no thread: the caller checks all", 50, 0},
                                           {"one thread", 200, 1},
                                           {"more threads than entries", 3, 8},
                                           {"eight threads", 5000, 8},
                                           {"nothing to check", 0, 4}}) {
        SCOPED_TRACE(c.label);
        // One counter per entry catches a check run twice or never.
        std::vector<std::atomic<int>> runs(c.count);
        std::vector<bool> got;
        {
            OrderedChecks checks(
                c.count,
                [&](size_t i) {
                    runs[i].fetch_add(1);
                    return i % 3 == 0;
                },
                c.threads);
            for (size_t i = 0; i < c.count; ++i) got.push_back(checks.get(i));
        }
        for (size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(got[i], i % 3 == 0) << i;
            EXPECT_EQ(runs[i].load(), 1) << i;
        }
    }
}

// Destroying the object after only get(0) must stop the workers. Each entry's check may have run,
// but never twice.
TEST(OrderedChecks, EndingEarlyStopsTheThreadsWithoutCheckingTwice) {
    std::vector<std::atomic<int>> runs(20000);
    {
        // The check is true only on an entry's first run, so get(0) being true proves entry 0 was
        // checked once.
        OrderedChecks checks(
            runs.size(), [&](size_t i) { return runs[i].fetch_add(1) == 0; }, 4);
        EXPECT_TRUE(checks.get(0));
    }
    for (auto& r : runs) EXPECT_LE(r.load(), 1);
}

}  // namespace
}  // namespace sk
