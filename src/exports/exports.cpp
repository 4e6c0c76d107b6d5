#include "exports/exports.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "exports/csv.h"
#include "exports/download.h"

namespace tarnwick {

namespace {

const std::vector<std::string> indexedHeader = {
    "URL", "List", "Host", "Target Website", "Ping Date", "Index Status"};

const std::vector<std::string> reportHeader = {
    "URL",          "List",         "Source",        "Target Website", "Verdict",
    "Reason",       "HTTP Status",  "Submit Status", "Submit Date",    "Submit Detail",
    "Index Status", "Index Detail", "Date Added"};

const std::vector<std::string> groupHeader = {
    "URL", "List", "Verdict", "Reason", "Ping Status", "Ping Date", "Index Status", "Index Detail"};

std::string joinedReasons(const Link& link) {
  std::string joined;
  if (!link.Reasons) return joined;
  for (size_t i = 0; i < link.Reasons->size(); ++i) {
    if (i > 0) joined += ' ';
    joined += (*link.Reasons)[i];
  }
  return joined;
}

void appendReportRow(std::vector<std::vector<std::string>>& rows, const Link& link,
                     const std::string& source) {
  rows.push_back(
      {link.URL, link.BatchName, source, link.TargetURL, link.Verdict, joinedReasons(link),
       link.HTTPStatus == 0 ? std::string() : std::to_string(link.HTTPStatus), link.Status,
       link.PingedAt, link.PingDetail, link.IndexStatus, link.IndexDetail, link.CreatedAt});
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unescapeQueryPart(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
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

std::vector<Link> allIndexed(App& app) {
  std::vector<Link> links;
  std::lock_guard lock(app.mu);
  auto isIndexed = [](const Link& link) { return link.IndexStatus == indexIndexed; };
  std::copy_if(app.state.Links.begin(), app.state.Links.end(), std::back_inserter(links),
               isIndexed);
  for (const HistoryGroup& group : app.state.History) {
    if (!group.Links) continue;
    std::copy_if(group.Links->begin(), group.Links->end(), std::back_inserter(links), isIndexed);
  }
  return links;
}

std::vector<std::vector<std::string>> reportRows(App& app) {
  std::vector<std::vector<std::string>> rows = {reportHeader};
  std::lock_guard lock(app.mu);
  for (const Link& link : app.state.Links) appendReportRow(rows, link, "Queue");
  for (const HistoryGroup& group : app.state.History) {
    if (!group.Links) continue;
    std::string source = "History: " + group.Name;
    for (const Link& link : *group.Links) appendReportRow(rows, link, source);
  }
  return rows;
}

std::optional<std::string> queryValue(std::string_view rawQuery, std::string_view key) {
  while (!rawQuery.empty()) {
    size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    std::optional<std::string> name = unescapeQueryPart(pair.substr(0, eq));
    if (!name) continue;
    std::optional<std::string> value =
        unescapeQueryPart(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) continue;
    if (*name == key) return value;
  }
  return std::nullopt;
}

int64_t parseGroupID(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return 0;
  }
  int64_t id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return id;
}

void handleExportIndexed(App& app, const Request& req, Response& res) {
  std::string format = queryValue(req.query, "format").value_or("");
  std::vector<Link> links = allIndexed(app);
  std::string body;
  if (format == "txt") {
    for (const Link& link : links) body += link.URL + "\n";
    setDownload(res, "text/plain", "indexed-urls.txt", std::move(body));
    return;
  }
  appendCSVRecord(body, indexedHeader);
  for (const Link& link : links) {
    appendCSVRecord(body, {link.URL, link.BatchName, link.Host, link.TargetURL, link.PingedAt,
                           link.IndexStatus});
  }
  setDownload(res, "text/csv", "indexed-urls.csv", std::move(body));
}

void handleExportReport(App& app, const Request&, Response& res) {
  std::string body;
  for (const auto& row : reportRows(app)) appendCSVRecord(body, row);
  setDownload(res, "text/csv", "full-report.csv", std::move(body));
}

void handleExportGroup(App& app, const Request& req, Response& res) {
  int64_t id = parseGroupID(queryValue(req.query, "group").value_or(""));
  std::lock_guard lock(app.mu);
  const auto& history = app.state.History;
  auto group = std::find_if(history.begin(), history.end(),
                            [&](const HistoryGroup& g) { return g.ID == id; });
  if (group == history.end()) {
    writeNotFound(res);
    return;
  }
  std::string body;
  appendCSVRecord(body, groupHeader);
  if (group->Links) {
    for (const Link& link : *group->Links) {
      appendCSVRecord(body, {link.URL, link.BatchName, link.Verdict, joinedReasons(link),
                             link.Status, link.PingedAt, link.IndexStatus, link.IndexDetail});
    }
  }
  setDownload(res, "text/csv", "history-group.csv", std::move(body));
}

}  // namespace tarnwick
