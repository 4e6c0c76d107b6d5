#include "checking/page_check.h"

#include <chrono>
#include <cstdio>

#include "checking/robots.h"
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

std::string withStatus(const char* format, long status) {
  char text[256];
  std::snprintf(text, sizeof text, format, status);
  return text;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// --- Tests a to e

const char* statusReason(long status) {
  if (status == 404 || status == 410) return reasonNotFound;
  if (status == 401 || status == 403) return reasonBlocked;
  if (status >= 400) return reasonHttpError;
  return nullptr;
}

bool robotsMetaNoindex(std::string_view body) {
  for (std::string_view tag : allMatches(metaTagRe, body)) {
    std::string lowerTag = toLowerASCII(tag);
    if (contains(lowerTag, "robots") && contains(lowerTag, "noindex")) return true;
  }
  return false;
}

bool noindex(const HttpResult& response) {
  for (const auto& [name, value] : response.Headers) {
    if (toLowerASCII(name) != "x-robots-tag") continue;
    // Only the first X-Robots-Tag header is read.
    if (contains(toLowerASCII(value), "noindex")) return true;
    break;
  }
  return robotsMetaNoindex(response.Body);
}

bool loginWall(const std::string& lowerFinal, const std::string& lowerBody) {
  for (const char* mark : {"/login", "signin", "sign-in", "/auth/"}) {
    if (contains(lowerFinal, mark)) return true;
  }
  return contains(lowerBody, "type=\"password\"") &&
         (contains(lowerBody, "log in") || contains(lowerBody, "sign in"));
}

std::string withoutTrailingSlash(std::string path) {
  if (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// A deep page that ends on the homepage of its own host.
bool badRedirect(const std::string& raw, const std::string& finalURL) {
  auto requested = parseURL(raw);
  auto reached = parseURL(finalURL);
  if (!requested || !reached || requested->Host != reached->Host) return false;
  return !withoutTrailingSlash(requested->Path).empty() &&
         withoutTrailingSlash(reached->Path).empty();
}

bool robotsBlocked(const std::string& raw, const std::vector<std::string>& rules) {
  auto requested = parseURL(raw);
  if (!requested) return false;
  for (const auto& rule : rules) {
    if (requested->Path.compare(0, rule.size(), rule) == 0) return true;
  }
  return false;
}

}  // namespace

const Pattern metaTagRe("(?is)<meta[^>]*>");

std::vector<std::string> failedTests(const std::string& raw, const HttpResult& response,
                                     const std::vector<std::string>& robotsRules) {
  std::vector<std::string> reasons;
  if (const char* reason = statusReason(response.Status))
    reasons.push_back(withStatus(reason, response.Status));
  if (noindex(response)) reasons.push_back(reasonNoindex);
  if (loginWall(toLowerASCII(response.FinalURL), toLowerASCII(response.Body)))
    reasons.push_back(reasonLogin);
  if (badRedirect(raw, response.FinalURL)) reasons.push_back(reasonBadRedirect);
  if (robotsBlocked(raw, robotsRules)) reasons.push_back(reasonRobots);
  return reasons;
}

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

checkOutcome checkOne(App& app, const std::string& raw) {
  auto requested = parseURL(raw);
  if (!requested) return {verdictNotIndexable, {reasonUnrequestable}, 0, ""};

  HeaderList headers = {{"User-Agent", browserUserAgent}, {"Accept", pageAccept}};
  HttpResult response = httpGet(httpClient(std::chrono::seconds(15), app.settings.network), raw,
                                headers, pageBodyCap);
  if (!response.Responded) return {verdictNotIndexable, {reasonNoResponse}, 0, ""};
  if (response.FinalURL.empty()) response.FinalURL = raw;

  std::vector<std::string> rules;
  if (!requested->Host.empty()) rules = robotsDisallows(app, requested->Host, requested->Scheme);
  std::vector<std::string> reasons = failedTests(raw, response, rules);

  // The search engine is asked only about pages that passed every other test.
  SearchAnswer search = SearchAnswer::Unavailable;
  if (reasons.empty()) search = searchIndexed(app.settings, raw);
  return decideOutcome(std::move(reasons), response, search);
}

}  // namespace tarnwick
