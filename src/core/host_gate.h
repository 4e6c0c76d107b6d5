// Politeness towards the hosts a paced run asks: per host one request open at a time, starts at
// least a gap apart, and none before the end of a pause the host asked for with Retry-After.
// The outgoing client passes every hop of a paced exchange through a gate (`Pacing` on
// `HttpClient`); an exchange without one goes out at once, as the queue's checks do.
//
// Threads: a gate is shared by every thread of the runs that use it and belongs to whoever made
// it, which keeps it until the last ticket is gone. Its `mu_` guards `hosts_` and is held only to
// look at or change the slots, never across a request, and nothing else is locked while it is
// held; entries wait on `changed_` with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/url_reference.h"

namespace tarnwick {

// A host's key at the gate: its name in lower case, without user information, port or IPv6
// brackets, so that every port of a host and every spelling of its name in letter case count
// as one host. "" for a URL without a host.
std::string gateHostKey(const URLParts& url);
std::string gateHostKey(std::string_view url);

// How long the value of a Retry-After header asks to wait, read at `now`: delta-seconds, or an
// HTTP-date in the IMF-fixdate form or one of the obsolete RFC 850 and asctime forms (a date in
// the past asks for no wait). Nothing for any other text.
std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now);

// A host that may not be asked again before `Until`.
struct HostHold {
  std::string Host;  // its key at the gate
  std::chrono::steady_clock::time_point Until;
};

class HostGate {
 public:
  using Clock = std::chrono::steady_clock;

  // One request open to one host; destroying the ticket closes it and lets the next one in.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&&) = delete;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();

   private:
    friend class HostGate;
    Ticket(HostGate& gate, std::string host) : gate_(&gate), host_(std::move(host)) {}
    HostGate* gate_;  // null once moved from
    std::string host_;
  };

  // What an entry gave: a ticket, or none and the end of the hold that refused it.
  struct Entry {
    std::optional<Ticket> Open;
    Clock::time_point HeldUntil{};  // when refused
  };

  // `gap`: the least time between two starts to one host.
  explicit HostGate(std::chrono::milliseconds gap) : gap_(gap) {}
  HostGate(const HostGate&) = delete;
  HostGate& operator=(const HostGate&) = delete;

  // Waits until `host` has no request open, its last start and its last end lie at least the
  // gap back and its hold has ended, then opens a request for the caller. Entries to one host
  // are let in in the order they came. Refuses at once, with no ticket, when the host is held for
  // more than `longestWait` from now, also after waiting in line, when a hold that long came
  // meanwhile.
  Entry enter(const std::string& host, std::chrono::milliseconds longestWait);

  // Keeps `host` closed until `until`. A hold that would end sooner than the one already there
  // changes nothing.
  void hold(const std::string& host, Clock::time_point until);

 private:
  struct Slot {
    bool open = false;
    Clock::time_point nextStart{};  // the last start, and the last end, plus the gap
    Clock::time_point heldUntil{};  // from Retry-After
    std::deque<uint64_t> waiting;   // entries in line, by their numbers, the first next
  };

  void close(const std::string& host);
  // Forgets the slots that no longer hold anything back, once there are many.
  void forgetIdleSlots(Clock::time_point now);

  const std::chrono::milliseconds gap_;
  std::mutex mu_;
  std::condition_variable changed_;    // a request closed, a hold came, an entry left the line
  std::map<std::string, Slot> hosts_;  // under mu_
  uint64_t entries_ = 0;               // under mu_: numbers the entries
  static constexpr size_t manySlots = 4096;
  size_t forgetAt_ = manySlots;  // under mu_
};

// How a paced exchange passes its gate. Without a gate (the default) nothing waits and
// nothing is recorded.
struct Pacing {
  HostGate* Gate = nullptr;
  // A host held for longer than this is not waited for: the exchange fails at once.
  std::chrono::milliseconds LongestWait{0};
};

}  // namespace tarnwick
