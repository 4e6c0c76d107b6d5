#include "store/endpoints.h"

#include <charconv>
#include <mutex>
#include <optional>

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

std::string entityTag(uint64_t version) { return "\"v" + std::to_string(version) + "\""; }

// Whether If-None-Match names `tag`: one of its comma-separated tags, weak or strong.
bool namesTag(const Request& request, const std::string& tag) {
  auto header = request.headers.find("if-none-match");
  if (header == request.headers.end()) return false;
  std::string_view rest = header->second;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view one = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!one.empty() && (one.front() == ' ' || one.front() == '\t')) one.remove_prefix(1);
    while (!one.empty() && (one.back() == ' ' || one.back() == '\t')) one.remove_suffix(1);
    if (one.starts_with("W/")) one.remove_prefix(2);
    if (one == tag) return true;
  }
  return false;
}

// The version of ?since=N: decimal digits only, else nothing.
std::optional<uint64_t> sinceVersion(const Request& request) {
  std::optional<std::string> text = queryValue(request.query, "since");
  if (!text || text->empty()) return std::nullopt;
  uint64_t version = 0;
  const char* end = text->data() + text->size();
  auto [stop, error] = std::from_chars(text->data(), end, version);
  if (error != std::errc() || stop != end) return std::nullopt;
  return version;
}

// The number of ?first=N: decimal digits only, 1 to `firstLookMost`, else nothing.
std::optional<size_t> firstLookCount(const Request& request) {
  std::optional<std::string> text = queryValue(request.query, "first");
  if (!text || text->empty()) return std::nullopt;
  size_t count = 0;
  const char* end = text->data() + text->size();
  auto [stop, error] = std::from_chars(text->data(), end, count);
  if (error != std::errc() || stop != end || count < 1 || count > firstLookMost)
    return std::nullopt;
  return count;
}

// Whether a first look of `count` links would leave out any: otherwise it is the state itself.
bool largerThanFirstLookLocked(const State& state, size_t count) {
  if (state.Links.size() > count) return true;
  size_t historyLinks = 0;
  for (const HistoryGroup& group : state.History) {
    if (group.Links) historyLinks += group.Links->size();
    if (historyLinks > count) return true;
  }
  return false;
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
  std::optional<uint64_t> since = sinceVersion(request);
  std::optional<size_t> first = firstLookCount(request);
  StateText text;
  std::string tag;
  {
    std::lock_guard lock(app.mu);
    // No ETag: a first look is no version of the state, and nothing may be asked since it.
    if (first && largerThanFirstLookLocked(app.state, *first)) {
      text = gatherFirstLook(app.state, *first, problemLocked(app));
      writeStateText(request, res, std::move(text));
      return;
    }
    uint64_t version = stateVersionLocked(app);
    tag = entityTag(version);
    // Nothing new: answered before any text is made.
    if (since == version || namesTag(request, tag)) {
      res.status = 304;
      res.contentType = "application/json";
      res.headers.emplace_back("ETag", tag);
      res.headers.emplace_back("Vary", "Accept-Encoding");
      return;
    }
    std::optional<StateText> changes;
    if (since)
      changes = gatherStateChanges(app.state, app.versions, *since, version, problemLocked(app));
    text = changes ? std::move(*changes) : gatherStateAnswer(app.state, problemLocked(app));
  }
  writeStateText(request, res, std::move(text));
  res.headers.emplace_back("ETag", tag);
}

void handleAdd(App& app, const Request& request, Response& res) {
  addReq body;
  readBodyJSON(request, &body);
  AddedLinks added = addLinks(app, body.ListName, body.TargetURL, body.Text);
  // The answer map's text, written straight: a large paste is answered with thousands of ids.
  std::string text = "{\"added\":" + std::to_string(added.IDs.size()) + ",\"addedIds\":[";
  text.reserve(text.size() + added.IDs.size() * 8 + 64);
  for (size_t i = 0; i < added.IDs.size(); ++i) {
    if (i > 0) text += ',';
    char digits[24];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, added.IDs[i]).ptr);
  }
  text += "],\"ok\":true,\"skippedDuplicatesOrInvalid\":" + std::to_string(added.Skipped) + "}\n";
  res.status = 200;
  res.contentType = "application/json";
  res.body = std::move(text);
}

}  // namespace tarnwick
