// Index lookup: the search query (search.h) and the index status endpoints.
#pragma once

#include "core/app.h"
#include "core/http.h"
#include "store/state_codec.h"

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
void applyIndexResult(Link& l, bool found, bool conclusive);

// Search every "pinged" link named in the request, one after another, without holding `mu`
// during a search; each answer is written on the link found afresh and saved at once.
void handleCheckIndex(App& app, const Request& req, Response& res);
void handleCheckIndexHistory(App& app, const Request& req, Response& res);

}  // namespace tarnwick
