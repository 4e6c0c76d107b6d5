// The check of one backlink page: fetch it as a browser would, run the five tests (status,
// noindex, login wall, bad redirect, robots.txt) on the response, and ask the search only
// when every test passed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/host_gate.h"
#include "core/http_client.h"
#include "core/pattern.h"
#include "index/search.h"

namespace tarnwick {

struct checkOutcome {
  std::string Verdict;               // "indexable", "not_indexable" or "already_indexed"
  std::vector<std::string> Reasons;  // never empty
  long HTTPStatus = 0;               // 0 when no response came back
  std::string FinalURL;              // "" when no response came back
  // For "not_indexable": the fact behind each reason, in the same order.
  std::vector<std::string> Evidence;
  // Links to the target website, when the page answered 2xx and a target was given.
  std::optional<TargetLink> Target;
  // Paced checks only: set when a host of the check (the page's, a redirect's, robots.txt's or
  // the search's) answered 429 or 503 with a Retry-After, or was held beyond the longest wait
  // so that nothing was sent. Such a check is not a look at the page: its verdict is
  // "unchecked", the rest tells only how far it got, and it must not be stored.
  std::optional<HostHold> RetryAfter;
};

inline constexpr size_t pageBodyCap = 300 * 1024;

// A meta tag from "<meta" to the next ">", in any letter case, across line breaks.
extern const Pattern metaTagRe;

// Checks the page at `raw` (the link's stored URL) and, when `targetURL` is not empty, looks for
// links to that website in a page that answered 2xx. Never fails towards the caller: every
// problem becomes a verdict with reasons. Reads no state and takes no lock but `robotsMu`
// (through the robots.txt cache), so several threads may run it at once; the caller must not
// hold `mu`. The search goes to `app.settings.searchURL`. With a gate in `pacing`, every
// request waits its turn there, and a host's hold ends the check (`RetryAfter`).
checkOutcome checkOne(App& app, const std::string& raw, const std::string& targetURL = "",
                      const Pacing& pacing = {});

// --- The pure parts, exposed for tests

// A failed test: its reason and what the response showed, in a few words: the status, the
// noindex header value or meta tag, the login mark, the final URL, the robots.txt lines.
struct TestFailure {
  std::string Reason;
  std::string Evidence;
};

// The failures of tests a to e for a response to `raw`, in test order; empty when every test
// passed. `robotsRules` are the Disallow rules of the page's host.
std::vector<TestFailure> testFailures(const std::string& raw, const HttpResult& response,
                                      const std::vector<RobotsRule>& robotsRules);
// Their reasons alone, for rules given by their values.
std::vector<std::string> failedTests(const std::string& raw, const HttpResult& response,
                                     const std::vector<std::string>& robotsRules);

// The outcome once the tests ran: "not_indexable" with the reasons when there are any,
// otherwise "already_indexed" when the search found the page, otherwise "indexable".
checkOutcome decideOutcome(std::vector<std::string> reasons, const HttpResult& response,
                           SearchAnswer search);

}  // namespace tarnwick
