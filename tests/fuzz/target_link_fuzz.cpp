// Finding the link to the user's site in a page. The first line of an input is the target
// website, the second the page's URL, the rest the page.
#include <algorithm>
#include <set>

#include "checking/target_link.h"
#include "core/text.h"
#include "fuzz_support.h"

using namespace tarnwick;
using fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> parts = fuzzing::splitInput(fuzzing::asText(data, size), '\n', 3);
  std::string target(parts[0]);
  std::string page(parts[1]);
  std::optional<TargetLink> found = findTargetLink(parts[2], page, target);
  if (!found) return 0;
  require(found->Found == (found->Count > 0), "found exactly when an anchor matched");
  require(found->Found || (found->Href.empty() && found->AnchorText.empty() && found->Rel.empty()),
          "nothing chosen without a match");
  require(!found->Found || pointsAtTarget(found->Href, page, target),
          "the chosen href points at the target");
  std::set<std::string> seen;
  for (const std::string& token : found->Rel) {
    require(!token.empty() && toLowerASCII(token) == token, "rel tokens are lower case");
    require(seen.insert(token).second, "rel tokens are not repeated");
  }
  return 0;
}
