// The change log of every watched link, newest first.
#include <algorithm>

#include "watch/watch.h"

namespace tarnwick {

// Each answered entry points at a LinkChange inside `app.state`, so the caller holds `mu` not only
// for this call but until it has finished reading the answer.
std::vector<ChangeEntry> recentChangesLocked(const App& app) {
  struct Placed {
    ChangeEntry entry;
    size_t linkOrder;  // queue links first, then history, each in its order
    size_t inLog;      // the change's place in its link's log
  };
  std::vector<Placed> all;
  size_t order = 0;
  auto collect = [&](const Link& link, const std::string& list) {
    if (link.Changes) {
      const std::vector<LinkChange>& log = *link.Changes;
      for (size_t i = 0; i < log.size(); ++i)
        all.push_back({{link.ID, link.URL, list, &log[i]}, order, i});
    }
    ++order;
  };
  for (const Link& link : app.state.Links) collect(link, link.BatchName);
  for (const HistoryGroup& group : app.state.History) {
    if (!group.Links) continue;
    for (const Link& link : *group.Links) collect(link, group.Name);
  }

  auto newerFirst = [](const Placed& a, const Placed& b) {
    if (a.entry.Change->At != b.entry.Change->At) return a.entry.Change->At > b.entry.Change->At;
    if (a.linkOrder != b.linkOrder) return a.linkOrder < b.linkOrder;
    // New changes are appended to a log, so the higher index is the newer one: of two changes of
    // the same minute at places 3 and 4, place 4 comes first.
    return a.inLog > b.inLog;
  };
  size_t kept = std::min(all.size(), changesAnswered);
  // Only the first `kept` places get sorted; the rest stay in no set order and are dropped.
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept), all.end(),
                    newerFirst);
  std::vector<ChangeEntry> answer;
  answer.reserve(kept);
  for (size_t i = 0; i < kept; ++i) answer.push_back(std::move(all[i].entry));
  return answer;
}

}  // namespace tarnwick
