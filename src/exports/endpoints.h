// The download endpoints and the reading of their query strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/http.h"

namespace tarnwick {

// An optional sign and decimal digits only, within 64 bits; 0 for anything else.
int64_t parseGroupID(std::string_view text);

// Every download answers 200 with its content type as is (no charset) and an attachment
// disposition naming its file.
// "/api/export-indexed?format=txt" gives "indexed-urls.txt"; any other format the CSV file.
void handleExportIndexed(App& app, const Request& request, Response& res);
// "/api/export-report": "full-report.csv".
void handleExportReport(App& app, const Request& request, Response& res);
// "/api/export-links": "link-report.csv".
void handleExportLinks(App& app, const Request& request, Response& res);
// "/api/export-group?group=ID": "history-group.csv", or 404 when no group has that id.
void handleExportGroup(App& app, const Request& request, Response& res);
// "/api/rss" and "/api/hub": the queue's "indexable" and "already_indexed" links.
void handleRSS(App& app, const Request& request, Response& res);
void handleHub(App& app, const Request& request, Response& res);

}  // namespace tarnwick
