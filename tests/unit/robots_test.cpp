/*
 * Checks how robots.txt becomes a list of disallowed path prefixes, first on plain texts and then
 * over HTTP against servers on loopback. The parser tests need no network. The fetching tests call
 * robotsDisallows with an App, which keeps the result for each host, and they tell a kept result
 * from a new fetch by counting requests or by changing the site's answer between calls. Each of
 * these tests starts with a fresh App, since an entry left from earlier would hide the fetch under
 * test.
 */
#include "checking/robots.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/http_client.h"
#include "loopback_servers.h"
#include "running_binary.h"

namespace tarnwick::testing {
namespace {

using Rules = std::vector<std::string>;

// Expected rules are the Disallow values of the "*" groups, in file order and with repeats kept,
// so "/a", "/c", "/a" stays three entries.
TEST(ParseRobots, OnlyTheAllCrawlersGroupCounts) {
  struct Case {
    const char* name;
    const char* txt;
    Rules rules;
  };
  // A run of agent lines shares the rules after it, and only Allow or Disallow ends the run. In
  // the sitemap case "b" therefore joins "*" and /y counts, while in the last Allow case "b"
  // starts its own group and /y does not. A keyword must touch its colon: "Disallow : /x" is no
  // rule.
  const Case cases[] = {
      {"named crawler only", "User-agent: ExampleBot\nDisallow: /\n", {}},
      {"allow never overrides", "User-agent: *\nAllow: /public\nDisallow: /\n", {"/"}},
      {"agents before a rule form one group",
       "User-agent: a\nUser-agent: *\nDisallow: /x\n",
       {"/x"}},
      {"a new agent after a rule starts a group",
       "User-agent: *\nDisallow: /x\nUser-agent: b\nDisallow: /y\n",
       {"/x"}},
      {"sitemap does not close the agent list",
       "User-agent: *\nSitemap: https://example.com/sitemap.xml\nUser-agent: b\nDisallow: /y\n",
       {"/y"}},
      {"every star group is collected",
       "User-agent: *\nDisallow: /a\n\nUser-agent: b\nDisallow: /b\n\nUser-agent: *\n"
       "Disallow: /c\nDisallow: /a\n",
       {"/a", "/c", "/a"}},
      {"empty value and comment",
       "User-agent: *\nDisallow:\nDisallow: /x # old\n# Disallow: /z\n",
       {"/x"}},
      {"keywords in any case, values as written", "USER-AGENT: *\nDISALLOW: /X\n", {"/X"}},
      {"wildcards are literal", "User-agent: *\nDisallow: /*.pdf$\n", {"/*.pdf$"}},
      {"space before the colon", "User-agent : *\nDisallow: /x\n", {}},
      {"space before the colon of disallow", "User-agent: *\nDisallow : /x\n", {}},
      {"carriage returns and blanks",
       "\r\n  User-agent:*  \r\n\tDisallow:   /tmp/  \r\n",
       {"/tmp/"}},
      {"agent names are exact",
       "User-agent: *bot\nDisallow: /x\nUser-agent: * # all\n"
       "Disallow: /y\n",
       {"/y"}},
      {"an allow line closes the agent list too",
       "User-agent: *\nAllow: /\nUser-agent: b\nDisallow: /y\n",
       {}},
      {"no final line feed", "User-agent: *\nDisallow: /last", {"/last"}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseRobots(c.txt), c.rules) << c.name;
}

// Beside the path, a rule carries the agent line and the rule line as written, less surrounding
// blanks, the carriage return and the comment.
TEST(ParseRobots, EachRuleKeepsTheLinesItCameFrom) {
  const char* txt =
      "User-agent: ExampleBot\nDisallow: /x\n\n"
      "user-agent: a\r\nUSER-AGENT:*   # everyone\r\n  disallow:/private  # old\r\n"
      "Disallow: /tmp/\n";
  // The group names both "a" and "*", and the "*" line is the one kept, for both of its rules.
  // Letter case and the missing space in "disallow:/private" survive.
  EXPECT_EQ(parseRobotsRules(txt),
            (std::vector<RobotsRule>{{"/private", "USER-AGENT:*", "disallow:/private"},
                                     {"/tmp/", "USER-AGENT:*", "Disallow: /tmp/"}}));
}

// A site whose robots.txt counts its fetches; `status` and `body` say what it answers.
struct RobotsSite {
  // Atomic because the handler counts on a server thread while the test reads. The other members
  // are changed by the test only between fetches.
  std::atomic<int> fetches{0};
  int status = 200;
  std::string body = "User-agent: *\nDisallow: /private\n";
  std::string userAgent;
  // Declared last so that the members its handlers use exist before the first request and outlive
  // the server at the end.
  LoopbackServer server{[this](httplib::Server& s) {
    s.Get("/robots.txt", [this](const httplib::Request& req, httplib::Response& res) {
      ++fetches;
      userAgent = req.get_header_value("User-Agent");
      res.status = status;
      res.set_content(body, "text/plain");
    });
    // Answers 200 whatever `status` says and leaves `fetches` alone.
    s.Get("/moved-robots.txt", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("User-agent: *\nDisallow: /moved\n", "text/plain");
    });
  }};
};

TEST(RobotsDisallows, FetchedOncePerHostAndKept) {
  RobotsSite site;
  App app;
  // The first call fetches, and the other 19 must be answered from the entry it left.
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(robotsDisallows(app, site.server.host(), "http"), Rules{"/private"});
  EXPECT_EQ(site.fetches, 1);
  EXPECT_EQ(site.userAgent, browserUserAgent);

  // The key is the host alone: the https pages of the host share the entry.
  EXPECT_EQ(robotsDisallows(app, site.server.host(), "https"), Rules{"/private"});
  EXPECT_EQ(site.fetches, 1);
  // The same server under another host name is another entry.
  EXPECT_EQ(robotsDisallows(app, "localhost:" + std::to_string(site.server.port), "http"),
            Rules{"/private"});
  EXPECT_EQ(site.fetches, 2);
}

TEST(RobotsDisallows, FailuresGiveNoRulesAndAreKept) {
  for (int status : {404, 403, 500}) {
    // A new site and App for each status, so that no count or entry carries over from the one
    // before.
    RobotsSite site;
    site.status = status;
    App app;
    EXPECT_EQ(robotsDisallows(app, site.server.host(), "http"), Rules{}) << status;
    // The site now works, so a second fetch would return /private. An empty list again shows that
    // the failure itself was kept.
    site.status = 200;
    EXPECT_EQ(robotsDisallows(app, site.server.host(), "http"), Rules{}) << status;
    EXPECT_EQ(site.fetches, 1) << status;
  }
  App app;
  // With nothing listening on the port, the failure comes from the connection and there is no
  // status at all.
  std::string closed = "127.0.0.1:" + std::to_string(freeLoopbackPort());
  EXPECT_EQ(robotsDisallows(app, closed, "http"), Rules{});
  // No site counts fetches here, so the entry is looked up directly, under the cache's mutex.
  std::lock_guard lock(app.robotsMu);
  EXPECT_EQ(app.robotsCache.count(closed), 1u);
}

TEST(RobotsDisallows, FollowsRedirectsAndReadsAtMost200KiB) {
  RobotsSite site;
  // The site's own /robots.txt now offers no rules, so /moved can come only from following the
  // other server's redirect.
  site.status = 301;
  site.body = "";
  LoopbackServer redirecting([&](httplib::Server& s) {
    s.Get("/robots.txt", [&](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", site.server.url("/moved-robots.txt"));
    });
  });
  App app;
  // The result belongs to the redirecting host. The site's own host has no entry yet, which lets
  // the last call below fetch the new body.
  EXPECT_EQ(robotsDisallows(app, redirecting.host(), "http"), Rules{"/moved"});

  // A rule line cut by the limit is read in its cut form.
  std::string head = "User-agent: *\nDisallow: /kept\n";
  // The filler is "# ", the x's and a line feed: 2 + (cap - head - 2 - 20) + 1 = cap - head - 19
  // bytes. Head and filler together thus end 19 bytes before the limit.
  std::string filler = "# " + std::string(robotsBodyCap - head.size() - 2 - 20, 'x') + "\n";
  site.status = 200;
  site.body = head + filler + "Disallow: /abcdefghijklmnop\nDisallow: /beyond\n";
  // 19 bytes of the third rule line fit: "Disallow: /abcdefgh".
  ASSERT_EQ(head.size() + filler.size(), robotsBodyCap - 19);
  // The cut falls after "h", and the /beyond line lies wholly past the limit, so it gives no rule.
  EXPECT_EQ(robotsDisallows(app, site.server.host(), "http"), (Rules{"/kept", "/abcdefgh"}));
}

}  // namespace
}  // namespace tarnwick::testing
