#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "store/url.h"
#include "submission/submission.h"
#include "submission/xmlrpc.h"

namespace tarnwick {

namespace {

multiPingResult allAccepted(const std::vector<pingService>& services) {
  multiPingResult result;
  result.Total = result.Accepted = static_cast<int>(services.size());
  for (const pingService& svc : services) result.Names.push_back(svc.Name);
  return result;
}

// Permits counted under a lock. Not std::counting_semaphore: GCC 12's form of it for systems
// without futexes (the Windows build) can lose a release, leaving a waiter asleep for good.
class Permits {
 public:
  explicit Permits(int count) : free_(count) {}

  void acquire() {
    std::unique_lock lock(mu_);
    freed_.wait(lock, [&] { return free_ > 0; });
    --free_;
  }

  void release() {
    {
      std::lock_guard lock(mu_);
      ++free_;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  int free_;
};

// One worker per service, at most `maxPingsInFlight` attempts at a time. Each worker writes
// only its own slot, and the slots are read after every worker has been joined, so they need
// no lock. A worker that cannot be started counts as a refusal.
multiPingResult fanOut(const std::vector<pingService>& services,
                       const std::function<bool(const pingService&)>& attempt) {
  std::vector<char> slots(services.size(), 0);  // not vector<bool>: workers write neighbours
  Permits permits(maxPingsInFlight);
  std::vector<std::thread> workers;
  workers.reserve(services.size());
  for (size_t i = 0; i < services.size(); ++i) {
    try {
      workers.emplace_back([&, i] {
        permits.acquire();
        try {
          slots[i] = attempt(services[i]) ? 1 : 0;
        } catch (...) {
          slots[i] = 0;
        }
        permits.release();
      });
    } catch (const std::system_error&) {
    }
  }
  for (std::thread& worker : workers) worker.join();

  multiPingResult result;
  result.Total = static_cast<int>(services.size());
  for (size_t i = 0; i < services.size(); ++i) {
    if (!slots[i]) continue;
    ++result.Accepted;
    result.Names.push_back(services[i].Name);
  }
  return result;
}

}  // namespace

multiPingResult pingURLMulti(const Settings& settings, const Link& l) {
  const std::vector<pingService>& services = settings.pingServices;
  if (settings.simulatePing) return allAccepted(services);
  std::string title = l.Host.empty() ? "Backlink" : l.Host;
  std::string payload = pingPayload(pingMethod, title, l.URL);
  return fanOut(services,
                [&](const pingService& svc) { return pingServiceOnce(svc, payload, settings); });
}

multiPingResult pingSiteOnce(const Settings& settings, const std::string& targetURL) {
  const std::vector<pingService>& services = settings.pingServices;
  if (settings.simulatePing) return allAccepted(services);
  std::string title = hostOf(targetURL);
  if (title.empty()) title = "Website";
  std::string extended = pingPayload(extendedPingMethod, title, targetURL, targetURL, targetURL);
  std::string plain = pingPayload(pingMethod, title, targetURL);
  return fanOut(services, [&](const pingService& svc) {
    return pingServiceOnce(svc, extended, settings) || pingServiceOnce(svc, plain, settings);
  });
}

std::string logDetail(const multiPingResult& result) {
  if (result.Accepted == 0) {
    return "not submitted (0/" + std::to_string(result.Total) + " services accepted)";
  }
  std::string names;
  for (const std::string& name : result.Names) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return "submitted via " + std::to_string(result.Accepted) + "/" + std::to_string(result.Total) +
         " services (" + names + ")";
}

std::string detail(const multiPingResult& result) {
  return result.Accepted > 0 ? submittedDetail : notSubmittedDetail;
}

bool sitePingDue(App& app, const std::string& target) {
  std::string key = dedupeKey(target);
  std::lock_guard lock(app.sitePingMu);
  auto now = app.monotonicNow();
  auto last = app.sitePingLast.find(key);
  if (last != app.sitePingLast.end() &&
      now - last->second <= std::chrono::seconds(sitePingIntervalSeconds)) {
    return false;
  }
  app.sitePingLast[key] = now;
  return true;
}

}  // namespace tarnwick
