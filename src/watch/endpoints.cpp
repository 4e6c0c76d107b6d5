/*
 * Turns HTTP requests into calls on the watch code, and the results into JSON or CSV answers.
 * Setting a watch goes through changeThenWaitSaved and then wakes the scheduler, while a run
 * request stays open until its checks have ended. Both change-log handlers draw on
 * recentChangesLocked and read its entries under `app.mu`. Refused requests get a body with "ok"
 * false and a short error text.
 */
#include "watch/endpoints.h"

#include <mutex>

#include "core/csv.h"
#include "store/store.h"
#include "watch/watch.h"

namespace tarnwick {

namespace {

void writeError(Response& res, const char* error) {
  writeJSON(res, AnswerMap{{"error", error}, {"ok", false}});
}

}  // namespace

void decodeRecord(JsonFields& f, watchReq& body) {
  f.text("scope", body.Scope);
  f.integer("id", body.ID);
  f.integer("days", body.Days);
}

void decodeRecord(JsonFields& f, watchRunReq& body) {
  f.text("scope", body.Scope);
  f.integer("id", body.ID);
}

void handleWatch(App& app, const Request& request, Response& res) {
  watchReq body;
  readBodyJSON(request, &body);
  WatchSetAnswer answer;
  changeThenWaitSaved(app, [&] { answer = setWatchLocked(app, body.Scope, body.ID, body.Days); });
  switch (answer.Result) {
    case WatchSetResult::Set:
      // A list not watched before gets the current minute as its next run, so waking the scheduler
      // runs it now instead of after a wait of up to 30 seconds. After a clear or an unchanged
      // choice the wake merely looks for due watches early.
      wakeWatchScheduler(app);
      writeJSON(res, AnswerMap{{"ok", true}, {"watched", answer.Watched}});
      return;
    case WatchSetResult::BadDays:
      writeError(res, "days must be 0, 1, 3 or 7");
      return;
    case WatchSetResult::BadScope:
      writeError(res, "scope must be batch or group");
      return;
    case WatchSetResult::ListNotFound:
      writeError(res, "list not found");
      return;
    case WatchSetResult::GroupNotFound:
      writeError(res, "group not found");
      return;
  }
}

void handleWatchRun(App& app, const Request& request, Response& res) {
  watchRunReq body;
  readBodyJSON(request, &body);
  WatchRunCounts counts;
  // `tarnwick --run-due` asks for each run's app.log line too, to print it.
  bool withLines = queryValue(request.query, "lines") == "1";
  std::vector<std::string> lines;
  // Without a scope `id` is ignored and only due watches run; with one, the named list or group
  // runs whether due or not, or shares the counts of a run already going on for it.
  if (body.Scope.empty()) {
    counts = runDueWatches(app, &lines);
  } else {
    WatchTarget target;
    if (!parseWatchScope(body.Scope, target.Scope)) {
      writeError(res, "scope must be batch or group");
      return;
    }
    target.ID = body.ID;
    switch (runWatch(app, target, counts, &lines)) {
      case WatchRunResult::Ran:
        break;
      case WatchRunResult::ListNotFound:
        writeError(res, "list not found");
        return;
      case WatchRunResult::GroupNotFound:
        writeError(res, "group not found");
        return;
    }
  }
  AnswerMap answer{{"checked", counts.Checked},
                   {"gone", counts.Gone},
                   {"lost", counts.Lost},
                   {"ok", true},
                   {"restored", counts.Restored},
                   {"runs", counts.Runs},
                   {"unverified", counts.Unverified}};
  if (withLines) answer["lines"] = lines;
  writeJSON(res, answer);
}

void handleExportChanges(App& app, const Request&, Response& res) {
  std::string body;
  appendCSVRecord(body, {"Date", "URL", "List", "Change", "From", "To"});
  {
    // Held for the whole loop, as the entries point into the state's logs; the download is written
    // after the lock is released.
    std::lock_guard lock(app.mu);
    for (const ChangeEntry& entry : recentChangesLocked(app)) {
      const LinkChange& change = *entry.Change;
      appendCSVRecord(body,
                      {change.At, entry.URL, entry.List, change.Kind, change.From, change.To});
    }
  }
  writeDownload(res, "changes.csv", "text/csv", std::move(body));
}

void handleChanges(App& app, const Request&, Response& res) {
  // Starts as an array so that an empty log answers [] and not null.
  orderedJson changes = orderedJson::array();
  {
    std::lock_guard lock(app.mu);
    for (const ChangeEntry& entry : recentChangesLocked(app)) {
      const LinkChange& change = *entry.Change;
      changes.push_back(orderedJson{{"id", entry.LinkID},
                                    {"url", entry.URL},
                                    {"list", entry.List},
                                    {"at", change.At},
                                    {"kind", change.Kind},
                                    {"from", change.From},
                                    {"to", change.To}});
    }
  }
  writeJSON(res, orderedJson{{"changes", std::move(changes)}});
}

}  // namespace tarnwick
