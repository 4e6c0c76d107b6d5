// The XML-RPC request writer and reply reader. The first byte picks the method; the rest is cut
// at NUL bytes into the four values, and read whole as a reply.
#include "fuzz_support.h"
#include "submission/xmlrpc.h"

using namespace tarnwick;
using fuzzing::require;

namespace {

// Undoes one level of escaping. For "&amp;lt;" the first match writes "&" and moves i to 4, the
// loop steps to 5, and "lt;" is copied as it is, giving "&lt;" and not "<".
std::string unescaped(std::string_view text) {
  static constexpr std::pair<std::string_view, char> entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    bool matched = false;
    for (auto [entity, c] : entities) {
      // substr stops at the end of the text, so an entity cut short there compares unequal instead
      // of reading past it.
      if (text.substr(i, entity.size()) == entity) {
        out += c;
        i += entity.size() - 1;
        matched = true;
        break;
      }
    }
    require(matched || text[i] != '&', "every ampersand in a value starts an entity");
    if (!matched) out += text[i];
  }
  return out;
}

// The results are views into the payload, which must outlive them. Searching for literal tags
// works because a "<" inside a value has been escaped; a raw "</string>" in a value would end it
// early.
std::vector<std::string_view> stringValues(std::string_view payload) {
  std::vector<std::string_view> values;
  constexpr std::string_view open = "<string>", close = "</string>";
  for (size_t at = payload.find(open); at != std::string_view::npos; at = payload.find(open, at)) {
    at += open.size();
    size_t end = payload.find(close, at);
    require(end != std::string_view::npos, "every value is closed");
    values.push_back(payload.substr(at, end - at));
    at = end;
  }
  return values;
}

void checkPayload(std::string_view method, const std::vector<std::string_view>& given) {
  // Needs four entries in `given`. All four are passed for the plain method too, and the count
  // below shows that the last two were left out.
  std::string payload = pingPayload(method, given[0], given[1], given[2], given[3]);
  std::vector<std::string_view> values = stringValues(payload);
  size_t expected = method == extendedPingMethod ? 4 : 2;
  require(values.size() == expected, "one value per parameter of the method");
  for (size_t i = 0; i < values.size(); ++i) {
    require(values[i].find_first_of("<>\"'") == std::string_view::npos,
            "an escaped value holds no raw markup or quote");
    require(unescaped(values[i]) == given[i], "a value unescapes to what was given");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view method = data[0] % 2 ? extendedPingMethod : pingMethod;
  std::string_view rest = fuzzing::asText(data + 1, size - 1);
  // The split pads to four pieces, so an input without NUL bytes still gives every value, the
  // missing ones empty.
  checkPayload(method, fuzzing::splitInput(rest, '\0', 4));

  bool accepted = pingReplyAccepted(200, rest);
  require(!pingReplyAccepted(500, rest), "only status 200 can accept");
  // Put in front, the fault lies within the cap however long the rest is, and it must outweigh a
  // "<methodResponse" that follows.
  require(!pingReplyAccepted(200, "<fault>" + std::string(rest)), "a fault up front refuses");
  // From this length on, the added "<fault>" begins at or after the cap. After a shorter reply it
  // would be read and could turn an accepted ping into a refused one.
  if (rest.size() >= pingReplyCap) {
    require(pingReplyAccepted(200, std::string(rest) + "<fault>") == accepted,
            "bytes past the cap are never read");
  }
  return 0;
}
