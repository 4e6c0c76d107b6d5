#include "history/history.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "store/store.h"
#include "store/url.h"

namespace tarnwick {

namespace {

bool archiveSelects(const Link& link, std::string_view scope, int64_t batchID) {
  if (scope == "all") return true;
  if (scope == "batch") return link.BatchID == batchID;
  if (scope == "pinged") return link.Status == statusPinged;
  return false;
}

// Queue deletion has no "pinged" scope: with it, nothing is removed.
bool deleteSelects(const Link& link, std::string_view scope, int64_t batchID) {
  if (scope == "all") return true;
  if (scope == "batch") return link.BatchID == batchID;
  return false;
}

// A list lives only while some queue link names it.
void pruneBatchesLocked(State& state) {
  std::unordered_set<int64_t> used;
  for (const Link& link : state.Links) used.insert(link.BatchID);
  state.Batches.eraseIf([&](const Batch& batch) { return !used.contains(batch.ID); });
}

// The list a restored link goes back into: the last list with its name, or a new one.
int64_t batchForNameLocked(State& state, const std::string& name) {
  int64_t found = 0;
  bool matched = false;
  for (const Batch& batch : state.Batches) {
    if (batch.Name == name) {
      found = batch.ID;
      matched = true;
    }
  }
  if (matched) return found;
  state.Batches.push_back({state.NextBatchID++, name, std::nullopt});
  return state.Batches.back().ID;
}

}  // namespace

int64_t archiveLocked(App& app, std::string_view scope, int64_t batchID) {
  State& state = app.state;
  auto selects = [&](const Link& link) { return archiveSelects(link, scope, batchID); };
  if (std::none_of(state.Links.begin(), state.Links.end(), selects)) return 0;

  std::set<int64_t> lists;
  for (const Link& link : state.Links) {
    if (selects(link)) lists.insert(link.BatchID);
  }
  if (!idsLeft(state.NextGroupID, static_cast<int64_t>(lists.size()))) return 0;

  std::vector<Link> selected = state.Links.extractIf(selects);

  // Groups are keyed by list id, not name: two lists of one name stay two groups. The map
  // orders them by id, and each takes its name from the first of its links in queue order.
  std::map<int64_t, HistoryGroup> groups;
  for (Link& link : selected) {
    auto [it, created] = groups.try_emplace(link.BatchID);
    HistoryGroup& group = it->second;
    if (created) {
      group.Name = link.BatchName.empty() ? "Earlier links" : link.BatchName;
      group.Links.emplace();
    }
    group.Links->push_back(std::move(link));
  }
  for (auto& [id, group] : groups) {
    group.ID = state.NextGroupID++;
    group.ArchivedAt = nowStr();
    // A watched list stays watched in history, on the same schedule.
    auto batch = std::find_if(state.Batches.begin(), state.Batches.end(),
                              [&, listID = id](const Batch& b) { return b.ID == listID; });
    if (batch != state.Batches.end()) group.Watch = batch->Watch;
    state.History.push_back(std::move(group));
  }

  pruneBatchesLocked(state);
  saveLocked(app);
  return static_cast<int64_t>(selected.size());
}

RestoreResult restoreLocked(App& app, int64_t groupID, int64_t linkID) {
  State& state = app.state;
  auto group = std::find_if(state.History.begin(), state.History.end(),
                            [&](const HistoryGroup& g) { return g.ID == groupID; });
  if (group == state.History.end() || !group->Links) return RestoreResult::NotFound;
  RecordList<Link>& groupLinks = *group->Links;
  auto found = std::find_if(groupLinks.begin(), groupLinks.end(),
                            [&](const Link& l) { return l.ID == linkID; });
  if (found == groupLinks.end()) return RestoreResult::NotFound;
  // A link whose URL is already in the queue is dropped from the group, not restored: the
  // queue's copy is the one the user is working on.
  bool duplicate = queueHasKeyLocked(app, dedupeKey(found->URL));
  bool listExists = std::any_of(state.Batches.begin(), state.Batches.end(),
                                [&](const Batch& b) { return b.Name == found->BatchName; });
  if (!duplicate && (!idsLeft(state.NextID) || (!listExists && !idsLeft(state.NextBatchID)))) {
    return RestoreResult::NoIdsLeft;
  }
  Link link = groupLinks.take(found);
  if (!duplicate) {
    link.ID = state.NextID++;
    link.BatchID = batchForNameLocked(state, link.BatchName);
    state.Links.push_back(std::move(link));
  }

  if (groupLinks.empty()) state.History.erase(group);
  saveLocked(app);
  return RestoreResult::Restored;
}

bool deleteHistoryGroupLocked(App& app, int64_t groupID) {
  State& state = app.state;
  auto group = std::find_if(state.History.begin(), state.History.end(),
                            [&](const HistoryGroup& g) { return g.ID == groupID; });
  if (group == state.History.end()) return false;
  state.History.erase(group);
  saveLocked(app);
  return true;
}

void deleteQueueLocked(App& app, std::string_view scope, int64_t batchID) {
  State& state = app.state;
  state.Links.eraseIf([&](const Link& link) { return deleteSelects(link, scope, batchID); });
  // Pruning and saving run even when nothing was removed, so that the call also tidies
  // lists that lost their links some other way.
  pruneBatchesLocked(state);
  saveLocked(app);
}

}  // namespace tarnwick
