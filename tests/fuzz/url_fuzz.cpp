// The URL rules over any text: parsing, the pasted-line form, the duplicate key and the host.
#include "fuzz_support.h"
#include "store/url.h"

using namespace tarnwick;
using fuzzing::require;

namespace {

void checkParsed(std::string_view text, const ParsedURL& url) {
  require(url.Scheme == toLowerASCII(url.Scheme), "the scheme comes out in lower case");
  require(url.Host.find(url.Hostname) != std::string::npos, "the host name lies inside the host");
  require(hostOf(text) == url.Host, "hostOf gives the parsed host");
  std::string key = dedupeKey(text);
  if (text.find('#') == std::string_view::npos) {
    require(dedupeKey(std::string(text) + "#part") == key, "a fragment plays no part in the key");
  }
  // What the store keeps: a scheme and a host name. Text without them has a key too, but
  // only so that it can be told apart.
  bool storable = url.HasAuthority && !url.Scheme.empty() && !url.Hostname.empty();
  if (!storable) return;
  bool plainPath = url.RawQuery.empty() && !text.ends_with("/") &&
                   text.find_first_of("#?") == std::string_view::npos;
  // A host or path that decodes to text ending in "/" ("s://p%2F", "s://h/a%2F") already
  // gave up the one final slash the key drops, so a slash written after it stays.
  if (plainPath && url.Host.find('/') == std::string::npos && !url.Path.ends_with("/")) {
    require(dedupeKey(std::string(text) + "/") == key, "one final slash plays no part in the key");
  }
  // Without escapes nothing is decoded, so the key reads back as itself (unless the final
  // slash it dropped ended the query and left a bare "?").
  if (text.find('%') == std::string_view::npos && !key.ends_with("/") &&
      !url.RawQuery.ends_with("/")) {
    require(dedupeKey(key) == key, "the key of a key is the key");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzzing::asText(data, size);
  std::optional<ParsedURL> url = parseURL(text);
  require(dedupeKey(text) == dedupeKey(text), "the key is stable");
  if (url) {
    checkParsed(text, *url);
  } else {
    require(hostOf(text).empty(), "text that is not a URL has no host");
  }
  std::string normal = normalizeInputURL(text);
  require(normalizeInputURL(normal) == normal, "a normalised line stays as it is");
  require(normal.empty() == trimSpace(text).empty(), "only blank lines normalise to nothing");
  return 0;
}
