// The link store's HTTP face: the state answer, adding links, and the request record that the
// check and index-check endpoints share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/http.h"

namespace tarnwick {

// The request body {"ids": [...]} of the check and index-check endpoints.
struct idsReq {
  std::vector<int64_t> IDs;
};
void decodeRecord(JsonFields& fields, idsReq& request);

// Answers {"links": [the queue], "ok": true}, as the check and index-check endpoints do once
// their work is done. Takes `mu` itself, only to gather the answer. Like the state answer, it
// is sent compressed with gzip when the request's Accept-Encoding allows it.
void writeQueueAnswer(App& app, const Request& request, Response& res);

// The request body {"listName", "targetUrl", "text"} of adding links.
struct addReq {
  std::string ListName;
  std::string TargetURL;
  std::string Text;
};
void decodeRecord(JsonFields& fields, addReq& request);

// The most queue links a first look at the state may ask for.
inline constexpr size_t firstLookMost = 1000;

// {"batches", "history", "links"}, then "problem" only while `problemLocked` has one, with the
// header ETag: "v<version>". With If-None-Match naming the current version, or ?since=<the
// current version>: 304 without a body. With ?since=<an earlier version whose changes can be
// told>: only what changed since (`gatherStateChanges`); with any other since: the whole state.
// With ?first=<1 to firstLookMost>, for a page's first draw: when the queue or the history holds
// more links than that, a first look (`gatherFirstLook`) without an ETag, whatever else was
// asked; otherwise the answer as without it.
void handleState(App& app, const Request& request, Response& res);
// {"listName", "targetUrl", "text"} -> {"added", "addedIds", "ok": true,
// "skippedDuplicatesOrInvalid"}.
void handleAdd(App& app, const Request& request, Response& res);

}  // namespace tarnwick
