/*
 * Turns the state records into JSON values and reads the text of a data file back into a `State`.
 * Writing goes from `stateJSON` down through groups, batches and links; reading mirrors it, with
 * `decodeStateFile` handing a decoder to each list. The two directions are tied only by the member
 * names, so a name changed on one side must change on the other, or its value is no longer found.
 */
#include "store/records.h"

namespace tarnwick {

// Members appear in the order they are assigned here, so moving a line changes the output.
orderedJson linkJSON(const Link& link) {
  orderedJson j;
  j["id"] = link.ID;
  j["url"] = link.URL;
  j["host"] = link.Host;
  j["batchId"] = link.BatchID;
  j["batchName"] = link.BatchName;
  j["targetUrl"] = link.TargetURL;
  j["verdict"] = link.Verdict;
  // No value is written as null, which stays distinct from a list that is present but empty.
  j["reasons"] = link.Reasons ? orderedJson(*link.Reasons) : orderedJson(nullptr);
  j["httpStatus"] = link.HTTPStatus;
  j["finalUrl"] = link.FinalURL;
  j["status"] = link.Status;
  j["pingAttempts"] = link.PingAttempts;
  j["pingedAt"] = link.PingedAt;
  j["pingDetail"] = link.PingDetail;
  j["indexStatus"] = link.IndexStatus;
  j["indexDetail"] = link.IndexDetail;
  j["createdAt"] = link.CreatedAt;
  return j;
}

orderedJson batchJSON(const Batch& batch) {
  orderedJson j;
  j["id"] = batch.ID;
  j["name"] = batch.Name;
  return j;
}

// Starts from an explicit array, because a default JSON value is null and an empty queue has to
// come out as [].
orderedJson linksJSON(const std::vector<Link>& links) {
  orderedJson list = orderedJson::array();
  for (const Link& link : links) list.push_back(linkJSON(link));
  return list;
}

orderedJson historyGroupJSON(const HistoryGroup& group) {
  orderedJson j;
  j["id"] = group.ID;
  j["name"] = group.Name;
  j["archivedAt"] = group.ArchivedAt;
  // As with `Reasons`, null marks a group without a list, while an empty list gives [].
  j["links"] = group.Links ? linksJSON(*group.Links) : orderedJson(nullptr);
  return j;
}

orderedJson stateJSON(const State& state) {
  orderedJson j;
  j["nextId"] = state.NextID;
  j["nextBatchId"] = state.NextBatchID;
  j["nextGroupId"] = state.NextGroupID;
  j["links"] = linksJSON(state.Links);
  orderedJson batches = orderedJson::array();
  for (const Batch& batch : state.Batches) batches.push_back(batchJSON(batch));
  j["batches"] = std::move(batches);
  orderedJson history = orderedJson::array();
  for (const HistoryGroup& group : state.History) history.push_back(historyGroupJSON(group));
  j["history"] = std::move(history);
  j["shortcutCreated"] = state.ShortcutCreated;
  return j;
}

namespace {

void decodeLink(JsonFields& f, Link& link) {
  f.integer("id", link.ID);
  f.text("url", link.URL);
  f.text("host", link.Host);
  f.integer("batchId", link.BatchID);
  f.text("batchName", link.BatchName);
  f.text("targetUrl", link.TargetURL);
  f.text("verdict", link.Verdict);
  f.texts("reasons", link.Reasons);
  f.integer("httpStatus", link.HTTPStatus);
  f.text("finalUrl", link.FinalURL);
  f.text("status", link.Status);
  f.integer("pingAttempts", link.PingAttempts);
  f.text("pingedAt", link.PingedAt);
  f.text("pingDetail", link.PingDetail);
  f.text("indexStatus", link.IndexStatus);
  f.text("indexDetail", link.IndexDetail);
  f.text("createdAt", link.CreatedAt);
}

void decodeBatch(JsonFields& f, Batch& batch) {
  f.integer("id", batch.ID);
  f.text("name", batch.Name);
}

void decodeHistoryGroup(JsonFields& f, HistoryGroup& group) {
  f.integer("id", group.ID);
  f.text("name", group.Name);
  f.text("archivedAt", group.ArchivedAt);
  // Decoded straight into the optional member, so a group left without a list is not turned into
  // one with an empty list.
  f.records("links", group.Links, decodeLink);
}

}  // namespace

// All or nothing: text that does not parse and a field of the wrong type both give no state, and
// the caller cannot tell them apart.
std::optional<State> decodeStateFile(const std::string& text) {
  orderedJson value;
  try {
    value = orderedJson::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  State state;
  // Zero marks a counter as not read yet; the loop at the end relies on it.
  state.NextID = state.NextBatchID = state.NextGroupID = 0;
  JsonFields f(value);
  f.integer("nextId", state.NextID);
  f.integer("nextBatchId", state.NextBatchID);
  f.integer("nextGroupId", state.NextGroupID);
  std::optional<std::vector<Link>> links;
  std::optional<std::vector<Batch>> batches;
  std::optional<std::vector<HistoryGroup>> history;
  f.records("links", links, decodeLink);
  f.records("batches", batches, decodeBatch);
  f.records("history", history, decodeHistoryGroup);
  f.boolean("shortcutCreated", state.ShortcutCreated);
  // Checked once, after every field has been asked for; whatever was filled in by then is dropped.
  if (f.typeError) return std::nullopt;

  // Unlike a group's links, the top-level lists have no "no value" form in `State`, so an absent
  // one becomes empty.
  state.Links = links.value_or(std::vector<Link>{});
  state.Batches = batches.value_or(std::vector<Batch>{});
  state.History = history.value_or(std::vector<HistoryGroup>{});
  // A counter still 0, whether left out or stored as 0, starts at 1, so the first link added to
  // such a state gets ID 1. Other values are kept as read.
  for (int64_t* counter : {&state.NextID, &state.NextBatchID, &state.NextGroupID}) {
    if (*counter == 0) *counter = 1;
  }
  return state;
}

}  // namespace tarnwick
