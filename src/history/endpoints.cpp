/*
 * Serves the requests that archive, restore and delete links. Each handler decodes the JSON body
 * into a small struct, then runs the matching Locked function inside the callback given to
 * changeThenWaitSaved, because those functions need mu held.
 */
#include "history/endpoints.h"

#include <string>

#include "history/history.h"
#include "store/store.h"

namespace tarnwick {

void decodeRecord(JsonFields& f, archiveReq& body) {
  f.text("scope", body.Scope);
  f.integer("batchId", body.BatchID);
}

void decodeRecord(JsonFields& f, groupLinkReq& body) {
  f.integer("groupId", body.GroupID);
  f.integer("linkId", body.LinkID);
}

void handleArchive(App& app, const Request& request, Response& res) {
  archiveReq body;
  readBodyJSON(request, &body);
  changeThenWaitSaved(app, [&] {
    // An unknown scope selects nothing, so it is answered with 0 archived and "ok" true.
    int64_t archived = archiveLocked(app, body.Scope, body.BatchID);
    writeJSON(res, AnswerMap{{"archived", archived}, {"ok", true}});
  });
}

void handleRestore(App& app, const Request& request, Response& res) {
  groupLinkReq body;
  readBodyJSON(request, &body);
  // Declared outside the callback so that the outcome can be turned into an answer after the
  // change.
  RestoreResult result = RestoreResult::NotFound;
  changeThenWaitSaved(app, [&] { result = restoreLocked(app, body.GroupID, body.LinkID); });
  switch (result) {
    // A link dropped as a duplicate gets this same answer.
    case RestoreResult::Restored:
      writeJSON(res, AnswerMap{{"ok", true}});
      return;
    case RestoreResult::NotFound:
      writeJSON(res, AnswerMap{{"error", "not found"}, {"ok", false}});
      return;
    case RestoreResult::NoIdsLeft:
      writeJSON(res, AnswerMap{{"error", "no ids left"}, {"ok", false}});
      return;
  }
}

void handleDeleteHistory(App& app, const Request& request, Response& res) {
  groupLinkReq body;
  readBodyJSON(request, &body);
  changeThenWaitSaved(app, [&] {
    // Only the group id is used; a link id in the body has no effect.
    writeJSON(res, AnswerMap{{"ok", deleteHistoryGroupLocked(app, body.GroupID)}});
  });
}

void handleDeleteQueue(App& app, const Request& request, Response& res) {
  archiveReq body;
  readBodyJSON(request, &body);
  // Nothing comes back to report, so scope "pinged", which archiving accepts, removes no links
  // here yet still answers ok.
  changeThenWaitSaved(app, [&] { deleteQueueLocked(app, body.Scope, body.BatchID); });
  writeJSON(res, AnswerMap{{"ok", true}});
}

}  // namespace tarnwick
