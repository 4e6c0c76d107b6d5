#include "history/endpoints.h"

#include <string>

#include "history/history.h"
#include "store/store.h"

namespace tarnwick {

namespace {

struct archiveReq {
  std::string Scope;
  int64_t BatchID = 0;
};

struct groupLinkReq {
  int64_t GroupID = 0;
  int64_t LinkID = 0;
};

void decodeRecord(JsonFields& f, archiveReq& req) {
  f.text("scope", req.Scope);
  f.integer("batchId", req.BatchID);
}

void decodeRecord(JsonFields& f, groupLinkReq& req) {
  f.integer("groupId", req.GroupID);
  f.integer("linkId", req.LinkID);
}

}  // namespace

void handleArchive(App& app, const Request& request, Response& res) {
  archiveReq req;
  readBodyJSON(request, &req);
  changeThenWaitSaved(app, [&] {
    int64_t archived = archiveLocked(app, req.Scope, req.BatchID);
    writeJSON(res, AnswerMap{{"archived", archived}, {"ok", true}});
  });
}

void handleRestore(App& app, const Request& request, Response& res) {
  groupLinkReq req;
  readBodyJSON(request, &req);
  RestoreResult result = RestoreResult::NotFound;
  changeThenWaitSaved(app, [&] { result = restoreLocked(app, req.GroupID, req.LinkID); });
  switch (result) {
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
  groupLinkReq req;
  readBodyJSON(request, &req);
  changeThenWaitSaved(app, [&] {
    writeJSON(res, AnswerMap{{"ok", deleteHistoryGroupLocked(app, req.GroupID)}});
  });
}

void handleDeleteQueue(App& app, const Request& request, Response& res) {
  archiveReq req;
  readBodyJSON(request, &req);
  changeThenWaitSaved(app, [&] { deleteQueueLocked(app, req.Scope, req.BatchID); });
  writeJSON(res, AnswerMap{{"ok", true}});
}

}  // namespace tarnwick
