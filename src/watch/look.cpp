#include "watch/look.h"

#include <algorithm>

#include "core/text.h"

namespace tarnwick {

namespace {

bool isConfirmedLoss(const std::string& state) { return state == watchLost || state == watchGone; }

bool foundTarget(const Link& link) { return link.Target && link.Target->Found; }

// Anchor texts differ only when they differ beyond letter case and runs of white space.
std::string comparableAnchor(const std::string& text) {
  return collapseSpace(toLowerUnicode(text));
}

void enter(LinkWatch& watch, const char* state, const std::string& now) {
  if (watch.State != state) watch.Since = now;
  watch.State = state;
}

// The changes of what the page shows of the link: rel, anchor and verdict, each only when the
// last look and this one both saw the page.
void addPageChanges(const Link& before, const Link& checked, const std::string& now,
                    std::vector<LinkChange>& changes) {
  if (foundTarget(before) && foundTarget(checked)) {
    std::string relBefore = relKind(before.Target->Rel), relNow = relKind(checked.Target->Rel);
    if (relBefore != relNow) changes.push_back({now, "rel", relBefore, relNow});
    if (comparableAnchor(before.Target->AnchorText) != comparableAnchor(checked.Target->AnchorText))
      changes.push_back({now, "anchor", before.Target->AnchorText, checked.Target->AnchorText});
  }
  if (before.Verdict != checked.Verdict)
    changes.push_back({now, "verdict", before.Verdict, checked.Verdict});
}

}  // namespace

LookKind lookKindOf(const Link& checked) {
  if (checked.HTTPStatus == 200)
    return !checked.Target || checked.Target->Found ? LookKind::Linked : LookKind::Miss;
  if (checked.HTTPStatus == 404 || checked.HTTPStatus == 410) return LookKind::Miss;
  return LookKind::Unverified;
}

std::string relKind(const std::vector<std::string>& rel) {
  std::string kind;
  for (const char* token : {"nofollow", "ugc", "sponsored"}) {
    if (std::find(rel.begin(), rel.end(), token) == rel.end()) continue;
    if (!kind.empty()) kind += ' ';
    kind += token;
  }
  return kind.empty() ? "followed" : kind;
}

Look judgeLook(const Link& before, const Link& checked, const std::string& now) {
  Look look;
  look.kind = lookKindOf(checked);
  LinkWatch& watch = look.watch;
  if (before.Watch) watch = *before.Watch;
  watch.CheckedAt = now;
  const std::string previous = watch.State;

  switch (look.kind) {
    case LookKind::Linked:
      if (isConfirmedLoss(previous)) {
        look.changes.push_back({now, "restored", previous, watchOK});
        look.entered = Entered::Restored;
      }
      enter(watch, watchOK, now);
      watch.Misses = 0;
      watch.Cause.clear();
      break;
    case LookKind::Miss:
      ++watch.Misses;
      watch.Cause.clear();
      if (isConfirmedLoss(previous)) break;  // further misses count on, state and since kept
      if (watch.Misses >= 2) {
        bool answered = checked.HTTPStatus == 200;
        const char* state = answered ? watchLost : watchGone;
        look.changes.push_back({now, state, previous, state});
        look.entered = answered ? Entered::Lost : Entered::Gone;
        enter(watch, state, now);
      } else {
        enter(watch, watchMissing, now);
      }
      break;
    case LookKind::Unverified:
      // The first reason says why the page could not be seen.
      watch.Cause = checked.Reasons && !checked.Reasons->empty() ? checked.Reasons->front() : "";
      if (!isConfirmedLoss(previous)) enter(watch, watchUnverified, now);
      return look;  // an unverified look adds no change
  }

  // A baseline has nothing to compare with, and an unverified look before this one stored an
  // outcome that showed nothing of the page.
  bool lastLookSawPage = before.Watch && before.Watch->Cause.empty();
  if (lastLookSawPage) addPageChanges(before, checked, now, look.changes);
  return look;
}

void keepLook(Link& link, Look look) {
  link.Watch = std::move(look.watch);
  if (look.changes.empty()) return;
  if (!link.Changes) link.Changes.emplace();
  std::vector<LinkChange>& log = *link.Changes;
  for (LinkChange& change : look.changes) log.push_back(std::move(change));
  if (log.size() > changesKept) log.erase(log.begin(), log.end() - changesKept);
}

}  // namespace tarnwick
