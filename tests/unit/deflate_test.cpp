#include "core/deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace tarnwick {
namespace {

// A text that compresses, and one that does not (bytes of a simple generator).
std::string repeated(size_t n) {
  std::string text;
  while (text.size() < n)
    text += "{\"id\":" + std::to_string(text.size()) + ",\"url\":\"https://a/\"},";
  text.resize(n);
  return text;
}
std::string noisy(size_t n) {
  std::string text;
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) text += static_cast<char>((x = x * 1103515245 + 12345) >> 23);
  return text;
}

// Pieces compressed apart, small texts stored between them: one gzip member that zlib's own
// gzip reader takes back to the texts in order, and each piece inflates to its text alone.
TEST(Gzip, PiecesLaidEndToEndMakeOneMember) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;  // even places: compressed apart; odd: added as text
  };
  const std::vector<Case> cases = {
      {"nothing", {}},
      {"one piece", {repeated(5000)}},
      {"empty text between pieces", {repeated(300), "", repeated(70000)}},
      {"small texts stored between pieces", {repeated(100), ",", noisy(3000), "]}\n"}},
      {"a large text compressed here", {"[", repeated(200000), noisy(2000)}},
      {"bytes that do not compress", {noisy(70000), noisy(1023), noisy(1)}},
  };
  for (const Case& c : cases) {
    GzipWriter writer;
    std::string expected;
    for (size_t i = 0; i < c.texts.size(); ++i) {
      const std::string& text = c.texts[i];
      expected += text;
      if (i % 2 == 0) {
        DeflatedText piece = deflateText(text);
        std::string alone;
        appendInflated(piece, alone);
        EXPECT_EQ(alone, text) << c.name;
        writer.add(piece);
      } else {
        writer.add(std::string_view(text));
      }
    }
    std::string member = writer.finish();
    EXPECT_EQ(testing::gunzipText(member), expected) << c.name;
  }
}

TEST(Gzip, AcceptEncodingDecides) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"gzip, deflate, br, zstd", true},  // what browsers send
      {"GZIP", true},
      {"x-gzip", true},
      {"deflate;q=1.0, gzip;q=0.5", true},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"gzip;q=0.001", true},
      {"*", true},
      {"*;q=0", false},
      {"gzip;q=0, *", false},  // the named coding decides over "*"
      {"*;q=0, gzip", true},
      {"identity", false},
      {"deflate, br", false},
      {"gzipped", false},
      {"", false},
  };
  for (const auto& [header, accepted] : cases) EXPECT_EQ(acceptsGzip(header), accepted) << header;
}

}  // namespace
}  // namespace tarnwick
