// The results-page matcher and the reading of HTML character references. The first line of an
// input is the URL asked about, the rest the results page.
#include "core/json_io.h"
#include "fuzz_support.h"
#include "index/search.h"

using namespace tarnwick;
using fuzzing::require;

namespace {

// Works in one pass over the source characters, so the ampersand of an entity just written is not
// escaped again.
std::string escapedForAttribute(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string ampersandsEscaped(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '&' ? std::string("&amp;") : std::string(1, c);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzzing::splitInput(fuzzing::asText(data, size), '\n', 2);
  std::string raw(parts[0]);
  std::string_view page = parts[1];

  std::string decoded = decodeHTMLReferences(page);
  // Decoding must happen once: "&lt;" in the page becomes "&amp;lt;" and has to come back as
  // "&lt;", not as "<".
  require(decodeHTMLReferences(ampersandsEscaped(page)) == page,
          "escaped ampersands decode back to the text");
  // Broken bytes in the page itself may pass through, so the promise is limited to pages that were
  // valid to begin with. For those, no character reference may bring in broken UTF-8.
  if (withValidUTF8(page) == page) {
    require(withValidUTF8(decoded) == decoded, "valid UTF-8 decodes to valid UTF-8");
  }

  SearchAnswer answer = readResultsPage(page, raw);
  if (page.find("b_algo") == std::string_view::npos &&
      page.find("results") == std::string_view::npos) {
    require(answer == SearchAnswer::Unavailable, "a page without items tells nothing");
  }
  // An empty URL gives nothing to look for. Otherwise the item is put before the page, so that
  // nothing in the page can disturb it, and the URL is escaped because a raw quote would end the
  // href early.
  if (!raw.empty()) {
    std::string item =
        "<li class=\"b_algo\"><h2><a href=\"" + escapedForAttribute(raw) + "\">title</a></h2></li>";
    require(readResultsPage(item + std::string(page), raw) == SearchAnswer::Indexed,
            "a first item linking to the URL finds it");
  }
  return 0;
}
