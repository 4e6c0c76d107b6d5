// The records' field lists: each member is written under its own name and read back from it.
// The expected texts are written out by hand, apart from the lists, so that two members of one
// type swapped in a list (which every round trip would pass) fail here.
#include "store/record_fields.h"

#include <gtest/gtest.h>

#include <set>

#include "store/state_codec.h"

namespace tarnwick::testing {
namespace {

// Every member with a value of its own.
Link distinctLink() {
  // Watch and Changes are left unset, and the expected text below has no key for either, so this
  // link also shows that both are left out when empty. A new member needs a value here that no
  // other member of its type has; otherwise swapping the two in the field list would go unnoticed.
  Link l;
  l.ID = 7;
  l.URL = "https://a.test/page";
  l.Host = "a.test";
  l.BatchID = 3;
  l.BatchName = "List A";
  l.TargetURL = "https://mine.test/";
  l.Verdict = "not_indexable";
  l.Reasons = std::vector<std::string>{"Noindex"};
  l.HTTPStatus = 200;
  l.FinalURL = "https://a.test/final";
  l.Status = "queued";
  l.PingAttempts = 2;
  l.PingedAt = "2026-01-02 03:04";
  l.PingDetail = "2/5 accepted";
  l.IndexStatus = "unknown";
  l.IndexDetail = "not yet";
  l.CreatedAt = "2026-01-01 00:00";
  // Filled by position: found, href, anchor text, rel, count. Two rel values are given so that
  // their order in the written list is checked as well.
  l.Target = TargetLink{true, "/x", "best tents", {"nofollow", "ugc"}, 4};
  l.Evidence = std::vector<std::string>{"meta robots: noindex"};
  return l;
}

// Compared as a whole string, so the order of the keys and the absence of spaces count as much as
// the values. It must be changed by hand together with distinctLink(). The watch test further down
// also builds on it and relies on its last character being the closing brace of the record.
const char* const distinctLinkText =
    R"({"id":7,"url":"https://a.test/page","host":"a.test","batchId":3,"batchName":"List A",)"
    R"("targetUrl":"https://mine.test/","verdict":"not_indexable","reasons":["Noindex"],)"
    R"("httpStatus":200,"finalUrl":"https://a.test/final","status":"queued","pingAttempts":2,)"
    R"("pingedAt":"2026-01-02 03:04","pingDetail":"2/5 accepted","indexStatus":"unknown",)"
    R"("indexDetail":"not yet","createdAt":"2026-01-01 00:00","targetLink":{"found":true,)"
    R"("href":"/x","anchorText":"best tents","rel":["nofollow","ugc"],"count":4},)"
    R"("evidence":["meta robots: noindex"]})";

// One expected text is held against two writers: linkJSON() directly, and encodeStateAnswer() with
// the link inside a whole state.
TEST(RecordFields, EveryLinkMemberIsWrittenUnderItsOwnName) {
  EXPECT_EQ(linkJSON(distinctLink()).dump(), distinctLinkText);
  // The data file's writer and the answers' writer take the same list.
  State state;
  state.Links.push_back(distinctLink());
  std::string answer = encodeStateAnswer(state);
  // The answer holds more than the links, so the text is searched for rather than compared. The
  // brackets around it require the list to contain this one link and nothing else.
  EXPECT_NE(answer.find(std::string("\"links\":[") + distinctLinkText + "]"), std::string::npos)
      << answer;
}

TEST(RecordFields, EveryMemberIsReadFromItsOwnName) {
  // The members in another order than they are written: each is found by its name alone.
  std::optional<State> state = decodeStateFile(R"({
    "shortcutCreated": true, "nextGroupId": 30, "nextBatchId": 20, "nextId": 10,
    "history": [{"links": [], "archivedAt": "2026-02-02 02:02", "name": "Old", "id": 5}],
    "batches": [{"name": "List A", "id": 3}],
    "links": [{
      "evidence": ["e"], "targetLink": {"count": 4, "rel": ["ugc"], "anchorText": "anchor",
                                        "href": "/x", "found": true},
      "createdAt": "created", "indexDetail": "index detail", "indexStatus": "index status",
      "pingDetail": "ping detail", "pingedAt": "pinged at", "pingAttempts": 2,
      "status": "status", "finalUrl": "final", "httpStatus": 200, "reasons": ["reason"],
      "verdict": "verdict", "targetUrl": "target", "batchName": "batch name", "batchId": 3,
      "host": "host", "url": "url", "id": 7}]})");
  // The assertions in this test stop it where going on would dereference an empty optional or
  // index an empty list; the plain expectations let the remaining members still be reported.
  ASSERT_TRUE(state);
  EXPECT_EQ(state->NextID, 10);
  EXPECT_EQ(state->NextBatchID, 20);
  EXPECT_EQ(state->NextGroupID, 30);
  EXPECT_TRUE(state->ShortcutCreated);
  ASSERT_EQ(state->Batches.size(), 1u);
  EXPECT_EQ(state->Batches[0].ID, 3);
  EXPECT_EQ(state->Batches[0].Name, "List A");
  ASSERT_EQ(state->History.size(), 1u);
  const HistoryGroup& group = state->History[0];
  EXPECT_EQ(group.ID, 5);
  EXPECT_EQ(group.Name, "Old");
  EXPECT_EQ(group.ArchivedAt, "2026-02-02 02:02");
  // The group's list is optional, and an empty "links" array in the file must still give a list
  // that is present, not an absent one.
  ASSERT_TRUE(group.Links);
  ASSERT_EQ(state->Links.size(), 1u);
  const Link& l = state->Links[0];
  EXPECT_EQ(l.ID, 7);
  EXPECT_EQ(l.URL, "url");
  EXPECT_EQ(l.Host, "host");
  EXPECT_EQ(l.BatchID, 3);
  EXPECT_EQ(l.BatchName, "batch name");
  EXPECT_EQ(l.TargetURL, "target");
  EXPECT_EQ(l.Verdict, "verdict");
  EXPECT_EQ(l.Reasons, std::vector<std::string>{"reason"});
  EXPECT_EQ(l.HTTPStatus, 200);
  EXPECT_EQ(l.FinalURL, "final");
  EXPECT_EQ(l.Status, "status");
  EXPECT_EQ(l.PingAttempts, 2);
  EXPECT_EQ(l.PingedAt, "pinged at");
  EXPECT_EQ(l.PingDetail, "ping detail");
  EXPECT_EQ(l.IndexStatus, "index status");
  EXPECT_EQ(l.IndexDetail, "index detail");
  EXPECT_EQ(l.CreatedAt, "created");
  ASSERT_TRUE(l.Target);
  EXPECT_TRUE(l.Target->Found);
  EXPECT_EQ(l.Target->Href, "/x");
  EXPECT_EQ(l.Target->AnchorText, "anchor");
  EXPECT_EQ(l.Target->Rel, std::vector<std::string>{"ugc"});
  EXPECT_EQ(l.Target->Count, 4);
  EXPECT_EQ(l.Evidence, std::vector<std::string>{"e"});
}

// The watch's members, each with a value of its own, after the members every link has.
TEST(RecordFields, WatchMembersAreWrittenLastUnderTheirOwnNames) {
  Link link = distinctLink();
  link.Watch = LinkWatch{"lost", "2026-03-01 10:00", "2026-03-02 11:00", 2, "cause"};
  link.Changes = std::vector<LinkChange>{{"2026-03-01 10:00", "lost", "missing", "lost"}};
  std::string text = linkJSON(link).dump();
  std::string withoutWatch = distinctLinkText;
  // Takes off the closing brace so that the watch keys can follow: the text then ends in
  // "noindex"] and goes on with ,"watch":{ up to a new closing brace. This also pins both keys to
  // the end of the record, after "evidence".
  withoutWatch.pop_back();
  EXPECT_EQ(text, withoutWatch +
                      R"(,"watch":{"state":"lost","since":"2026-03-01 10:00",)"
                      R"("checkedAt":"2026-03-02 11:00","misses":2,"cause":"cause"},)"
                      R"("changes":[{"at":"2026-03-01 10:00","kind":"lost","from":"missing",)"
                      R"("to":"lost"}]})");

  Batch batch{3, "List A", WatchSetting{7, "2026-03-09 10:00"}};
  EXPECT_EQ(batchJSON(batch).dump(),
            R"({"id":3,"name":"List A","watch":{"days":7,"nextAt":"2026-03-09 10:00"}})");
  HistoryGroup group;
  group.ID = 5;
  group.Name = "Old";
  // Makes the list present but empty, which is written as "links":[]. ArchivedAt is never set and
  // is still written, as an empty string.
  group.Links.emplace();
  group.Watch = WatchSetting{1, "2026-03-03 08:30"};
  EXPECT_EQ(historyGroupJSON(group).dump(), R"({"id":5,"name":"Old","archivedAt":"","links":[],)"
                                            R"("watch":{"days":1,"nextAt":"2026-03-03 08:30"}})");
}

TEST(RecordFields, WatchMembersAreReadFromTheirOwnNames) {
  std::optional<State> state = decodeStateFile(R"({
    "batches": [{"watch": {"nextAt": "next", "days": 3}, "name": "A", "id": 1}],
    "history": [{"watch": {"nextAt": "later", "days": 7}, "id": 2, "links": [
      {"id": 4, "changes": [{"to": "t", "from": "f", "kind": "k", "at": "a"}],
       "watch": {"cause": "c", "misses": 1, "checkedAt": "checked", "since": "since",
                 "state": "missing"}}]}]})");
  // The file text has no top-level "links" and no next ids, so decoding must succeed without them.
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->Batches[0].Watch);
  EXPECT_EQ(state->Batches[0].Watch->Days, 3);
  EXPECT_EQ(state->Batches[0].Watch->NextAt, "next");
  const HistoryGroup& group = state->History[0];
  ASSERT_TRUE(group.Watch);
  EXPECT_EQ(group.Watch->Days, 7);
  EXPECT_EQ(group.Watch->NextAt, "later");
  const Link& link = (*group.Links)[0];
  ASSERT_TRUE(link.Watch);
  EXPECT_EQ(link.Watch->State, "missing");
  EXPECT_EQ(link.Watch->Since, "since");
  EXPECT_EQ(link.Watch->CheckedAt, "checked");
  EXPECT_EQ(link.Watch->Misses, 1);
  EXPECT_EQ(link.Watch->Cause, "c");
  ASSERT_TRUE(link.Changes);
  ASSERT_EQ(link.Changes->size(), 1u);
  const LinkChange& change = (*link.Changes)[0];
  EXPECT_EQ(change.At, "a");
  EXPECT_EQ(change.Kind, "k");
  EXPECT_EQ(change.From, "f");
  EXPECT_EQ(change.To, "t");
}

// A visitor for visitFields() that keeps the names and ignores the values. Plain and optional
// members go into the same list, so a name used once by each kind counts as a repeat too. It
// stands outside the test because a class local to a function cannot have member templates, which
// the auto parameters make of these two.
struct Names {
  std::vector<std::string> all;
  void field(const char* name, const auto&) { all.emplace_back(name); }
  void optionalField(const char* name, const auto&) { all.emplace_back(name); }
};

TEST(RecordFields, NamesAreUniqueWithinEachRecord) {
  // Each record gets a fresh collector, since names need to be unique only within one record: "id"
  // occurs in links, batches and history groups alike.
  auto namesOf = [](const auto& record) {
    Names names;
    visitFields(record, names);
    return names.all;
  };
  for (const auto& names :
       {namesOf(Link{}), namesOf(TargetLink{}), namesOf(Batch{}), namesOf(HistoryGroup{}),
        namesOf(State{}), namesOf(LinkWatch{}), namesOf(LinkChange{}), namesOf(WatchSetting{})}) {
    // A set drops repeats, so "id", "name", "id" would leave 2 names against 3 collected and fail.
    std::set<std::string> unique(names.begin(), names.end());
    // The leading colons are needed: inside tarnwick::testing, a bare testing would find this
    // namespace instead of GoogleTest's.
    EXPECT_EQ(unique.size(), names.size()) << ::testing::PrintToString(names);
  }
}

}  // namespace
}  // namespace tarnwick::testing
