// Work split over the machine's cores for the few places where one request has much of it (the
// first save after the start encodes every record; so does a paste of thousands of links).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tarnwick {

// Runs `work(i)` once for every `i` below `count`, in no set order, on the calling thread and on
// one more thread per further core while each has at least `leastEach` items to do. Returns when
// all have run; the first exception any of them threw is thrown again here. A thread that cannot
// be started leaves its share to the others: the calling thread alone does all when none can.
template <class Work>
void runInParallel(size_t count, size_t leastEach, const Work& work) {
  size_t cores = std::max(1u, std::thread::hardware_concurrency());
  size_t threads = std::min(cores, count / std::max<size_t>(leastEach, 1));
  std::atomic<size_t> next = 0;
  std::exception_ptr failure;
  std::mutex failureMu;
  auto worker = [&] {
    try {
      for (size_t i; (i = next.fetch_add(1)) < count;) work(i);
    } catch (...) {
      std::lock_guard lock(failureMu);
      if (!failure) failure = std::current_exception();
      next = count;  // the others stop at their next item
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(worker);
  } catch (const std::system_error&) {
  }
  worker();
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tarnwick
