#include "exports/endpoints.h"

#include <charconv>

#include "core/text.h"
#include "exports/exports.h"

namespace tarnwick {

namespace {

void writeDownload(Response& res, DownloadFile file) {
  writeDownload(res, file.FileName, file.ContentType, std::move(file.Body));
}

}  // namespace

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
