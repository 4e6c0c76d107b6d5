/*
 * Checks a single backlink page and decides whether it is indexable, already indexed or not
 * indexable, with reasons. The check fetches the page, gets the robots.txt rules of the requested
 * host, runs the page tests on both, and turns the failures and a search answer into an outcome. A
 * host's hold met at any of the three requests ends the check early with an unchecked outcome that
 * carries the hold for the caller. The tests themselves make no requests: they work only on the
 * response and rules handed to them.
 */
#include "checking/page_check.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "checking/robots.h"
#include "checking/target_link.h"
#include "store/state_codec.h"
#include "store/url.h"

namespace tarnwick {

namespace {

constexpr const char* reasonUnrequestable = "Dead link - the URL could not be requested at all";
constexpr const char* reasonNoResponse =
    "Dead link - page did not open at all. The site may be down or the URL is incorrect";
constexpr const char* reasonNotFound = "Dead link - HTTP %ld (page not found)";
constexpr const char* reasonBlocked = "Blocked - HTTP %ld, page blocks public access or crawlers";
constexpr const char* reasonHttpError = "HTTP error - the page returned HTTP %ld";
constexpr const char* reasonNoindex =
    "Noindex - the page itself tells search engines not to index it (meta robots / "
    "X-Robots-Tag)";
constexpr const char* reasonLogin =
    "Login required - the page is behind a login wall, so crawlers cannot see the backlink";
constexpr const char* reasonBadRedirect =
    "Bad redirect - the URL redirects to the site homepage instead of the backlink page";
constexpr const char* reasonRobots =
    "Robots.txt block - this site's robots.txt blocks crawlers from crawling this page";
constexpr const char* reasonAlreadyIndexed =
    "Already indexed - this URL already appears in search results, so it does not need pinging";
constexpr const char* reasonAllPassed =
    "All checks passed - page is live (HTTP %ld), public, no noindex, not blocked by "
    "robots.txt, and not yet indexed";

// The format must take exactly one long, as the reasons with %ld do. Text beyond 255 characters
// would be cut, not overrun the buffer.
std::string withStatus(const char* format, long status) {
  char text[256];
  std::snprintf(text, sizeof text, format, status);
  return text;
}

// --- Tests a to e
//
// Each test answers with the fact that failed it, or nothing when it passed.

using Finding = std::optional<std::string>;

// Header values and meta tags are the page's own text and may be long.
constexpr size_t evidenceCharacters = 200;

// The specific codes must come before the general test, since all of them are also 400 or more:
// 410 gives "page not found", 403 "Blocked", 503 the plain HTTP error. Anything below 400 passes.
const char* statusReason(long status) {
  if (status == 404 || status == 410) return reasonNotFound;
  if (status == 401 || status == 403) return reasonBlocked;
  if (status >= 400) return reasonHttpError;
  return nullptr;
}

// Pages, headers and URLs are searched in any letter case where they are, not copied in lower
// case: a page may be hundreds of KiB.

Finding robotsMetaNoindex(std::string_view body) {
  // A tag can say "noindex" only where the page does, and most pages never say it.
  if (!containsIgnoringASCIICase(body, "noindex")) return std::nullopt;
  // Both words must stand in the same tag, so an article that merely mentions noindex passes, as
  // does a noindex in a tag without "robots".
  for (std::string_view tag : allMatches(metaTagRe, body)) {
    if (containsIgnoringASCIICase(tag, "robots") && containsIgnoringASCIICase(tag, "noindex"))
      return firstCharacters(tag, evidenceCharacters);
  }
  return std::nullopt;
}

// The header is looked at before the body, so when both say noindex the evidence is the header's
// value.
Finding noindex(const HttpResult& response) {
  for (const auto& [name, value] : response.Headers) {
    if (!equalsIgnoringASCIICase(name, "x-robots-tag")) continue;
    // Only the first X-Robots-Tag header is read.
    if (containsIgnoringASCIICase(value, "noindex"))
      return firstCharacters(value, evidenceCharacters);
    break;
  }
  return robotsMetaNoindex(response.Body);
}

// The mark is shown as the final URL writes it.
Finding loginWall(const std::string& finalURL, std::string_view body) {
  for (std::string_view mark : {"/login", "signin", "sign-in", "/auth/"}) {
    size_t at = findIgnoringASCIICase(finalURL, mark);
    if (at != std::string::npos) return finalURL.substr(at, mark.size());
  }
  // A password field alone is not enough; the page must also say "log in" or "sign in" somewhere.
  if (!containsIgnoringASCIICase(body, "type=\"password\"")) return std::nullopt;
  for (const char* words : {"log in", "sign in"}) {
    if (containsIgnoringASCIICase(body, words))
      return std::string("password field with \"") + words + "\"";
  }
  return std::nullopt;
}

// Makes "/" and "" equal, so that either form counts as the homepage.
std::string withoutTrailingSlash(std::string path) {
  if (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// A deep page that ends on the homepage of its own host.
Finding badRedirect(const std::optional<ParsedURL>& requested, const std::string& finalURL) {
  auto reached = parseURL(finalURL);
  if (!requested || !reached || requested->Host != reached->Host) return std::nullopt;
  // Asking for "/blog/post" and landing on "/" fails; asking for "/" and landing there passes, and
  // so does "/blog/post" ending on "/blog".
  if (withoutTrailingSlash(requested->Path).empty() || !withoutTrailingSlash(reached->Path).empty())
    return std::nullopt;
  return finalURL;
}

Finding robotsBlocked(const std::optional<ParsedURL>& requested,
                      const std::vector<RobotsRule>& rules) {
  if (!requested) return std::nullopt;
  for (const RobotsRule& rule : rules) {
    // A rule matches as a plain, case-sensitive prefix: "/private" covers "/private/a" but not
    // "/priv". An empty rule path would match every page. The first match in list order supplies
    // the evidence.
    if (requested->Path.compare(0, rule.Path.size(), rule.Path) == 0)
      return rule.AgentLine + " | " + rule.RuleLine;
  }
  return std::nullopt;
}

}  // namespace

const Pattern metaTagRe("(?is)<meta[^>]*>");

// Every test runs even after one has failed, so a page can collect several reasons, in the fixed
// order of the calls below.
std::vector<TestFailure> testFailures(const std::string& raw, const HttpResult& response,
                                      const std::vector<RobotsRule>& robotsRules) {
  std::vector<TestFailure> failures;
  auto add = [&](std::string reason, Finding evidence) {
    if (evidence) failures.push_back({std::move(reason), std::move(*evidence)});
  };
  if (const char* reason = statusReason(response.Status))
    add(withStatus(reason, response.Status), "HTTP " + std::to_string(response.Status));
  add(reasonNoindex, noindex(response));
  add(reasonLogin, loginWall(response.FinalURL, response.Body));
  const std::optional<ParsedURL> requested = parseURL(raw);
  add(reasonBadRedirect, badRedirect(requested, response.FinalURL));
  add(reasonRobots, robotsBlocked(requested, robotsRules));
  return failures;
}

// Takes bare rule paths and leaves the agent and rule lines blank, because they appear only in the
// evidence, which is dropped here.
std::vector<std::string> failedTests(const std::string& raw, const HttpResult& response,
                                     const std::vector<std::string>& robotsRules) {
  std::vector<RobotsRule> rules;
  for (const std::string& path : robotsRules) rules.push_back({path, "", ""});
  std::vector<std::string> reasons;
  for (TestFailure& failure : testFailures(raw, response, rules))
    reasons.push_back(std::move(failure.Reason));
  return reasons;
}

// Failed tests outrank the search answer. Any answer other than Indexed, Unavailable included,
// counts as not yet indexed and gives the indexable verdict.
checkOutcome decideOutcome(std::vector<std::string> reasons, const HttpResult& response,
                           SearchAnswer search) {
  checkOutcome outcome;
  outcome.HTTPStatus = response.Status;
  outcome.FinalURL = response.FinalURL;
  if (!reasons.empty()) {
    outcome.Verdict = verdictNotIndexable;
    outcome.Reasons = std::move(reasons);
  } else if (search == SearchAnswer::Indexed) {
    outcome.Verdict = verdictAlreadyIndexed;
    outcome.Reasons = {reasonAlreadyIndexed};
  } else {
    outcome.Verdict = verdictIndexable;
    outcome.Reasons = {withStatus(reasonAllPassed, response.Status)};
  }
  return outcome;
}

namespace {

// Status 0 and an empty final URL stand for a page that gave no answer.
checkOutcome deadLink(const char* reason, std::string evidence) {
  checkOutcome outcome{verdictNotIndexable, {reason}, 0, ""};
  outcome.Evidence = {std::move(evidence)};
  return outcome;
}

bool answeredOK(long status) { return status >= 200 && status <= 299; }

// A check that met a host's hold: the page as far as it answered, and which host held it.
checkOutcome notLookedAt(HostHold hold, const HttpResult& page) {
  // Rounded up, so 0.4 s left reads as 1 s; a hold that has already passed is shown as 0 further
  // down.
  auto left =
      std::chrono::ceil<std::chrono::seconds>(hold.Until - std::chrono::steady_clock::now());
  checkOutcome outcome;
  outcome.Verdict = verdictUnchecked;
  outcome.Reasons = {"Not looked at - " + hold.Host + " is held for another " +
                     std::to_string(std::max<long long>(0, left.count())) +
                     " s by its Retry-After"};
  outcome.HTTPStatus = page.Responded ? page.Status : 0;
  outcome.FinalURL = page.Responded ? page.FinalURL : "";
  outcome.RetryAfter = std::move(hold);
  return outcome;
}

}  // namespace

checkOutcome checkOne(App& app, const std::string& raw, const std::string& targetURL,
                      const Pacing& pacing) {
  auto requested = parseURL(raw);
  if (!requested) return deadLink(reasonUnrequestable, "not a valid URL");

  HeaderList headers = {{"User-Agent", browserUserAgent}, {"Accept", pageAccept}};
  HttpResult response =
      httpGet(httpClient(app.settings.timeLimits.page, app.settings.network, pacing), raw, headers,
              pageBodyCap);
  // The hold is tested before the missing answer, so that a held page is put off and not reported
  // as a dead link.
  if (response.Hold) return notLookedAt(std::move(*response.Hold), response);
  if (!response.Responded) return deadLink(reasonNoResponse, response.Error);
  // From here on the final URL is filled in: the login and redirect tests read it, and the target
  // link search receives it.
  if (response.FinalURL.empty()) response.FinalURL = raw;

  std::vector<RobotsRule> rules;
  // With no host there is no robots.txt to ask for; the empty rule list then lets that test pass.
  if (!requested->Host.empty()) {
    PacedRobotsRules robots = robotsRulesPaced(app, requested->Host, requested->Scheme, pacing);
    if (robots.Hold) return notLookedAt(std::move(*robots.Hold), response);
    rules = std::move(robots.Rules);
  }
  std::vector<TestFailure> failures = testFailures(raw, response, rules);
  std::vector<std::string> reasons;
  std::vector<std::string> evidence;
  // Reasons and evidence are filled in step, so entry i of one explains entry i of the other.
  for (TestFailure& failure : failures) {
    reasons.push_back(std::move(failure.Reason));
    evidence.push_back(std::move(failure.Evidence));
  }

  // The search engine is asked only about pages that passed every other test.
  SearchAnswer search = SearchAnswer::Unavailable;
  if (reasons.empty()) {
    PacedSearch searched = searchIndexedPaced(app.settings, raw, pacing);
    if (searched.Hold) return notLookedAt(std::move(*searched.Hold), response);
    search = searched.Answer;
  }
  checkOutcome outcome = decideOutcome(std::move(reasons), response, search);
  // An outcome that is not indexable keeps exactly the reasons collected above, so the evidence
  // still lines up with them.
  if (outcome.Verdict == verdictNotIndexable) outcome.Evidence = std::move(evidence);
  // The target link is looked for even when a test failed, for instance on a noindex page, but
  // only in a 2xx body: an error page's links do not count.
  if (!targetURL.empty() && answeredOK(response.Status))
    outcome.Target = findTargetLink(response.Body, response.FinalURL, targetURL);
  return outcome;
}

}  // namespace tarnwick
