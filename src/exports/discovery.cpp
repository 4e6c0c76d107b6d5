// The discovery feed and the link hub: two small documents a user publishes so that
// crawlers find their backlinks.
#include <mutex>

#include "core/xml_escape.h"
#include "exports/exports.h"

namespace tarnwick {

namespace {

// Only links that passed the check are worth a crawler's visit; history is left out.
std::vector<std::string> discoveryURLs(App& app) {
  // Copies the URLs while holding the lock, so the feed and hub text can be built after it is
  // released. Queue order is kept and repeated URLs stay.
  std::vector<std::string> urls;
  std::lock_guard lock(app.mu);
  for (const Link& link : app.state.Links) {
    if (link.Verdict == verdictIndexable || link.Verdict == verdictAlreadyIndexed) {
      urls.push_back(link.URL);
    }
  }
  return urls;
}

}  // namespace

// Works on the input bytes only, so the & of an entity just written is not escaped again: a&b'
// becomes a&amp;b&#39;. Quotes use numeric references here, unlike xmlEscape.
std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Each URL is escaped once and serves as title, link and guid, so a URL listed twice yields two
// items with the same guid. An empty list still gives a complete channel without items.
std::string discoveryFeed(const std::vector<std::string>& urls) {
  std::string feed =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel>\n"
      "<title>Backlink Discovery Feed</title>\n<link>/</link>\n"
      "<description>Feed of indexable backlink URLs for crawler discovery</description>\n";
  for (const std::string& url : urls) {
    std::string e = xmlEscape(url);
    feed += "<item><title>" + e + "</title><link>" + e + "</link><guid>" + e + "</guid></item>\n";
  }
  feed += "</channel></rss>\n";
  return feed;
}

std::string linkHubPage(const std::vector<std::string>& urls) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Resources</title>"
      "</head><body>\n<h1>Resources</h1>\n<ul>\n";
  for (const std::string& url : urls) {
    // The same escaped text goes into a double-quoted attribute and into the element body, so the
    // quote characters must be escaped as well as the angle brackets.
    std::string h = htmlEscape(url);
    page += "<li><a href=\"" + h + "\">" + h + "</a></li>\n";
  }
  page += "</ul>\n</body></html>\n";
  return page;
}

DownloadFile exportFeed(App& app) {
  return {"feed.xml", "application/rss+xml", discoveryFeed(discoveryURLs(app))};
}

DownloadFile exportHub(App& app) {
  return {"link-hub.html", "text/html", linkHubPage(discoveryURLs(app))};
}

}  // namespace tarnwick
