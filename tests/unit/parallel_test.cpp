/*
 * Checks that runInParallel calls the function once for each index below count, whatever the least
 * share per thread, and that an exception thrown by an item comes out in the calling thread.
 */
#include "core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace tarnwick;

TEST(RunInParallel, RunsEveryItemOnceWhateverTheShare) {
  for (size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{1000}}) {
    // Includes a share of 0 and one larger than the largest count; neither may skip or repeat an
    // item.
    for (size_t leastEach : {size_t{0}, size_t{1}, size_t{4}, size_t{5000}}) {
      std::vector<std::atomic<int>> runs(count);
      runInParallel(count, leastEach, [&](size_t i) { ++runs[i]; });
      for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(runs[i], 1) << "item " << i << " of " << count << ", at least " << leastEach;
      }
    }
  }
}

TEST(RunInParallel, AFailureReachesTheCallerAfterEveryThreadHasStopped) {
  std::atomic<int> ran = 0;
  EXPECT_THROW(runInParallel(1000, 1,
                             [&](size_t i) {
                               ++ran;
                               if (i == 10) throw std::runtime_error("item 10");
                               // Slows the other items down, so that many are still waiting when
                               // item 10 throws.
                               std::this_thread::sleep_for(std::chrono::microseconds(200));
                             }),
               std::runtime_error);
  int seen = ran;
  EXPECT_GE(seen, 1);
  EXPECT_LT(seen, 1000);  // the rest were not started once it failed
}
