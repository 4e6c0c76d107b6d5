// The first look at the state through the real binary: "/api/state?first=N" answers the whole
// state, byte for byte, while nothing would be left out, and otherwise the first N queue links
// with the lists, no history and no version.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "running_binary.h"
#include "state_fixtures.h"

namespace tarnwick::testing {
namespace {

// `queued` links in the queue, in lists 7 and 3, and `archived` links in one history group.
State stateOf(int64_t queued, int64_t archived) {
  State state;
  state.NextID = 5000;
  state.NextBatchID = 8;
  state.NextGroupID = 2;
  std::vector<Link> links;
  for (int64_t id = 1; id <= queued; ++id) {
    bool seven = id % 3 != 0;
    links.push_back(freshLink(id, "https://q.example/post/" + std::to_string(id), seven ? 7 : 3,
                              seven ? "Seven" : "Three"));
  }
  state.Links = links;
  state.Batches = {{7, "Seven"}, {3, "Three"}};
  HistoryGroup group{.ID = 1, .Name = "Old", .ArchivedAt = "2025-03-01 09:00"};
  group.Links.emplace();
  for (int64_t id = 1000; id < 1000 + archived; ++id)
    group.Links->push_back(freshLink(id, "https://h.example/" + std::to_string(id), 9, "Old"));
  state.History.push_back(std::move(group));
  return state;
}

HttpAnswer getState(const RunningBinary& tw, const std::string& path, bool gzip) {
  std::map<std::string, std::string> headers;
  if (gzip) headers["Accept-Encoding"] = "gzip";
  return tw.request("GET", path, "", headers);
}

std::vector<std::string> memberNames(const orderedJson& object) {
  std::vector<std::string> names;
  for (const auto& [key, value] : object.items()) names.push_back(key);
  return names;
}

// Whether every queue link and history link is within the count, for each side of the edge.
TEST(StateFirstLookOverHTTP, AStateThatFitsGetsTheStateAnswerItself) {
  struct Case {
    int64_t queued, archived;
    const char* first;
  };
  const Case cases[] = {
      {150, 4, "150"}, {150, 4, "1000"}, {3, 5, "5"}, {5, 5, "0005"}, {0, 0, "1"},
  };
  for (const Case& c : cases) {
    RunningBinary tw({}, dataFileFor(stateOf(c.queued, c.archived)));
    for (bool gzip : {false, true}) {
      std::string what = std::to_string(c.queued) + "+" + std::to_string(c.archived) +
                         " first=" + c.first + (gzip ? " gzip" : "");
      HttpAnswer whole = getState(tw, "/api/state", gzip);
      HttpAnswer asked = getState(tw, std::string("/api/state?first=") + c.first, gzip);
      EXPECT_EQ(asked.status, 200) << what;
      EXPECT_EQ(asked.body, whole.body) << what;
      EXPECT_EQ(asked.headers["etag"], whole.headers["etag"]) << what;
      EXPECT_FALSE(whole.headers["etag"].empty()) << what;
    }
  }
}

TEST(StateFirstLookOverHTTP, ALargerStateGetsItsFirstLinksTheListsAndNoVersion) {
  struct Case {
    int64_t queued, archived;
    size_t first;
  };
  // One link more than the count in the queue, or in the history alone, or far more.
  const Case cases[] = {{151, 4, 150}, {3, 6, 5}, {2000, 10, 1000}, {150, 4, 1}};
  for (const Case& c : cases) {
    RunningBinary tw({}, dataFileFor(stateOf(c.queued, c.archived)));
    std::string what = std::to_string(c.queued) + "+" + std::to_string(c.archived) +
                       " first=" + std::to_string(c.first);
    HttpAnswer whole = tw.get("/api/state");
    orderedJson state = orderedJson::parse(whole.body);
    HttpAnswer asked = tw.get("/api/state?first=" + std::to_string(c.first));
    ASSERT_EQ(asked.status, 200) << what;
    EXPECT_EQ(asked.contentType, "application/json") << what;
    EXPECT_EQ(asked.headers.count("etag"), 0u) << what;
    EXPECT_TRUE(asked.body.ends_with("}\n")) << what;
    orderedJson look = orderedJson::parse(asked.body);
    EXPECT_EQ(memberNames(look),
              (std::vector<std::string>{"batches", "first", "history", "links", "queueLength"}))
        << what;
    EXPECT_EQ(look["first"], true) << what;
    EXPECT_EQ(look["queueLength"], c.queued) << what;
    EXPECT_EQ(look["batches"], state["batches"]) << what;
    EXPECT_EQ(look["history"], orderedJson::array()) << what;
    size_t shown = std::min<size_t>(c.first, static_cast<size_t>(c.queued));
    ASSERT_EQ(look["links"].size(), shown) << what;
    for (size_t i = 0; i < shown; ++i) {
      // Each link's bytes are those of the state answer.
      std::string linkText = look["links"][i].dump();
      EXPECT_EQ(linkText, state["links"][i].dump()) << what << " link " << i;
      EXPECT_NE(whole.body.find(linkText), std::string::npos) << what << " link " << i;
    }
    // Compressed, the same text.
    HttpAnswer gzipped = getState(tw, "/api/state?first=" + std::to_string(c.first), true);
    EXPECT_EQ(gzipped.headers["content-encoding"], "gzip") << what;
    EXPECT_EQ(gzipped.body, asked.body) << what;
    // It stands for no version: naming the one the page holds asks for nothing less.
    HttpAnswer named = tw.request("GET", "/api/state?first=" + std::to_string(c.first), "",
                                  {{"If-None-Match", whole.headers["etag"]}});
    EXPECT_EQ(named.status, 200) << what;
    EXPECT_EQ(named.body, asked.body) << what;
    // Asking for it changes nothing: the state answer and its version stay.
    HttpAnswer again = tw.get("/api/state");
    EXPECT_EQ(again.body, whole.body) << what;
    EXPECT_EQ(again.headers["etag"], whole.headers["etag"]) << what;
  }
}

TEST(StateFirstLookOverHTTP, AnyOtherCountGetsTheWholeStateByteForByte) {
  RunningBinary tw({}, dataFileFor(stateOf(1200, 30)));
  HttpAnswer whole = tw.get("/api/state");
  ASSERT_FALSE(whole.headers["etag"].empty());
  for (std::string first : {"0", "1001", "", "abc", "-1", "+5", "%205", "5%20", "5x", "1e2", "0x10",
                            "2.5", "99999999999999999999999"}) {
    for (bool gzip : {false, true}) {
      HttpAnswer answer = getState(tw, "/api/state?first=" + first, gzip);
      EXPECT_EQ(answer.status, 200) << first;
      EXPECT_EQ(answer.body, whole.body) << first << (gzip ? " gzip" : "");
      EXPECT_EQ(answer.headers["etag"], whole.headers["etag"]) << first;
    }
  }
  // Beside a version that can be told, a count that is not one leaves the change answer as it is.
  std::string tag = whole.headers["etag"];
  std::string version = tag.substr(2, tag.size() - 3);
  EXPECT_EQ(tw.get("/api/state?since=" + version + "&first=0").status, 304);
}

// A problem the page must show at once comes with the first look.
TEST(StateFirstLookOverHTTP, AFirstLookCarriesTheProblem) {
  RunningBinary tw({}, "{ this is not a data file");
  HttpAnswer added = tw.post(
      "/api/add", R"({"listName":"Fresh","text":"https://a.example/1\nhttps://a.example/2"})");
  ASSERT_EQ(added.status, 200) << added.body;
  orderedJson whole = orderedJson::parse(tw.get("/api/state").body);
  ASSERT_TRUE(whole.contains("problem"));
  orderedJson look = orderedJson::parse(tw.get("/api/state?first=1").body);
  EXPECT_EQ(memberNames(look), (std::vector<std::string>{"batches", "first", "history", "links",
                                                         "problem", "queueLength"}));
  EXPECT_EQ(look["problem"], whole["problem"]);
  EXPECT_EQ(look["queueLength"], 2);
  ASSERT_EQ(look["links"].size(), 1u);
  EXPECT_EQ(look["links"][0], whole["links"][0]);
}

}  // namespace
}  // namespace tarnwick::testing
