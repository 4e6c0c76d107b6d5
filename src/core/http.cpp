#include "core/http.h"

namespace tarnwick {

void writeJSON(Response& res, const orderedJson& value) {
  res.status = 200;
  res.contentType = "application/json";
  res.body = encodeJSON(value) + "\n";
}

void writeJSON(Response& res, const AnswerMap& map) { writeJSON(res, mapJSON(map)); }

std::string bodyText(Response& res) {
  if (!res.bodyReader) return res.body;
  std::string text(res.bodyReader->size(), '\0');
  size_t done = 0;
  while (size_t n = res.bodyReader->read(text.data() + done, text.size() - done)) done += n;
  text.resize(done);
  return text;
}

void writeNotFound(Response& res) {
  res.status = 404;
  res.contentType = "text/plain; charset=utf-8";
  res.headers.push_back({"X-Content-Type-Options", "nosniff"});
  res.body = "404 page not found\n";
}

}  // namespace tarnwick
