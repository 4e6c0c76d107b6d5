/*
 * Fills in a handler's Response and looks up values in raw query strings. The write functions
 * overwrite status, content type and body but append their headers to those already there.
 * queryValue cuts the string at & and = before unescapeQueryPart decodes either side, so an
 * escaped %26 or %3D stays inside its name or value.
 */
#include "core/http.h"

#include "core/text.h"

namespace tarnwick {

namespace {

std::optional<std::string> unescapeQueryPart(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text: "%4" fails here (0 + 2 >= 2), while "%41" passes and
      // gives 4 * 16 + 1 = 65, "A".
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hexValue(text[i + 1]);
      int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void writeJSON(Response& res, const orderedJson& value) {
  res.status = 200;
  res.contentType = "application/json";
  res.body = encodeJSON(value) + "\n";
}

void writeJSON(Response& res, const AnswerMap& map) { writeJSON(res, mapJSON(map)); }

std::string bodyText(Response& res) {
  return res.bodyReader ? readWhole(*res.bodyReader) : res.body;
}

void writeDownload(Response& res, const std::string& fileName, const std::string& contentType,
                   std::string body) {
  res.status = 200;
  res.contentType = contentType;
  res.headers.push_back({"Content-Disposition", "attachment; filename=\"" + fileName + "\""});
  res.body = std::move(body);
}

void writeNotFound(Response& res) {
  res.status = 404;
  res.contentType = "text/plain; charset=utf-8";
  res.headers.push_back({"X-Content-Type-Options", "nosniff"});
  res.body = "404 page not found\n";
}

std::optional<std::string> queryValue(std::string_view rawQuery, std::string_view key) {
  while (!rawQuery.empty()) {
    size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    // Without "=", eq is npos and the whole pair is the name; its value is then empty, not absent.
    std::optional<std::string> name = unescapeQueryPart(pair.substr(0, eq));
    if (!name) continue;
    std::optional<std::string> value =
        unescapeQueryPart(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // A bad value doesn't end the search: "a=%4&a=2" gives "2" for "a".
    if (!value) continue;
    if (*name == key) return value;
  }
  return std::nullopt;
}

}  // namespace tarnwick
