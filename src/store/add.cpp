#include <algorithm>
#include <unordered_set>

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

void indexQueueLink(QueueKeys& keys, const Link& link) {
  auto [entry, added] = keys.keyOfLink.try_emplace(link.ID);
  if (!added) return;
  entry->second = dedupeKey(link.URL);
  ++keys.linksWithKey[entry->second];
  keys.highestID = std::max(keys.highestID, link.ID);
}

// Brings the keys up to date with the queue: keys for links added since, none for links
// that left it. A link joins the queue only at its end and with a new id, higher than every id
// in use, so the links added since the last time are the run at the end with ids above the
// highest seen: an add into a long queue looks at its own links only. When links have left,
// the whole queue is compared once by id.
void syncQueueKeysLocked(App& app) {
  QueueKeys& keys = app.queueKeys;
  const RecordList<Link>& links = app.state.Links;
  int64_t highestBefore = keys.highestID;
  for (size_t i = links.size(); i > 0 && links[i - 1].ID > highestBefore; --i) {
    indexQueueLink(keys, links[i - 1]);
  }
  if (keys.keyOfLink.size() == links.size()) return;
  std::unordered_set<int64_t> inQueue;
  inQueue.reserve(links.size());
  for (const Link& link : links) inQueue.insert(link.ID);
  std::erase_if(keys.keyOfLink, [&](const auto& entry) {
    if (inQueue.contains(entry.first)) return false;
    auto counted = keys.linksWithKey.find(entry.second);
    if (--counted->second == 0) keys.linksWithKey.erase(counted);
    return true;
  });
  for (const Link& link : links) indexQueueLink(keys, link);
}

AddedLinks addLinksLocked(App& app, const std::string& listName, const std::string& targetURL,
                          std::string_view text) {
  State& state = app.state;
  syncQueueKeysLocked(app);
  auto& known = app.queueKeys.linksWithKey;

  AddedLinks added;
  const Batch* batch = nullptr;
  const std::string now = nowStr();  // one time for the whole paste, as its list name says
  for (std::string_view entry : splitEntries(text)) {
    std::string url = normalizeInputURL(entry);
    if (url.empty()) continue;
    auto parsed = parseURL(url);
    if (!parsed || !parsed->HasAuthority || parsed->Hostname.empty()) {
      ++added.Skipped;
      continue;
    }
    std::string key = dedupeKey(*parsed);
    if (known.contains(key) || !idsLeft(state.NextID) || (!batch && !idsLeft(state.NextBatchID))) {
      ++added.Skipped;
      continue;
    }
    if (!batch) {
      std::string name = listName.empty() ? "List - " + now : listName;
      state.Batches.push_back({state.NextBatchID++, name});
      batch = &state.Batches.back();
    }
    Link link;
    link.ID = state.NextID++;
    link.URL = url;
    link.Host = parsed->Host;
    link.BatchID = batch->ID;
    link.BatchName = batch->Name;
    link.TargetURL = targetURL;
    link.Verdict = verdictUnchecked;
    link.Status = statusQueued;
    link.IndexStatus = indexUnknown;
    link.CreatedAt = now;
    app.queueKeys.keyOfLink.emplace(link.ID, key);
    app.queueKeys.highestID = link.ID;
    ++known[key];
    added.IDs.push_back(link.ID);
    state.Links.push_back(std::move(link));
  }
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
  AddedLinks added;
  changeThenWaitSaved(app, [&] { added = addLinksLocked(app, listName, targetURL, text); });
  return added;
}

}  // namespace tarnwick
