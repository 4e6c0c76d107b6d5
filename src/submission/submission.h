// Submission: XML-RPC pings (xmlrpc.h), the fan-out of one submission to every ping service,
// the throttled ping of the user's target website, and the submission of one queue link.
//
// Threads: each fan-out call owns its workers (one per service), its permits and its result
// slots; at most `maxPingsInFlight` of its pings run at once, and the limit is not shared
// between calls. A fan-out never touches the App's state. `sitePingMu` is held only inside
// `sitePingDue`, for the map lookup and update, and never together with `mu`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/ping_services.h"

namespace tarnwick {

inline constexpr int maxPingsInFlight = 4;
// A target website is pinged at most once in this many seconds.
inline constexpr int sitePingIntervalSeconds = 300;

inline constexpr const char* submittedDetail =
    "Submitted \u2014 your URL will be indexed as soon as possible.";
inline constexpr const char* notSubmittedDetail = "Not submitted \u2014 please try again.";

struct multiPingResult {
  int Accepted = 0;
  int Total = 0;                   // the number of services asked
  std::vector<std::string> Names;  // accepting services, in table order
};

// Sends "weblogUpdates.ping" for the link's URL to every service of `settings.pingServices`,
// titled with its Host (or "Backlink"). Under `simulatePing` every service accepts at once
// and nothing is sent.
multiPingResult pingURLMulti(const Settings& settings, const Link& l);

// Pings a target website: per service the extended ping first, the plain one only when the
// extended one was refused. Titled with the URL's host and port, or "Website".
multiPingResult pingSiteOnce(const Settings& settings, const std::string& targetURL);

// "submitted via 2/5 services (A, B)" or "not submitted (0/5 services accepted)".
std::string logDetail(const multiPingResult& result);
// The sentence shown to the user.
std::string detail(const multiPingResult& result);

// Whether `target` (trimmed, not empty) may be pinged now: never pinged, or last pinged more
// than five minutes ago on `monotonicNow`. Targets with one dedupe key are one target. When
// it answers true the instant is recorded before any ping, so a failed or concurrent site
// ping is not repeated within the interval. Takes `sitePingMu`; caller must not hold `mu`.
bool sitePingDue(App& app, const std::string& target);

enum class PingOneOutcome {
  NotFound,     // no queue link has the id
  Refused,      // the link may not be submitted; nothing was sent
  NotAccepted,  // sent, but no service took it
  Submitted,
};

struct PingOneResult {
  PingOneOutcome Outcome = PingOneOutcome::NotFound;
  std::string Detail;           // the sentence shown to the user
  std::optional<Link> LinkNow;  // the link once the work is done, while it is in the queue
  std::string SitePingTarget;   // the trimmed target when its site ping was made, else ""
};

// Submits queue link `id` to every ping service when it is ready ("indexable" and not yet
// "pinged"), records the result on the link, and then pings its target website when that is
// due. Holds `mu` only to copy the link, to write the result back (found afresh by id) and to
// copy it again at the end; never while pings run. The caller must not hold `mu`.
PingOneResult pingOne(App& app, int64_t id);

}  // namespace tarnwick
