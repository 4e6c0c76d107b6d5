// Links to the user's own site in a checked page: which anchors of its HTML point at the target
// website, and the one that speaks for the page. Pure text work on the body the check holds;
// the HTML is read as a browser tokenises it (comments, scripts and other raw-text elements
// hold no links, and nothing after <plaintext> is markup), and an anchor's text ends where a
// browser's tree ends the <a> element, but no tree is ever built.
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
// else the first one. Its text (else the alt text of its first image) is what the <a> element
// holds: an anchor whose </a> is missing ends at the end of its table cell or list item, at the
// end of a block opened before it, at the next <a> or at the end of the page, as the tree
// closes it; formatting tags inside it (<b>, <font>) do not end it. Text is kept in the order
// the page writes it. Count is the number of <a href> tags that point at the target (the
// copies of an anchor the tree opens again after a misnested end tag are not counted). Nothing
// when `targetURL` (read as typed: "https://" is assumed when it has no "://") names no host.
std::optional<TargetLink> findTargetLink(std::string_view html, const std::string& pageURL,
                                         const std::string& targetURL);

}  // namespace tarnwick
