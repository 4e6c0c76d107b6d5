// Fake XML-RPC ping services on 127.0.0.1: one server, canned replies per path, every
// request recorded, and a count of how many requests were being answered at the same time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "loopback_servers.h"

namespace tarnwick::testing {

// A reply that means "accepted" to the ping client.
inline constexpr const char* xmlrpcSuccess =
    "<?xml version=\"1.0\"?><methodResponse><params><param><value><struct>"
    "<member><name>flerror</name><value><boolean>0</boolean></value></member>"
    "<member><name>message</name><value><string>Thanks for the ping.</string></value></member>"
    "</struct></value></param></params></methodResponse>";

struct FakeReply {
  int status = 200;
  std::string body = xmlrpcSuccess;
  std::chrono::milliseconds delay{0};  // before answering
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

struct XmlRpcFake {
  XmlRpcFake();

  // Paths without a reply are answered 404 with an empty body.
  void reply(const std::string& path, FakeReply answer);
  // Each request to `path` takes the next reply; the last one repeats.
  void replies(const std::string& path, std::vector<FakeReply> answers);
  // Called for every request before it is answered, on the server's thread.
  void onRequest(std::function<void(const RecordedRequest&)> hook);
  // Every request waits (at most `limit`) until `count` requests are being answered at once,
  // so a client that would go beyond a limit of `count - 1` shows it reliably.
  void holdUntilInFlight(int count, std::chrono::milliseconds limit);

  std::string url(const std::string& path) const { return server_.url(path); }
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requestsTo(const std::string& path) const;
  std::vector<std::string> finishedPaths() const;  // in the order the replies went out
  int maxInFlight() const;

 private:
  void serve(const httplib::Request& req, httplib::Response& res);

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<FakeReply>> replies_;
  std::map<std::string, size_t> served_;  // requests answered per path
  std::function<void(const RecordedRequest&)> hook_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::string> finished_;
  int inFlight_ = 0;
  int maxInFlight_ = 0;
  int holdCount_ = 0;
  std::chrono::milliseconds holdLimit_{0};
  LoopbackServer server_;  // last: it starts serving once everything above exists
};

}  // namespace tarnwick::testing
