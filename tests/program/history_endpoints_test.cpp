// Archive, restore and delete over HTTP on the real binary, each checked in the data file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "running_binary.h"
#include "state_fixtures.h"
#include "store/state_codec.h"

namespace tarnwick::testing {
namespace {

// A save writes its new file while the old one still exists, so the two cannot share an inode.
// Compare the numbers around a single request: after several saves a freed inode may be used
// again.
ino_t dataFileInode(const RunningBinary& tw) {
  struct stat info {};
  ::stat(tw.dir.file("tarnwick_data.json").c_str(), &info);
  return info.st_ino;
}

// Keeps the stored order, so comparing the result with a vector checks the order of the links as
// well as which ones are there. The two helpers below do the same for lists and groups.
std::vector<int64_t> linkIDs(const RecordList<Link>& links) {
  std::vector<int64_t> ids;
  for (const Link& link : links) ids.push_back(link.ID);
  return ids;
}

std::vector<int64_t> batchIDs(const State& state) {
  std::vector<int64_t> ids;
  for (const Batch& batch : state.Batches) ids.push_back(batch.ID);
  return ids;
}

std::vector<int64_t> groupIDs(const State& state) {
  std::vector<int64_t> ids;
  for (const HistoryGroup& group : state.History) ids.push_back(group.ID);
  return ids;
}

// Every call that changes something replaces the data file (write, then rename), so a new
// inode tells that a save happened and an unchanged one with unchanged bytes that none did.
struct Seeded {
  // Each Seeded starts a process of its own, so tests can change the state freely.
  RunningBinary tw;
  explicit Seeded(const State& state) : tw({}, dataFileFor(state)) {}
  // Reads the data file and not the API, so the tests see what was saved. Calling it straight
  // after a post relies on the program saving before it answers.
  State state() const { return stateFromDataFile(tw.dataFileText()); }
  // The text and the inode must both be read before the post. Comparing the text alone would miss
  // a save that writes the same bytes again.
  void expectUntouchedBy(const std::string& path, const std::string& body,
                         const std::string& answer) {
    std::string before = tw.dataFileText();
    ino_t inode = dataFileInode(tw);
    EXPECT_EQ(tw.post(path, body).body, answer) << path << " " << body;
    EXPECT_EQ(tw.dataFileText(), before) << path << " " << body;
    EXPECT_EQ(dataFileInode(tw), inode) << path << " " << body;
  }
};

// Lists 7, 3 and 5 in that queue order, a nameless link of list 0, and one pinged link.
State threeListsState() {
  State state;
  // The counters fix the ids the tests expect. There is no history yet, so the first group
  // archived gets id 4.
  state.NextID = 40;
  state.NextBatchID = 8;
  state.NextGroupID = 4;
  state.ShortcutCreated = true;
  // The links of lists 7 and 3 are not next to each other, so archiving has to collect them by
  // list and cannot just cut the queue into runs.
  state.Links = {freshLink(30, "https://a.example/7a", 7, "Seven"),
                 freshLink(31, "https://a.example/3a", 3, "Three"),
                 freshLink(32, "https://a.example/5a", 5, "Five"),
                 freshLink(33, "https://a.example/7b", 7, "Seven"),
                 freshLink(34, "https://a.example/0a", 0, ""),
                 freshLink(35, "https://a.example/3b", 3, "Three")};
  // edit takes a position, not an id: 3 is link 33 of list 7, and 5 below is link 35 of list 3.
  // Scope "pinged" therefore selects two links.
  state.Links.edit(3).Status = statusPinged;
  state.Links.edit(3).PingedAt = "2025-03-07 14:05";
  state.Links.edit(5).Status = statusPinged;
  state.Batches = {{7, "Seven"}, {3, "Three"}, {5, "Five"}};
  return state;
}

// The queue order is 7, 3, 5, but groups are made by ascending list id: list 0 becomes group 4,
// then 3, 5 and 7 become groups 5, 6 and 7, which leaves NextGroupID at 8.
TEST(Archive, AllMakesOneGroupPerListInAscendingListOrder) {
  Seeded s(threeListsState());
  EXPECT_EQ(s.tw.post("/api/archive", R"({"scope":"all"})").body, "{\"archived\":6,\"ok\":true}\n");

  State after = s.state();
  EXPECT_TRUE(after.Links.empty());
  EXPECT_TRUE(after.Batches.empty());
  // Emptying the queue does not turn the counters back; otherwise new links could get the ids of
  // archived ones.
  EXPECT_EQ(after.NextID, 40);
  EXPECT_EQ(after.NextBatchID, 8);
  EXPECT_EQ(after.NextGroupID, 8);
  // ASSERT and not EXPECT, because the loop below indexes four groups.
  ASSERT_EQ(after.History.size(), 4u);
  // The time of archiving comes from the clock, so only its form can be checked.
  const std::regex minute(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})");
  struct Expected {
    int64_t id;
    const char* name;
    std::vector<int64_t> links;
  };
  // Link 34 has no list name, so its group gets the name "Earlier links". Within a group the links
  // keep their queue order, as in 31 before 35.
  const Expected expected[] = {{4, "Earlier links", {34}},
                               {5, "Three", {31, 35}},
                               {6, "Five", {32}},
                               {7, "Seven", {30, 33}}};
  for (size_t i = 0; i < 4; ++i) {
    const HistoryGroup& group = after.History[i];
    EXPECT_EQ(group.ID, expected[i].id);
    EXPECT_EQ(group.Name, expected[i].name);
    EXPECT_TRUE(std::regex_match(group.ArchivedAt, minute)) << group.ArchivedAt;
    ASSERT_TRUE(group.Links.has_value());
    EXPECT_EQ(linkIDs(*group.Links), expected[i].links) << group.Name;
  }
  // Full copies: the archived link's record is exactly the queue's.
  EXPECT_EQ(linkJSON(after.History[3].Links->at(1)), linkJSON(threeListsState().Links[3]));
}

TEST(Archive, PingedThenTheRestOfAListGivesTwoGroupsOfOneName) {
  Seeded s(threeListsState());
  // Takes link 35 into group 4 "Three" and link 33 into group 5 "Seven". Lists 7, 3 and 5 stay,
  // because links 30, 31 and 32 still belong to them.
  EXPECT_EQ(s.tw.post("/api/archive", R"({"scope":"pinged"})").body,
            "{\"archived\":2,\"ok\":true}\n");
  State after = s.state();
  EXPECT_EQ(linkIDs(after.Links), (std::vector<int64_t>{30, 31, 32, 34}));
  EXPECT_EQ(batchIDs(after), (std::vector<int64_t>{7, 3, 5}));
  EXPECT_EQ(groupIDs(after), (std::vector<int64_t>{4, 5}));
  EXPECT_EQ(after.History[0].Name, "Three");
  EXPECT_EQ(after.History[1].Name, "Seven");

  // Only link 30 is left in list 7. It goes into a new group 6 instead of joining group 5 of the
  // same name, and list 7 leaves the queue with its last link.
  EXPECT_EQ(s.tw.post("/api/archive", R"({"scope":"batch","batchId":7})").body,
            "{\"archived\":1,\"ok\":true}\n");
  after = s.state();
  EXPECT_EQ(linkIDs(after.Links), (std::vector<int64_t>{31, 32, 34}));
  EXPECT_EQ(batchIDs(after), (std::vector<int64_t>{3, 5}));
  ASSERT_EQ(groupIDs(after), (std::vector<int64_t>{4, 5, 6}));
  EXPECT_EQ(after.History[2].Name, "Seven");
  EXPECT_EQ(linkIDs(*after.History[2].Links), (std::vector<int64_t>{30}));
}

TEST(Archive, ALastPingedLinkTakesItsListAlong) {
  State state = threeListsState();
  state.Links.edit(2).Status = statusPinged;  // list 5's only link
  Seeded s(state);
  // Takes links 32, 33 and 35. Lists 7 and 3 keep links 30 and 31, while list 5 has none left and
  // disappears.
  EXPECT_EQ(s.tw.post("/api/archive", R"({"scope":"pinged"})").body,
            "{\"archived\":3,\"ok\":true}\n");
  EXPECT_EQ(batchIDs(s.state()), (std::vector<int64_t>{7, 3}));
}

TEST(Archive, SelectingNothingWritesNothing) {
  Seeded s(threeListsState());
  // An unknown list, a scope in other case, a scope that is not a string and a body that is not
  // JSON all select nothing. That is no error: the answer is still ok, with a count of 0.
  for (const char* body : {R"({"scope":"batch","batchId":99})", R"({"scope":"ALL"})",
                           R"({"scope":"Batch","batchId":7})", "", "not json", R"({"scope":7})"}) {
    s.expectUntouchedBy("/api/archive", body, "{\"archived\":0,\"ok\":true}\n");
  }
}

// Two lists named "Spring" in the queue, and a history group with links of several lists.
State restoreState() {
  State state;
  state.NextID = 50;
  state.NextBatchID = 9;
  state.NextGroupID = 3;
  state.ShortcutCreated = true;
  // Lists 2 and 6 share the name "Spring" with "Other" between them, so the tests can tell the
  // last match from the first.
  state.Links = {freshLink(1, "https://q.example/a", 2, "Spring"),
                 freshLink(2, "https://q.example/b", 6, "Spring"),
                 freshLink(3, "https://q.example/c", 4, "Other")};
  state.Batches = {{2, "Spring"}, {4, "Other"}, {6, "Spring"}};

  // Its list id 1 is not in the queue, so a restore has to find the list by name. Nearly every
  // field is filled, so that one lost on the way back shows up in the JSON comparison.
  Link spring = freshLink(20, "https://h.example/spring", 1, "Spring");
  spring.Verdict = verdictIndexable;
  spring.Reasons = {{"Page is public and indexable"}};
  spring.HTTPStatus = 200;
  spring.FinalURL = "https://h.example/spring/";
  spring.Status = statusPinged;
  spring.PingAttempts = 2;
  spring.PingedAt = "2025-03-07 14:05";
  spring.PingDetail = "Submitted";
  spring.IndexStatus = indexIndexed;
  spring.IndexDetail = "Found";
  spring.TargetURL = "https://mine.example/";
  // The same page as queue link 3: scheme, letter case of the host and trailing slash are written
  // differently but do not make a new URL.
  Link duplicate = freshLink(21, "HTTPS://Q.example/c/", 4, "Other");
  // No queue list is called "Winter", so restoring this link has to create one.
  Link nameless = freshLink(22, "https://h.example/nameless", 3, "Winter");
  state.History = {
      {1, "Spring", "2025-03-01 09:00", std::vector<Link>{spring, duplicate, nameless}},
      {2, "Lonely", "2025-03-02 09:00",
       std::vector<Link>{freshLink(23, "https://h.example/lonely", 5, "Lonely")}}};
  return state;
}

TEST(Restore, GoesIntoTheLastListOfItsNameWithANewIDAndEverythingElseKept) {
  Seeded s(restoreState());
  EXPECT_EQ(s.tw.post("/api/restore", R"({"groupId":1,"linkId":20})").body, "{\"ok\":true}\n");
  State after = s.state();
  EXPECT_EQ(after.NextID, 51);
  EXPECT_EQ(after.NextBatchID, 9);
  ASSERT_EQ(linkIDs(after.Links), (std::vector<int64_t>{1, 2, 3, 50}));
  // Builds the expected link from the prepared one and changes just two fields: the id becomes 50,
  // the old NextID, and the list becomes 6. The JSON comparison then covers all the others,
  // including ping and index results.
  Link expected = restoreState().History[0].Links->at(0);
  expected.ID = 50;
  expected.BatchID = 6;
  EXPECT_EQ(linkJSON(after.Links[3]), linkJSON(expected));
  EXPECT_EQ(linkIDs(*after.History[0].Links), (std::vector<int64_t>{21, 22}));
  EXPECT_EQ(batchIDs(after), (std::vector<int64_t>{2, 4, 6}));
}

TEST(Restore, WithoutAListOfItsNameCreatesOneAtTheEnd) {
  Seeded s(restoreState());
  // The new list takes id 9 from NextBatchID, which moves on to 10, and the link takes id 50.
  EXPECT_EQ(s.tw.post("/api/restore", R"({"groupId":1,"linkId":22})").body, "{\"ok\":true}\n");
  State after = s.state();
  ASSERT_EQ(after.Batches.size(), 4u);
  EXPECT_EQ(after.Batches[3].ID, 9);
  EXPECT_EQ(after.Batches[3].Name, "Winter");
  EXPECT_EQ(after.NextBatchID, 10);
  EXPECT_EQ(after.Links.back().ID, 50);
  EXPECT_EQ(after.Links.back().BatchID, 9);
}

TEST(Restore, ADuplicateLeavesTheGroupButNotTheQueue) {
  Seeded s(restoreState());
  RecordList<Link> queueBefore = restoreState().Links;
  // The answer is ok although nothing enters the queue. The link is gone from the group
  // afterwards, and NextID stays at 50 because no id was needed.
  EXPECT_EQ(s.tw.post("/api/restore", R"({"groupId":1,"linkId":21})").body, "{\"ok\":true}\n");
  State after = s.state();
  EXPECT_EQ(linksJSON(after.Links), linksJSON(queueBefore));
  EXPECT_EQ(linkIDs(*after.History[0].Links), (std::vector<int64_t>{20, 22}));
  EXPECT_EQ(after.NextID, 50);
}

TEST(Restore, TheLastLinkOfAGroupTakesTheGroupAlong) {
  Seeded s(restoreState());
  EXPECT_EQ(s.tw.post("/api/restore", R"({"groupId":2,"linkId":23})").body, "{\"ok\":true}\n");
  State after = s.state();
  EXPECT_EQ(groupIDs(after), (std::vector<int64_t>{1}));
  EXPECT_EQ(after.Links.back().URL, "https://h.example/lonely");
  EXPECT_EQ(after.Batches.back().Name, "Lonely");

  // The same happens when the last link is a duplicate that does not return to the queue.
  EXPECT_EQ(s.tw.post("/api/restore", R"({"groupId":1,"linkId":21})").body, "{\"ok\":true}\n");
  // Link 23 took id 50 above and the duplicate 21 took none, so links 20 and 22 come back as 51
  // and 52. Restoring 22 empties group 1, which then goes too.
  EXPECT_EQ(s.tw.post("/api/restore", R"({"groupId":1,"linkId":20})").body, "{\"ok\":true}\n");
  EXPECT_EQ(s.tw.post("/api/restore", R"({"groupId":1,"linkId":22})").body, "{\"ok\":true}\n");
  after = s.state();
  EXPECT_TRUE(after.History.empty());
  EXPECT_EQ(linkIDs(after.Links), (std::vector<int64_t>{1, 2, 3, 50, 51, 52}));
}

TEST(Restore, UnknownGroupOrLinkChangesNothing) {
  Seeded s(restoreState());
  // Link 23 exists, but in group 2: the link has to be found in the group named by the request. A
  // missing linkId, an empty body or an array finds nothing either.
  for (const char* body : {R"({"groupId":1,"linkId":23})", R"({"groupId":3,"linkId":20})",
                           R"({"groupId":1})", "", "[1,20]"}) {
    s.expectUntouchedBy("/api/restore", body, "{\"error\":\"not found\",\"ok\":false}\n");
  }
}

TEST(IdsNeverWrap, WhatNeedsAnIdThatIsLeftIsRefused) {
  struct Case {
    State state;
    const char* path;
    const char* body;
    const char* answer;
  };
  State noLinkIds = restoreState();
  noLinkIds.NextID = INT64_MAX;
  State noListIds = restoreState();
  noListIds.NextBatchID = INT64_MAX;
  // Four groups would take the ids INT64_MAX - 3 to INT64_MAX and push the counter one past the
  // largest value. The archive is refused as a whole, with no group made for the lists that would
  // still fit.
  State tooFewGroupIds = threeListsState();  // archiving everything needs one group per list
  tooFewGroupIds.NextGroupID = INT64_MAX - 3;
  // Must outlive the cases, which keep only a pointer to its characters.
  const std::string refused = "{\"error\":\"no ids left\",\"ok\":false}\n";
  Case cases[] = {
      {noLinkIds, "/api/restore", R"({"groupId":1,"linkId":20})", refused.c_str()},
      {noListIds, "/api/restore", R"({"groupId":1,"linkId":22})", refused.c_str()},  // new list
      {tooFewGroupIds, "/api/archive", R"({"scope":"all"})", "{\"archived\":0,\"ok\":true}\n"},
  };
  for (const Case& c : cases) {
    Seeded s(c.state);
    s.expectUntouchedBy(c.path, c.body, c.answer);
  }
  // A restore into a list that exists needs no list id, and a duplicate, which only leaves
  // the group, needs no id at all.
  Seeded s(noListIds);
  // Link 20 goes into the existing list 6, so it takes a link id but no list id.
  EXPECT_EQ(s.tw.post("/api/restore", R"({"groupId":1,"linkId":20})").body, "{\"ok\":true}\n");
  Seeded full(noLinkIds);
  EXPECT_EQ(full.tw.post("/api/restore", R"({"groupId":1,"linkId":21})").body, "{\"ok\":true}\n");
  EXPECT_EQ(linkIDs(*full.state().History[0].Links), (std::vector<int64_t>{20, 22}));
}

TEST(DeleteHistory, RemovesOnlyThatGroup) {
  Seeded s(restoreState());
  // An unknown group, or an empty body that names none, is answered with ok false and saves
  // nothing.
  s.expectUntouchedBy("/api/delete-history", R"({"groupId":7})", "{\"ok\":false}\n");
  s.expectUntouchedBy("/api/delete-history", "", "{\"ok\":false}\n");
  // The extra linkId is ignored and the whole group goes. Its links do not return to the queue.
  EXPECT_EQ(s.tw.post("/api/delete-history", R"({"groupId":1,"linkId":999})").body,
            "{\"ok\":true}\n");
  State after = s.state();
  EXPECT_EQ(groupIDs(after), (std::vector<int64_t>{2}));
  EXPECT_EQ(linksJSON(after.Links), linksJSON(restoreState().Links));
  EXPECT_EQ(batchIDs(after), (std::vector<int64_t>{2, 4, 6}));
}

TEST(DeleteQueue, RemovesTheScopesLinksAndPrunesListsOnEveryCall) {
  State state = restoreState();
  state.Batches.push_back({8, "Orphan"});  // no queue link names it
  // Position 0 is link 1, pinged so that the first call below has a link it might wrongly take.
  state.Links.edit(0).Status = statusPinged;
  Seeded s(state);

  ino_t inode = dataFileInode(s.tw);
  // Scope "pinged" works for archiving but selects nothing here: link 1 stays. The call still
  // saves, because it drops list 8, which has no links.
  EXPECT_EQ(s.tw.post("/api/delete-queue", R"({"scope":"pinged"})").body, "{\"ok\":true}\n");
  EXPECT_NE(dataFileInode(s.tw), inode);
  State after = s.state();
  EXPECT_EQ(linkIDs(after.Links), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(batchIDs(after), (std::vector<int64_t>{2, 4, 6}));

  // Removes by list id, not by name: list 2 goes with link 1, while list 6, also called "Spring",
  // stays.
  EXPECT_EQ(s.tw.post("/api/delete-queue", R"({"scope":"batch","batchId":2})").body,
            "{\"ok\":true}\n");
  after = s.state();
  EXPECT_EQ(linkIDs(after.Links), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(batchIDs(after), (std::vector<int64_t>{4, 6}));
  EXPECT_EQ(groupIDs(after), (std::vector<int64_t>{1, 2}));

  // Clears links and lists but leaves the history and the counters alone, so old ids are not
  // handed out again.
  EXPECT_EQ(s.tw.post("/api/delete-queue", R"({"scope":"all"})").body, "{\"ok\":true}\n");
  after = s.state();
  EXPECT_TRUE(after.Links.empty());
  EXPECT_TRUE(after.Batches.empty());
  EXPECT_EQ(after.NextID, 50);
  EXPECT_EQ(after.NextBatchID, 9);
  EXPECT_EQ(groupIDs(after), (std::vector<int64_t>{1, 2}));
}

}  // namespace
}  // namespace tarnwick::testing
