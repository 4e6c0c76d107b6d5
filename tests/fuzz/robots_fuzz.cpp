// robots.txt reading and matching. The first line of an input is the page URL, the rest the
// robots.txt (also served as the page body, for the page's own tests).
#include <algorithm>

#include "checking/page_check.h"
#include "checking/robots.h"
#include "fuzz_support.h"
#include "store/url.h"

using namespace tarnwick;
using fuzzing::require;

namespace {

// Text that already has CRLF ends up with "\r\r\n", and must still give the same rules.
std::string withCRLF(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Recognises the robots reason by its opening word, so rewording that reason in the page check
// breaks this helper.
bool blockedByRobots(const std::vector<std::string>& reasons) {
  return std::any_of(reasons.begin(), reasons.end(),
                     [](const std::string& reason) { return reason.starts_with("Robots.txt"); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a line feed the whole input is the page URL and the robots.txt is empty.
  auto parts = fuzzing::splitInput(fuzzing::asText(data, size), '\n', 2);
  std::string pageURL(parts[0]);
  std::string_view robots = parts[1];

  std::vector<std::string> rules = parseRobots(robots);
  for (const std::string& rule : rules) {
    require(!rule.empty(), "no empty rule");
    require(rule == trimSpace(rule), "rules are trimmed");
    require(rule.find_first_of("\n#") == std::string::npos, "a rule holds no line end or comment");
  }
  require(parseRobots(withCRLF(robots)) == rules, "CRLF line ends read as LF ones");

  HttpResult response{.Responded = true, .Status = 200, .FinalURL = pageURL, .Body = {}};
  // The text may also trigger other page tests, which is why the comparison below looks at the
  // robots reason alone.
  response.Body = robots;
  std::vector<std::string> reasons = failedTests(pageURL, response, rules);
  std::optional<ParsedURL> url = parseURL(pageURL);
  // A rule is a plain prefix: "/private" covers "/private/page" and "/privateer" alike. A page URL
  // that does not parse gives false, so it must not be reported as blocked.
  bool prefixed = url && std::any_of(rules.begin(), rules.end(), [&](const std::string& rule) {
                    return url->Path.starts_with(rule);
                  });
  require(blockedByRobots(reasons) == prefixed, "blocked exactly when a rule prefixes the path");
  require(!blockedByRobots(failedTests(pageURL, response, {})), "no rules block nothing");
  return 0;
}
