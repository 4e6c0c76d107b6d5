// Index lookup: the search query (search.h) and the index status of submitted links.
#pragma once

#include <cstdint>
#include <vector>

#include "core/app.h"
#include "index/search.h"

namespace tarnwick {

inline constexpr const char* indexFoundDetail = "Found in search results - this URL is indexed";
inline constexpr const char* indexMissingDetail =
    "Not indexed yet \u2014 your URL will be indexed as soon as possible. Please check again "
    "later.";
inline constexpr const char* indexUnverifiedDetail =
    "Index status could not be verified right now (search was unavailable) - please try again "
    "later";

// Writes one search answer on a link: "indexed" or "not_indexed" with its detail, or, when
// the search gave no usable answer, only the detail, so the last known status stays.
// Touches IndexStatus and IndexDetail only. Caller holds `mu`.
void applyIndexResult(Link& l, SearchAnswer answer);

// Searches every "pinged" queue link among `ids`, in the order given, one after another and
// without holding `mu` during a search; each answer is written on the link found afresh and
// saved at once. Takes `mu` itself; the caller must not hold it.
void checkIndex(App& app, const std::vector<int64_t>& ids);

// The same for the "pinged" links of history group `groupID` that `ids` names, or all of them
// when `ids` is empty.
void checkIndexHistory(App& app, int64_t groupID, const std::vector<int64_t>& ids);

}  // namespace tarnwick
