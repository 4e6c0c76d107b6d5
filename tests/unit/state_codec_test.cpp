// The state's JSON forms without a file: the data file's text and the answers, written directly
// and from remembered texts, against the value tree they must match; and the decoder's rules.
#include "store/state_codec.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace tarnwick::testing {
namespace {

TEST(EncodeState, DirectWriterMatchesTheValueTree) {
  State s;
  s.NextID = 9;
  s.ShortcutCreated = true;
  Link checked{.ID = 3, .URL = "https://a.com/\u2028<x>&\"q\"", .Verdict = "not_indexable"};
  checked.Reasons = std::vector<std::string>{"one", "caf\xC3\xA9 \xFF"};
  Link emptyReasons{.ID = 4};
  emptyReasons.Reasons = std::vector<std::string>{};
  s.Links = {checked, emptyReasons, Link{.ID = 5}};
  s.Batches = {{1, "List"}, {2, ""}};
  s.History.push_back(HistoryGroup{.ID = 1, .Name = "G", .Links = std::vector<Link>{checked}});
  s.History.push_back(HistoryGroup{.ID = 2, .Links = std::vector<Link>{}});
  s.History.push_back(HistoryGroup{.ID = 3});  // links null, as a file written elsewhere may hold

  EXPECT_EQ(encodeStateFile(s), encodeJSON(stateJSON(s), 2));
  AnswerMap answer{{"links", stateJSON(s)["links"]},
                   {"batches", stateJSON(s)["batches"]},
                   {"history", stateJSON(s)["history"]}};
  EXPECT_EQ(encodeStateAnswer(s), encodeJSON(mapJSON(answer)));
  EXPECT_EQ(encodeStateAnswer(State{}), R"({"batches":[],"history":[],"links":[]})");
  answer["problem"] = "Save failed: <x> & \"y\"";
  EXPECT_EQ(encodeStateAnswer(s, "Save failed: <x> & \"y\""), encodeJSON(mapJSON(answer)));
}

// Reads a body out `room` bytes at a time, as the server does with a small buffer.
std::string readInParts(TextReader& reader, size_t room) {
  std::string text, part(room, '\0');
  while (size_t n = reader.read(part.data(), room)) text.append(part, 0, n);
  EXPECT_EQ(text.size(), reader.size());
  return text;
}

// Texts remembered from an earlier encoding must follow every change: an edited link, links
// taken out or moved into history (written deeper there), links added, a whole queue replaced.
// Answers remember runs of links, so the queue spans several runs and the changes fall inside
// and across them; the compressed answer must read back as the plain one.
TEST(EncodeState, RememberedTextsFollowEveryChange) {
  State s;
  // Enough links that the first encoding of each layout shares its runs among threads.
  for (int64_t id = 1; id <= 600; ++id) {
    s.Links.push_back(Link{.ID = id, .URL = "https://a.com/" + std::to_string(id)});
    if (id <= 150) s.Batches.push_back(Batch{id, "List " + std::to_string(id)});
  }
  s.History.push_back(HistoryGroup{.ID = 1, .Name = "G", .Links = std::vector<Link>{{.ID = 900}}});
  auto expectFresh = [&](const char* after) {
    EXPECT_EQ(encodeStateFile(s), encodeJSON(stateJSON(s), 2)) << after;
    AnswerMap answer{{"links", stateJSON(s)["links"]},
                     {"batches", stateJSON(s)["batches"]},
                     {"history", stateJSON(s)["history"]}};
    std::string expected = encodeJSON(mapJSON(answer));
    EXPECT_EQ(encodeStateAnswer(s), expected) << after;
    EXPECT_EQ(gunzipText(gatherStateAnswer(s, "").gzip()), expected + "\n") << after;
    for (size_t room : {size_t{1}, size_t{7}, size_t{100000}}) {
      auto plain = readStateText(gatherStateAnswer(s, ""), false);
      EXPECT_EQ(readInParts(*plain, room), expected + "\n") << after << ", parts of " << room;
      auto gzipped = readStateText(gatherStateAnswer(s, ""), true);
      EXPECT_EQ(gunzipText(readInParts(*gzipped, room)), expected + "\n") << after;
    }
  };
  expectFresh("the first encoding");
  s.Links.edit(1).Verdict = "indexable";
  s.Links.edit(100).Verdict = "not_indexable";
  s.History[0].Links->edit(0).IndexStatus = "indexed";
  expectFresh("edits");
  std::vector<Link> moved =
      s.Links.extractIf([](const Link& l) { return l.ID > 70 && l.ID % 2 == 1; });
  s.History[0].Links->append(moved.begin(), moved.end());
  expectFresh("links moved into history");
  Link back = s.History[0].Links->take(s.History[0].Links->begin() + 1);
  s.Links.push_back(back);
  s.Links.eraseIf([](const Link& l) { return l.ID == 4; });
  expectFresh("a link taken back and one erased");
  s.Links.erase(s.Links.begin() + 64);
  s.Links.push_back(Link{.ID = 901});
  s.Batches.eraseIf([](const Batch& b) { return b.ID == 70; });
  s.Batches.push_back(Batch{151, "New"});
  expectFresh("a link erased at the start of a run, one added; a list pruned, one added");
  s.Links = std::vector<Link>{{.ID = 7, .URL = "https://b.com/"}};
  s.History[0].Links = RecordList<Link>{{.ID = 8}};
  expectFresh("lists replaced");
}

TEST(EncodeState, TargetLinkAndEvidenceComeLastAndOnlyWhenSet) {
  State s;
  Link checked{.ID = 1, .Verdict = "not_indexable"};
  checked.Reasons = std::vector<std::string>{"Noindex"};
  checked.Target = TargetLink{true, "/a?x=1&y=2", "Caf\xC3\xA9 <b>", {"nofollow", "ugc"}, 2};
  checked.Evidence = std::vector<std::string>{"<meta name=\"robots\" content=\"noindex\">"};
  Link missing{.ID = 2};
  missing.Target = TargetLink{};
  s.Links = {checked, missing, Link{.ID = 3}};
  s.NextID = 4;

  std::string file = encodeStateFile(s);
  EXPECT_EQ(file, encodeJSON(stateJSON(s), 2));
  EXPECT_EQ(encodeStateAnswer(s), encodeJSON(mapJSON({{"links", stateJSON(s)["links"]},
                                                      {"batches", orderedJson::array()},
                                                      {"history", orderedJson::array()}})));
  const std::string checkedTail =
      "      \"createdAt\": \"\",\n"
      "      \"targetLink\": {\n"
      "        \"found\": true,\n"
      "        \"href\": \"/a?x=1\\u0026y=2\",\n"
      "        \"anchorText\": \"Caf\xC3\xA9 \\u003cb\\u003e\",\n"
      "        \"rel\": [\n"
      "          \"nofollow\",\n"
      "          \"ugc\"\n"
      "        ],\n"
      "        \"count\": 2\n"
      "      },\n"
      "      \"evidence\": [\n"
      "        \"\\u003cmeta name=\\\"robots\\\" content=\\\"noindex\\\"\\u003e\"\n"
      "      ]\n"
      "    },";
  EXPECT_NE(file.find(checkedTail), std::string::npos) << file;
  EXPECT_NE(file.find("\"found\": false,\n        \"href\": \"\",\n        \"anchorText\": \"\",\n"
                      "        \"rel\": [],\n        \"count\": 0\n      }\n    },"),
            std::string::npos)
      << file;
  // The unchecked link ends with "createdAt", as links always did.
  EXPECT_NE(file.find("\"id\": 3,"), std::string::npos);
  EXPECT_EQ(file.substr(file.rfind("\"createdAt\"")),
            "\"createdAt\": \"\"\n    }\n  ],\n"
            "  \"batches\": [],\n  \"history\": [],\n  \"shortcutCreated\": false\n}");

  std::optional<State> read = decodeStateFile(file);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(encodeStateFile(*read), file);
  ASSERT_TRUE(read->Links[0].Target.has_value());
  EXPECT_EQ(read->Links[0].Target->Rel, (std::vector<std::string>{"nofollow", "ugc"}));
  EXPECT_EQ(read->Links[0].Evidence, checked.Evidence);
  EXPECT_FALSE(read->Links[1].Evidence.has_value());
  EXPECT_FALSE(read->Links[2].Target.has_value());

  // A wrong type in the new members is a wrong type like any other.
  for (const char* bad : {R"({"links":[{"targetLink":[]}]})", R"({"links":[{"evidence":"x"}]})",
                          R"({"links":[{"targetLink":{"count":"2"}}]})"}) {
    EXPECT_FALSE(decodeStateFile(bad).has_value()) << bad;
  }
}

// The decoder reads keys without regard to letter case (an exact key wins, else the first
// spelling; a repeated key's last value counts) and fails the file on a wrong type only where
// the value is the one a member keeps.
TEST(DecodeStateFile, KeysAndTypesFollowTheLenientRules) {
  struct Case {
    const char* text;
    bool decodes;
    std::string summary = "";  // nextId, queue ids and urls, reasons of the first link
  } cases[] = {
      {R"({"nextId":5})", true, "5|"},
      {R"({"NEXTID":5,"nextId":7,"NextId":9})", true, "7|"},
      {R"({"NextId":5,"NEXTID":6,"NextId":8})", true, "8|"},
      {R"({"nextId":"x","nextId":4})", true, "4|"},
      {R"({"nextId":4,"nextId":"x"})", false},
      {R"({"nextId":"x","NEXTID":4})", false},
      {R"({"nextId":1.5})", false},
      {R"({"nextId":9223372036854775808})", false},
      {R"({"nextId":null})", true, "1|"},
      {R"({"links":[{"id":2,"url":"u","URL":"v","Url":"w"}]})", true, "3|2 u"},
      {R"({"links":[{"ID":2,"Url":"v","reasons":["a",null,"b"]}]})", true, "3|2 v [a,,b]"},
      {R"({"links":[{"id":2,"reasons":["a",3]}]})", false},
      {R"({"links":[{"id":2,"reasons":"a"}]})", false},
      {R"({"links":[null,{"id":3}]})", true, "4|0 ,3 "},
      {R"({"links":[4]})", false},
      {R"({"links":[[]]})", false},
      {R"({"links":{"id":1}})", false},
      {R"({"links":[{"id":"x"}],"links":[{"id":2}]})", true, "3|2 "},
      {R"({"links":[{"id":2}],"LINKS":[{"id":"x"}]})", true, "3|2 "},
      {R"({"history":[{"id":1,"links":null},{"id":2,"links":[{"id":3,"url":{"a":1}}]}]})", false},
      {R"({"unknown":[{"deep":[1,{"x":null}]}],"links":[{"id":2,"extra":{"y":[]}}]})", true,
       "3|2 "},
      {"null", true, "1|"},
      {"[]", false},
      {"5", false},
      {R"({"nextId":1} x)", false},
      {R"({"nextId":)", false},
  };
  for (const Case& c : cases) {
    std::optional<State> state = decodeStateFile(c.text);
    ASSERT_EQ(state.has_value(), c.decodes) << c.text;
    if (!state) continue;
    std::string summary = std::to_string(state->NextID) + "|";
    for (size_t i = 0; i < state->Links.size(); ++i) {
      const Link& l = state->Links[i];
      summary += (i ? "," : "") + std::to_string(l.ID) + " " + l.URL;
      if (l.Reasons) {
        summary += " [";
        for (size_t r = 0; r < l.Reasons->size(); ++r) summary += (r ? "," : "") + (*l.Reasons)[r];
        summary += "]";
      }
    }
    EXPECT_EQ(summary, c.summary) << c.text;
  }
}

}  // namespace
}  // namespace tarnwick::testing
