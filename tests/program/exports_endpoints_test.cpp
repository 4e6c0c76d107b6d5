/*
 * Starts the real program on prepared data files, fetches each export over HTTP and compares
 * status, content type, file name and body with the exact text expected. Two processes, one with a
 * filled state and one with an empty state, serve all tests of the fixture, so those tests must
 * leave the state as they found it. The expected rows are spelled out from the prepared links, so
 * a changed link field means changed rows in several tests. The last two tests call the query and
 * group id parsers directly, without a process.
 */
#include <gtest/gtest.h>

#include <memory>

#include "exports/endpoints.h"
#include "running_binary.h"
#include "state_fixtures.h"

namespace tarnwick::testing {
namespace {

// Used both in the prepared links and in the expected rows. It holds no comma or quote, so it
// stands unquoted in the CSV.
const char* foundDetail = "Found in search results - this URL is indexed";

// A queue of two lists and a history of two groups, with the URLs that need escaping: a
// comma, a double quote, an apostrophe and an ampersand.
State sampleState() {
  State state;
  // The counters lie above the ids used below: links go up to 12, lists and groups up to 2.
  state.NextID = 20;
  state.NextBatchID = 3;
  state.NextGroupID = 3;
  state.ShortcutCreated = true;

  // The only link with a target, so the Target Website column has a value in its rows alone.
  Link pinged = freshLink(1, "https://a.example/one,two", 1, "Spring");
  pinged.TargetURL = "https://mine.example/";
  pinged.Verdict = verdictIndexable;
  pinged.Reasons = {{"Page is public and indexable"}};
  pinged.HTTPStatus = 200;
  pinged.FinalURL = pinged.URL;
  pinged.Status = statusPinged;
  pinged.PingAttempts = 1;
  pinged.PingedAt = "2025-03-07 14:05";
  // The dash is outside ASCII and must pass through the data file and the report unchanged.
  pinged.PingDetail = "Submitted \u2014 your URL will be indexed as soon as possible.";
  pinged.IndexStatus = indexIndexed;
  pinged.IndexDetail = foundDetail;

  Link quoted = freshLink(2, "https://b.example/say\"hi\"", 1, "Spring");
  // Indexed but not pinged: the indexed export still takes it, with an empty ping date, because it
  // selects by IndexStatus and not by Status.
  quoted.Verdict = verdictAlreadyIndexed;
  quoted.Reasons = {{"Already in the search index"}};
  quoted.HTTPStatus = 200;
  quoted.IndexStatus = indexIndexed;
  quoted.IndexDetail = foundDetail;

  // Checked but not indexed, so it belongs in the feed and the hub but not in the indexed export.
  // The comma in its list name makes the List column need quotes too.
  Link ampersand = freshLink(3, "https://c.example/it's?a=1&b=2", 2, "Forums, March");
  ampersand.Verdict = verdictIndexable;
  ampersand.Reasons = {{"ok"}};
  ampersand.HTTPStatus = 200;
  ampersand.IndexStatus = indexNotIndexed;
  ampersand.IndexDetail = "Not indexed yet";

  Link gone = freshLink(4, "https://d.example/gone", 2, "Forums, March");
  gone.Verdict = verdictNotIndexable;
  // Two reasons share one CSV column, joined by a space: "Page returned HTTP 404 Blocked".
  gone.Reasons = {{"Page returned HTTP 404", "Blocked"}};
  gone.HTTPStatus = 404;

  // Stays as freshLink makes it, to show how the report writes a link without a check: verdict
  // unchecked, index status unknown, HTTP status empty.
  Link unchecked = freshLink(5, "https://e.example/new", 2, "Forums, March");

  // Exports keep this order, so the expected rows depend on it.
  state.Links = {pinged, quoted, ampersand, gone, unchecked};
  state.Batches = {{1, "Spring"}, {2, "Forums, March"}};

  // Archived before lists had names, so the group is "Earlier links" and its link's list is empty.
  Link old = freshLink(10, "https://h.example/old", 0, "");
  old.Verdict = verdictIndexable;
  old.Status = statusPinged;
  old.PingedAt = "2025-03-01 08:00";
  old.IndexStatus = indexIndexed;
  old.IndexDetail = foundDetail;

  // The same URL as a queue link: exports do not de-duplicate.
  Link again = freshLink(11, "https://a.example/one,two", 1, "Spring");
  again.Verdict = verdictAlreadyIndexed;
  again.Reasons = {{"Already in the search index"}};
  again.HTTPStatus = 200;
  again.IndexStatus = indexIndexed;
  again.IndexDetail = foundDetail;

  // Its verdict would admit it to the feed and the hub, but it is archived. Its absence there
  // shows that both read the queue alone.
  Link archivedIndexable = freshLink(12, "https://h.example/archived", 1, "Spring");
  archivedIndexable.Verdict = verdictIndexable;

  state.History = {{1, "Earlier links", "2025-03-01 09:00", std::vector<Link>{old}},
                   {2, "Spring", "2025-03-02 10:00", std::vector<Link>{again, archivedIndexable}}};
  return state;
}

State emptyState() {
  State state;
  state.ShortcutCreated = true;
  return state;
}

// One running binary per state, shared by the tests of a suite.
class Downloads : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the suite's first test, and again for each round of
  // --gtest_repeat, so both pointers are assigned here and not at their definitions.
  static void SetUpTestSuite() {
    sample = new RunningBinary({}, dataFileFor(sampleState()));
    empty = new RunningBinary({}, dataFileFor(emptyState()));
  }
  static void TearDownTestSuite() {
    delete sample;
    delete empty;
  }

  // Uses EXPECT throughout, so one wrong header does not hide a wrong body. A missing
  // content-disposition is compared as an empty string, because at() would throw and end the test
  // early.
  static void expectDownload(const HttpAnswer& answer, const std::string& contentType,
                             const std::string& fileName, const std::string& body) {
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.contentType, contentType);
    EXPECT_EQ(
        answer.headers.count("content-disposition") ? answer.headers.at("content-disposition") : "",
        "attachment; filename=\"" + fileName + "\"");
    EXPECT_EQ(answer.body, body);
  }

  static RunningBinary* sample;
  static RunningBinary* empty;
};
RunningBinary* Downloads::sample = nullptr;
RunningBinary* Downloads::empty = nullptr;

// A std::string and not a char pointer, so that expected bodies can be built from it with +. An
// export without rows still consists of this line.
const std::string indexedHeader = "URL,List,Host,Target Website,Ping Date,Index Status\n";
const std::string reportHeader =
    "URL,List,Source,Target Website,Verdict,Reason,HTTP Status,Submit Status,Submit Date,"
    "Submit Detail,Index Status,Index Detail,Date Added\n";
const std::string groupHeader =
    "URL,List,Verdict,Reason,Ping Status,Ping Date,Index Status,Index Detail\n";

// Four of the eight links have IndexStatus indexed: 1 and 2 from the queue, then 10 from group 1
// and 11 from group 2. Links 1 and 11 share a URL, which therefore appears twice.
TEST_F(Downloads, IndexedURLsQueueFirstThenGroupsOldestFirst) {
  expectDownload(sample->get("/api/export-indexed?format=txt"), "text/plain", "indexed-urls.txt",
                 "https://a.example/one,two\n"
                 "https://b.example/say\"hi\"\n"
                 "https://h.example/old\n"
                 "https://a.example/one,two\n");
  // A field is quoted only when it holds a comma or a quote, and inner quotes are doubled: say"hi"
  // becomes say""hi"" inside the outer pair. The host is cut from the URL. Link 10 has an empty
  // List column because the column takes the link's own list name, not the group's.
  expectDownload(sample->get("/api/export-indexed?format=csv"), "text/csv", "indexed-urls.csv",
                 indexedHeader +
                     "\"https://a.example/one,two\",Spring,a.example,https://mine.example/,"
                     "2025-03-07 14:05,indexed\n"
                     "\"https://b.example/say\"\"hi\"\"\",Spring,b.example,,,indexed\n"
                     "https://h.example/old,,h.example,,2025-03-01 08:00,indexed\n"
                     "\"https://a.example/one,two\",Spring,a.example,,,indexed\n");
}

TEST_F(Downloads, OnlyAnExactTxtFormatGivesPlainText) {
  struct Case {
    const char* query;
    bool text;
  };
  // Everything but the exact value falls back to CSV. The value is compared after decoding, so
  // t%78t is txt (%78 is x), while txt%20 keeps its trailing space and fails. Of two format keys
  // the first one counts.
  const Case cases[] = {
      {"", false},
      {"?format=TXT", false},
      {"?format=txt%20", false},
      {"?format=anything", false},
      {"?format=t%78t", true},
      {"?x=1&format=txt", true},
      {"?format=txt&format=csv", true},
      {"?format=csv&format=txt", false},
  };
  for (const Case& c : cases) {
    HttpAnswer answer = empty->get(std::string("/api/export-indexed") + c.query);
    EXPECT_EQ(answer.contentType, c.text ? "text/plain" : "text/csv") << c.query;
    EXPECT_EQ(answer.body, c.text ? "" : indexedHeader) << c.query;
  }
}

// Eight rows: the five queue links whatever their verdict, then the three archived ones. Source
// and List are independent: link 10 has Source "History: Earlier links" and an empty List. The
// date added is not set in sampleState; it is the one freshLink gives.
TEST_F(Downloads, FullReportHasEveryLinkWithItsSource) {
  expectDownload(
      sample->get("/api/export-report"), "text/csv", "full-report.csv",
      reportHeader +
          "\"https://a.example/one,two\",Spring,Queue,https://mine.example/,indexable,"
          "Page is public and indexable,200,pinged,2025-03-07 14:05,"
          "Submitted \u2014 your URL will be indexed as soon as possible.,indexed," +
          foundDetail +
          ",2025-03-07 14:00\n"
          "\"https://b.example/say\"\"hi\"\"\",Spring,Queue,,already_indexed,"
          "Already in the search index,200,queued,,,indexed," +
          foundDetail +
          ",2025-03-07 14:00\n"
          "https://c.example/it's?a=1&b=2,\"Forums, March\",Queue,,indexable,ok,200,queued,,,"
          "not_indexed,Not indexed yet,2025-03-07 14:00\n"
          "https://d.example/gone,\"Forums, March\",Queue,,not_indexable,"
          "Page returned HTTP 404 Blocked,404,queued,,,unknown,,2025-03-07 14:00\n"
          "https://e.example/new,\"Forums, March\",Queue,,unchecked,,,queued,,,unknown,,"
          "2025-03-07 14:00\n"
          "https://h.example/old,,History: Earlier links,,indexable,,,pinged,2025-03-01 08:00,,"
          "indexed," +
          foundDetail +
          ",2025-03-07 14:00\n"
          "\"https://a.example/one,two\",Spring,History: Spring,,already_indexed,"
          "Already in the search index,200,queued,,,indexed," +
          foundDetail +
          ",2025-03-07 14:00\n"
          "https://h.example/archived,Spring,History: Spring,,indexable,,,queued,,,unknown,,"
          "2025-03-07 14:00\n");
}

// Unlike the indexed export, a group's download filters nothing: link 12 has index status unknown
// and is still listed.
TEST_F(Downloads, HistoryGroupShowsEachLinksOwnList) {
  expectDownload(sample->get("/api/export-group?group=1"), "text/csv", "history-group.csv",
                 groupHeader +
                     "https://h.example/old,,indexable,,pinged,2025-03-01 08:00,indexed," +
                     foundDetail + "\n");
  expectDownload(sample->get("/api/export-group?group=2"), "text/csv", "history-group.csv",
                 groupHeader +
                     "\"https://a.example/one,two\",Spring,already_indexed,"
                     "Already in the search index,queued,,indexed," +
                     foundDetail +
                     "\n"
                     "https://h.example/archived,Spring,indexable,,queued,,unknown,\n");
}

TEST_F(Downloads, MissingMalformedOrUnknownGroupIsNotFound) {
  // Group 3 is the first id not yet handed out, and the long number does not fit in 64 bits. An
  // error answer must carry no content-disposition, or a browser would save the error text as a
  // file.
  for (const char* query : {"", "?group=", "?group=abc", "?group=2x", "?group=0", "?group=3",
                            "?group=-1", "?group=99999999999999999999", "?grp=1"}) {
    HttpAnswer answer = sample->get(std::string("/api/export-group") + query);
    EXPECT_EQ(answer.status, 404) << query;
    EXPECT_EQ(answer.body, "404 page not found\n") << query;
    EXPECT_EQ(answer.headers.count("content-disposition"), 0u) << query;
  }
  // The counterpart that must succeed: %32 decodes to 2, and the unrelated empty key before it is
  // skipped. Without it, an endpoint that refuses everything would pass.
  EXPECT_EQ(sample->get("/api/export-group?x=&group=%32").status, 200);
}

// Links 1, 2 and 3 qualify through the verdicts indexable and already_indexed. Link 4 is not
// indexable and link 5 is unchecked, so both stay out.
TEST_F(Downloads, FeedAndHubListTheQueuesCheckedLinksEachWithItsOwnEscaping) {
  expectDownload(sample->get("/api/rss"), "application/rss+xml", "feed.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel>\n"
                 "<title>Backlink Discovery Feed</title>\n<link>/</link>\n"
                 "<description>Feed of indexable backlink URLs for crawler discovery"
                 "</description>\n"
                 "<item><title>https://a.example/one,two</title><link>https://a.example/one,two"
                 "</link><guid>https://a.example/one,two</guid></item>\n"
                 "<item><title>https://b.example/say&quot;hi&quot;</title><link>"
                 "https://b.example/say&quot;hi&quot;</link><guid>"
                 "https://b.example/say&quot;hi&quot;</guid></item>\n"
                 "<item><title>https://c.example/it&apos;s?a=1&amp;b=2</title><link>"
                 "https://c.example/it&apos;s?a=1&amp;b=2</link><guid>"
                 "https://c.example/it&apos;s?a=1&amp;b=2</guid></item>\n"
                 "</channel></rss>\n");
  // The hub writes quotes and apostrophes as the numeric &#34; and &#39;, where the feed uses the
  // names &quot; and &apos;. The ampersand is &amp; in both, and the comma needs no escaping in
  // either.
  expectDownload(sample->get("/api/hub"), "text/html", "link-hub.html",
                 "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                 "<title>Resources</title></head><body>\n<h1>Resources</h1>\n<ul>\n"
                 "<li><a href=\"https://a.example/one,two\">https://a.example/one,two</a></li>\n"
                 "<li><a href=\"https://b.example/say&#34;hi&#34;\">"
                 "https://b.example/say&#34;hi&#34;</a></li>\n"
                 "<li><a href=\"https://c.example/it&#39;s?a=1&amp;b=2\">"
                 "https://c.example/it&#39;s?a=1&amp;b=2</a></li>\n"
                 "</ul>\n</body></html>\n");
}

// Nothing to export is still a 200 with a complete document: a bare header line for CSV, a channel
// or list without items for the feed and the hub, and zero bytes for text.
TEST_F(Downloads, EmptyStateGivesHeadersAndEmptyDocuments) {
  expectDownload(empty->get("/api/export-indexed?format=txt"), "text/plain", "indexed-urls.txt",
                 "");
  expectDownload(empty->get("/api/export-indexed"), "text/csv", "indexed-urls.csv", indexedHeader);
  expectDownload(empty->get("/api/export-report"), "text/csv", "full-report.csv", reportHeader);
  expectDownload(empty->get("/api/rss"), "application/rss+xml", "feed.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel>\n"
                 "<title>Backlink Discovery Feed</title>\n<link>/</link>\n"
                 "<description>Feed of indexable backlink URLs for crawler discovery"
                 "</description>\n</channel></rss>\n");
  expectDownload(empty->get("/api/hub"), "text/html", "link-hub.html",
                 "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                 "<title>Resources</title></head><body>\n<h1>Resources</h1>\n<ul>\n"
                 "</ul>\n</body></html>\n");
}

// Uses POST, which these paths answer like GET, and compares the data file's bytes before and
// after. The other tests rely on this, since they share the process.
TEST_F(Downloads, ReadingChangesNothing) {
  std::string before = sample->dataFileText();
  for (const char* path : {"/api/export-indexed", "/api/export-report", "/api/export-group?group=1",
                           "/api/rss", "/api/hub"}) {
    EXPECT_EQ(sample->request("POST", path, "{}").status, 200) << path;
  }
  EXPECT_EQ(sample->dataFileText(), before);
}

// --- Pure helpers

TEST(QueryValue, DecodesLikeAnHTMLForm) {
  // nullopt means that no usable pair has the key; an empty string means that the key is there
  // without a value.
  struct Case {
    const char* query;
    std::optional<std::string> format;
  };
  // Keys are decoded like values (%61 is a) but compared with case. A pair with a broken escape or
  // a semicolon is dropped whole, and the search goes on: after format=%zz the next pair still
  // gives txt. Empty pairs between ampersands are skipped.
  const Case cases[] = {
      {"", std::nullopt},
      {"format", ""},
      {"format=", ""},
      {"format=a+b", "a b"},
      {"format=a%2Bb", "a+b"},
      {"form%61t=txt", "txt"},
      {"format=%zz&format=txt", "txt"},
      {"format=%4", std::nullopt},
      {"format=txt;x=1", std::nullopt},
      {"&&format=csv&", "csv"},
      {"Format=txt", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(queryValue(c.query, "format"), c.format) << c.query;
}

TEST(GroupID, SignedDecimalOrZero) {
  struct Case {
    const char* text;
    int64_t id;
  };
  // One sign at most, then decimal digits up to the end; spaces, a second sign or a hex prefix
  // make the whole text invalid. INT64_MAX is the last number accepted, and one more gives 0
  // instead of wrapping or clamping. Since 0 also stands for failure, no group may have the id 0.
  const Case cases[] = {
      {"7", 7},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"", 0},
      {"+", 0},
      {"+-7", 0},
      {" 7", 0},
      {"7 ", 0},
      {"0x7", 0},
      {"7.0", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parseGroupID(c.text), c.id) << c.text;
}

}  // namespace
}  // namespace tarnwick::testing
