#include "cli/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace {

// Each number is worked once and then finished once, wait_for returns only when both are
// done, and work never runs far ahead of slow finishers.
TEST(WorkPool, EveryNumberIsWorkedThenFinishedOnceAndSeenInOrder) {
    struct Case {
        int threads, finishers, count;
        bool slow_finish;
    };
    const Case cases[] = {{1, 0, 50, false}, {8, 0, 500, false}, {1, 1, 50, false}, {8, 4, 500, false},
                          {16, 1, 300, true}, {3, 8, 2, false}, {4, 2, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.finishers << " finishers, " << c.count);
        const auto n = static_cast<size_t>(c.count);
        std::vector<std::atomic<int>> worked(n), finished(n);
        std::atomic<int> ahead{0}, most_ahead{0};
        std::vector<int> seen;
        {
            cli::WorkPool pool(
                c.threads, c.count,
                [&](int i) {
                    ++worked[static_cast<size_t>(i)];
                    const int now = ++ahead;
                    for (int m = most_ahead; now > m && !most_ahead.compare_exchange_weak(m, now);) {
                    }
                },
                c.finishers,
                [&](int i) {
                    if (c.slow_finish) std::this_thread::sleep_for(std::chrono::microseconds(200));
                    if (worked[static_cast<size_t>(i)] == 1) ++finished[static_cast<size_t>(i)];
                    --ahead;
                });
            for (int i = 0; i < c.count; ++i) {
                pool.wait_for(i);
                EXPECT_EQ(worked[static_cast<size_t>(i)], 1) << i;
                if (c.finishers > 0) {
                    EXPECT_EQ(finished[static_cast<size_t>(i)], 1) << i;
                }
                seen.push_back(i);
            }
        }
        EXPECT_EQ(seen.size(), n);
        // The work waiting for its finishing stays bounded, whatever the count.
        if (c.slow_finish) {
            EXPECT_LE(most_ahead, 64 + c.threads + c.finishers);
        }
    }
}

// A caller that stops early is not kept waiting for the rest of the work.
TEST(WorkPool, StoppingLeavesTheRestUndoneAndEndsTheThreads) {
    std::atomic<int> worked{0}, finished{0};
    {
        cli::WorkPool pool(
            2, 100000,
            [&](int) {
                ++worked;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            },
            1, [&](int) { ++finished; });
        pool.wait_for(3);
        pool.stop();
    }
    EXPECT_LT(worked, 100000);
    EXPECT_LE(finished, worked);
}

}  // namespace
