// The index status endpoints. Searches run one after another on the request's own thread;
// `mu` is held only to pick the links, to write and save each answer, and to encode the reply.
#include "index/index_status.h"

#include <unordered_set>

#include "index/search.h"
#include "store/state_codec.h"
#include "store/store.h"

namespace tarnwick {

namespace {

struct historyCheckReq {
  int64_t GroupID = 0;
  std::vector<int64_t> IDs;  // empty: every submitted link of the group
};

void decodeRecord(JsonFields& f, historyCheckReq& req) {
  f.integer("groupId", req.GroupID);
  f.integers("ids", req.IDs);
}

struct workItem {
  int64_t ID = 0;
  std::string URL;
};

bool eligible(const Link& l) { return l.Status == statusPinged; }

// The link `linkID` of the first group `groupID` that still holds it, or null.
Link* findHistoryLinkLocked(App& app, int64_t groupID, int64_t linkID) {
  for (HistoryGroup& group : app.state.History) {
    if (group.ID != groupID || !group.Links) continue;
    for (Link& link : *group.Links) {
      if (link.ID == linkID) return &link;
    }
  }
  return nullptr;
}

// Searches each item in order; `findLocked` finds its link again (null when it has left).
template <class Find>
void searchEach(App& app, const std::vector<workItem>& items, Find findLocked) {
  for (const workItem& item : items) {
    searchAnswer answer = searchIndexed(app.settings, item.URL);
    std::lock_guard lock(app.mu);
    Link* link = findLocked(item.ID);
    if (!link) continue;
    applyIndexResult(*link, answer.found, answer.conclusive);
    saveLocked(app);
  }
}

}  // namespace

void applyIndexResult(Link& l, bool found, bool conclusive) {
  if (found) {
    l.IndexStatus = indexIndexed;
    l.IndexDetail = indexFoundDetail;
  } else if (conclusive) {
    l.IndexStatus = indexNotIndexed;
    l.IndexDetail = indexMissingDetail;
  } else {
    l.IndexDetail = indexUnverifiedDetail;
  }
}

void handleCheckIndex(App& app, const Request& request, Response& res) {
  idsReq req;
  readBodyJSON(request, &req);

  std::vector<workItem> items;
  {
    std::lock_guard lock(app.mu);
    for (int64_t id : req.IDs) {
      int64_t idx = findLinkIdx(app, id);
      if (idx < 0) continue;
      const Link& link = app.state.Links[static_cast<size_t>(idx)];
      if (eligible(link)) items.push_back({link.ID, link.URL});
    }
  }

  searchEach(app, items, [&app](int64_t id) -> Link* {
    int64_t idx = findLinkIdx(app, id);
    return idx < 0 ? nullptr : &app.state.Links[static_cast<size_t>(idx)];
  });

  std::lock_guard lock(app.mu);
  writeJSON(res, AnswerMap{{"links", linksJSON(app.state.Links)}, {"ok", true}});
}

void handleCheckIndexHistory(App& app, const Request& request, Response& res) {
  historyCheckReq req;
  readBodyJSON(request, &req);

  std::unordered_set<int64_t> named(req.IDs.begin(), req.IDs.end());
  std::vector<workItem> items;
  {
    std::lock_guard lock(app.mu);
    for (const HistoryGroup& group : app.state.History) {
      if (group.ID != req.GroupID || !group.Links) continue;
      for (const Link& link : *group.Links) {
        if ((named.empty() || named.contains(link.ID)) && eligible(link))
          items.push_back({link.ID, link.URL});
      }
    }
  }

  searchEach(app, items,
             [&app, &req](int64_t id) { return findHistoryLinkLocked(app, req.GroupID, id); });

  std::lock_guard lock(app.mu);
  orderedJson history = orderedJson::array();
  for (const HistoryGroup& group : app.state.History) history.push_back(historyGroupJSON(group));
  writeJSON(res, AnswerMap{{"history", history}, {"ok", true}});
}

}  // namespace tarnwick
