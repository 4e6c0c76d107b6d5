// What one look at a watched link tells: its state (ok, missing, lost, gone, unverified) and the
// changes worth keeping. Pure functions of the link before the look, the link after its check's
// outcome was stored on it, and the minute of the look, so that every rule can be tested with a
// table of cases.
//
// A loss is told only once it is confirmed: one miss is "missing", a second miss in a row is
// "lost" (the page answered 200 without the link) or "gone" (404 or 410). A look that could not
// see the page (no answer, a time limit, any other status) is "unverified": it neither confirms
// nor clears a miss, and never turns a link lost.
#pragma once

#include <string>
#include <vector>

#include "core/records.h"

namespace tarnwick {

inline constexpr const char* watchOK = "ok";
inline constexpr const char* watchMissing = "missing";
inline constexpr const char* watchLost = "lost";
inline constexpr const char* watchGone = "gone";
inline constexpr const char* watchUnverified = "unverified";

inline constexpr size_t changesKept = 20;

enum class LookKind {
  Linked,      // 200, and the page links to the target (or the link names none)
  Miss,        // 200 without the link, or 404 / 410
  Unverified,  // anything else
};

// What a checked link's stored outcome shows.
LookKind lookKindOf(const Link& checked);

// Which state a look made the link enter, for the counts of a run.
enum class Entered { Nothing, Lost, Gone, Restored };

struct Look {
  LookKind kind = LookKind::Unverified;
  LinkWatch watch;                  // the link's state after the look
  std::vector<LinkChange> changes;  // new entries of its change log, oldest first
  Entered entered = Entered::Nothing;
};

// The look at `checked` (the link with this check's outcome stored), after `before` (the same
// link before it), at the minute `now`. The first look of a link sets the baseline: it reports
// no change of rel, anchor or verdict; nor does a look after an unverified one, whose stored
// outcome showed nothing of the page.
Look judgeLook(const Link& before, const Link& checked, const std::string& now);

// Stores `look` on `link`: its state, and its changes appended to the log, of which the last
// `changesKept` are kept.
void keepLook(Link& link, Look look);

// "followed", or the tokens among nofollow, ugc and sponsored that `rel` carries, in that order.
std::string relKind(const std::vector<std::string>& rel);

}  // namespace tarnwick
