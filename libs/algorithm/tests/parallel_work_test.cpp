// The threads that share one analysis's independent pieces: every piece runs once, a failure on
// any thread reaches the caller, and a caller that asks again from within (or beside another
// caller) is served without waiting on itself.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../src/parallel_work.h"

namespace tyx::algorithm {
namespace {

TEST(ParallelWork, EveryIndexRunsOnce) {
    for (const std::size_t count : {0U, 1U, 7U, 1000U}) {
        std::vector<std::atomic<int>> runs(count);
        for_each_index(count, [&](std::size_t i) { ++runs[i]; });
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(runs[i].load(), 1) << "index " << i << " of " << count;
        }
    }
}

TEST(ParallelWork, AFailureOnAnyThreadReachesTheCaller) {
    EXPECT_THROW(for_each_index(200,
                                [&](std::size_t i) {
                                    if (i == 150) {
                                        throw std::runtime_error("piece failed");
                                    }
                                }),
                 std::runtime_error);
    // The threads serve the next caller as before.
    std::atomic<std::size_t> after{0};
    for_each_index(50, [&](std::size_t) { ++after; });
    EXPECT_EQ(after.load(), 50U);
}

TEST(ParallelWork, NestedAndConcurrentCallersAllFinish) {
    std::atomic<std::size_t> inner{0};
    const auto nested = [&] {
        for_each_index(8, [&](std::size_t) { for_each_index(10, [&](std::size_t) { ++inner; }); });
    };
    std::thread beside(nested);
    nested();
    beside.join();
    EXPECT_EQ(inner.load(), 2U * 8U * 10U);
}

}  // namespace
}  // namespace tyx::algorithm
