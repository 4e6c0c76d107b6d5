/*
 * Answers every GET and POST with the reply set for its path and keeps a record for the test to
 * inspect. serve notes the request and picks its reply under mu_, may wait there for other
 * requests, then runs the hook and the delay without the lock, and takes it again to note the end.
 * Server threads and the test share all of this state, so the public methods lock mu_ or go
 * through one that does.
 */
#include "xmlrpc_fake.h"

#include <algorithm>
#include <cctype>
#include <thread>

namespace tarnwick::testing {

XmlRpcFake::XmlRpcFake()
    : server_([this](httplib::Server& s) {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
          serve(req, res);
        };
        s.Post(".*", handler);
        s.Get(".*", handler);
      }) {}

void XmlRpcFake::serve(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest request{req.method, req.path, req.body, {}};
  for (const auto& [name, value] : req.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    request.headers[lower] = value;
  }

  FakeReply answer{404, "", std::chrono::milliseconds(0)};
  std::function<void(const RecordedRequest&)> hook;
  {
    std::unique_lock lock(mu_);
    requests_.push_back(request);
    // The copy is called after the lock is released, so a hook can use requests() or reply()
    // without deadlocking on mu_.
    hook = hook_;
    if (auto it = replies_.find(req.path); it != replies_.end() && !it->second.empty()) {
      size_t n = served_[req.path]++;
      // With two replies, n runs 0, 1, 2 and picks index 0, 1, 1.
      answer = it->second[std::min(n, it->second.size() - 1)];
    }
    ++inFlight_;
    maxInFlight_ = std::max(maxInFlight_, inFlight_);
    // The arrival that completes the count must wake those already waiting.
    changed_.notify_all();
    if (holdCount_ > 0) {
      // Waiting releases mu_, which lets further requests in to be counted.
      changed_.wait_for(lock, holdLimit_, [this] { return inFlight_ >= holdCount_; });
    }
  }
  if (hook) hook(request);
  std::this_thread::sleep_for(answer.delay);
  res.status = answer.status;
  res.set_content(answer.body, "text/xml");
  std::lock_guard lock(mu_);
  --inFlight_;
  // Noted after the delay, so a slow reply appears later than a quick one that arrived after it.
  finished_.push_back(req.path);
}

void XmlRpcFake::reply(const std::string& path, FakeReply answer) {
  replies(path, {std::move(answer)});
}

void XmlRpcFake::replies(const std::string& path, std::vector<FakeReply> answers) {
  std::lock_guard lock(mu_);
  replies_[path] = std::move(answers);
  // A new list starts again from its first reply.
  served_[path] = 0;
}

void XmlRpcFake::onRequest(std::function<void(const RecordedRequest&)> hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

void XmlRpcFake::holdUntilInFlight(int count, std::chrono::milliseconds limit) {
  std::lock_guard lock(mu_);
  holdCount_ = count;
  holdLimit_ = limit;
}

std::vector<RecordedRequest> XmlRpcFake::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<RecordedRequest> XmlRpcFake::requestsTo(const std::string& path) const {
  std::vector<RecordedRequest> matching;
  for (RecordedRequest& request : requests()) {
    if (request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

std::vector<std::string> XmlRpcFake::finishedPaths() const {
  std::lock_guard lock(mu_);
  return finished_;
}

int XmlRpcFake::maxInFlight() const {
  std::lock_guard lock(mu_);
  return maxInFlight_;
}

}  // namespace tarnwick::testing
