#include <algorithm>
#include <unordered_set>

#include "core/parallel.h"
#include "store/store.h"
#include "store/url.h"

namespace tarnwick {

namespace {

// Entries are separated by any run of line feeds, carriage returns and commas.
std::vector<std::string_view> splitEntries(std::string_view text) {
  std::vector<std::string_view> entries;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\r' || text[i] == ',') {
      if (i > start) entries.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return entries;
}

// Keys are worked out on every core once a queue or a paste holds this many per core.
constexpr size_t keysEach = 256;

void indexQueueLink(QueueKeys& keys, int64_t id, std::string key) {
  ++keys.linksWithKey[key];
  keys.keyOfLink.emplace(id, std::move(key));
}

// Gives a key to each of `links` (positions into the queue) that has none yet.
void indexQueueLinks(QueueKeys& keys, const RecordList<Link>& links, std::vector<size_t> at) {
  std::erase_if(at, [&](size_t i) { return keys.keyOfLink.contains(links[i].ID); });
  if (at.size() >= keysEach) {  // room made once; a few keys more grow the maps as they go
    keys.keyOfLink.reserve(keys.keyOfLink.size() + at.size());
    keys.linksWithKey.reserve(keys.linksWithKey.size() + at.size());
  }
  std::vector<std::string> keyAt(at.size());
  runInParallel(at.size(), keysEach, [&](size_t n) { keyAt[n] = dedupeKey(links[at[n]].URL); });
  for (size_t n = 0; n < at.size(); ++n) indexQueueLink(keys, links[at[n]].ID, std::move(keyAt[n]));
}

}  // namespace

void syncQueueKeysLocked(App& app) {
  QueueKeys& keys = app.queueKeys;
  const RecordList<Link>& links = app.state.Links;
  if (keys.queueChange == links.changeNumber()) return;
  if (keys.queueChange != 0 && links.onlyJoinedSince(keys.queueChange)) {
    // Only links joining at the end since: an add into a long queue looks at its own links.
    std::vector<size_t> joined;
    for (size_t i = keys.queueSize; i < links.size(); ++i) joined.push_back(i);
    indexQueueLinks(keys, links, std::move(joined));
  } else {
    // Links left or moved: the keys of those still there are kept, the rest worked out.
    std::unordered_set<int64_t> inQueue;
    inQueue.reserve(links.size());
    for (const Link& link : links) inQueue.insert(link.ID);
    std::erase_if(keys.keyOfLink, [&](const auto& entry) {
      if (inQueue.contains(entry.first)) return false;
      auto counted = keys.linksWithKey.find(entry.second);
      if (--counted->second == 0) keys.linksWithKey.erase(counted);
      return true;
    });
    std::vector<size_t> all(links.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    indexQueueLinks(keys, links, std::move(all));
  }
  keys.queueChange = links.changeNumber();
  keys.queueSize = links.size();
}

namespace {

// A pasted entry made ready for the queue before the state is locked, on every core for a large
// paste: its duplicate key and the texts of its link, so that under `mu` they are only moved. A
// blank entry is passed over; one that is not a URL the queue can hold is skipped.
struct ReadyEntry {
  bool blank = false;
  bool usable = false;
  std::string key;
  std::string url, host, targetURL, createdAt;
};

std::vector<ReadyEntry> readyEntries(std::string_view text, const std::string& targetURL,
                                     const std::string& now) {
  std::vector<std::string_view> entries = splitEntries(text);
  std::vector<ReadyEntry> ready(entries.size());
  runInParallel(entries.size(), keysEach, [&](size_t i) {
    ReadyEntry& entry = ready[i];
    entry.url = normalizeInputURL(entries[i]);
    entry.blank = entry.url.empty();
    std::optional<ParsedURL> parsed = entry.blank ? std::nullopt : parseURL(entry.url);
    if (!parsed || !parsed->HasAuthority || parsed->Hostname.empty()) return;
    entry.usable = true;
    entry.key = dedupeKey(*parsed);
    entry.host = std::move(parsed->Host);
    entry.targetURL = targetURL;
    entry.createdAt = now;
  });
  return ready;
}

AddedLinks addLinksLocked(App& app, const std::string& listName, const std::string& now,
                          std::vector<ReadyEntry>& entries) {
  State& state = app.state;
  syncQueueKeysLocked(app);
  QueueKeys& keys = app.queueKeys;
  size_t usable = std::count_if(entries.begin(), entries.end(),
                                [](const ReadyEntry& entry) { return entry.usable; });
  if (usable >= keysEach) {  // room made once, as `indexQueueLinks` does
    keys.keyOfLink.reserve(keys.keyOfLink.size() + usable);
    keys.linksWithKey.reserve(keys.linksWithKey.size() + usable);
  }

  AddedLinks added;
  const Batch* batch = nullptr;
  for (ReadyEntry& entry : entries) {
    if (entry.blank) continue;
    if (!entry.usable || !idsLeft(state.NextID) || (!batch && !idsLeft(state.NextBatchID))) {
      ++added.Skipped;
      continue;
    }
    // A duplicate leaves its key where it was; a new key goes in as its link joins.
    auto [known, isNew] = keys.linksWithKey.try_emplace(std::move(entry.key), 1);
    if (!isNew) {
      ++added.Skipped;
      continue;
    }
    if (!batch) {
      std::string name = listName.empty() ? "List - " + now : listName;
      state.Batches.push_back({state.NextBatchID++, name, std::nullopt});
      batch = &state.Batches.back();
    }
    Link link;
    link.ID = state.NextID++;
    link.URL = std::move(entry.url);
    link.Host = std::move(entry.host);
    link.BatchID = batch->ID;
    link.BatchName = batch->Name;
    link.TargetURL = std::move(entry.targetURL);
    link.Verdict = verdictUnchecked;
    link.Status = statusQueued;
    link.IndexStatus = indexUnknown;
    link.CreatedAt = std::move(entry.createdAt);
    keys.keyOfLink.emplace(link.ID, known->first);
    added.IDs.push_back(link.ID);
    state.Links.push_back(std::move(link));
  }
  // Each link's key went in as it joined: the keys are up to date with the queue as it is now.
  keys.queueChange = state.Links.changeNumber();
  keys.queueSize = state.Links.size();
  saveLocked(app);
  return added;
}

}  // namespace

bool queueHasKeyLocked(App& app, const std::string& key) {
  syncQueueKeysLocked(app);
  return app.queueKeys.linksWithKey.contains(key);
}

AddedLinks addLinks(App& app, std::string_view rawListName, std::string_view rawTargetURL,
                    std::string_view text) {
  std::string listName = trimSpace(rawListName);
  std::string targetURL = trimSpace(rawTargetURL);
  const std::string now = nowStr();  // one time for the whole paste, as its list name says
  std::vector<ReadyEntry> entries = readyEntries(text, targetURL, now);
  AddedLinks added;
  uint64_t change = 0;
  {
    std::lock_guard lock(app.mu);
    added = addLinksLocked(app, listName, now, entries);
    change = app.saving.changed;
  }
  entries = {};  // freed while the save runs: a large paste's are thousands of records
  waitSaved(app, change);
  return added;
}

}  // namespace tarnwick
