// Searches run one after another on the caller's thread; `mu` is held only to pick the links
// and to write and save each answer.
#include "index/index_status.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "store/store.h"

namespace tarnwick {

namespace {

bool eligible(const Link& l) { return l.Status == statusPinged; }

// The link `linkID` of the first group `groupID` that still holds it, or null.
Link* findHistoryLinkLocked(App& app, int64_t groupID, int64_t linkID) {
  for (HistoryGroup& group : app.state.History) {
    if (group.ID != groupID || !group.Links) continue;
    RecordList<Link>& links = *group.Links;
    auto found = std::find_if(links.begin(), links.end(),
                              [&](const Link& link) { return link.ID == linkID; });
    if (found != links.end()) return &links.edit(found);
  }
  return nullptr;
}

// Searches each item in order; `findLocked` finds its link again (null when it has left). The
// searches go one at a time, so each result is on disk before the next search starts: a run
// cut short keeps every answer it got.
template <class Find>
void searchEach(App& app, const std::vector<LinkAddress>& items, Find findLocked) {
  for (const LinkAddress& item : items) {
    SearchAnswer answer = searchIndexed(app.settings, item.URL);
    uint64_t change = 0;
    {
      std::lock_guard lock(app.mu);
      Link* link = findLocked(item.ID);
      if (!link) continue;
      applyIndexResult(*link, answer);
      change = saveLocked(app);
    }
    waitSaved(app, change);
  }
}

}  // namespace

void applyIndexResult(Link& l, SearchAnswer answer) {
  switch (answer) {
    case SearchAnswer::Indexed:
      l.IndexStatus = indexIndexed;
      l.IndexDetail = indexFoundDetail;
      return;
    case SearchAnswer::NotIndexed:
      l.IndexStatus = indexNotIndexed;
      l.IndexDetail = indexMissingDetail;
      return;
    case SearchAnswer::Unavailable:
      l.IndexDetail = indexUnverifiedDetail;
      return;
  }
}

void checkIndex(App& app, const std::vector<int64_t>& ids) {
  std::vector<LinkAddress> items;
  {
    std::lock_guard lock(app.mu);
    for (int64_t id : ids) {
      const Link* link = findQueueLinkLocked(app, id);
      if (link && eligible(*link)) items.push_back({link->ID, link->URL, link->TargetURL});
    }
  }

  searchEach(app, items, [&app](int64_t id) { return editQueueLinkLocked(app, id); });
}

void checkIndexHistory(App& app, int64_t groupID, const std::vector<int64_t>& ids) {
  std::unordered_set<int64_t> named(ids.begin(), ids.end());
  std::vector<LinkAddress> items;
  {
    std::lock_guard lock(app.mu);
    for (const HistoryGroup& group : app.state.History) {
      if (group.ID != groupID || !group.Links) continue;
      for (const Link& link : *group.Links) {
        if ((named.empty() || named.contains(link.ID)) && eligible(link))
          items.push_back({link.ID, link.URL, link.TargetURL});
      }
    }
  }

  searchEach(app, items,
             [&app, groupID](int64_t id) { return findHistoryLinkLocked(app, groupID, id); });
}

}  // namespace tarnwick
