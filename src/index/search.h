// Asking the web search whether a URL is in its index.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/host_gate.h"
#include "core/pattern.h"
#include "core/settings.h"

namespace tarnwick {

// What the search says about a URL. `Unavailable` covers every answer that tells nothing: the
// search unreachable, refusing, or serving a results page we cannot read.
enum class SearchAnswer {
  Indexed,     // a result item links to the URL
  NotIndexed,  // a readable results page without it
  Unavailable,
};

// Asks the results page of `settings.searchURL` about `raw`, the stored URL.
// Never fails towards the caller: no usable answer is `Unavailable`. Keeps no state.
SearchAnswer searchIndexed(const Settings& settings, const std::string& raw);

// What a paced search gave: the answer, or `Unavailable` and the hold that kept the search from
// answering (a Retry-After answer, or a refusal at the gate).
struct PacedSearch {
  SearchAnswer Answer = SearchAnswer::Unavailable;
  std::optional<HostHold> Hold;
};
// `searchIndexed` with the request through `pacing`.
PacedSearch searchIndexedPaced(const Settings& settings, const std::string& raw,
                               const Pacing& pacing);

// --- The parts of the query, exposed for tests

inline constexpr size_t searchPageCap = 1 << 20;

// One organic result item, and a double-quoted link inside it (group 1). Both read bytes,
// so pages that are not valid UTF-8 are matched as they are.
extern const Pattern bAlgoRe;
extern const Pattern hrefRe;

// searchPage + "?count=10&q=" + the form-escaped exact-phrase query of `raw`.
std::string searchQueryURL(const std::string& searchPage, const std::string& raw);

// Query component escaping in the form style: unreserved bytes kept, a space as "+",
// every other byte as %XX in upper case.
std::string formEscape(std::string_view text);

// Where a text stands in a page. HTML reads references alike in both, except that inside an
// attribute value a legacy name without ";" followed by "=" or a letter or digit is kept as
// written ("?a=1&copy=2" stays as it is in an href, but reads "?a=1©=2" in text).
enum class HTMLContext { Text, Attribute };

// Decodes HTML character references: named ones (with the legacy forms that need no ";")
// and numeric ones, decimal and hex, as HTML reads them in `context`. Anything else is kept.
std::string decodeHTMLReferences(std::string_view text, HTMLContext context = HTMLContext::Text);

// The answer a results page served with status 200 gives for `raw`.
SearchAnswer readResultsPage(std::string_view page, const std::string& raw);

}  // namespace tarnwick
