// What the state's versions tell: each record list's record of its changes, and the change
// answers made from it, applied as the page applies them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "state_changes.h"
#include "store/state_codec.h"
#include "store/store.h"
#include "test_support.h"

namespace tarnwick::testing {
namespace {

Link linkOf(int64_t id) { return Link{.ID = id, .URL = "https://a.example/" + std::to_string(id)}; }

RecordList<Link> linksOf(int64_t first, int64_t count) {
  RecordList<Link> links;
  for (int64_t id = first; id < first + count; ++id) links.push_back(linkOf(id));
  return links;
}

std::vector<int64_t> changedSince(const RecordList<Link>& links, uint64_t version) {
  std::vector<int64_t> ids;
  for (size_t i = 0; i < links.size(); ++i) {
    if (links.changedAt(i) > version) ids.push_back(links[i].ID);
  }
  return ids;
}

TEST(RecordListChanges, TellWhatJoinedWasEditedAndLeftSinceAVersion) {
  RecordList<Link> links = linksOf(1, 200);
  uint64_t before = latestStateVersion();
  links.edit(3).Verdict = "indexable";
  links.edit(150).Verdict = "indexable";
  links.push_back(linkOf(201));
  EXPECT_EQ(changedSince(links, before), (std::vector<int64_t>{4, 151, 201}));
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(links.runChangedAt(k) > before, k != 1) << k;
  EXPECT_GT(links.lastChange(), before);

  uint64_t edited = latestStateVersion();
  links.erase(links.begin() + 10);  // id 11
  (void)links.take(links.begin());  // id 1
  links.eraseIf([](const Link& l) { return l.ID % 50 == 0; });
  std::vector<Link> taken = links.extractIf([](const Link& l) { return l.ID == 4 || l.ID == 7; });
  EXPECT_EQ(links.removedSince(edited), (std::vector<int64_t>{11, 1, 50, 100, 150, 200, 4, 7}));
  EXPECT_EQ(links.removedSince(before), links.removedSince(edited));
  // Those that stayed keep their versions, wherever they moved to.
  EXPECT_EQ(changedSince(links, before), (std::vector<int64_t>{151, 201}));
  EXPECT_TRUE(changedSince(links, edited).empty());
  EXPECT_GT(links.runChangedAt(2), before);
  EXPECT_LE(links.runChangedAt(0), edited);
  EXPECT_TRUE(links.tellsChangesSince(before));

  uint64_t removed = latestStateVersion();
  std::vector<Link> back(taken.begin(), taken.end());
  links.append(back.begin(), back.end());
  EXPECT_EQ(changedSince(links, removed), (std::vector<int64_t>{4, 7}));
  EXPECT_TRUE(links.removedSince(removed).empty());
  links.clear();
  EXPECT_EQ(links.removedSince(removed).size(), 195u);
  EXPECT_EQ(links.size(), 0u);
}

TEST(RecordListChanges, KeepOnlyTheNewestRemovals) {
  RecordList<Link> links = linksOf(1, static_cast<int64_t>(removalsKept) + 100);
  uint64_t before = latestStateVersion();
  links.eraseIf([](const Link& l) { return l.ID % 2 == 0; });
  EXPECT_TRUE(links.tellsChangesSince(before));
  EXPECT_EQ(links.removedSince(before).size(), (removalsKept + 100) / 2);
  uint64_t halved = latestStateVersion();
  links.clear();
  EXPECT_FALSE(links.tellsChangesSince(before));
  EXPECT_FALSE(links.tellsChangesSince(halved));
  EXPECT_TRUE(links.tellsChangesSince(latestStateVersion()));
}

// A list moved keeps what it can tell, so that a list of groups may move its elements about;
// a list copied, or put in another's place by a copy, has a history of its own from then on.
TEST(RecordListChanges, MovesKeepTheirHistoryCopiesStartAnew) {
  RecordList<Link> links = linksOf(1, 10);
  uint64_t before = latestStateVersion();
  links.edit(2).Verdict = "indexable";
  uint64_t origin = links.origin();

  RecordList<Link> moved = std::move(links);
  EXPECT_EQ(moved.origin(), origin);
  EXPECT_TRUE(moved.tellsChangesSince(before));
  EXPECT_EQ(changedSince(moved, before), (std::vector<int64_t>{3}));
  EXPECT_NE(links.origin(), origin);  // NOLINT: the moved-from list is empty and new
  EXPECT_TRUE(links.empty());         // NOLINT

  RecordList<Link> copied = moved;
  EXPECT_NE(copied.origin(), origin);
  EXPECT_FALSE(copied.tellsChangesSince(before));
  RecordList<Link> assigned;
  assigned = moved;
  EXPECT_FALSE(assigned.tellsChangesSince(before));

  std::vector<HistoryGroup> history;
  for (int64_t id = 1; id <= 3; ++id)
    history.push_back(HistoryGroup{.ID = id, .Name = "G", .Links = linksOf(id * 100, 5)});
  uint64_t third = history[2].Links->origin();
  uint64_t grouped = latestStateVersion();
  history.erase(history.begin());
  EXPECT_EQ(history[1].Links->origin(), third);
  EXPECT_TRUE(history[1].Links->tellsChangesSince(grouped));
}

// --- Change answers, applied as the page applies them

struct Page {
  orderedJson held;
  uint64_t version = 0;
};

orderedJson stateAnswer(App& app) {
  return orderedJson::parse(gatherStateAnswer(app.state, problemLocked(app)).join());
}

// Asks as the page does: with the version it holds. Returns the change answer, or null when the
// whole state came, or when nothing was new (then `unchanged` is set).
orderedJson poll(App& app, Page& page, bool& unchanged) {
  std::lock_guard lock(app.mu);
  uint64_t version = stateVersionLocked(app);
  unchanged = version == page.version;
  if (unchanged) return nullptr;
  std::optional<StateText> changes =
      gatherStateChanges(app.state, app.versions, page.version, version, problemLocked(app));
  page.version = version;
  if (!changes) {
    page.held = stateAnswer(app);
    return nullptr;
  }
  std::string text = changes->join();
  EXPECT_EQ(gunzipText(changes->gzip()), text);
  EXPECT_TRUE(text.ends_with("}\n"));
  orderedJson answer = orderedJson::parse(text);
  page.held = applyStateChanges(std::move(page.held), answer);
  return answer;
}

std::vector<int64_t> idsIn(const orderedJson& records) {
  std::vector<int64_t> ids;
  for (const orderedJson& record : records) ids.push_back(record["id"].get<int64_t>());
  return ids;
}

App& stateOfThreeGroups(App& app) {
  app.state.Links = linksOf(1, 150);
  app.state.Batches = {{1, "One"}, {2, "Two"}};
  for (int64_t id = 1; id <= 3; ++id) {
    app.state.History.push_back(
        HistoryGroup{.ID = id, .Name = "G" + std::to_string(id), .Links = linksOf(id * 1000, 70)});
  }
  return app;
}

// Each step changes the state as some handler does; the page, polling after it, must hold the
// state answer afresh. `told` is what the change answer must carry: the ids of the queue's links,
// of the groups and their links sent, and of the links and groups removed; nothing when the page
// gets the whole state.
struct Step {
  const char* what;
  std::function<void(State&, App&)> change;
  struct Told {
    std::vector<int64_t> links, removedLinks, groups, groupLinks, groupRemoved, removedGroups;
  };
  std::optional<Told> told;
};

TEST(StateChanges, ApplyingEachChangeAnswerGivesTheStateAfresh) {
  App app;
  stateOfThreeGroups(app);
  Page page;
  bool unchanged = false;
  EXPECT_TRUE(poll(app, page, unchanged).is_null());
  EXPECT_EQ(page.held, stateAnswer(app));

  const Step steps[] = {
      {"one queue link edited", [](State& s, App&) { s.Links.edit(70).Verdict = "indexable"; },
       Step::Told{{71}, {}, {}, {}, {}, {}}},
      {"links pasted, more than a run",
       [](State& s, App&) {
         for (int64_t id = 151; id <= 300; ++id) s.Links.push_back(linkOf(id));
       },
       Step::Told{}},
      {"a list archived into a new group",
       [](State& s, App&) {
         std::vector<Link> moved = s.Links.extractIf([](const Link& l) { return l.ID <= 5; });
         HistoryGroup group{.ID = 4, .Name = "One", .ArchivedAt = "2025-03-07 14:05"};
         group.Links.emplace();
         for (Link& link : moved) group.Links->push_back(std::move(link));
         s.History.push_back(std::move(group));
       },
       Step::Told{{}, {1, 2, 3, 4, 5}, {4}, {1, 2, 3, 4, 5}, {}, {}}},
      {"a group's name and watch set directly",
       [](State& s, App&) {
         s.History[1].Name = "Renamed";
         s.History[2].Watch = WatchSetting{7, "2025-03-08 10:00"};
       },
       Step::Told{{}, {}, {2, 3}, {}, {}, {}}},
      {"a watch run's next time", [](State& s, App&) { s.History[2].Watch->NextAt = "later"; },
       Step::Told{{}, {}, {3}, {}, {}, {}}},
      {"a group's link edited and one restored",
       [](State& s, App&) {
         s.History[0].Links->edit(3).IndexStatus = "indexed";
         Link back = s.History[0].Links->take(s.History[0].Links->begin());
         back.ID = 9000;
         s.Links.push_back(back);
       },
       Step::Told{{9000}, {}, {1}, {1003}, {1000}, {}}},
      {"a group deleted from the middle, the last link of another restored",
       [](State& s, App&) {
         s.History.erase(s.History.begin() + 1);
         s.History[2].Links->clear();
         s.History.erase(s.History.begin() + 2);
       },
       Step::Told{{}, {}, {}, {}, {}, {2, 4}}},
      {"the problem text", [](State&, App& a) { a.saveProblem = "Save failed: disk full"; },
       Step::Told{}},
      {"the problem gone, a list pruned",
       [](State& s, App& a) {
         a.saveProblem.clear();
         s.Batches.eraseIf([](const Batch& b) { return b.ID == 1; });
       },
       Step::Told{}},
      {"the queue put in another's place", [](State& s, App&) { s.Links = linksOf(500, 3); },
       std::nullopt},
      {"a link edited after that", [](State& s, App&) { s.Links.edit(1).Status = "pinged"; },
       Step::Told{{501}, {}, {}, {}, {}, {}}},
      {"groups reordered",
       [](State& s, App&) {
         s.History.push_back(HistoryGroup{.ID = 7, .Name = "N", .Links = linksOf(7000, 2)});
         std::swap(s.History[0], s.History[1]);
       },
       std::nullopt},
      {"a group's links put in another's place",
       [](State& s, App&) { s.History[0].Links = linksOf(8000, 1); }, std::nullopt},
  };
  for (const Step& step : steps) {
    {
      std::lock_guard lock(app.mu);
      step.change(app.state, app);
    }
    orderedJson answer = poll(app, page, unchanged);
    EXPECT_FALSE(unchanged) << step.what;
    EXPECT_EQ(page.held, stateAnswer(app)) << step.what;
    EXPECT_EQ(answer.is_null(), !step.told.has_value()) << step.what;
    if (!step.told || answer.is_null()) continue;
    const Step::Told& told = *step.told;
    if (std::string(step.what).starts_with("links pasted")) {
      EXPECT_EQ(answer["links"].size(), 150u) << step.what;
    } else {
      EXPECT_EQ(idsIn(answer["links"]), told.links) << step.what;
    }
    EXPECT_EQ(answer["removedLinks"].get<std::vector<int64_t>>(), told.removedLinks) << step.what;
    EXPECT_EQ(idsIn(answer["history"]), told.groups) << step.what;
    std::vector<int64_t> groupLinks, groupRemoved;
    for (const orderedJson& group : answer["history"]) {
      for (int64_t id : idsIn(group["links"])) groupLinks.push_back(id);
      for (const orderedJson& id : group["removedLinks"]) groupRemoved.push_back(id.get<int64_t>());
    }
    EXPECT_EQ(groupLinks, told.groupLinks) << step.what;
    EXPECT_EQ(groupRemoved, told.groupRemoved) << step.what;
    EXPECT_EQ(answer["removedGroups"].get<std::vector<int64_t>>(), told.removedGroups) << step.what;
    EXPECT_EQ(answer["batches"], page.held["batches"]) << step.what;
  }
  EXPECT_TRUE(poll(app, page, unchanged).is_null());
  EXPECT_TRUE(unchanged);
}

// A version is told from now on only; one this process never gave out, or before what the lists
// keep, gets nothing.
TEST(StateChanges, VersionsThatCannotBeToldGetNothing) {
  App app;
  stateOfThreeGroups(app);
  std::lock_guard lock(app.mu);
  uint64_t first = stateVersionLocked(app);
  app.state.Links.edit(0).Verdict = "indexable";
  uint64_t now = stateVersionLocked(app);
  ASSERT_GT(now, first);
  EXPECT_TRUE(gatherStateChanges(app.state, app.versions, first, now, ""));
  for (uint64_t since : {first - 1, now, now + 1, uint64_t{0}, uint64_t{1}}) {
    EXPECT_FALSE(gatherStateChanges(app.state, app.versions, since, now, "")) << since;
  }
  // One id twice in a list, as only a data file written elsewhere can hold: changes cannot be
  // told by id.
  app.state.Links.push_back(linkOf(1));
  app.state.Links = RecordList<Link>(app.state.Links);
  uint64_t twice = stateVersionLocked(app);
  app.state.Links.edit(0).Verdict = "not_indexable";
  EXPECT_FALSE(gatherStateChanges(app.state, app.versions, twice, stateVersionLocked(app), ""));
}

}  // namespace
}  // namespace tarnwick::testing
