#include "store/endpoints.h"

#include <mutex>

#include "store/state_codec.h"
#include "store/store.h"

namespace tarnwick {

void decodeRecord(JsonFields& f, addReq& body) {
  f.text("listName", body.ListName);
  f.text("targetUrl", body.TargetURL);
  f.text("text", body.Text);
}

void decodeRecord(JsonFields& fields, idsReq& body) { fields.integers("ids", body.IDs); }

namespace {

// Answers of the whole queue or state are large and asked for every few seconds: compressed,
// they cost the page, and every other reader, a fraction of the bytes to copy. Either way they
// are read out while they are sent, never put together in one text.
void writeStateText(const Request& request, Response& res, StateText text) {
  res.status = 200;
  res.contentType = "application/json";
  res.headers.emplace_back("Vary", "Accept-Encoding");
  auto acceptEncoding = request.headers.find("accept-encoding");
  bool gzipped = acceptEncoding != request.headers.end() && acceptsGzip(acceptEncoding->second);
  if (gzipped) res.headers.emplace_back("Content-Encoding", "gzip");
  res.bodyReader = readStateText(std::move(text), gzipped);
}

}  // namespace

void writeQueueAnswer(App& app, const Request& request, Response& res) {
  StateText text;
  {
    std::lock_guard lock(app.mu);
    text = gatherLinksAnswer(app.state.Links);
  }
  writeStateText(request, res, std::move(text));
}

void handleState(App& app, const Request& request, Response& res) {
  StateText text;
  {
    std::lock_guard lock(app.mu);
    text = gatherStateAnswer(app.state, problemLocked(app));
  }
  writeStateText(request, res, std::move(text));
}

void handleAdd(App& app, const Request& request, Response& res) {
  addReq body;
  readBodyJSON(request, &body);
  AddedLinks added = addLinks(app, body.ListName, body.TargetURL, body.Text);
  orderedJson addedIds = orderedJson::array();
  for (int64_t id : added.IDs) addedIds.push_back(id);
  writeJSON(res, AnswerMap{{"added", static_cast<int64_t>(added.IDs.size())},
                           {"addedIds", addedIds},
                           {"ok", true},
                           {"skippedDuplicatesOrInvalid", added.Skipped}});
}

}  // namespace tarnwick
