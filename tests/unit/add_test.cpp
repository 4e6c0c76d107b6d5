/*
 * Calls handleAdd directly, with no server, and checks both its JSON answer and what it leaves in
 * app.state. Each test gets a new App whose data file lies in a temporary folder. The tests cover
 * splitting and cleaning of pasted text, duplicate detection by key, numbering of links and lists,
 * and damaged input. Some edit app.state by hand between adds, to show that the next add goes by
 * the queue as it is then.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "store/endpoints.h"
#include "store/state_codec.h"
#include "store/store.h"
#include "store/url.h"
#include "test_support.h"

namespace tarnwick::testing {
namespace {

// `dir` is declared before `app`, so the folder is removed only after the App is gone.
struct AddFixture : ::testing::Test {
  TempDir dir;
  App app;
  AddFixture() { pointAppAt(app, dir); }

  orderedJson add(const std::string& body) {
    Request req;
    req.body = body;
    Response res;
    handleAdd(app, req, res);
    // Each answer must end in a newline; back() needs a body that is not empty.
    EXPECT_EQ(res.body.back(), '\n');
    return orderedJson::parse(res.body);
  }
  orderedJson addText(const std::string& text, const std::string& listName = "L") {
    return add(orderedJson{{"text", text}, {"listName", listName}}.dump());
  }
};

TEST_F(AddFixture, SplitsNormalisesAndSkips) {
  orderedJson answer = addText(
      "example.com/one,  http://example.com/two  \r\n\r\n"
      "HTTPS://EXAMPLE.COM/one/\n"       // duplicate of the first by key
      "https://a.com https://b.com/y\n"  // one entry, invalid (space in the host)
      "   \n"                            // blank: neither added nor counted
      "x.org/?next=https://y.org\n"      // has "://" so no prefix, and no host
      "https://example.com/one#frag,"    // fragment-only difference: duplicate
      "https://example.com/ONE");
  // The four skips are the upper-case host with its trailing slash, the entry with a space, the
  // one without a host and the fragment variant. The last entry differs only in the case of its
  // path, which counts as a different link.
  EXPECT_EQ(answer.dump(),
            R"({"added":3,"addedIds":[1,2,3],"ok":true,"skippedDuplicatesOrInvalid":4})");
  const auto& links = app.state.Links;
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0].URL, "https://example.com/one");
  EXPECT_EQ(links[1].URL, "http://example.com/two");
  EXPECT_EQ(links[2].URL, "https://example.com/ONE");
}

TEST_F(AddFixture, NewLinksStartWithTheirStartingValues) {
  // The key is spelled ListName here and must work like listName. Name and target lose their outer
  // blanks, while the host keeps its capitals and port.
  add(R"({"ListName":"  My list ","targetUrl":"  https://mysite.com/ \t","text":"https://Blog.example.net:8080/p"})");
  ASSERT_EQ(app.state.Links.size(), 1u);
  const Link& link = app.state.Links[0];
  EXPECT_EQ(link.Host, "Blog.example.net:8080");
  EXPECT_EQ(link.BatchName, "My list");
  EXPECT_EQ(link.TargetURL, "https://mysite.com/");
  EXPECT_EQ(link.CreatedAt.size(), 16u);
  std::string json = encodeJSON(linkJSON(link));
  // The three literals join into one string, so the loop runs once and the order of the fields is
  // checked too.
  for (const char* part : {R"("verdict":"unchecked","reasons":null,"httpStatus":0,"finalUrl":"",)"
                           R"("status":"queued","pingAttempts":0,"pingedAt":"","pingDetail":"",)"
                           R"("indexStatus":"unknown","indexDetail":"")"})
    EXPECT_NE(json.find(part), std::string::npos) << json;
}

TEST_F(AddFixture, EveryAddingRequestMakesItsOwnList) {
  addText("a.com/1", "");
  addText("a.com/2", "");
  addText("a.com/1", "");  // adds nothing: no list
  addText("a.com/3", "Same");
  addText("a.com/4", "Same");
  const auto& batches = app.state.Batches;
  // Five requests give four lists: the third adds nothing, and it uses up no list id either, so
  // the last one is 4.
  ASSERT_EQ(batches.size(), 4u);
  EXPECT_EQ(batches[0].Name.rfind("List - ", 0), 0u);
  // Only the length is compared, since the time in the name depends on the clock.
  EXPECT_EQ(batches[0].Name.size(), std::string("List - 2025-03-07 14:05").size());
  EXPECT_EQ(batches[2].Name, "Same");
  EXPECT_EQ(batches[3].Name, "Same");
  EXPECT_EQ(batches[3].ID, 4);
  EXPECT_EQ(app.state.NextBatchID, 5);
  EXPECT_EQ(app.state.Links.back().BatchID, 4);
}

TEST_F(AddFixture, HistoryDoesNotCountAsDuplicate) {
  app.state.History.push_back(
      HistoryGroup{.ID = 1, .Links = std::vector<Link>{Link{.ID = 1, .URL = "https://a.com/x"}}});
  // Id 1 belongs to the archived link, so the new one must get 2.
  app.state.NextID = 2;
  EXPECT_EQ(addText("https://a.com/x")["addedIds"].dump(), "[2]");
}

// Pastes of thousands are made ready on several threads; what they add, skip and pass over, and
// in which order, must be what one entry after the other gives.
TEST_F(AddFixture, LargePastesKeepTheirOrderAndTheirDuplicates) {
  std::string queue;
  for (int i = 0; i < 600; ++i) queue += "https://old" + std::to_string(i) + ".example/\n";
  EXPECT_EQ(addText(queue)["added"], 600);

  std::string paste;
  std::vector<int64_t> expectedIds;
  std::vector<std::string> expectedURLs;
  int64_t skipped = 0;
  for (int i = 0; i < 1500; ++i) {
    std::string n = std::to_string(i);
    switch (i % 5) {
      case 0:  // in the queue while i < 600
        paste += "old" + n + ".example\n";
        if (i < 600) {
          ++skipped;
        } else {
          expectedURLs.push_back("https://old" + n + ".example");
        }
        break;
      case 1:  // no host
        paste += "http://\n";
        ++skipped;
        break;
      case 2:  // blank
        paste += "  \t\n";
        break;
      case 3:
        paste += "https://new" + n + ".example/x\n";
        expectedURLs.push_back("https://new" + n + ".example/x");
        break;
      case 4:  // the line before, by key
        paste += "https://NEW" + std::to_string(i - 1) + ".example/x/\n";
        ++skipped;
        break;
    }
  }
  // The first add used ids 1 to 600. The paste adds 180 old and 300 new hosts, so the ids run from
  // 601 to 1080, and 120 + 300 + 300 = 720 entries are skipped.
  for (size_t k = 0; k < expectedURLs.size(); ++k) expectedIds.push_back(601 + k);

  orderedJson answer = addText(paste);
  EXPECT_EQ(answer["addedIds"].get<std::vector<int64_t>>(), expectedIds);
  EXPECT_EQ(answer["skippedDuplicatesOrInvalid"], skipped);
  ASSERT_EQ(app.state.Links.size(), 600 + expectedURLs.size());
  for (size_t k = 0; k < expectedURLs.size(); ++k) {
    EXPECT_EQ(app.state.Links[600 + k].URL, expectedURLs[k]);
    EXPECT_EQ(app.state.Links[600 + k].Host,
              expectedURLs[k].substr(8, expectedURLs[k].find('/', 8) - 8));
  }
  EXPECT_EQ(addText(paste)["added"], 0) << "every entry is in the queue now";
}

// The queue's duplicate keys are kept between adds; whatever else changes the queue in
// between (a delete, an archive, a restore) must count by the next add.
TEST_F(AddFixture, DuplicatesFollowTheQueueBetweenAdds) {
  addText("a.com/1\nb.com/2\nc.com/3");
  app.state.Links.eraseIf([](const Link& l) { return l.URL == "https://b.com/2"; });
  // a, b and c had ids 1 to 3, so the returning b gets 4.
  EXPECT_EQ(addText("b.com/2\nc.com/3")["addedIds"].dump(), "[4]") << "b left, c stayed";
  std::vector<Link> archived = app.state.Links.extractIf([](const Link&) { return true; });
  EXPECT_EQ(addText("a.com/1")["addedIds"].dump(), "[5]") << "the queue was emptied";
  // The queue was a, c, b at that point, since b had been added again at the end.
  Link restored = archived[1];  // c.com/3, back under a new id as a restore does
  restored.ID = app.state.NextID++;
  app.state.Links.push_back(restored);
  // The restored link took id 6. c and a are in the queue again, so only d is added, as 7.
  EXPECT_EQ(addText("c.com/3\na.com/1\nd.com/4")["addedIds"].dump(), "[7]");
  {
    std::lock_guard lock(app.mu);
    EXPECT_TRUE(queueHasKeyLocked(app, dedupeKey("https://C.com/3")));
    // b left with the archive and was not put back, so its key must be gone.
    EXPECT_FALSE(queueHasKeyLocked(app, dedupeKey("https://b.com/2")));
  }
}

TEST_F(AddFixture, StrayByteInThePasteCostsOnlyThatCharacter) {
  orderedJson answer =
      add("{\"listName\":\"Caf\xE9\",\"text\":\"https://a.example/x\xFF\\n"
          "https://b.example/\"}");
  // \xE9 and \xFF are not valid UTF-8 where they stand. Each becomes U+FFFD, the bytes EF BF BD,
  // and the rest of the body is still read.
  EXPECT_EQ(answer.dump(),
            R"({"added":2,"addedIds":[1,2],"ok":true,"skippedDuplicatesOrInvalid":0})");
  ASSERT_EQ(app.state.Links.size(), 2u);
  EXPECT_EQ(app.state.Links[0].URL, "https://a.example/x\xEF\xBF\xBD");
  EXPECT_EQ(app.state.Links[0].BatchName, "Caf\xEF\xBF\xBD");
}

TEST_F(AddFixture, IdsNeverWrap) {
  struct Case {
    int64_t nextId;
    int64_t nextBatchId;
    const char* answer;
  } cases[] = {
      {INT64_MAX - 1, 1,
       R"({"added":1,"addedIds":[9223372036854775806],"ok":true,)"
       R"("skippedDuplicatesOrInvalid":1})"},
      {INT64_MAX, 1, R"({"added":0,"addedIds":[],"ok":true,"skippedDuplicatesOrInvalid":2})"},
      {1, INT64_MAX, R"({"added":0,"addedIds":[],"ok":true,"skippedDuplicatesOrInvalid":2})"},
  };
  // INT64_MAX is never handed out. One below it, the first link takes the last usable id and the
  // second counts as skipped. With the list counter at its end neither link is added, and NextID
  // stays at 1.
  for (const Case& c : cases) {
    app.state = State{};
    app.state.NextID = c.nextId;
    app.state.NextBatchID = c.nextBatchId;
    EXPECT_EQ(addText("a.com/1\na.com/2").dump(), c.answer) << c.nextId << " " << c.nextBatchId;
    EXPECT_EQ(app.state.NextID, c.nextId == 1 ? 1 : INT64_MAX);
    EXPECT_EQ(app.state.Batches.size(), app.state.Links.empty() ? 0u : 1u);
  }
}

TEST_F(AddFixture, EmptyOrBrokenBodyAddsNothingButSaves) {
  // Empty text, broken JSON, a number as text and an array all count as nothing to add.
  for (const char* body : {"", "{", R"({"text":5})", "[]"}) {
    EXPECT_EQ(add(body).dump(),
              R"({"added":0,"addedIds":[],"ok":true,"skippedDuplicatesOrInvalid":0})");
  }
  EXPECT_TRUE(app.state.Batches.empty());
  EXPECT_TRUE(fileExists(app.dataFile));
}

}  // namespace
}  // namespace tarnwick::testing
