#include "exports/exports.h"

#include <algorithm>
#include <mutex>

#include "core/csv.h"

namespace tarnwick {

namespace {

// Same order as the record built in exportIndexed.
const std::vector<std::string> indexedHeader = {
    "URL", "List", "Host", "Target Website", "Ping Date", "Index Status"};

// Same order as the row built in appendReportRow.
const std::vector<std::string> reportHeader = {
    "URL",          "List",         "Source",        "Target Website", "Verdict",
    "Reason",       "HTTP Status",  "Submit Status", "Submit Date",    "Submit Detail",
    "Index Status", "Index Detail", "Date Added"};

// Same order as the record in exportGroup. Its ping status and date come from the same link fields
// that the full report heads "Submit Status" and "Submit Date".
const std::vector<std::string> groupHeader = {
    "URL", "List", "Verdict", "Reason", "Ping Status", "Ping Date", "Index Status", "Index Detail"};

const std::vector<std::string> linkReportHeader = {
    "URL", "Target website", "Link found", "Rel", "Anchor text", "Matching links", "Verdict"};

// Puts a space between texts and none at the ends: {"a", "b"} gives "a b", and an empty list gives
// an empty string.
std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ' ';
    out += texts[i];
  }
  return out;
}

// Blank target columns for a link whose page was not examined.
std::vector<std::string> linkReportRow(const Link& link) {
  const HeapOptional<TargetLink>& target = link.Target;
  // Four blanks keep the verdict in the seventh column. Blank differs from "no" below, which means
  // the page was examined and the link was not found.
  if (!target) return {link.URL, link.TargetURL, "", "", "", "", link.Verdict};
  return {link.URL,
          link.TargetURL,
          target->Found ? "yes" : "no",
          joined(target->Rel),
          target->AnchorText,
          std::to_string(target->Count),
          link.Verdict};
}

// A link without a reasons list and one with an empty list both give an empty cell.
std::string joinedReasons(const Link& link) { return link.Reasons ? joined(*link.Reasons) : ""; }

// Copies the link's texts into the row, so the rows outlive the lock; the caller holds mu while
// the link is read.
void appendReportRow(std::vector<std::vector<std::string>>& rows, const Link& link,
                     const std::string& source) {
  rows.push_back(
      {link.URL, link.BatchName, source, link.TargetURL, link.Verdict, joinedReasons(link),
       link.HTTPStatus == 0 ? std::string() : std::to_string(link.HTTPStatus), link.Status,
       link.PingedAt, link.PingDetail, link.IndexStatus, link.IndexDetail, link.CreatedAt});
}

}  // namespace

std::vector<Link> allIndexed(App& app) {
  std::vector<Link> links;
  std::lock_guard lock(app.mu);
  auto isIndexed = [](const Link& link) { return link.IndexStatus == indexIndexed; };
  std::copy_if(app.state.Links.begin(), app.state.Links.end(), std::back_inserter(links),
               isIndexed);
  for (const HistoryGroup& group : app.state.History) {
    // The link list is optional, so it must be tested before it is dereferenced.
    if (!group.Links) continue;
    std::copy_if(group.Links->begin(), group.Links->end(), std::back_inserter(links), isIndexed);
  }
  return links;
}

std::vector<std::vector<std::string>> reportRows(App& app) {
  // The header is the first row, so exportReport can write all rows the same way.
  std::vector<std::vector<std::string>> rows = {reportHeader};
  std::lock_guard lock(app.mu);
  for (const Link& link : app.state.Links) appendReportRow(rows, link, "Queue");
  for (const HistoryGroup& group : app.state.History) {
    if (!group.Links) continue;
    // A group named "May" gives the source "History: May".
    std::string source = "History: " + group.Name;
    for (const Link& link : *group.Links) appendReportRow(rows, link, source);
  }
  return rows;
}

DownloadFile exportIndexed(App& app, std::string_view format) {
  std::vector<Link> links = allIndexed(app);
  std::string body;
  if (format == "txt") {
    // Plain text has no header and no quoting, just one URL per line.
    for (const Link& link : links) body += link.URL + "\n";
    return {"indexed-urls.txt", "text/plain", std::move(body)};
  }
  appendCSVRecord(body, indexedHeader);
  for (const Link& link : links) {
    appendCSVRecord(body, {link.URL, link.BatchName, link.Host, link.TargetURL, link.PingedAt,
                           link.IndexStatus});
  }
  return {"indexed-urls.csv", "text/csv", std::move(body)};
}

DownloadFile exportReport(App& app) {
  std::string body;
  // The returned rows live until the loop ends, and mu was already released when reportRows
  // returned.
  for (const auto& row : reportRows(app)) appendCSVRecord(body, row);
  return {"full-report.csv", "text/csv", std::move(body)};
}

DownloadFile exportLinkReport(App& app) {
  std::vector<std::vector<std::string>> rows = {linkReportHeader};
  {
    std::lock_guard lock(app.mu);
    for (const Link& link : app.state.Links) rows.push_back(linkReportRow(link));
  }
  std::string body;
  for (const auto& row : rows) appendCSVRecord(body, row);
  return {"link-report.csv", "text/csv", std::move(body)};
}

std::optional<DownloadFile> exportGroup(App& app, int64_t groupID) {
  // Held to the end because the iterator and the links read below point into the state itself.
  std::lock_guard lock(app.mu);
  const auto& history = app.state.History;
  auto group = std::find_if(history.begin(), history.end(),
                            [&](const HistoryGroup& g) { return g.ID == groupID; });
  if (group == history.end()) return std::nullopt;
  std::string body;
  appendCSVRecord(body, groupHeader);
  // A group without a link list still downloads, as the header row alone.
  if (group->Links) {
    for (const Link& link : *group->Links) {
      appendCSVRecord(body, {link.URL, link.BatchName, link.Verdict, joinedReasons(link),
                             link.Status, link.PingedAt, link.IndexStatus, link.IndexDetail});
    }
  }
  return DownloadFile{"history-group.csv", "text/csv", std::move(body)};
}

}  // namespace tarnwick
