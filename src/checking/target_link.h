// Links to the user's own site in a checked page: which anchors of its HTML point at the target
// website, and the one that speaks for the page. Pure text work on the body the check holds;
// the HTML is read as a browser tokenises it (comments, scripts and other raw-text elements
// hold no links), but never built into a tree.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace tarnwick {

// Whether `href` (as decoded from the page), resolved against `pageURL`, is an http or https
// URL on the host of `targetURL`, letter case and a leading "www." ignored on both; when the
// target has a path other than "/", the href's path must equal it too (one trailing "/"
// ignored, percent escapes decoded; query and fragment never compared).
bool pointsAtTarget(std::string_view href, const std::string& pageURL,
                    const std::string& targetURL);

// The anchors of `html` that point at `targetURL`, from a page that was reached at `pageURL`.
// The chosen anchor is the first one whose rel has none of "nofollow", "ugc" or "sponsored",
// else the first one. Nothing when `targetURL` (read as typed: "https://" is assumed when it has
// no "://") names no host.
std::optional<TargetLink> findTargetLink(std::string_view html, const std::string& pageURL,
                                         const std::string& targetURL);

}  // namespace tarnwick
