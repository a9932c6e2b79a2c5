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
        int first = 0;  // threads to start with
    };
    const Case cases[] = {{1, 0, 50, false},      {8, 0, 500, false},   {1, 1, 50, false}, {8, 4, 500, false},
                          {16, 1, 300, true},     {3, 8, 2, false},     {4, 2, 0, false},  {16, 4, 500, false, 2},
                          {16, 1, 300, true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads (first " << c.first << "), " << c.finishers << " finishers, "
                                        << c.count);
        const auto n = static_cast<size_t>(c.count);
        std::vector<std::atomic<int>> worked(n), finished(n);
        // What the work leaves for its finishing and the caller, in plain memory: the pool's
        // handover is all that orders it (and what ThreadSanitizer checks).
        std::vector<int> left(n, 0);
        std::atomic<int> unseen{0};
        std::atomic<int> ahead{0}, most_ahead{0};
        std::vector<int> seen;
        {
            cli::WorkPool pool(
                c.threads, c.count,
                [&](int i) {
                    left[static_cast<size_t>(i)] = 7 * i + 1;
                    ++worked[static_cast<size_t>(i)];
                    const int now = ++ahead;
                    for (int m = most_ahead; now > m && !most_ahead.compare_exchange_weak(m, now);) {
                    }
                },
                c.finishers,
                [&](int i) {
                    // Read before anything of the test's own that could order it.
                    if (left[static_cast<size_t>(i)] != 7 * i + 1) ++unseen;
                    if (c.slow_finish) std::this_thread::sleep_for(std::chrono::microseconds(200));
                    if (worked[static_cast<size_t>(i)] == 1) ++finished[static_cast<size_t>(i)];
                    --ahead;
                },
                c.first);
            for (int i = 0; i < c.count; ++i) {
                pool.wait_for(i);
                EXPECT_EQ(left[static_cast<size_t>(i)], 7 * i + 1) << i;
                EXPECT_EQ(worked[static_cast<size_t>(i)], 1) << i;
                if (c.finishers > 0) {
                    EXPECT_EQ(finished[static_cast<size_t>(i)], 1) << i;
                }
                seen.push_back(i);
            }
        }
        EXPECT_EQ(seen.size(), n);
        EXPECT_EQ(unseen, 0);
        // The work waiting for its finishing stays bounded, whatever the count.
        if (c.slow_finish) {
            EXPECT_LE(most_ahead, 64 + c.threads + c.finishers);
        }
    }
}

// Work that holds its finishing up gets more threads, up to the most allowed, and every
// number is still worked once.
TEST(WorkPool, WorkThatHoldsTheFinishingUpGetsMoreThreads) {
    constexpr int kCount = 200;
    std::vector<std::atomic<int>> worked(kCount);
    std::atomic<int> at_once{0}, most_at_once{0};
    int threads = 0;
    {
        cli::WorkPool pool(
            6, kCount,
            [&](int i) {
                ++worked[static_cast<size_t>(i)];
                const int now = ++at_once;
                for (int m = most_at_once; now > m && !most_at_once.compare_exchange_weak(m, now);) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));  // waiting for a disk
                --at_once;
            },
            2, [](int) {}, 1);
        for (int i = 0; i < kCount; ++i) pool.wait_for(i);
        threads = pool.working_threads();
    }
    EXPECT_EQ(threads, 6);
    EXPECT_GT(most_at_once, 1);
    EXPECT_LE(most_at_once, 6);
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(worked[static_cast<size_t>(i)], 1) << i;
}

// A number slower than those after it (a big table among small ones) holds its finisher up,
// but the work is ahead of the finishing, and more threads for it would only contend: it keeps
// the threads it started on, where work that cannot keep up gains threads (above).
TEST(WorkPool, ANumberSlowerThanThoseAfterItStartsNoThreads) {
    constexpr int kCount = 3000;
    std::vector<std::atomic<int>> worked(kCount);
    int threads = 0;
    {
        cli::WorkPool pool(
            16, kCount,
            [&](int i) {
                ++worked[static_cast<size_t>(i)];
                if (i % 250 == 125) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            },
            2, [](int) { std::this_thread::sleep_for(std::chrono::microseconds(50)); }, 4);
        for (int i = 0; i < kCount; ++i) pool.wait_for(i);
        threads = pool.working_threads();
    }
    // The start, before the work is ahead, may add a thread or two.
    EXPECT_LE(threads, 8);
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(worked[static_cast<size_t>(i)], 1) << i;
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
