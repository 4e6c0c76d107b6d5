/*
 * Fills answers in place, replacing status, type and body, and reads a body back as one text.
 */
#include "core/http.h"

namespace tarnwick {

void writeJSON(Response& res, const orderedJson& value) {
  res.status = 200;
  res.contentType = "application/json";
  res.body = encodeJSON(value) + "\n";
}

void writeJSON(Response& res, const AnswerMap& map) { writeJSON(res, mapJSON(map)); }

std::string bodyText(Response& res) {
  return res.bodyReader ? readWhole(*res.bodyReader) : res.body;
}

// Leaves `bodyReader` alone: one already set would hide this body from `bodyText`.
void writeNotFound(Response& res) {
  res.status = 404;
  res.contentType = "text/plain; charset=utf-8";
  res.headers.push_back({"X-Content-Type-Options", "nosniff"});
  res.body = "404 page not found\n";
}

}  // namespace tarnwick
