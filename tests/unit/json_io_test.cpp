#include "core/json_io.h"

#include <gtest/gtest.h>

#include "core/http.h"
#include "json_compare.h"

namespace tarnwick {
namespace {

TEST(EncodeJSON, EscapesForHTMLAndReplacesInvalidUTF8) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"quote\" back\\ nl\n tab\t", R"("quote\" back\\ nl\n tab\t")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80\""},
      {"bad\xFF\xFE"
       "end",
       R"("bad\ufffd\ufffdend")"},
      {"cut\xE2\x80", R"("cut\ufffd\ufffd")"},
      {"overlong\xC0\xAF", R"("overlong\ufffd\ufffd")"},
      {"surrogate\xED\xA0\x80", R"("surrogate\ufffd\ufffd\ufffd")"},
  };
  for (const Case& c : cases) EXPECT_EQ(encodeJSON(orderedJson(c.text)), c.want) << c.text;
}

TEST(EncodeJSON, AnswerMapsSortKeysRecordsKeepOrder) {
  orderedJson record;
  record["zeta"] = 1;
  record["alpha"] = orderedJson::array();
  record["mid"] = nullptr;
  // AnswerMap sorts by byte value, so "Zed" precedes the lower-case keys and "added" precedes
  // "addedIds", while the nested record keeps its order of insertion.
  AnswerMap answer{{"skipped", 0},
                   {"ok", true},
                   {"addedIds", orderedJson::array()},
                   {"added", 2},
                   {"Zed", record}};
  EXPECT_EQ(
      encodeJSON(mapJSON(answer)),
      R"({"Zed":{"zeta":1,"alpha":[],"mid":null},"added":2,"addedIds":[],"ok":true,"skipped":0})");
}

TEST(EncodeJSON, IndentedFormKeepsEmptyListsOnOneLine) {
  orderedJson value;
  value["n"] = 1;
  value["empty"] = orderedJson::array();
  value["list"] = orderedJson::array({orderedJson::object({{"a", "x&y"}})});
  EXPECT_EQ(encodeJSON(value, 2),
            "{\n  \"n\": 1,\n  \"empty\": [],\n  \"list\": [\n    {\n      \"a\": \"x\\u0026y\"\n"
            "    }\n  ]\n}");
}

TEST(WriteJSON, CompactWithOneLineFeed) {
  Response res;
  // The line feed is added by writeJSON; encodeJSON ends at the last bracket, as the tests above
  // show.
  writeJSON(res, AnswerMap{{"ok", true}, {"detail", "<b>"}});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.contentType, "application/json");
  EXPECT_EQ(res.body, "{\"detail\":\"\\u003cb\\u003e\",\"ok\":true}\n");
}

struct sampleReq {
  std::string ListName;
  int64_t Count = 0;
  bool Flag = false;
  std::vector<int64_t> IDs;
};

// No test calls this by name: readBodyJSON gets only the request and the record, and the keys it
// fills come from here.
void decodeRecord(JsonFields& f, sampleReq& r) {
  f.text("listName", r.ListName);
  f.integer("count", r.Count);
  f.boolean("flag", r.Flag);
  f.integers("ids", r.IDs);
}

sampleReq readBody(const std::string& body) {
  Request req;
  req.body = body;
  sampleReq record;
  record.Count = 99;  // must be reset: a body that decodes to nothing leaves zero values
  readBodyJSON(req, &record);
  return record;
}

TEST(ReadBodyJSON, LenientDecoding) {
  sampleReq r =
      readBody(R"({"LISTNAME":"upper","count":"7","flag":true,"ids":[3,1.5,"x",4],"extra":{}})");
  EXPECT_EQ(r.ListName, "upper");  // keys match regardless of letter case
  EXPECT_EQ(r.Count, 0);           // wrong type stays zero...
  EXPECT_TRUE(r.Flag);             // ...while the others are filled
  // An element that is not an integer becomes 0 but keeps its place, so the list stays as long as
  // the one sent.
  EXPECT_EQ(r.IDs, (std::vector<int64_t>{3, 0, 0, 4}));

  EXPECT_EQ(readBody(R"({"listname":"folded","listName":"exact"})").ListName, "exact");
  EXPECT_EQ(readBody(R"({"count":12} trailing garbage)").Count, 12);  // first value only
  EXPECT_EQ(readBody(R"({"count":1.0})").Count, 0);                   // integers only
  EXPECT_EQ(readBody(R"({"count":-5})").Count, -5);
  // This is 2^63, one above the largest int64_t; the result is 0, neither wrapped nor clamped.
  EXPECT_EQ(readBody(R"({"count":9223372036854775808})").Count, 0);  // beyond 64 bits

  for (const char* bad : {"", "not json", "[1,2]", "null", "{\"count\":", "\"text\""}) {
    sampleReq empty = readBody(bad);
    EXPECT_EQ(empty.Count, 0) << bad;
    EXPECT_TRUE(empty.ListName.empty() && empty.IDs.empty()) << bad;
  }
}

TEST(ReadBodyJSON, BytesThatAreNotUTF8ReadAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string listName;  // as sent inside the JSON string
    std::string want;
  } cases[] = {
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\xFE\xFF", fffd + fffd},             // each byte its own
      {"cut\xE2\x80", "cut" + fffd + fffd},  // a cut sequence
      {"overlong\xC0\xAF", "overlong" + fffd + fffd},
      {"surrogate\xED\xA0\x80", "surrogate" + fffd + fffd + fffd},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},  // valid: as is
  };
  for (const Case& c : cases) {
    // The bytes go in unescaped, so the body itself is not valid UTF-8.
    sampleReq r = readBody(R"({"count":3,"listName":")" + c.listName + R"("})");
    EXPECT_EQ(r.ListName, c.want) << c.listName;
    EXPECT_EQ(r.Count, 3) << c.listName;  // the rest of the body is read as well
  }
  // The reader's replacement is the one the writer puts in place of the same byte.
  EXPECT_EQ(readBody("{\"listName\":\"x\xFFy\"}").ListName,
            orderedJson::parse(encodeJSON(orderedJson("x\xFFy"))).get<std::string>());
}

TEST(ReadBodyJSON, ReadsExactlyOneMebibyte) {
  // Head and tail take 13 and 12 bytes, so size must be at least 25 or the subtraction wraps.
  // Count stands at the very end, so it is 5 only if the body was read to its last byte.
  auto bodyOfSize = [](size_t size) {
    std::string head = R"({"listName":")";
    std::string tail = R"(","count":5})";
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
  };
  std::string limit = bodyOfSize(maxBodyBytes);
  ASSERT_EQ(limit.size(), 1048576u);
  EXPECT_EQ(readBody(limit).Count, 5);
  EXPECT_EQ(readBody(bodyOfSize(maxBodyBytes + 1)).Count, 0);
}

// The bodies the page sends are read without nlohmann's reader, and read as it reads them;
// every other body is left to it.
TEST(ReadPlainBody, ReadsThePagesBodiesAsNlohmannDoesAndLeavesTheRest) {
  const std::string read[] = {
      R"({"listName":"L","targetUrl":"https://t.example/","text":"a.example\nb.example\r\n"})",
      " \t\r\n{ \"ids\" : [ 1 , 2,3 ] , \"scope\":\"all\" } trailing bytes",
      R"({})",
      R"({"id":0,"neg":-0,"min":-9223372036854775808,"max":18446744073709551615})",
      R"({"t":true,"f":false,"n":null,"e":[],"s":""})",
      R"({"esc":"q\" b\\ s\/ \b\f\n\r\t","utf8":"cafÃ© ð"})",
      R"({"Text":"x","text":"y"})",
  };
  for (const std::string& body : read) {
    std::optional<orderedJson> plain = readPlainBody(body);
    ASSERT_TRUE(plain.has_value()) << body;
    EXPECT_TRUE(testing::sameKindsAndValues(*plain, testing::firstValueByNlohmann(body)))
        << body << "\n"
        << plain->dump();
  }
  const std::string left[] = {
      R"({"text":"\u00e9"})",           // \u escapes
      R"({"t\u0065xt":"x"})",           // a key with an escape
      R"({"a":{"b":1}})",               // nesting
      R"({"a":["x"]})",                 // a list of other values
      R"({"a":1.5})",                   // a fraction
      R"({"a":1e3})",                   // an exponent
      R"({"a":01})",                    // a leading zero
      R"({"a":-})",                     // no digits
      R"({"a":+1})",                    // a plus sign
      R"({"a":18446744073709551616})",  // past 64 bits
      R"({"a":-9223372036854775809})",  // below 64 bits
      R"({"a":1,"a":2})",               // a key twice
      R"({"a":1,})",                    // a comma too many
      R"({"a":truex})",                 // a word run on
      "{\"a\":\"line\nfeed\"}",         // a control character in a string
      R"({"a":"open)",                  // cut off
      R"({"a" 1})",                     // no colon
      "\xEF\xBB\xBF{\"a\":1}",          // a byte order mark
      R"([1,2])",                       // not an object
      "",
  };
  for (const std::string& body : left) EXPECT_FALSE(readPlainBody(body).has_value()) << body;
  // What is left reads as before.
  EXPECT_EQ(parseFirstJSONValue(R"({"text":"\u00e9","n":1.5})")["text"], "\xC3\xA9");
  EXPECT_TRUE(parseFirstJSONValue(R"({"a":1,})").is_null());
}

}  // namespace
}  // namespace tarnwick
