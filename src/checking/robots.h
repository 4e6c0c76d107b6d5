// robots.txt as the page check reads it: only the group for all crawlers counts, Allow never
// overrides Disallow, and each rule is a literal path prefix (no wildcards, no end marks).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/host_gate.h"

namespace tarnwick {

inline constexpr size_t robotsBodyCap = 200 * 1024;

// The Disallow rules of every group that names the agent "*", in file order, duplicates kept,
// empty values left out. Lines are trimmed and stripped of comments.
std::vector<RobotsRule> parseRobotsRules(std::string_view txt);
// Their values alone.
std::vector<std::string> parseRobots(std::string_view txt);

// The rules of `host` (as written in the page URL, port included), fetched from
// scheme://host/robots.txt the first time the host is seen and then served from
// `app.robotsCache` for the life of the process. A robots.txt that cannot be fetched or is
// not served with status 200 gives no rules, and that too is kept. Lookups of a host whose
// file is being fetched wait for that fetch. Takes `robotsMu` only for the lookup and the
// store, never across the fetch; the caller must not hold `mu`.
std::vector<RobotsRule> robotsRules(App& app, const std::string& host, const std::string& scheme);

// What a paced look at a host's rules gave: the rules, or none and the hold that kept its
// robots.txt from being read (a Retry-After answer, or a refusal at the gate), which is not
// kept in the cache.
struct PacedRobotsRules {
  std::vector<RobotsRule> Rules;
  std::optional<HostHold> Hold;
};
// `robotsRules` with the fetch through `pacing`.
PacedRobotsRules robotsRulesPaced(App& app, const std::string& host, const std::string& scheme,
                                  const Pacing& pacing);

// Their values alone.
std::vector<std::string> robotsDisallows(App& app, const std::string& host,
                                         const std::string& scheme);

}  // namespace tarnwick
