#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "loopback_servers.h"
#include "running_binary.h"
#include "store/state_codec.h"

namespace tarnwick::testing {
namespace {

// Must match the program's sentence character for character, since reasons are compared as whole
// strings.
const std::string allPassed =
    "All checks passed - page is live (HTTP 200), public, no noindex, not blocked by robots.txt, "
    "and not yet indexed";

// The real binary: pages on loopback are fetched directly, and the search goes through a
// proxy that tunnels the search host to a TLS fake made with a test CA.
TEST(CheckEndpoint, RealBinaryStoresOutcomes) {
  LoopbackServer pages([](httplib::Server& s) {
    s.Get("/post", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html>a backlink</html>", "text/html");
    });
    s.Get("/fresh", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html>another backlink</html>", "text/html");
    });
    s.Get("/gone", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<meta name=\"robots\" content=\"noindex\">", "text/html");
    });
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/login?next=/moved");
    });
    s.Get("/login", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<form><input type=\"password\">Log in</form>", "text/html");
    });
    s.Get("/private/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html>kept from crawlers</html>", "text/html");
    });
    s.Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("User-agent: *\nDisallow: /private\n", "text/plain");
    });
  });
  TestCA ca({"www.bing.com"});
  std::atomic<int> searches{0};
  LoopbackServer search(
      [&](httplib::Server& s) {
        s.Get("/search", [&](const httplib::Request& req, httplib::Response& res) {
          ++searches;
          std::string listed =
              req.get_param_value("q").find("/post") != std::string::npos
                  ? "<li class=\"b_algo\"><a href=\"" + pages.url("/post") + "\">post</a></li>"
                  : "<li class=\"b_algo\"><a href=\"https://other.example/\">"
                    "x</a></li>";
          res.set_content(listed, "text/html");
        });
      },
      &ca);
  LoopbackProxy proxy(
      [](const std::string&, const std::string&) {
        return LoopbackProxy::Answer{502, "no outside traffic in tests"};
      },
      search.port);

  int closedPort = freeLoopbackPort();
  RunningBinary tw({{"HTTPS_PROXY", proxy.url()},
                    {"https_proxy", ""},
                    {"HTTP_PROXY", proxy.url()},
                    {"http_proxy", ""},
                    {"NO_PROXY", ""},
                    {"no_proxy", ""},
                    {"SSL_CERT_FILE", ca.caFile},
                    {"SSL_CERT_DIR", ""}});
  std::string text = pages.url("/post") + "\n" + pages.url("/fresh") + "\n" + pages.url("/gone") +
                     "\n" + pages.url("/moved") + "\n" + pages.url("/private/page") + "\n" +
                     "http://127.0.0.1:" + std::to_string(closedPort) + "/dead";
  HttpAnswer added = tw.post("/api/add", nlohmann::json{{"text", text}}.dump());
  ASSERT_EQ(added.status, 200);
  auto ids = nlohmann::json::parse(added.body)["addedIds"];
  ASSERT_EQ(ids.size(), 6u) << added.body;

  HttpAnswer checked = tw.post("/api/check", nlohmann::json{{"ids", ids}}.dump());
  ASSERT_EQ(checked.status, 200);
  auto answer = nlohmann::ordered_json::parse(checked.body);
  EXPECT_EQ(answer.begin().key(), "links");
  EXPECT_EQ(answer["ok"], true);

  struct Expected {
    const char* verdict;
    std::vector<std::string> reasons;
    int status;
    std::string finalURL;
    const char* indexStatus;
  };
  const Expected expected[] = {
      {"already_indexed",
       {"Already indexed - this URL already appears in search results, so it does not need "
        "pinging"},
       200,
       pages.url("/post"),
       "indexed"},
      {"indexable", {allPassed}, 200, pages.url("/fresh"), "unknown"},
      {"not_indexable",
       {"Dead link - HTTP 404 (page not found)",
        "Noindex - the page itself tells search engines not to index it (meta robots / "
        "X-Robots-Tag)"},
       404,
       pages.url("/gone"),
       "unknown"},
      {"not_indexable",
       {"Login required - the page is behind a login wall, so crawlers cannot see the "
        "backlink"},
       200,
       pages.url("/login?next=/moved"),
       "unknown"},
      {"not_indexable",
       {"Robots.txt block - this site's robots.txt blocks crawlers from crawling this page"},
       200,
       pages.url("/private/page"),
       "unknown"},
      {"not_indexable",
       {"Dead link - page did not open at all. The site may be down or the URL is incorrect"},
       0,
       "",
       "unknown"},
  };
  State saved = decodeStateFile(tw.dataFileText()).value();
  ASSERT_EQ(saved.Links.size(), 6u);
  ASSERT_EQ(answer["links"].size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const Expected& e = expected[i];
    const auto& link = answer["links"][i];
    EXPECT_EQ(link["verdict"], e.verdict) << i;
    EXPECT_EQ(link["reasons"], e.reasons) << i;
    EXPECT_EQ(link["httpStatus"], e.status) << i;
    EXPECT_EQ(link["finalUrl"], e.finalURL) << i;
    EXPECT_EQ(link["indexStatus"], e.indexStatus) << i;
    EXPECT_EQ(link["status"], "queued") << i;
    EXPECT_EQ(saved.Links[i].Verdict, e.verdict) << i;
    EXPECT_EQ(saved.Links[i].Reasons, e.reasons) << i;
    EXPECT_EQ(saved.Links[i].HTTPStatus, e.status) << i;
    EXPECT_EQ(saved.Links[i].FinalURL, e.finalURL) << i;
  }
  // Only the two pages that passed every test were looked up, through the proxy's tunnel: one,
  // or two when both searches were on their way at once.
  EXPECT_EQ(searches, 2);
  for (const auto& line : proxy.requestLines())
    EXPECT_EQ(line, "CONNECT www.bing.com:443 HTTP/1.1");
  EXPECT_GE(proxy.requestLines().size(), 1u);
  EXPECT_LE(proxy.requestLines().size(), 2u);
}

}  // namespace
}  // namespace tarnwick::testing
