// Exports: the indexed URLs as text or CSV, the full report and one history group as CSV,
// the RSS discovery feed and the link hub page. They only read the state.
//
// Locking: every export takes `mu` itself, and the caller must not hold it. Every export except
// the history group copies what it needs under `mu` and builds its file after releasing it, so
// a download is a consistent snapshot that holds nobody up. The history-group export keeps
// `mu` until its whole file is built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"

namespace tarnwick {

// Copies of every link whose index status is "indexed": the queue's in order, then each
// history group's, oldest group first. No de-duplication. Takes `mu` itself.
std::vector<Link> allIndexed(App& app);

// The full report: its 13-column header row, one row per queue link, then one row per link
// of each history group in stored order. Takes `mu` itself.
std::vector<std::vector<std::string>> reportRows(App& app);

// & ' < > " as &amp; &#39; &lt; &gt; &#34;, in one pass; everything else unchanged.
std::string htmlEscape(std::string_view text);

// The two discovery documents for the given URLs, byte for byte.
std::string discoveryFeed(const std::vector<std::string>& urls);
std::string linkHubPage(const std::vector<std::string>& urls);

// A file to download: the name offered in the browser's save dialog, and its bytes.
struct DownloadFile {
  std::string FileName;
  std::string ContentType;  // exactly this, without a charset
  std::string Body;
};

// The indexed URLs: "indexed-urls.txt" when `format` is exactly "txt", else "indexed-urls.csv".
DownloadFile exportIndexed(App& app, std::string_view format);
// "full-report.csv".
DownloadFile exportReport(App& app);
// "link-report.csv": per queue link its target website and the link to it that the last check
// found in the page.
DownloadFile exportLinkReport(App& app);
// "history-group.csv" of group `groupID`; nothing when no group has that id.
std::optional<DownloadFile> exportGroup(App& app, int64_t groupID);
// "feed.xml" and "link-hub.html" of the queue's "indexable" and "already_indexed" links.
DownloadFile exportFeed(App& app);
DownloadFile exportHub(App& app);

}  // namespace tarnwick
