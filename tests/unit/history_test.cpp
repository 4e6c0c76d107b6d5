// The history rules on a state in memory: which queue links archiving and deleting take, where
// a restored link goes, and that a call which changes nothing hands nothing to the saver.
#include "history/history.h"

#include <gtest/gtest.h>

#include <climits>
#include <mutex>

#include "state_fixtures.h"
#include "test_support.h"

namespace tarnwick::testing {
namespace {

// The queue holds lists 7 "Spring", 3 "Autumn" and 5 "Spring" in that order (two lists of one
// name: the last of them is 5, the highest id is 7), two pinged links and a link of list 0
// without a name. History holds a link whose URL is the queue's 30 spelled otherwise, one of a
// list that is gone, a group of one link, and a group stored without links.
State seededState() {
  // The three counters sit just above the ids in use: links reach 35, lists 7, groups 3. A new
  // link therefore gets 40, a new list 8 and a new group 4, which the expected strings below rely
  // on.
  State state;
  state.NextID = 40;
  state.NextBatchID = 8;
  state.NextGroupID = 4;
  state.Links = {freshLink(30, "https://a.example/7a", 7, "Spring"),
                 freshLink(31, "https://a.example/3a", 3, "Autumn"),
                 freshLink(32, "https://a.example/5a", 5, "Spring"),
                 freshLink(33, "https://a.example/7b", 7, "Spring"),
                 freshLink(34, "https://a.example/0a", 0, ""),
                 freshLink(35, "https://a.example/3b", 3, "Autumn")};
  // edit takes a position, not an id: position 3 is link 33 of list 7 and position 5 is link 35 of
  // list 3. Each of those lists keeps one link that isn't pinged.
  state.Links.edit(3).Status = statusPinged;
  state.Links.edit(5).Status = statusPinged;
  // The order is deliberately not by id, so "last in the vector" (5) and "highest id" (7) give
  // different answers for the name Spring.
  state.Batches = {{7, "Spring"}, {3, "Autumn"}, {5, "Spring"}};
  // Links 20 to 23 carry list ids 1, 2 and 6, none of which is in Batches, so a restore can find a
  // list only by name. Link 21 differs from queue link 30 by the case of scheme and host and by a
  // trailing slash.
  state.History = {{1, "Spring", "2025-03-01 09:00",
                    std::vector<Link>{freshLink(20, "https://h.example/spring", 1, "Spring"),
                                      freshLink(21, "HTTPS://A.example/7a/", 1, "Spring"),
                                      freshLink(22, "https://h.example/winter", 2, "Winter")}},
                   {2, "Lonely", "2025-03-02 09:00",
                    std::vector<Link>{freshLink(23, "https://h.example/lonely", 6, "Lonely")}},
                   {3, "Stored elsewhere", "2025-03-03 09:00", std::nullopt}};
  return state;
}

// An App over a temporary folder holding `state`; every call runs with `mu` held, as the
// handlers call them.
struct HistoryApp {
  // Members are destroyed in reverse order, so dir has to stay declared before app for the folder
  // object to outlive the App that points into it.
  TempDir dir;
  App app;
  explicit HistoryApp(State state) {
    pointAppAt(app, dir);
    // The state is put in place directly, not through a history call, so changes() still reads 0
    // when a test makes its first call.
    app.state = std::move(state);
  }

  // Returns by value, so the result is complete before the guard releases mu. A step works on the
  // App it is given; calling queue() or changes() from inside one would lock mu a second time.
  template <class Step>
  auto locked(Step step) {
    std::lock_guard lock(app.mu);
    return step(app);
  }
  // How many changes were handed to the saver so far.
  uint64_t changes() {
    return locked([](App& a) { return a.saving.changed; });
  }

  // "id/list" of each queue link.
  std::string queue() {
    // Link 30 of list 7 gives "30/7". The separator is written only once there is text before it,
    // so an empty queue gives an empty string.
    return locked([](App& a) {
      std::string out;
      for (const Link& link : a.state.Links)
        out +=
            (out.empty() ? "" : " ") + std::to_string(link.ID) + "/" + std::to_string(link.BatchID);
      return out;
    });
  }
  // "id name" of each list.
  std::string lists() {
    return locked([](App& a) {
      std::string out;
      for (const Batch& batch : a.state.Batches)
        out += (out.empty() ? "" : ", ") + std::to_string(batch.ID) + " " + batch.Name;
      return out;
    });
  }
  // "id name: link ids" of each group from id `first` on.
  std::string groups(int64_t first = 1) {
    return locked([first](App& a) {
      std::string out;
      for (const HistoryGroup& group : a.state.History) {
        // Filters by id, not by position: groups(4) leaves out the seeded groups 1 to 3 and shows
        // just what a call added.
        if (group.ID < first) continue;
        out += (out.empty() ? "" : " | ") + std::to_string(group.ID) + " " + group.Name + ":";
        // A group without stored links ends at its colon, as in "3 Stored elsewhere:". A group
        // holding an empty vector would read the same here.
        if (!group.Links) continue;
        for (const Link& link : *group.Links) out += " " + std::to_string(link.ID);
      }
      return out;
    });
  }
};

// These three strings are seededState() as the helpers print it and stand for "nothing changed";
// edit them together with that function.
const char* seededQueue = "30/7 31/3 32/5 33/7 34/0 35/3";
const char* seededLists = "7 Spring, 3 Autumn, 5 Spring";
const char* seededGroups = "1 Spring: 20 21 22 | 2 Lonely: 23 | 3 Stored elsewhere:";

TEST(Archive, EachScopeMovesItsLinksIntoOneGroupPerListInListIDOrder) {
  struct Case {
    const char* scope;
    int64_t batchID;
    int64_t moved;
    const char* queue;
    const char* lists;
    const char* newGroups;
  };
  // "all" makes groups for lists 0, 3, 5 and 7 in that order, with ids 4 to 7, though the queue
  // starts with list 7. "pinged" takes 35 and 33, and both lists stay because 31 and 30 remain in
  // them. "batch" 3 empties its list, so that list goes too.
  const Case cases[] = {
      {"all", 0, 6, "", "",
       "4 Earlier links: 34 | 5 Autumn: 31 35 | 6 Spring: 32 | 7 Spring: 30 33"},
      {"pinged", 0, 2, "30/7 31/3 32/5 34/0", seededLists, "4 Autumn: 35 | 5 Spring: 33"},
      {"batch", 3, 2, "30/7 32/5 33/7 34/0", "7 Spring, 5 Spring", "4 Autumn: 31 35"},
      {"batch", 0, 1, "30/7 31/3 32/5 33/7 35/3", seededLists, "4 Earlier links: 34"},
      // Selecting nothing changes nothing; scopes are matched exactly.
      {"batch", 99, 0, seededQueue, seededLists, ""},
      {"ALL", 0, 0, seededQueue, seededLists, ""},
      {"Pinged", 0, 0, seededQueue, seededLists, ""},
      {"all ", 0, 0, seededQueue, seededLists, ""},
      {"", 0, 0, seededQueue, seededLists, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scope) + " " + std::to_string(c.batchID));
    HistoryApp h(seededState());
    EXPECT_EQ(h.locked([&](App& a) { return archiveLocked(a, c.scope, c.batchID); }), c.moved);
    EXPECT_EQ(h.queue(), c.queue);
    EXPECT_EQ(h.lists(), c.lists);
    // The seeded groups must still come first and unaltered. substr stops at the end of a shorter
    // string, so a lost group shows as a mismatch, not an exception.
    EXPECT_EQ(h.groups(1).substr(0, std::string(seededGroups).size()), seededGroups);
    EXPECT_EQ(h.groups(4), c.newGroups);
    // One archive call counts as one change, even when it makes four groups.
    EXPECT_EQ(h.changes(), c.moved > 0 ? 1u : 0u);
  }
}

TEST(Archive, MovesNothingUnlessEveryNewGroupGetsAnID) {
  struct Case {
    int64_t nextGroupID;
    const char* scope;
    int64_t batchID;
    int64_t moved;
  };
  // INT64_MAX itself is never given out, so a counter at INT64_MAX - 4 leaves four ids. "pinged"
  // needs two groups, and with one id left it moves nothing instead of half.
  const Case cases[] = {
      {INT64_MAX - 4, "all", 0, 6},  // four lists, four ids left
      {INT64_MAX - 3, "all", 0, 0},   {INT64_MAX - 1, "pinged", 0, 0},
      {INT64_MAX - 1, "batch", 7, 2}, {INT64_MAX, "batch", 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scope) + " with " + std::to_string(INT64_MAX - c.nextGroupID) +
                 " ids left");
    State state = seededState();
    state.NextGroupID = c.nextGroupID;
    HistoryApp h(state);
    EXPECT_EQ(h.locked([&](App& a) { return archiveLocked(a, c.scope, c.batchID); }), c.moved);
    if (c.moved == 0) {
      EXPECT_EQ(h.queue(), seededQueue);
      EXPECT_EQ(h.groups(), seededGroups);
      EXPECT_EQ(h.changes(), 0u);
    } else {
      // Both successful cases use up the ids exactly: "all" takes INT64_MAX - 4 to INT64_MAX - 1,
      // and "batch" 7 takes the single id INT64_MAX - 1.
      EXPECT_EQ(h.locked([](App& a) { return a.state.History.back().ID; }), INT64_MAX - 1);
    }
  }
}

TEST(Restore, GoesBackIntoTheLastListOfItsNameUnlessItIsADuplicate) {
  struct Case {
    const char* name;
    int64_t groupID;
    int64_t linkID;
    int64_t nextID;
    int64_t nextBatchID;
    RestoreResult result;
    const char* queue;
    const char* lists;
    const char* groups;
  };
  // A counter at this value has no id left to give.
  const int64_t none = INT64_MAX;
  // Link 20 goes to list 5, the last Spring, as link 40. Link 22 finds no Winter list, so list 8
  // is made for it. Link 21 duplicates queue link 30, so it needs neither a link id nor a list id.
  // When ids run out, the link must stay in its group.
  const Case cases[] = {
      {"into the last Spring list", 1, 20, 40, 8, RestoreResult::Restored,
       "30/7 31/3 32/5 33/7 34/0 35/3 40/5", seededLists,
       "1 Spring: 21 22 | 2 Lonely: 23 | 3 Stored elsewhere:"},
      {"into a new list", 1, 22, 40, 8, RestoreResult::Restored,
       "30/7 31/3 32/5 33/7 34/0 35/3 40/8", "7 Spring, 3 Autumn, 5 Spring, 8 Winter",
       "1 Spring: 20 21 | 2 Lonely: 23 | 3 Stored elsewhere:"},
      {"a duplicate only leaves the group", 1, 21, 40, 8, RestoreResult::Restored, seededQueue,
       seededLists, "1 Spring: 20 22 | 2 Lonely: 23 | 3 Stored elsewhere:"},
      {"a last link takes its group along", 2, 23, 40, 8, RestoreResult::Restored,
       "30/7 31/3 32/5 33/7 34/0 35/3 40/8", "7 Spring, 3 Autumn, 5 Spring, 8 Lonely",
       "1 Spring: 20 21 22 | 3 Stored elsewhere:"},
      {"no link id left", 1, 20, none, 8, RestoreResult::NoIdsLeft, seededQueue, seededLists,
       seededGroups},
      {"no list id left for a new list", 1, 22, 40, none, RestoreResult::NoIdsLeft, seededQueue,
       seededLists, seededGroups},
      {"an existing list needs no list id", 1, 20, 40, none, RestoreResult::Restored,
       "30/7 31/3 32/5 33/7 34/0 35/3 40/5", seededLists,
       "1 Spring: 21 22 | 2 Lonely: 23 | 3 Stored elsewhere:"},
      {"a duplicate needs no id at all", 1, 21, none, none, RestoreResult::Restored, seededQueue,
       seededLists, "1 Spring: 20 22 | 2 Lonely: 23 | 3 Stored elsewhere:"},
      {"link of another group", 2, 20, 40, 8, RestoreResult::NotFound, seededQueue, seededLists,
       seededGroups},
      {"no such group", 9, 20, 40, 8, RestoreResult::NotFound, seededQueue, seededLists,
       seededGroups},
      {"group stored without links", 3, 20, 40, 8, RestoreResult::NotFound, seededQueue,
       seededLists, seededGroups},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State state = seededState();
    state.NextID = c.nextID;
    state.NextBatchID = c.nextBatchID;
    HistoryApp h(state);
    EXPECT_EQ(h.locked([&](App& a) { return restoreLocked(a, c.groupID, c.linkID); }), c.result);
    EXPECT_EQ(h.queue(), c.queue);
    EXPECT_EQ(h.lists(), c.lists);
    EXPECT_EQ(h.groups(), c.groups);
    // Dropping a duplicate also counts as a change, because the group lost a link even though the
    // queue did not grow.
    EXPECT_EQ(h.changes(), c.result == RestoreResult::Restored ? 1u : 0u);
  }
}

TEST(Restore, KeepsEverythingButTheLinksIDAndList) {
  State state = seededState();
  // This is link 20. The fields below get distinctive values so that one lost on the way back
  // would show in the comparison.
  Link& archived = state.History[0].Links->edit(0);
  archived.Verdict = verdictIndexable;
  archived.Reasons = {{"Page is public and indexable"}};
  archived.Status = statusPinged;
  archived.PingedAt = "2025-03-07 14:05";
  archived.IndexStatus = indexIndexed;
  archived.TargetURL = "https://mine.example/";
  archived.Target = TargetLink{true, "https://mine.example/", "mine", {"ugc"}, 1};
  // Copied before the restore, which takes the link out of its group. Only the next free id, 40,
  // and the last Spring list, 5, should differ.
  Link expected = archived;
  expected.ID = 40;
  expected.BatchID = 5;
  HistoryApp h(state);

  // Stops the test on failure, since the last queue link would then still be 35 and the comparison
  // below would mean nothing.
  ASSERT_EQ(h.locked([](App& a) { return restoreLocked(a, 1, 20); }), RestoreResult::Restored);
  EXPECT_EQ(h.locked([](App& a) { return linkJSON(a.state.Links.back()); }), linkJSON(expected));
  EXPECT_EQ(h.locked([](App& a) { return a.state.NextID; }), 41);
}

TEST(DeleteHistoryGroup, RemovesOnlyAGroupThatExists) {
  struct Case {
    int64_t groupID;
    bool deleted;
    const char* groups;
  };
  // Group 3 shows that a group without stored links can be deleted as well. Id 4 is the next one
  // to be given out, so no group has it yet.
  const Case cases[] = {
      {2, true, "1 Spring: 20 21 22 | 3 Stored elsewhere:"},
      {3, true, "1 Spring: 20 21 22 | 2 Lonely: 23"},
      {4, false, seededGroups},
      {0, false, seededGroups},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.groupID);
    HistoryApp h(seededState());
    EXPECT_EQ(h.locked([&](App& a) { return deleteHistoryGroupLocked(a, c.groupID); }), c.deleted);
    EXPECT_EQ(h.groups(), c.groups);
    EXPECT_EQ(h.queue(), seededQueue);
    EXPECT_EQ(h.changes(), c.deleted ? 1u : 0u);
  }
}

// Unlike archiving, deleting has no "pinged" scope, and it tidies and saves on every call.
TEST(DeleteQueue, RemovesTheScopesLinksAndPrunesListsOnEveryCall) {
  struct Case {
    const char* scope;
    int64_t batchID;
    const char* queue;
    const char* lists;
  };
  // "pinged" removes nothing although links 33 and 35 are pinged. "batch" 0 removes just link 34,
  // which belongs to no list, so no list disappears with it.
  const Case cases[] = {
      {"all", 0, "", ""},
      {"batch", 7, "31/3 32/5 34/0 35/3", "3 Autumn, 5 Spring"},
      {"batch", 0, "30/7 31/3 32/5 33/7 35/3", seededLists},
      {"pinged", 0, seededQueue, seededLists},
      {"batch", 99, seededQueue, seededLists},
      {"All", 0, seededQueue, seededLists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scope) + " " + std::to_string(c.batchID));
    State state = seededState();
    // List 6 has no links and is missing from every expected string, so even a call that removes
    // no link must prune it.
    state.Batches.push_back({6, "No links"});
    HistoryApp h(state);
    h.locked([&](App& a) {
      deleteQueueLocked(a, c.scope, c.batchID);
      return 0;
    });
    EXPECT_EQ(h.queue(), c.queue);
    EXPECT_EQ(h.lists(), c.lists);
    // Deleted links are not kept: unlike archived ones, they leave no group in the history.
    EXPECT_EQ(h.groups(), seededGroups);
    EXPECT_EQ(h.changes(), 1u);
  }
}

}  // namespace
}  // namespace tarnwick::testing
