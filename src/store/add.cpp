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

AddedLinks addLinksLocked(App& app, const std::string& listName, const std::string& targetURL,
                          std::string_view text) {
  State& state = app.state;
  std::unordered_set<std::string> known;
  known.reserve(state.Links.size() * 2);
  for (const Link& link : state.Links) known.insert(dedupeKey(link.URL));

  AddedLinks added;
  Batch* batch = nullptr;
  for (std::string_view entry : splitEntries(text)) {
    std::string url = normalizeInputURL(entry);
    if (url.empty()) continue;
    auto parsed = parseURL(url);
    if (!parsed || !parsed->HasAuthority || parsed->Hostname.empty()) {
      ++added.Skipped;
      continue;
    }
    std::string key = dedupeKey(url);
    if (known.contains(key) || !idsLeft(state.NextID) || (!batch && !idsLeft(state.NextBatchID))) {
      ++added.Skipped;
      continue;
    }
    known.insert(key);
    if (!batch) {
      std::string name = listName.empty() ? "List - " + nowStr() : listName;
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
    link.CreatedAt = nowStr();
    state.Links.push_back(std::move(link));
    added.IDs.push_back(state.Links.back().ID);
  }
  saveLocked(app);
  return added;
}

}  // namespace

AddedLinks addLinks(App& app, std::string_view rawListName, std::string_view rawTargetURL,
                    std::string_view text) {
  std::string listName = trimSpace(rawListName);
  std::string targetURL = trimSpace(rawTargetURL);
  AddedLinks added;
  changeThenWaitSaved(app, [&] { added = addLinksLocked(app, listName, targetURL, text); });
  return added;
}

}  // namespace tarnwick
