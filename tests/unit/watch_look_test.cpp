// The rules of a look at a watched link: one miss is not a loss, two in a row are (lost on a
// page that answered, gone on 404 or 410), an unverified look neither confirms nor clears a
// miss, and only real changes of what the page shows are logged.
#include <gtest/gtest.h>

#include "watch/look.h"

namespace tarnwick::testing {
namespace {

// A checked link as its stored outcome shows it.
struct Seen {
  long status = 200;
  bool found = true;
  std::vector<std::string> rel = {};
  std::string anchor = "best tents";
  std::string verdict = verdictIndexable;
  std::string reason = "Indexable";
};

Link checkedLink(const Seen& seen, Link link = {}) {
  link.TargetURL = "https://mine.test/";
  link.HTTPStatus = seen.status;
  link.Verdict = seen.verdict;
  link.Reasons = std::vector<std::string>{seen.reason};
  link.Target.reset();
  if (seen.status == 200) link.Target = TargetLink{seen.found, "/", seen.anchor, seen.rel, 1};
  return link;
}

// Runs the looks one after another, as runs a minute apart would, from a link never watched.
Link lookInTurn(const std::vector<Seen>& looks) {
  Link link = checkedLink(looks.front());
  link.Watch.reset();
  for (size_t i = 0; i < looks.size(); ++i) {
    std::string now = "2026-05-01 10:0" + std::to_string(i);
    Link checked = checkedLink(looks[i], link);
    keepLook(checked, judgeLook(link, checked, now));
    link = checked;
  }
  return link;
}

std::vector<std::string> kinds(const Link& link) {
  std::vector<std::string> out;
  if (link.Changes)
    for (const LinkChange& change : *link.Changes) out.push_back(change.Kind);
  return out;
}

const Seen linked{};
const Seen removed{.found = false};
const Seen notFound{.status = 404, .verdict = verdictNotIndexable, .reason = "HTTP 404"};
const Seen goneForGood{.status = 410, .verdict = verdictNotIndexable, .reason = "HTTP 410"};
const Seen unavailable{.status = 503, .verdict = verdictNotIndexable, .reason = "HTTP 503"};
const Seen noAnswer{.status = 0, .verdict = verdictNotIndexable, .reason = "No response"};
const Seen botWall{.status = 403, .verdict = verdictNotIndexable, .reason = "HTTP 403"};

TEST(WatchLook, StatesFollowConfirmedMisses) {
  struct Case {
    const char* name;
    std::vector<Seen> looks;
    std::string state;
    std::string since;  // the minute of the look that made the state
    int64_t misses;
    std::vector<std::string> changes;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"first look linked", {linked}, "ok", "2026-05-01 10:00", 0, {}, ""},
      {"one miss is missing", {linked, removed}, "missing", "2026-05-01 10:01", 1, {}, ""},
      {"two misses are lost",
       {linked, removed, removed},
       "lost",
       "2026-05-01 10:02",
       2,
       {"lost"},
       ""},
      {"further misses keep lost and its since",
       {linked, removed, removed, removed, notFound},
       "lost",
       "2026-05-01 10:02",
       4,
       {"lost", "verdict"},
       ""},
      {"404 twice is gone",
       {linked, notFound, notFound},
       "gone",
       "2026-05-01 10:02",
       2,
       {"verdict", "gone"},
       ""},
      {"410 counts as 404",
       {goneForGood, goneForGood},
       "gone",
       "2026-05-01 10:01",
       2,
       {"gone"},
       ""},
      {"the second miss decides lost or gone",
       {linked, notFound, removed},
       "lost",
       "2026-05-01 10:02",
       2,
       {"verdict", "lost", "verdict"},
       ""},
      {"restored",
       {linked, removed, removed, linked},
       "ok",
       "2026-05-01 10:03",
       0,
       {"lost", "restored"},
       ""},
      {"ok, miss, ok is no loss", {linked, removed, linked}, "ok", "2026-05-01 10:02", 0, {}, ""},
      {"unverified keeps the miss count",
       {linked, removed, unavailable},
       "unverified",
       "2026-05-01 10:02",
       1,
       {},
       "HTTP 503"},
      {"a miss after an unverified one confirms the first",
       {linked, removed, noAnswer, removed},
       "lost",
       "2026-05-01 10:03",
       2,
       {"lost"},
       ""},
      {"unverified never turns lost",
       {unavailable, unavailable, noAnswer, botWall, unavailable},
       "unverified",
       "2026-05-01 10:00",
       0,
       {},
       "HTTP 503"},
      {"lost stays lost through an unverified look, with its cause",
       {linked, removed, removed, botWall},
       "lost",
       "2026-05-01 10:02",
       2,
       {"lost"},
       "HTTP 403"},
      {"gone is restored from gone",
       {notFound, notFound, unavailable, linked},
       "ok",
       "2026-05-01 10:03",
       0,
       {"gone", "restored"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link = lookInTurn(c.looks);
    ASSERT_TRUE(link.Watch);
    EXPECT_EQ(link.Watch->State, c.state);
    EXPECT_EQ(link.Watch->Since, c.since);
    EXPECT_EQ(link.Watch->Misses, c.misses);
    EXPECT_EQ(link.Watch->Cause, c.cause);
    EXPECT_EQ(link.Watch->CheckedAt, "2026-05-01 10:0" + std::to_string(c.looks.size() - 1));
    EXPECT_EQ(kinds(link), c.changes);
  }
}

TEST(WatchLook, StateChangesNameWhatWasLeft) {
  Link link = lookInTurn({linked, removed, removed, linked});
  ASSERT_EQ(link.Changes->size(), 2u);
  const LinkChange& lost = (*link.Changes)[0];
  EXPECT_EQ(lost.At, "2026-05-01 10:02");
  EXPECT_EQ(lost.From, "missing");
  EXPECT_EQ(lost.To, "lost");
  const LinkChange& restored = (*link.Changes)[1];
  EXPECT_EQ(restored.At, "2026-05-01 10:03");
  EXPECT_EQ(restored.From, "lost");
  EXPECT_EQ(restored.To, "ok");
}

TEST(WatchLook, PageChangesAreLoggedWithWhatTheyWereAndBecame) {
  struct Case {
    const char* name;
    Seen second;
    std::vector<LinkChange> changes;
  };
  const std::vector<Case> cases = {
      {"rel", {.rel = {"ugc", "nofollow"}}, {{"", "rel", "followed", "nofollow ugc"}}},
      {"sponsored", {.rel = {"sponsored", "noopener"}}, {{"", "rel", "followed", "sponsored"}}},
      {"anchor", {.anchor = "click here"}, {{"", "anchor", "best tents", "click here"}}},
      {"letter case and spacing are no change", {.anchor = "  Best \n\t TENTS "}, {}},
      {"verdict",
       {.verdict = verdictNotIndexable, .reason = "Noindex"},
       {{"", "verdict", "indexable", "not_indexable"}}},
      {"an identical look", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link = lookInTurn({linked, c.second});
    std::vector<LinkChange> changes = link.Changes ? *link.Changes : std::vector<LinkChange>{};
    ASSERT_EQ(changes.size(), c.changes.size());
    for (size_t i = 0; i < changes.size(); ++i) {
      EXPECT_EQ(changes[i].At, "2026-05-01 10:01");
      EXPECT_EQ(changes[i].Kind, c.changes[i].Kind);
      EXPECT_EQ(changes[i].From, c.changes[i].From);
      EXPECT_EQ(changes[i].To, c.changes[i].To);
    }
  }
}

TEST(WatchLook, NoPageChangeIsLoggedAgainstABaselineOrAnUnverifiedLook) {
  // The first look has nothing to compare with, whatever the link held before.
  EXPECT_EQ(kinds(lookInTurn({{.rel = {"nofollow"}}})), std::vector<std::string>{});
  // The outage stored an outcome without the page; the page after it is compared with nothing.
  EXPECT_EQ(kinds(lookInTurn({linked, unavailable, {.anchor = "other"}})),
            std::vector<std::string>{});
  // A link the page lost is not an anchor change.
  EXPECT_EQ(kinds(lookInTurn({linked, removed, {.anchor = "other"}})), std::vector<std::string>{});
}

TEST(WatchLook, TheLogKeepsItsLastTwentyEntries) {
  std::vector<Seen> looks = {linked};
  for (int i = 0; i < 15; ++i) {
    looks.push_back(removed);
    looks.push_back(removed);
    looks.push_back(linked);
  }
  Link link;
  link.Watch.reset();
  for (size_t i = 0; i < looks.size(); ++i) {
    Link checked = checkedLink(looks[i], link);
    char now[32];
    std::snprintf(now, sizeof now, "2026-05-01 %02zu:%02zu", i / 60, i % 60);
    keepLook(checked, judgeLook(link, checked, now));
    link = checked;
  }
  ASSERT_EQ(link.Changes->size(), changesKept);
  EXPECT_EQ(link.Changes->back().Kind, "restored");
  EXPECT_EQ(link.Changes->back().At, "2026-05-01 00:45");
  EXPECT_EQ(link.Changes->front().Kind, "lost");
}

TEST(WatchLook, AKindOfLookForEveryStatus) {
  Link noTarget;
  noTarget.HTTPStatus = 200;
  EXPECT_EQ(lookKindOf(noTarget), LookKind::Linked);
  EXPECT_EQ(lookKindOf(checkedLink(linked)), LookKind::Linked);
  EXPECT_EQ(lookKindOf(checkedLink(removed)), LookKind::Miss);
  EXPECT_EQ(lookKindOf(checkedLink(notFound)), LookKind::Miss);
  EXPECT_EQ(lookKindOf(checkedLink(goneForGood)), LookKind::Miss);
  for (long status : {0L, 201L, 301L, 403L, 429L, 500L, 503L})
    EXPECT_EQ(lookKindOf(checkedLink({.status = status})), LookKind::Unverified) << status;
}

}  // namespace
}  // namespace tarnwick::testing
