#include "checking/robots.h"

#include <chrono>

#include "core/http_client.h"
#include "store/url.h"

namespace tarnwick {

namespace {

// The value after `keyword` (which includes its colon) when the line starts with it in any
// letter case.
bool keywordValue(std::string_view line, std::string_view keyword, std::string& value) {
  if (line.size() < keyword.size() || toLowerASCII(line.substr(0, keyword.size())) != keyword)
    return false;
  value = trimSpace(line.substr(keyword.size()));
  return true;
}

std::vector<std::string> pathsOf(const std::vector<RobotsRule>& rules) {
  std::vector<std::string> paths;
  paths.reserve(rules.size());
  for (const RobotsRule& rule : rules) paths.push_back(rule.Path);
  return paths;
}

}  // namespace

std::vector<RobotsRule> parseRobotsRules(std::string_view txt) {
  std::vector<RobotsRule> rules;
  std::string agentLine;  // the line that made the current group one for all crawlers
  bool inStar = false;    // the current group applies to all crawlers
  bool sawRule = false;   // a rule line came after the last User-agent line
  size_t start = 0;
  while (start <= txt.size()) {
    size_t end = txt.find('\n', start);
    if (end == std::string_view::npos) end = txt.size();
    std::string line = trimSpace(txt.substr(start, end - start));
    start = end + 1;
    if (size_t hash = line.find('#'); hash != std::string::npos)
      line = trimSpace(line.substr(0, hash));
    if (line.empty()) continue;

    std::string value;
    if (keywordValue(line, "user-agent:", value)) {
      // Consecutive User-agent lines form one group; the first rule line closes it.
      if (sawRule) inStar = false;
      if (value == "*") {
        inStar = true;
        agentLine = line;
      }
      sawRule = false;
    } else if (keywordValue(line, "disallow:", value)) {
      if (inStar && !value.empty()) rules.push_back({value, agentLine, line});
      sawRule = true;
    } else if (keywordValue(line, "allow:", value)) {
      sawRule = true;
    }
  }
  return rules;
}

std::vector<std::string> parseRobots(std::string_view txt) {
  return pathsOf(parseRobotsRules(txt));
}

std::vector<std::string> robotsDisallows(App& app, const std::string& host,
                                         const std::string& scheme) {
  return pathsOf(robotsRules(app, host, scheme));
}

std::vector<RobotsRule> robotsRules(App& app, const std::string& host, const std::string& scheme) {
  return robotsRulesPaced(app, host, scheme, {}).Rules;
}

PacedRobotsRules robotsRulesPaced(App& app, const std::string& host, const std::string& scheme,
                                  const Pacing& pacing) {
  {
    // Checks of one host that start together wait for the first one's fetch instead of each
    // fetching the file; the wait is bounded by that fetch's own time limit and gate.
    std::unique_lock lock(app.robotsMu);
    app.robotsFetched.wait(lock, [&] { return !app.robotsFetching.contains(host); });
    auto it = app.robotsCache.find(host);
    if (it != app.robotsCache.end()) return {it->second, std::nullopt};
    app.robotsFetching.insert(host);
  }
  struct FetchEnds {
    App& app;
    const std::string& host;
    ~FetchEnds() {
      {
        std::lock_guard lock(app.robotsMu);
        app.robotsFetching.erase(host);
      }
      app.robotsFetched.notify_all();
    }
  } fetchEnds{app, host};
  PacedRobotsRules answer;
  HttpResult reply = httpGet(
      httpClient(app.settings.timeLimits.robots, app.settings.network, pacing),
      scheme + "://" + host + "/robots.txt", {{"User-Agent", browserUserAgent}}, robotsBodyCap);
  if (reply.Hold) {
    // Not kept: a check that waited for this fetch tries the file itself.
    answer.Hold = std::move(reply.Hold);
    return answer;
  }
  if (reply.Responded && reply.Status == 200) answer.Rules = parseRobotsRules(reply.Body);
  {
    std::lock_guard lock(app.robotsMu);
    app.robotsCache[host] = answer.Rules;
  }
  return answer;
}

}  // namespace tarnwick
