#include "history/endpoints.h"

#include <mutex>
#include <string>

#include "history/history.h"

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
  std::lock_guard lock(app.mu);
  int64_t archived = archiveLocked(app, req.Scope, req.BatchID);
  writeJSON(res, AnswerMap{{"archived", archived}, {"ok", true}});
}

void handleRestore(App& app, const Request& request, Response& res) {
  groupLinkReq req;
  readBodyJSON(request, &req);
  std::lock_guard lock(app.mu);
  switch (restoreLocked(app, req.GroupID, req.LinkID)) {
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
  std::lock_guard lock(app.mu);
  writeJSON(res, AnswerMap{{"ok", deleteHistoryGroupLocked(app, req.GroupID)}});
}

void handleDeleteQueue(App& app, const Request& request, Response& res) {
  archiveReq req;
  readBodyJSON(request, &req);
  std::lock_guard lock(app.mu);
  deleteQueueLocked(app, req.Scope, req.BatchID);
  writeJSON(res, AnswerMap{{"ok", true}});
}

}  // namespace tarnwick
