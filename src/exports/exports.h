// Exports: the indexed URLs as text or CSV, the full report and one history group as CSV,
// the RSS discovery feed and the link hub page. They only read the state.
//
// Locking: every export except the history group copies what it needs under `mu` and builds
// its file after releasing it, so a download is a consistent snapshot that holds nobody up.
// The history-group export keeps `mu` until its whole file is written into the response.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/http.h"

namespace tarnwick {

// Copies of every link whose index status is "indexed": the queue's in order, then each
// history group's, oldest group first. No de-duplication. Takes `mu` itself.
std::vector<Link> allIndexed(App& app);

// The full report: its 13-column header row, one row per queue link, then one row per link
// of each history group in stored order. Takes `mu` itself.
std::vector<std::vector<std::string>> reportRows(App& app);

// The first value of `key` in a raw query string, decoded the way HTML forms encode it
// ("+" is a space, %XX a byte). Pairs with a malformed escape or a ";" are skipped.
std::optional<std::string> queryValue(std::string_view rawQuery, std::string_view key);

// An optional sign and decimal digits only, within 64 bits; 0 for anything else.
int64_t parseGroupID(std::string_view text);

// & ' < > " as &amp; &#39; &lt; &gt; &#34;, in one pass; everything else unchanged.
std::string htmlEscape(std::string_view text);

// The two discovery documents for the given URLs, byte for byte.
std::string discoveryFeed(const std::vector<std::string>& urls);
std::string linkHubPage(const std::vector<std::string>& urls);

// "/api/export-indexed?format=txt" gives "indexed-urls.txt"; any other format the CSV file.
void handleExportIndexed(App& app, const Request& req, Response& res);
// "/api/export-report": "full-report.csv".
void handleExportReport(App& app, const Request& req, Response& res);
// "/api/export-group?group=ID": "history-group.csv", or 404 when no group has that id.
void handleExportGroup(App& app, const Request& req, Response& res);
// "/api/rss" and "/api/hub": the queue's "indexable" and "already_indexed" links.
void handleRSS(App& app, const Request& req, Response& res);
void handleHub(App& app, const Request& req, Response& res);

}  // namespace tarnwick
