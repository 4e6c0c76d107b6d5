// The state's versions through the real binary: the ETag of every state answer, 304 when
// nothing is new, and change answers that a page applies to the state it held.
#include "state_changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raw_socket.h"
#include "running_binary.h"
#include "state_fixtures.h"

namespace tarnwick::testing {
namespace {

uint64_t versionOf(const HttpAnswer& answer) {
  auto tag = answer.headers.find("etag");
  EXPECT_NE(tag, answer.headers.end());
  if (tag == answer.headers.end()) return 0;
  EXPECT_TRUE(tag->second.starts_with("\"v") && tag->second.ends_with("\"")) << tag->second;
  return std::stoull(tag->second.substr(2, tag->second.size() - 3));
}

std::vector<int64_t> idsIn(const orderedJson& records) {
  std::vector<int64_t> ids;
  for (const orderedJson& record : records) ids.push_back(record["id"].get<int64_t>());
  return ids;
}

std::vector<int64_t> numbers(const orderedJson& list) { return list.get<std::vector<int64_t>>(); }

// A page that asks with the version it holds and merges what comes, as the page does.
struct PollingPage {
  const RunningBinary& tw;
  orderedJson held;
  uint64_t version = 0;

  explicit PollingPage(const RunningBinary& program) : tw(program) {
    HttpAnswer whole = tw.get("/api/state");
    held = orderedJson::parse(whole.body);
    version = versionOf(whole);
  }

  // The change answer (null after a 304), having checked that the state held afterwards is the
  // state answer afresh.
  orderedJson poll() {
    HttpAnswer answer = tw.get("/api/state?since=" + std::to_string(version));
    uint64_t told = versionOf(answer);
    orderedJson changes;
    if (answer.status == 304) {
      EXPECT_EQ(answer.body, "");
      EXPECT_EQ(told, version);
    } else {
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.contentType, "application/json");
      EXPECT_TRUE(answer.body.ends_with("}\n"));
      changes = orderedJson::parse(answer.body);
      EXPECT_TRUE(changes.contains("since")) << answer.body.substr(0, 200);
      EXPECT_EQ(changes.value("since", uint64_t{0}), version);
      EXPECT_EQ(changes.value("version", uint64_t{0}), told);
      held = applyStateChanges(std::move(held), changes);
    }
    version = told;
    HttpAnswer fresh = tw.get("/api/state");
    EXPECT_EQ(versionOf(fresh), version);
    EXPECT_EQ(held, orderedJson::parse(fresh.body));
    return changes;
  }
};

std::string closedPortURL(int port, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// Lists 7 and 3 in the queue, 150 links in all, and two history groups.
State seededState(int deadPort) {
  State state;
  state.NextID = 2000;
  state.NextBatchID = 8;
  state.NextGroupID = 3;
  std::vector<Link> links;
  for (int64_t id = 1; id <= 150; ++id) {
    bool seven = id % 3 != 0;
    links.push_back(freshLink(id, closedPortURL(deadPort, "/q" + std::to_string(id)), seven ? 7 : 3,
                              seven ? "Seven" : "Three"));
  }
  state.Links = links;
  state.Batches = {{7, "Seven"}, {3, "Three"}};
  for (int64_t group = 1; group <= 2; ++group) {
    HistoryGroup archived{
        .ID = group, .Name = "Old " + std::to_string(group), .ArchivedAt = "2025-03-01 09:00"};
    archived.Links.emplace();
    for (int64_t id = group * 500; id < group * 500 + (group == 1 ? 3 : 1); ++id) {
      archived.Links->push_back(
          freshLink(id, closedPortURL(deadPort, "/h" + std::to_string(id)), 100 + group, "Old"));
    }
    state.History.push_back(std::move(archived));
  }
  return state;
}

TEST(StateChangesOverHTTP, APollAfterOneOutcomeCarriesThatLinkAlone) {
  RunningBinary tw({}, dataFileFor(seededState(freeLoopbackPort())));
  PollingPage page(tw);
  ASSERT_EQ(tw.post("/api/check", R"({"ids":[70]})").status, 200);
  orderedJson changes = page.poll();
  ASSERT_TRUE(changes.is_object());
  EXPECT_EQ(idsIn(changes["links"]), std::vector<int64_t>{70});
  EXPECT_EQ(changes["links"][0]["verdict"], "not_indexable");
  EXPECT_TRUE(changes["removedLinks"].empty());
  EXPECT_EQ(idsIn(changes["batches"]), (std::vector<int64_t>{7, 3}));
  EXPECT_TRUE(changes["history"].empty());
  EXPECT_TRUE(changes["removedGroups"].empty());
  EXPECT_FALSE(changes.contains("problem"));
  // The link's bytes are those of the state answer.
  std::string fresh = tw.get("/api/state").body;
  std::string linkText = orderedJson::parse(fresh)["links"][69].dump();
  EXPECT_NE(fresh.find(linkText), std::string::npos);
  EXPECT_NE(tw.get("/api/state?since=" + std::to_string(page.version - 1)).body.find(linkText),
            std::string::npos);
  EXPECT_TRUE(page.poll().is_null());
}

// Removals from the queue and from history, and groups that leave, each reach the next poll.
TEST(StateChangesOverHTTP, RemovalsOfLinksAndGroupsReachAPoll) {
  RunningBinary tw({}, dataFileFor(seededState(freeLoopbackPort())));
  PollingPage page(tw);
  std::vector<int64_t> three, seven;
  for (const orderedJson& link : page.held["links"])
    (link["batchId"] == 3 ? three : seven).push_back(link["id"].get<int64_t>());

  struct Step {
    const char* path;
    std::string body;
    std::vector<int64_t> removedLinks, groups, removedGroups;
    size_t newLinks;
  };
  const Step steps[] = {
      {"/api/archive", R"({"scope":"batch","batchId":3})", three, {3}, {}, 0},
      {"/api/delete-queue", R"({"scope":"batch","batchId":7})", seven, {}, {}, 0},
      {"/api/restore", R"({"groupId":1,"linkId":501})", {}, {1}, {}, 1},
      {"/api/restore", R"({"groupId":2,"linkId":1000})", {}, {}, {2}, 1},
      {"/api/delete-history", R"({"groupId":1})", {}, {}, {1}, 0},
  };
  for (const Step& step : steps) {
    HttpAnswer done = tw.post(step.path, step.body);
    ASSERT_EQ(done.status, 200) << step.path << " " << step.body;
    EXPECT_NE(done.body.find("\"ok\":true"), std::string::npos) << done.body;
    orderedJson changes = page.poll();
    ASSERT_TRUE(changes.is_object()) << step.path;
    EXPECT_EQ(numbers(changes["removedLinks"]), step.removedLinks) << step.path;
    EXPECT_EQ(idsIn(changes["history"]), step.groups) << step.path;
    EXPECT_EQ(numbers(changes["removedGroups"]), step.removedGroups) << step.path;
    EXPECT_EQ(changes["links"].size(), step.newLinks) << step.path;
  }
  // The archived list came as a new group with all its links; a restore as a removal from its
  // group.
  EXPECT_EQ(page.held["history"].size(), 1u);
  EXPECT_EQ(idsIn(page.held["history"][0]["links"]), three);
}

// A group's watch, set and then moved on by a run, reaches a poll with the group's own members;
// the run's outcomes come as the group's changed links.
TEST(StateChangesOverHTTP, AGroupsWatchAndItsRunReachAPoll) {
  // Watched already, its next run far off: a change of its days starts no run by itself, so
  // the first poll sees the setting alone.
  State seeded = seededState(freeLoopbackPort());
  seeded.History[0].Watch = WatchSetting{7, "2999-01-01 00:00"};
  RunningBinary tw({}, dataFileFor(seeded));
  PollingPage page(tw);
  ASSERT_EQ(tw.post("/api/watch", R"({"scope":"group","id":1,"days":1})").body,
            "{\"ok\":true,\"watched\":3}\n");
  orderedJson changes = page.poll();
  ASSERT_EQ(changes["history"].size(), 1u);
  const orderedJson& group = changes["history"][0];
  std::vector<std::string> members;
  for (const auto& [key, value] : group.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"id", "name", "archivedAt", "watch", "links",
                                               "removedLinks"}));
  EXPECT_EQ(group["watch"]["days"], 1);
  EXPECT_EQ(group["watch"]["nextAt"], "2999-01-01 00:00");
  EXPECT_TRUE(group["links"].empty());
  EXPECT_TRUE(changes["links"].empty());

  HttpAnswer run = tw.post("/api/watch-run", R"({"scope":"group","id":1})");
  ASSERT_EQ(run.status, 200) << run.body;
  changes = page.poll();
  ASSERT_EQ(changes["history"].size(), 1u);
  EXPECT_EQ(idsIn(changes["history"][0]["links"]), (std::vector<int64_t>{500, 501, 502}));
  EXPECT_NE(changes["history"][0]["watch"]["nextAt"], "2999-01-01 00:00");
  ASSERT_EQ(tw.post("/api/watch", R"({"scope":"group","id":1,"days":0})").status, 200);
  changes = page.poll();
  ASSERT_EQ(changes["history"].size(), 1u);
  EXPECT_FALSE(changes["history"][0].contains("watch"));
}

TEST(StateChangesOverHTTP, NothingNewIsA304WithoutABody) {
  RunningBinary tw({}, dataFileFor(seededState(freeLoopbackPort())));
  HttpAnswer whole = tw.get("/api/state");
  uint64_t version = versionOf(whole);
  std::string tag = "\"v" + std::to_string(version) + "\"";
  const std::vector<std::pair<std::string, std::map<std::string, std::string>>> asks = {
      {"/api/state?since=" + std::to_string(version), {}},
      {"/api/state", {{"If-None-Match", tag}}},
      {"/api/state", {{"If-None-Match", "\"v1\", W/" + tag}}},
      {"/api/state?since=12", {{"If-None-Match", tag}}},
      {"/api/state?since=" + std::to_string(version), {{"Accept-Encoding", "gzip"}}},
  };
  for (const auto& [path, headers] : asks) {
    HttpAnswer answer = tw.request("GET", path, "", headers);
    EXPECT_EQ(answer.status, 304) << path;
    EXPECT_EQ(answer.body, "") << path;
    EXPECT_EQ(answer.headers["etag"], tag) << path;
  }
  // Other tags are as if none were named.
  for (std::string other :
       {"\"v" + std::to_string(version - 1) + "\"", "v" + std::to_string(version), std::string("*"),
        std::string("\"x\"")}) {
    HttpAnswer answer = tw.request("GET", "/api/state", "", {{"If-None-Match", other}});
    EXPECT_EQ(answer.status, 200) << other;
    EXPECT_EQ(answer.body, whole.body) << other;
  }
  // Without a body or its length, and the connection goes on to the next request.
  std::string host = "\r\nHost: 127.0.0.1:" + std::to_string(tw.port);
  std::string out = rawExchange(
      tw.port, "GET /api/state HTTP/1.1" + host + "\r\nIf-None-Match: " + tag +
                   "\r\n\r\nGET /api/nothing HTTP/1.1" + host + "\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(out.starts_with("HTTP/1.1 304 Not Modified\r\n")) << out;
  size_t headEnd = out.find("\r\n\r\n");
  std::string head = out.substr(0, headEnd + 2);
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nETag: " + tag + "\r\n"), std::string::npos) << head;
  EXPECT_TRUE(out.substr(headEnd + 4).starts_with("HTTP/1.1 404")) << out;
}

// A since that names no version this process can tell gets the plain state answer's bytes,
// plain or compressed.
TEST(StateChangesOverHTTP, OtherVersionsGetTheWholeStateByteForByte) {
  RunningBinary tw({}, dataFileFor(seededState(freeLoopbackPort())));
  HttpAnswer first = tw.get("/api/state");
  uint64_t oldest = versionOf(first);
  ASSERT_EQ(tw.post("/api/check", R"({"ids":[2]})").status, 200);
  HttpAnswer whole = tw.get("/api/state");
  uint64_t version = versionOf(whole);
  ASSERT_NE(whole.body, first.body);
  std::string tag = "\"v" + std::to_string(version) + "\"";
  for (std::string since :
       {std::to_string(oldest - 1), std::to_string(version + 1), std::string("0"), std::string(""),
        std::string("abc"), std::string("-1"), "+" + std::to_string(oldest),
        "%20" + std::to_string(oldest), std::to_string(oldest) + "x", "v" + std::to_string(oldest),
        std::string("99999999999999999999999")}) {
    for (bool gzip : {false, true}) {
      std::map<std::string, std::string> headers;
      if (gzip) headers["Accept-Encoding"] = "gzip";
      HttpAnswer answer = tw.request("GET", "/api/state?since=" + since, "", headers);
      EXPECT_EQ(answer.status, 200) << since;
      EXPECT_EQ(answer.body, whole.body) << since << (gzip ? " gzip" : "");
      EXPECT_EQ(answer.headers["etag"], tag) << since;
    }
  }
  // The one the first answer told can still be told.
  EXPECT_NE(tw.get("/api/state?since=" + std::to_string(oldest)).body.find("\"since\":"),
            std::string::npos);
}

TEST(StateChangesOverHTTP, AVersionFromBeforeARestartGetsTheWholeState) {
  std::string dataFile;
  uint64_t before = 0;
  {
    RunningBinary tw({}, dataFileFor(seededState(freeLoopbackPort())));
    ASSERT_EQ(tw.post("/api/check", R"({"ids":[2]})").status, 200);
    before = versionOf(tw.get("/api/state"));
    dataFile = tw.dataFileText();
  }
  RunningBinary again({}, dataFile);
  HttpAnswer whole = again.get("/api/state");
  HttpAnswer asked = again.get("/api/state?since=" + std::to_string(before));
  EXPECT_EQ(asked.status, 200);
  EXPECT_EQ(asked.body, whole.body);
  EXPECT_NE(versionOf(asked), before);
  EXPECT_EQ(again
                .request("GET", "/api/state", "",
                         {{"If-None-Match", "\"v" + std::to_string(before) + "\""}})
                .status,
            200);
}

}  // namespace
}  // namespace tarnwick::testing
