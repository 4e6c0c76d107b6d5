// The exports' files byte for byte, made from a state in memory: which links each one takes,
// in what order, and how each field is quoted or escaped.
#include "exports/exports.h"

#include <gtest/gtest.h>

#include "state_fixtures.h"

namespace tarnwick::testing {
namespace {

// A queue of two lists, one named with a comma and one with a leading space, whose links hold
// every kind of field the files quote: a comma, double quotes, a line break, an apostrophe,
// an ampersand. History: a group of one link, a group stored without links (a file written
// elsewhere may hold one), and a group holding the queue's first URL again.
State sampleState() {
  State state;
  Link pinged = freshLink(1, "https://a.example/one,two", 1, "Spring, early");
  pinged.TargetURL = "https://mine.example/";
  pinged.Verdict = verdictIndexable;
  // Two separate reasons; the full report joins them with a space into "Page is live public".
  pinged.Reasons = {{"Page is live", "public"}};
  pinged.HTTPStatus = 200;
  pinged.Status = statusPinged;
  pinged.PingedAt = "2025-03-07 14:05";
  // Holds both double quotes and a CR LF: the report doubles the quotes and keeps the line break
  // as it is inside the quoted field.
  pinged.PingDetail = "Server said \"thanks\"\r\nand closed";
  pinged.IndexStatus = indexIndexed;
  pinged.IndexDetail = "Found";
  // The link report shows this as "yes", the rel values joined with a space, the anchor text and
  // the count 2.
  pinged.Target = TargetLink{true, "/", "Caf\u00e9, \"best\"", {"nofollow", "ugc"}, 2};

  // Left as freshLink makes it: the report shows it as unchecked, queued and unknown, with blanks
  // for the rest.
  Link unchecked = freshLink(2, "https://b.example/<new>", 1, "Spring, early");

  Link known = freshLink(3, "https://c.example/it's?a=1&b=2", 2, " Autumn");
  known.TargetURL = "https://mine.example/";
  known.Verdict = verdictAlreadyIndexed;
  // A list that is present but empty; its Reason column is blank, just as for a link without any
  // list.
  known.Reasons = std::vector<std::string>{};
  known.HTTPStatus = 200;
  known.IndexStatus = indexIndexed;
  // Set but with nothing found, which is not the same as unset: the link report writes "no" and 0
  // here, and blanks for links 2 and 4.
  known.Target = TargetLink{};

  Link gone = freshLink(4, "https://d.example/gone", 2, " Autumn");
  gone.Verdict = verdictNotIndexable;
  gone.Reasons = {{"Page returned HTTP 404"}};
  gone.HTTPStatus = 404;
  gone.IndexStatus = indexNotIndexed;

  state.Links = {pinged, unchecked, known, gone};
  state.Batches = {{1, "Spring, early"}, {2, " Autumn"}};

  // Batch 0 with an empty name: the List column stays blank for this link.
  Link old = freshLink(10, "https://h.example/old", 0, "");
  old.Verdict = verdictIndexable;
  old.Status = statusPinged;
  old.PingedAt = "2025-03-01 08:00";
  old.IndexStatus = indexIndexed;
  // Same URL as link 1 in the queue. The exports do not merge the two, so the URL appears twice in
  // the indexed list and in the full report.
  Link again = freshLink(11, "https://a.example/one,two", 1, "Spring, early");
  again.Verdict = verdictAlreadyIndexed;
  again.IndexStatus = indexIndexed;
  // Never checked and with an unknown index status, so it belongs in the full report but not in
  // the indexed list.
  Link archived = freshLink(12, "https://h.example/x", 1, "Spring, early");
  // The middle group has no link list at all, unlike an empty one. Exports that walk the history
  // must step over it and go on to group 3.
  state.History = {{1, "Earlier links", "2025-03-01 09:00", std::vector<Link>{old}},
                   {2, "Stored elsewhere", "2025-03-02 09:00", std::nullopt},
                   {3, "Spring, early", "2025-03-03 09:00", std::vector<Link>{again, archived}}};
  return state;
}

// A fresh App for each test with its state set directly in memory; no data folder is set up.
struct Sample {
  App app;
  Sample() { app.state = sampleState(); }
};

// Failures are reported at the lines in here, so tests that call it in a loop add a trace naming
// the case.
void expectFile(const DownloadFile& file, const std::string& name, const std::string& type,
                const std::string& body) {
  EXPECT_EQ(file.FileName, name);
  EXPECT_EQ(file.ContentType, type);
  EXPECT_EQ(file.Body, body);
}

// Index status decides, not the verdict: link 1 is "indexable" and link 3 "already_indexed", and
// both are taken. Of the seven links in the sample, 1, 3, 10 and 11 qualify, in that order.
TEST(ExportIndexed, QueueFirstThenGroupsInOrderAsTextOnlyForExactlyTxt) {
  // Plain text has one URL per line and no quoting, so the comma in the first URL stands bare here
  // but is quoted in the CSV.
  const std::string text =
      "https://a.example/one,two\n"
      "https://c.example/it's?a=1&b=2\n"
      "https://h.example/old\n"
      "https://a.example/one,two\n";
  const std::string csv =
      "URL,List,Host,Target Website,Ping Date,Index Status\n"
      "\"https://a.example/one,two\",\"Spring, early\",a.example,https://mine.example/,"
      "2025-03-07 14:05,indexed\n"
      "https://c.example/it's?a=1&b=2,\" Autumn\",c.example,https://mine.example/,,indexed\n"
      "https://h.example/old,,h.example,,2025-03-01 08:00,indexed\n"
      "\"https://a.example/one,two\",\"Spring, early\",a.example,,,indexed\n";
  Sample s;
  expectFile(exportIndexed(s.app, "txt"), "indexed-urls.txt", "text/plain", text);
  // The format is compared exactly: another letter case, a trailing space or an unknown word all
  // fall back to CSV.
  for (const char* format : {"csv", "", "TXT", "txt ", "text"}) {
    SCOPED_TRACE(format);
    expectFile(exportIndexed(s.app, format), "indexed-urls.csv", "text/csv", csv);
  }
}

// Seven rows: the four queue links, then the three in history. The Source of group 3 contains the
// comma of its name, so the whole "History: ..." field is quoted, while that of group 1 is not.
TEST(ExportReport, EveryLinkWithItsSourceAndBlanksForWhatIsNotKnown) {
  Sample s;
  expectFile(exportReport(s.app), "full-report.csv", "text/csv",
             "URL,List,Source,Target Website,Verdict,Reason,HTTP Status,Submit Status,"
             "Submit Date,Submit Detail,Index Status,Index Detail,Date Added\n"
             "\"https://a.example/one,two\",\"Spring, early\",Queue,https://mine.example/,"
             "indexable,Page is live public,200,pinged,2025-03-07 14:05,"
             "\"Server said \"\"thanks\"\"\r\nand closed\",indexed,Found,2025-03-07 14:00\n"
             "https://b.example/<new>,\"Spring, early\",Queue,,unchecked,,,queued,,,unknown,,"
             "2025-03-07 14:00\n"
             "https://c.example/it's?a=1&b=2,\" Autumn\",Queue,https://mine.example/,"
             "already_indexed,,200,queued,,,indexed,,2025-03-07 14:00\n"
             "https://d.example/gone,\" Autumn\",Queue,,not_indexable,Page returned HTTP 404,"
             "404,queued,,,not_indexed,,2025-03-07 14:00\n"
             "https://h.example/old,,History: Earlier links,,indexable,,,pinged,"
             "2025-03-01 08:00,,indexed,,2025-03-07 14:00\n"
             "\"https://a.example/one,two\",\"Spring, early\",\"History: Spring, early\",,"
             "already_indexed,,,queued,,,indexed,,2025-03-07 14:00\n"
             "https://h.example/x,\"Spring, early\",\"History: Spring, early\",,unchecked,,,"
             "queued,,,unknown,,2025-03-07 14:00\n");
}

// Blank target columns for a link whose page was not examined; "no" and a count of 0 for one
// whose page was examined and had no link to the target. History is left out.
TEST(ExportLinkReport, QueueLinksWithWhatTheLastCheckFoundOfTheTarget) {
  Sample s;
  expectFile(exportLinkReport(s.app), "link-report.csv", "text/csv",
             "URL,Target website,Link found,Rel,Anchor text,Matching links,Verdict\n"
             "\"https://a.example/one,two\",https://mine.example/,yes,nofollow ugc,"
             "\"Caf\u00e9, \"\"best\"\"\",2,indexable\n"
             "https://b.example/<new>,,,,,,unchecked\n"
             "https://c.example/it's?a=1&b=2,https://mine.example/,no,,,0,already_indexed\n"
             "https://d.example/gone,,,,,,not_indexable\n");
}

// A group that exists but stores no links gives a file with only the header; an ID that no group
// has gives no file at all. Each row shows the link's own list, which is why link 10 has a blank
// there although its group has a title.
TEST(ExportGroup, TheGroupsLinksEachWithItsOwnListOrNothingForAnUnknownID) {
  const std::string header =
      "URL,List,Verdict,Reason,Ping Status,Ping Date,Index Status,Index Detail\n";
  struct Case {
    int64_t groupID;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {1, header + "https://h.example/old,,indexable,,pinged,2025-03-01 08:00,indexed,\n"},
      {2, header},
      {3, header +
              "\"https://a.example/one,two\",\"Spring, early\",already_indexed,,queued,,indexed,\n"
              "https://h.example/x,\"Spring, early\",unchecked,,queued,,unknown,\n"},
      {4, std::nullopt},
      {0, std::nullopt},
      {-1, std::nullopt},
  };
  Sample s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.groupID);
    std::optional<DownloadFile> file = exportGroup(s.app, c.groupID);
    // Stops the case when only one side has a value, so the expected body below is never read
    // while empty.
    ASSERT_EQ(file.has_value(), c.body.has_value());
    if (file) expectFile(*file, "history-group.csv", "text/csv", *c.body);
  }
}

// The expected frame is spelled out here rather than taken from the exporter, so a changed byte in
// the output fails the tests.
const std::string feedHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel>\n"
    "<title>Backlink Discovery Feed</title>\n<link>/</link>\n"
    "<description>Feed of indexable backlink URLs for crawler discovery</description>\n";
const std::string feedTail = "</channel></rss>\n";
const std::string hubHead =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Resources</title>"
    "</head><body>\n<h1>Resources</h1>\n<ul>\n";
const std::string hubTail = "</ul>\n</body></html>\n";

// Takes text that is already escaped, so the expected document does not depend on the escaping
// being tested. Title, link and guid all carry the same URL.
std::string feedItem(const std::string& escaped) {
  return "<item><title>" + escaped + "</title><link>" + escaped + "</link><guid>" + escaped +
         "</guid></item>\n";
}

std::string hubItem(const std::string& escaped) {
  return "<li><a href=\"" + escaped + "\">" + escaped + "</a></li>\n";
}

// The feed is XML and the hub HTML: each escapes the five characters with its own entities,
// and neither leaves an entity already in the URL as it is.
TEST(DiscoveryDocuments, EachURLIsEscapedForItsDocument) {
  // One URL with its expected form in both documents. They differ for quotes: an apostrophe
  // becomes &apos; in the feed but &#39; in the hub, a double quote &quot; and &#34;.
  struct Case {
    std::string url;
    std::string inFeed;
    std::string inHub;
  };
  // The URL that already contains &amp; must come out as &amp;amp; since its ampersand is escaped
  // like any other. A comma and a letter outside ASCII pass through unchanged.
  const Case cases[] = {
      {"https://a.example/p?a=1&b=2", "https://a.example/p?a=1&amp;b=2",
       "https://a.example/p?a=1&amp;b=2"},
      {"https://a.example/it's", "https://a.example/it&apos;s", "https://a.example/it&#39;s"},
      {"https://a.example/say\"hi\"", "https://a.example/say&quot;hi&quot;",
       "https://a.example/say&#34;hi&#34;"},
      {"https://a.example/<x>", "https://a.example/&lt;x&gt;", "https://a.example/&lt;x&gt;"},
      {"https://a.example/&amp;", "https://a.example/&amp;amp;", "https://a.example/&amp;amp;"},
      {"https://a.example/caf\u00e9,x", "https://a.example/caf\u00e9,x",
       "https://a.example/caf\u00e9,x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(discoveryFeed({c.url}), feedHead + feedItem(c.inFeed) + feedTail);
    EXPECT_EQ(linkHubPage({c.url}), hubHead + hubItem(c.inHub) + hubTail);
  }
  // Without links both are still complete documents, head and tail with nothing between.
  EXPECT_EQ(discoveryFeed({}), feedHead + feedTail);
  EXPECT_EQ(linkHubPage({}), hubHead + hubTail);
}

// Only queue links that passed the check are worth a crawler's visit, in queue order.
TEST(DiscoveryDocuments, ListTheQueuesIndexableAndAlreadyIndexedLinks) {
  Sample s;
  // Links 1 and 3 qualify; 2 is unchecked and 4 is not indexable. Link 10 is indexable too, but it
  // sits in history and is left out.
  expectFile(exportFeed(s.app), "feed.xml", "application/rss+xml",
             feedHead + feedItem("https://a.example/one,two") +
                 feedItem("https://c.example/it&apos;s?a=1&amp;b=2") + feedTail);
  expectFile(exportHub(s.app), "link-hub.html", "text/html",
             hubHead + hubItem("https://a.example/one,two") +
                 hubItem("https://c.example/it&#39;s?a=1&amp;b=2") + hubTail);
}

}  // namespace
}  // namespace tarnwick::testing
