/*
 * Answers the download routes: a handler gets a DownloadFile from the matching export and
 * writeDownload moves its parts into the response. Only the indexed and group downloads read the
 * query string, through queryValue, which treats a missing key as no value. The exports lock the
 * state themselves, so no handler may hold mu when calling one.
 */
#include "exports/endpoints.h"

#include <charconv>

#include "core/text.h"
#include "exports/exports.h"

namespace tarnwick {

namespace {

// Decodes one name or value, or returns nullopt on a broken escape so that queryValue can skip the
// pair: "a%2Bb+c" becomes "a+b c".
std::optional<std::string> unescapeQueryPart(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both hex digits must be present: "%4" has size 2, and 0 + 2 >= 2 rejects it, while "%41"
      // passes and gives 4 * 16 + 1 = 65, the letter A.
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

void writeDownload(Response& res, DownloadFile file) {
  res.status = 200;
  res.contentType = std::move(file.ContentType);
  res.headers.push_back({"Content-Disposition", "attachment; filename=\"" + file.FileName + "\""});
  res.body = std::move(file.Body);
}

}  // namespace

std::optional<std::string> queryValue(std::string_view rawQuery, std::string_view key) {
  while (!rawQuery.empty()) {
    size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    // Moves past this pair before any continue below; otherwise a skipped pair would be read
    // forever.
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    std::optional<std::string> name = unescapeQueryPart(pair.substr(0, eq));
    if (!name) continue;
    // A pair without "=" is a name with an empty value, so "format" alone counts as found.
    std::optional<std::string> value =
        unescapeQueryPart(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) continue;
    if (*name == key) return value;
  }
  return std::nullopt;
}

int64_t parseGroupID(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    // from_chars accepts a minus but no plus, so the plus is removed here; the next check stops
    // "+-5" from being read as -5.
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return 0;
  }
  int64_t id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Requires the whole text to be used: "12x" stops before the x and gives 0, as do empty text and
  // overflow.
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return id;
}

void handleExportIndexed(App& app, const Request& request, Response& res) {
  writeDownload(res, exportIndexed(app, queryValue(request.query, "format").value_or("")));
}

void handleExportReport(App& app, const Request&, Response& res) {
  writeDownload(res, exportReport(app));
}

void handleExportLinks(App& app, const Request&, Response& res) {
  writeDownload(res, exportLinkReport(app));
}

void handleExportGroup(App& app, const Request& request, Response& res) {
  // A missing or malformed id becomes 0 and is looked up like any other.
  int64_t id = parseGroupID(queryValue(request.query, "group").value_or(""));
  std::optional<DownloadFile> file = exportGroup(app, id);
  if (!file) {
    writeNotFound(res);
    return;
  }
  writeDownload(res, std::move(*file));
}

void handleRSS(App& app, const Request&, Response& res) { writeDownload(res, exportFeed(app)); }

void handleHub(App& app, const Request&, Response& res) { writeDownload(res, exportHub(app)); }

}  // namespace tarnwick
