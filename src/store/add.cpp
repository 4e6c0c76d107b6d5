#include <unordered_set>

#include "store/store.h"
#include "store/url.h"

namespace tarnwick {

namespace {

struct addReq {
  std::string ListName;
  std::string TargetURL;
  std::string Text;
};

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

void decodeRecord(JsonFields& f, addReq& req) {
  f.text("listName", req.ListName);
  f.text("targetUrl", req.TargetURL);
  f.text("text", req.Text);
}

}  // namespace

void handleAdd(App& app, const Request& request, Response& res) {
  addReq req;
  readBodyJSON(request, &req);
  std::string listName = trimSpace(req.ListName);
  std::string targetURL = trimSpace(req.TargetURL);

  std::lock_guard lock(app.mu);
  State& state = app.state;
  std::unordered_set<std::string> known;
  known.reserve(state.Links.size() * 2);
  for (const Link& link : state.Links) known.insert(dedupeKey(link.URL));

  int64_t skipped = 0;
  orderedJson addedIds = orderedJson::array();
  Batch* batch = nullptr;
  for (std::string_view entry : splitEntries(req.Text)) {
    std::string url = normalizeInputURL(entry);
    if (url.empty()) continue;
    auto parsed = parseURL(url);
    if (!parsed || !parsed->HasAuthority || parsed->Hostname.empty()) {
      ++skipped;
      continue;
    }
    std::string key = dedupeKey(url);
    if (known.contains(key) || !idsLeft(state.NextID) || (!batch && !idsLeft(state.NextBatchID))) {
      ++skipped;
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
    addedIds.push_back(state.Links.back().ID);
  }
  saveLocked(app);

  writeJSON(res, AnswerMap{{"added", static_cast<int64_t>(addedIds.size())},
                           {"addedIds", addedIds},
                           {"ok", true},
                           {"skippedDuplicatesOrInvalid", skipped}});
}

}  // namespace tarnwick
