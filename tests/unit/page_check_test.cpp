/*
 * Checks how a page is judged fit for indexing, first on hand-made data and then over loopback.
 * The PageTests cases pass built HttpResult values to failedTests, testFailures and decideOutcome,
 * with no network involved. The CheckOne cases run the whole path through checkOne against
 * FakeWeb, whose counters show which requests were made. Reasons come in a fixed order: status,
 * noindex, login, redirect, robots.txt. The search lookup happens only for a page with no failure.
 */
#include "checking/page_check.h"

#include <gtest/gtest.h>

#include <atomic>

#include "loopback_servers.h"
#include "running_binary.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
using Reasons = std::vector<std::string>;

// Reasons are compared as whole strings, so a changed word or dash in a message fails the tests
// that expect it.
const std::string notFound404 = "Dead link - HTTP 404 (page not found)";
const std::string noindexReason =
    "Noindex - the page itself tells search engines not to index it (meta robots / X-Robots-Tag)";
const std::string loginReason =
    "Login required - the page is behind a login wall, so crawlers cannot see the backlink";
const std::string redirectReason =
    "Bad redirect - the URL redirects to the site homepage instead of the backlink page";
const std::string robotsReason =
    "Robots.txt block - this site's robots.txt blocks crawlers from crawling this page";
const std::string unrequestable = "Dead link - the URL could not be requested at all";
const std::string noResponse =
    "Dead link - page did not open at all. The site may be down or the URL is incorrect";

// Builds the result of a fetch that got an answer. The final URL is passed separately from the
// requested one because the login and redirect tests judge where the fetch ended.
HttpResult response(long status, std::string finalURL, std::string body = "",
                    HeaderList headers = {}) {
  HttpResult r;
  r.Responded = true;
  r.Status = status;
  r.FinalURL = std::move(finalURL);
  r.Body = std::move(body);
  r.Headers = std::move(headers);
  return r;
}

TEST(PageTests, StatusCodes) {
  // Below 400 nothing is reported. 404 and 410 count as dead, 401 and 403 as blocked, and the
  // other codes from 400 up, even 999, get the general HTTP error.
  const std::pair<long, const char*> cases[] = {
      {200, nullptr},
      {204, nullptr},
      {304, nullptr},  // a 3xx that was not followed adds nothing
      {399, nullptr},
      {404, "Dead link - HTTP 404 (page not found)"},
      {410, "Dead link - HTTP 410 (page not found)"},
      {401, "Blocked - HTTP 401, page blocks public access or crawlers"},
      {403, "Blocked - HTTP 403, page blocks public access or crawlers"},
      {400, "HTTP error - the page returned HTTP 400"},
      {429, "HTTP error - the page returned HTTP 429"},
      {500, "HTTP error - the page returned HTTP 500"},
      {503, "HTTP error - the page returned HTTP 503"},
      {999, "HTTP error - the page returned HTTP 999"},
  };
  const std::string url = "https://example.com/post";
  for (const auto& [status, reason] : cases) {
    Reasons expected;
    if (reason) expected.push_back(reason);
    // Final and requested URL are the same and the body is empty, so no test other than the status
    // one can add a reason.
    EXPECT_EQ(failedTests(url, response(status, url), {}), expected) << status;
  }
}

TEST(PageTests, Noindex) {
  const std::string url = "https://example.com/post";
  struct Case {
    const char* name;
    HeaderList headers;
    std::string body;
    bool noindex;
  };
  const std::string tail = std::string(pageBodyCap, ' ');
  // Both "robots" and "noindex" must stand inside one and the same meta tag, but that tag need not
  // be the first on the page. For a repeated header the first value decides alone, so "nofollow"
  // followed by "noindex" passes.
  const Case cases[] = {
      {"header in capitals", {{"X-Robots-Tag", "NOINDEX, NOFOLLOW"}}, "", true},
      {"header name in any case", {{"x-robots-tag", "noindex"}}, "", true},
      {"only the first header counts",
       {{"X-Robots-Tag", "nofollow"}, {"X-Robots-Tag", "noindex"}},
       "",
       false},
      {"header without noindex", {{"X-Robots-Tag", "nofollow"}}, "", false},
      {"meta in capitals", {}, "<META NAME=\"ROBOTS\" CONTENT=\"NOINDEX\">", true},
      {"meta across lines", {}, "<meta\nname='robots'\ncontent='noindex,follow'\n/>", true},
      {"meta for one crawler", {}, "<meta name=\"examplebot\" content=\"noindex\">", false},
      {"robots meta without noindex", {}, "<meta name=\"robots\" content=\"index\">", false},
      {"noindex outside any tag", {}, "<meta name=\"robots\"> noindex", false},
      {"a later meta tag", {}, "<meta charset=utf-8><meta name=robots content=noindex>", true},
      {"robots and noindex in separate tags",
       {},
       "<meta name=\"robots\" content=\"all\"><meta name=\"x\" content=\"noindex\">",
       false},
  };
  for (const Case& c : cases) {
    Reasons expected;
    if (c.noindex) expected.push_back(noindexReason);
    EXPECT_EQ(failedTests(url, response(200, url, c.body, c.headers), {}), expected) << c.name;
  }
}

TEST(PageTests, LoginWall) {
  const std::string url = "https://example.com/post";
  struct Case {
    std::string finalURL;
    std::string body;
    bool login;
  };
  // Two separate signs of a login wall. One is a word in the final URL: "signin" counts anywhere,
  // even in the host or inside a longer word, while "/auth" must end there, so "/authors" passes.
  // The other is a password field together with "log in" or "sign in" in the body; the attribute
  // must be in double quotes, though its letter case is free, and neither half is enough alone.
  const Case cases[] = {
      {"https://example.com/login?next=/post", "", true},
      {"https://example.com/users/SignInPage", "", true},  // "signin" inside a longer word
      {"https://signin.example.com/post", "", true},
      {"https://example.com/sign-in", "", true},
      {"https://example.com/auth/callback", "", true},
      {"https://example.com/authors/post", "", false},
      {url, "<input type=\"password\"> Please Log In", true},
      {url, "<input TYPE=\"PASSWORD\"> sign in", true},
      {url, "<input type=\"password\"> Welcome back", false},
      {url, "<input type='password'> log in", false},
      {url, "<input type=password> log in", false},
      {url, "log in or sign in", false},
  };
  for (const Case& c : cases) {
    Reasons expected;
    if (c.login) expected.push_back(loginReason);
    EXPECT_EQ(failedTests(url, response(200, c.finalURL, c.body), {}), expected)
        << c.finalURL << " " << c.body;
  }
}

TEST(PageTests, BadRedirect) {
  // The redirect is bad when a URL with a path ends at the root of the same host. The final URL's
  // query is ignored, so "/?from=post" still counts as the homepage.
  const std::pair<std::string, std::string> homepage[] = {
      {"https://example.com/blog/post", "https://example.com/"},
      {"https://example.com/post/", "https://example.com"},
      {"https://example.com/post?x=1", "https://example.com/?from=post"},
  };
  for (const auto& [raw, final] : homepage)
    EXPECT_EQ(failedTests(raw, response(200, final), {}), Reasons{redirectReason}) << raw;

  // Hosts are compared as text, port included, so ":443" or capitals make a different host and no
  // reason is given. A URL that was the homepage to begin with passes too.
  const std::pair<std::string, std::string> fine[] = {
      {"https://example.com/blog/post", "https://www.example.com/"},  // another host name
      {"https://example.com/blog/post", "https://EXAMPLE.com/"},      // host case as written
      {"https://example.com:443/post", "https://example.com/"},       // port as written
      {"https://example.com/", "https://example.com/"},
      {"https://example.com", "https://example.com/"},
      {"https://example.com/post", "https://example.com/other"},
      {"https://example.com/post", "https://example.com//"},  // one "/" removed, one left
  };
  for (const auto& [raw, final] : fine)
    EXPECT_EQ(failedTests(raw, response(200, final), {}), Reasons{}) << raw << " -> " << final;
}

TEST(PageTests, RobotsRules) {
  struct Case {
    std::string raw;
    std::vector<std::string> rules;
    bool blocked;
  };
  const Case cases[] = {
      {"https://example.com/private-notes/a", {"/private"}, true},
      {"https://example.com/Private/a", {"/private"}, false},       // case-sensitive
      {"https://example.com/caf%C3%A9/x", {"/caf\xC3\xA9"}, true},  // decoded path
      {"https://example.com/a?private", {"/a?"}, false},            // query is not part of it
      {"https://example.com", {"/"}, false},                        // no path at all
      {"https://example.com/", {"/"}, true},
      {"https://example.com/x.pdf", {"/*.pdf$"}, false},
      {"https://example.com/a/b", {"/z", "/a", "/a/b"}, true},
  };
  for (const Case& c : cases) {
    Reasons expected;
    if (c.blocked) expected.push_back(robotsReason);
    EXPECT_EQ(failedTests(c.raw, response(200, c.raw), c.rules), expected) << c.raw;
  }
}

TEST(PageTests, EveryTestRunsAndReasonsKeepTestOrder) {
  std::string raw = "https://example.com/private/post";
  // One response that trips all five tests: its status, its meta tag, its password field with
  // "sign in", its final URL at the root, and the requested path under "/private". An early
  // failure must not stop the later tests.
  HttpResult r = response(404, "https://example.com/",
                          "<meta name=robots content=noindex><input type=\"password\">sign in");
  EXPECT_EQ(failedTests(raw, r, {"/private"}),
            (Reasons{notFound404, noindexReason, loginReason, redirectReason, robotsReason}));
}

TEST(PageTests, Outcome) {
  HttpResult ok = response(200, "https://example.com/post");
  // A search that gave no answer is treated like NotIndexed, so trouble with the search never
  // costs a page its verdict.
  checkOutcome passed = decideOutcome({}, ok, SearchAnswer::Unavailable);
  EXPECT_EQ(passed.Verdict, "indexable");
  EXPECT_EQ(passed.Reasons,
            Reasons{"All checks passed - page is live (HTTP 200), public, no noindex, not "
                    "blocked by robots.txt, and not yet indexed"});
  EXPECT_EQ(passed.HTTPStatus, 200);
  EXPECT_EQ(passed.FinalURL, "https://example.com/post");
  EXPECT_EQ(decideOutcome({}, ok, SearchAnswer::NotIndexed).Verdict, "indexable");

  checkOutcome indexed = decideOutcome({}, ok, SearchAnswer::Indexed);
  EXPECT_EQ(indexed.Verdict, "already_indexed");
  EXPECT_EQ(indexed.Reasons, Reasons{"Already indexed - this URL already appears in search "
                                     "results, so it does not need pinging"});

  // A failed test outranks the search answer: even with Indexed the verdict is "not_indexable",
  // and the search adds no reason of its own.
  checkOutcome failed = decideOutcome({robotsReason}, ok, SearchAnswer::Indexed);
  EXPECT_EQ(failed.Verdict, "not_indexable");
  EXPECT_EQ(failed.Reasons, Reasons{robotsReason});
}

TEST(PageTests, EvidenceNamesWhatFailedEachTest) {
  // testFailures takes full RobotsRule values and returns each reason with its evidence, whereas
  // failedTests above takes bare path prefixes and returns reasons alone.
  struct Case {
    const char* name;
    std::string raw;
    HttpResult response;
    std::vector<RobotsRule> rules;
    std::vector<TestFailure> failures;
  };
  const std::string url = "https://example.com/post";
  // 309 characters, so the evidence is cut to the first 200: "noindex, " and 191 of the x's.
  const std::string longValue = "noindex, " + std::string(300, 'x');
  // 348 characters long; cut to 200, the evidence ends among the y's, with no closing quote or
  // ">".
  const std::string longTag =
      "<meta name=\"robots\" content=\"noindex\" data-x=\"" + std::string(300, 'y') + "\">";
  // The path prefix is used for matching; the other two strings are the robots.txt lines, quoted
  // unchanged and joined by " | " in the evidence.
  const RobotsRule privateRule{"/private", "USER-AGENT: *", "Disallow: /private"};
  // Evidence quotes the page in its own letter case, as in "/LogIn", but names the password
  // phrases in lower case. When a body holds both phrases, "log in" is the one reported.
  const Case cases[] = {
      {"not found", url, response(404, url), {}, {{notFound404, "HTTP 404"}}},
      {"server error",
       url,
       response(503, url),
       {},
       {{"HTTP error - the page returned HTTP 503", "HTTP 503"}}},
      {"header value as written",
       url,
       response(200, url, "", {{"X-Robots-Tag", "NOINDEX, nofollow"}}),
       {},
       {{noindexReason, "NOINDEX, nofollow"}}},
      {"header value cut",
       url,
       response(200, url, "", {{"x-robots-tag", longValue}}),
       {},
       {{noindexReason, longValue.substr(0, 200)}}},
      {"meta tag as written",
       url,
       response(200, url, "<head><META NAME=robots\n CONTENT='NoIndex'></head>"),
       {},
       {{noindexReason, "<META NAME=robots\n CONTENT='NoIndex'>"}}},
      {"meta tag cut",
       url,
       response(200, url, longTag),
       {},
       {{noindexReason, longTag.substr(0, 200)}}},
      {"login word as the final URL writes it",
       url,
       response(200, "https://example.com/Account/LogIn?next=/post"),
       {},
       {{loginReason, "/LogIn"}}},
      {"signin anywhere",
       url,
       response(200, "https://SignIn.example.com/post"),
       {},
       {{loginReason, "SignIn"}}},
      {"password field with log in",
       url,
       response(200, url, "<input type=\"password\"> Log In or Sign in"),
       {},
       {{loginReason, "password field with \"log in\""}}},
      {"password field with sign in",
       url,
       response(200, url, "<input type=\"password\"> Sign in"),
       {},
       {{loginReason, "password field with \"sign in\""}}},
      {"bad redirect",
       "https://example.com/blog/post",
       response(200, "https://example.com/"),
       {},
       {{redirectReason, "https://example.com/"}}},
      {"robots lines as written",
       "https://example.com/private/a",
       response(200, "https://example.com/private/a"),
       {{"/public", "User-agent: *", "Disallow: /public"}, privateRule},
       {{robotsReason, "USER-AGENT: * | Disallow: /private"}}},
      {"every test, in order",
       "https://example.com/private/post",
       response(410, "https://example.com/", "<meta name=robots content=noindex>"),
       {privateRule},
       {{"Dead link - HTTP 410 (page not found)", "HTTP 410"},
        {noindexReason, "<meta name=robots content=noindex>"},
        {redirectReason, "https://example.com/"},
        {robotsReason, "USER-AGENT: * | Disallow: /private"}}},
  };
  for (const Case& c : cases) {
    std::vector<TestFailure> failures = testFailures(c.raw, c.response, c.rules);
    // Must stop the test on a mismatch, since the loop below indexes both lists by the same i.
    ASSERT_EQ(failures.size(), c.failures.size()) << c.name;
    for (size_t i = 0; i < failures.size(); ++i) {
      EXPECT_EQ(failures[i].Reason, c.failures[i].Reason) << c.name;
      EXPECT_EQ(failures[i].Evidence, c.failures[i].Evidence) << c.name;
    }
  }
}

// --- checkOne against pages on loopback

// A site with pages, a robots.txt and a search results page, counting what was asked.
struct FakeWeb {
  // Atomic because the server's handlers count on their own threads while the test reads from
  // another.
  std::atomic<int> robotsFetches{0};
  std::atomic<int> searches{0};
  // By default a page that says plainly there are no results; tests swap it between calls to
  // checkOne to change the search answer.
  std::string searchPage = "<p>There are no results for that</p>";
  // Set by the "/post" handler alone, so these two hold the headers of the latest request for that
  // page.
  std::string lastUserAgent;
  std::string lastAccept;
  // Declared after the members its handlers use: they exist before the server starts and are
  // destroyed after it has gone. Moving it up would let a handler touch members that are not
  // there.
  LoopbackServer server{[this](httplib::Server& s) {
    s.Get("/robots.txt", [this](const httplib::Request&, httplib::Response& res) {
      ++robotsFetches;
      res.set_content("User-agent: *\nDisallow: /private\n", "text/plain");
    });
    s.Get("/search", [this](const httplib::Request&, httplib::Response& res) {
      ++searches;
      res.set_content(searchPage, "text/html");
    });
    s.Get("/post", [this](const httplib::Request& req, httplib::Response& res) {
      lastUserAgent = req.get_header_value("User-Agent");
      lastAccept = req.get_header_value("Accept");
      res.set_content("<html><body>a backlink</body></html>", "text/html");
    });
    s.Get("/private/post", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hidden", "text/html");
    });
    s.Get("/gone", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<meta name=\"robots\" content=\"noindex\">", "text/html");
    });
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", "/");
    });
    // As real servers redirect: with a page, to the bare host (no "/" after it).
    s.Get("/to-bare-host", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      // The address is asked for when a request arrives, not when the handler is registered,
      // because the server member is still being built at that point.
      res.set_header("Location", server.url(""));
      res.set_content("<html><body><a href=\"/\">Moved</a></body></html>", "text/html");
    });
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("home", "text/html");
    });
    s.Get("/late-noindex", [](const httplib::Request&, httplib::Response& res) {
      // The padding fills the whole cap, so the tag starts at the first byte beyond what is kept
      // of the body.
      res.set_content(std::string(pageBodyCap, ' ') + "<meta name=robots content=noindex>",
                      "text/html");
    });
    // Each number redirects to the next, /loop/0 to /loop/1 and so on, so the chain has no end and
    // only the client's limit stops it.
    s.Get(R"(/loop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/loop/" + std::to_string(std::stoi(req.matches[1]) + 1));
    });
  }};

  App app;
  // Points the lookup at this server. It needs the server's address, so it has to run once the
  // members are built.
  FakeWeb() { app.settings.searchURL = server.url("/search"); }
};

TEST(CheckOne, PagePassingEveryTestIsLookedUp) {
  FakeWeb web;
  checkOutcome outcome = checkOne(web.app, web.server.url("/post"));
  EXPECT_EQ(outcome.Verdict, "indexable");
  EXPECT_EQ(outcome.Reasons,
            Reasons{"All checks passed - page is live (HTTP 200), public, no noindex, not "
                    "blocked by robots.txt, and not yet indexed"});
  EXPECT_EQ(outcome.HTTPStatus, 200);
  EXPECT_EQ(outcome.FinalURL, web.server.url("/post"));
  EXPECT_EQ(web.lastUserAgent, browserUserAgent);
  EXPECT_EQ(web.lastAccept, pageAccept);
  EXPECT_EQ(web.searches, 1);

  // The result links to the page with an extra "/" at the end and must still count as the same
  // URL.
  web.searchPage = "<li class=\"b_algo\"><a href=\"" + web.server.url("/post") + "/\"></li>";
  checkOutcome indexed = checkOne(web.app, web.server.url("/post"));
  EXPECT_EQ(indexed.Verdict, "already_indexed");
  EXPECT_EQ(indexed.HTTPStatus, 200);

  // An unreadable search page is no answer: the page stays indexable.
  web.searchPage = "<html>are you a robot?</html>";
  EXPECT_EQ(checkOne(web.app, web.server.url("/post")).Verdict, "indexable");
  // Nothing listens on this port, so the search request itself fails, unlike the case before,
  // where a page came back but could not be understood.
  web.app.settings.searchURL = "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/search";
  EXPECT_EQ(checkOne(web.app, web.server.url("/post")).Verdict, "indexable");
  // Four checks of the same host through one App cost a single robots.txt fetch.
  EXPECT_EQ(web.robotsFetches, 1);
}

TEST(CheckOne, FailingPagesAreNeverLookedUp) {
  FakeWeb web;
  struct Case {
    std::string path;
    long status;
    std::string finalPath;
    Reasons reasons;
  };
  // Status and final path describe the end of the redirects: "/moved" reports 200 rather than 301.
  // The bare host stays without a slash in FinalURL, so its path is empty here.
  const Case cases[] = {
      {"/gone", 404, "/gone", {notFound404, noindexReason}},
      {"/private/post", 200, "/private/post", {robotsReason}},
      {"/moved", 200, "/", {redirectReason}},
      {"/to-bare-host", 200, "", {redirectReason}},
  };
  for (const Case& c : cases) {
    checkOutcome outcome = checkOne(web.app, web.server.url(c.path));
    EXPECT_EQ(outcome.Verdict, "not_indexable") << c.path;
    EXPECT_EQ(outcome.Reasons, c.reasons) << c.path;
    EXPECT_EQ(outcome.HTTPStatus, c.status) << c.path;
    EXPECT_EQ(outcome.FinalURL, web.server.url(c.finalPath)) << c.path;
  }
  // Has to come before the last check of this test, whose page passes every test and is therefore
  // looked up.
  EXPECT_EQ(web.searches, 0);
  EXPECT_EQ(web.robotsFetches, 1);

  // A robots meta tag past the first 300 KiB is never seen.
  EXPECT_EQ(checkOne(web.app, web.server.url("/late-noindex")).Verdict, "indexable");
}

TEST(CheckOne, DeadLinks) {
  FakeWeb web;
  // Only the malformed escape and the space in the host count as impossible to request. A missing
  // scheme, a foreign scheme or an empty host gets the same reason as a site that does not open.
  const std::pair<std::string, std::string> cases[] = {
      {"https://example.com/%zz", unrequestable},
      {"https://exa mple.com/", unrequestable},
      {"http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/", noResponse},
      {"http://tarnwick-test.invalid/", noResponse},
      {web.server.url("/loop/0"), noResponse},  // more than 10 redirects
      {"example.com/no-scheme", noResponse},
      {"ftp://127.0.0.1/file", noResponse},
      {"http:///no-host", noResponse},
  };
  for (const auto& [raw, reason] : cases) {
    checkOutcome outcome = checkOne(web.app, raw);
    EXPECT_EQ(outcome.Verdict, "not_indexable") << raw;
    EXPECT_EQ(outcome.Reasons, Reasons{reason}) << raw;
    // Status and final URL stay empty even for the redirect loop, where the server did answer each
    // hop.
    EXPECT_EQ(outcome.HTTPStatus, 0) << raw;
    EXPECT_EQ(outcome.FinalURL, "") << raw;
  }
  EXPECT_EQ(web.searches, 0);
  // The loop case runs on this very server, so a zero here shows that robots.txt is not asked for
  // when the page did not open.
  EXPECT_EQ(web.robotsFetches, 0);
}

TEST(CheckOne, DeadLinksTellWhyTheyDidNotOpen) {
  FakeWeb web;
  const std::pair<std::string, std::string> cases[] = {
      {"https://example.com/%zz", "not a valid URL"},
      {web.server.url("/loop/0"), "stopped after 10 redirects"},
      {"example.com/no-scheme", "the URL has no scheme: example.com/no-scheme"},
      {"ftp://127.0.0.1/file", "unsupported protocol scheme \"ftp\": ftp://127.0.0.1/file"},
  };
  for (const auto& [raw, evidence] : cases) {
    // A target is passed on purpose: as no page was read, Target must stay without a value rather
    // than say "not found".
    checkOutcome outcome = checkOne(web.app, raw, "https://mysite.example/");
    EXPECT_EQ(outcome.Evidence, Reasons{evidence}) << raw;
    EXPECT_FALSE(outcome.Target.has_value()) << raw;
  }
  // A refused connection carries the client's own words, whatever they are.
  std::string closed = "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/";
  checkOutcome refused = checkOne(web.app, closed);
  // Stops the test when the list is empty, because the next line reads its first element.
  ASSERT_EQ(refused.Evidence.size(), 1u);
  EXPECT_FALSE(refused.Evidence[0].empty());
}

TEST(CheckOne, LooksForTheTargetOnlyInPagesThatAnswered2xx) {
  FakeWeb web;
  // Target has three states: no value when none was asked for or the page did not answer 2xx,
  // Found false when the page was read without finding it, and Found true otherwise.
  checkOutcome read = checkOne(web.app, web.server.url("/post"), "https://mysite.example/");
  ASSERT_TRUE(read.Target.has_value());
  EXPECT_FALSE(read.Target->Found);
  EXPECT_TRUE(read.Evidence.empty());
  EXPECT_FALSE(checkOne(web.app, web.server.url("/post")).Target.has_value());
  checkOutcome gone = checkOne(web.app, web.server.url("/gone"), "https://mysite.example/");
  EXPECT_FALSE(gone.Target.has_value());
  // The 404 page's body is still examined for noindex, so its tag follows the status in the
  // evidence; only the search for the target is skipped.
  EXPECT_EQ(gone.Evidence, (Reasons{"HTTP 404", "<meta name=\"robots\" content=\"noindex\">"}));
}

}  // namespace
}  // namespace tarnwick::testing
