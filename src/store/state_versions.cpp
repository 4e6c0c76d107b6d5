// The state's version and what it can tell of changes beyond the record lists: history groups
// joining, leaving and changing their own members, the problem text, and lists put in the place
// of others. These are found by comparing the state with what the last answer saw, so that no
// change site has to tell them: a group's watch is set in src/watch, its links move in
// src/history, and the comparison sees both alike.
#include <algorithm>
#include <unordered_set>

#include "store/store.h"

namespace tarnwick {

namespace {

using SeenGroup = StateVersions::SeenGroup;

bool sameWatch(const std::optional<WatchSetting>& a, const std::optional<WatchSetting>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->Days == b->Days && a->NextAt == b->NextAt);
}

uint64_t linksOrigin(const HistoryGroup& group) { return group.Links ? group.Links->origin() : 0; }

bool sameOwnMembers(const SeenGroup& seen, const HistoryGroup& group) {
  return seen.name == group.Name && seen.archivedAt == group.ArchivedAt &&
         sameWatch(seen.watch, group.Watch);
}

SeenGroup seenAs(const HistoryGroup& group, uint64_t version) {
  return {group.ID,           group.Name, group.ArchivedAt, group.Watch,
          linksOrigin(group), version,    version};
}

bool idsUniqueIn(const State& state) {
  std::unordered_set<int64_t> ids;
  auto unique = [&](const RecordList<Link>& links) {
    ids.clear();
    return std::all_of(links.begin(), links.end(),
                       [&](const Link& link) { return ids.insert(link.ID).second; });
  };
  if (!unique(state.Links)) return false;
  ids.clear();
  for (const HistoryGroup& group : state.History) {
    if (!ids.insert(group.ID).second) return false;
  }
  return std::all_of(state.History.begin(), state.History.end(), [&](const HistoryGroup& group) {
    return !group.Links || unique(*group.Links);
  });
}

// Forgets everything the answers saw: versions given out so far get the whole state.
void startAnew(StateVersions& versions, const State& state) {
  versions.knownFrom = newStateVersion();
  versions.queueOrigin = state.Links.origin();
  versions.idsUnique = idsUniqueIn(state);
  versions.groups.clear();
  versions.removedGroups.clear();
  for (const HistoryGroup& group : state.History)
    versions.groups.push_back(seenAs(group, versions.knownFrom));
}

void recordRemovedGroup(StateVersions& versions, uint64_t version, int64_t id) {
  auto& removed = versions.removedGroups;
  removed.push_back({version, id});
  if (removed.size() <= removalsKept) return;
  size_t drop = removed.size() - removalsKept / 2;
  versions.knownFrom = std::max(versions.knownFrom, removed[drop - 1].version);
  removed.erase(removed.begin(), removed.begin() + static_cast<std::ptrdiff_t>(drop));
}

// Drops the seen groups that left the history, recording them. False when the groups that
// stayed are no longer the first of the history in the same order (a group moved, or one
// joined before another): a page cannot be told that.
bool dropGroupsThatLeft(StateVersions& versions, const std::vector<HistoryGroup>& history) {
  std::unordered_set<int64_t> present;
  for (const HistoryGroup& group : history) present.insert(group.ID);
  uint64_t version = 0;
  std::erase_if(versions.groups, [&](const SeenGroup& seen) {
    if (present.contains(seen.id)) return false;
    if (version == 0) version = newStateVersion();
    recordRemovedGroup(versions, version, seen.id);
    return true;
  });
  const auto& seen = versions.groups;
  if (seen.size() > history.size()) return false;
  for (size_t i = 0; i < seen.size(); ++i) {
    if (seen[i].id != history[i].ID) return false;
  }
  return true;
}

void syncGroups(StateVersions& versions, const State& state) {
  const std::vector<HistoryGroup>& history = state.History;
  auto& seen = versions.groups;
  // Usually the same groups as at the last answer, in the same order, perhaps with new ones at
  // the end; otherwise some left.
  size_t same = 0;
  while (same < seen.size() && same < history.size() && seen[same].id == history[same].ID) ++same;
  if (same < seen.size() && !dropGroupsThatLeft(versions, history))
    return startAnew(versions, state);
  for (size_t i = 0; i < seen.size(); ++i) {
    SeenGroup& group = seen[i];
    if (linksOrigin(history[i]) != group.linksOrigin) return startAnew(versions, state);
    if (sameOwnMembers(group, history[i])) continue;
    uint64_t joined = group.joined;
    group = seenAs(history[i], newStateVersion());
    group.joined = joined;
  }
  // The ids of groups that join are new: they come from the counter, which only grows.
  for (size_t i = seen.size(); i < history.size(); ++i)
    seen.push_back(seenAs(history[i], newStateVersion()));
}

}  // namespace

uint64_t stateVersionLocked(App& app) {
  StateVersions& versions = app.versions;
  const State& state = app.state;
  std::string problem = problemLocked(app);
  if (!versions.started) {
    versions.started = true;
    versions.problem = std::move(problem);
    startAnew(versions, state);
    return latestStateVersion();
  }
  if (problem != versions.problem) {
    versions.problem = std::move(problem);
    newStateVersion();
  }
  if (state.Links.origin() != versions.queueOrigin) {
    startAnew(versions, state);
  } else {
    syncGroups(versions, state);
  }
  return latestStateVersion();
}

}  // namespace tarnwick
