#include "core/app.h"

namespace tarnwick {

App::~App() {
  {
    std::lock_guard lock(watching.mu);
    watching.stopping = true;
  }
  watching.changed.notify_all();
  if (watching.scheduler.joinable()) watching.scheduler.join();
  {
    std::unique_lock lock(watching.mu);
    watching.changed.wait(lock, [&] { return watching.notifying == 0; });
  }
  stopSavers(*this);
}

void stopSavers(App& app) {
  SaveProgress& saving = app.saving;
  {
    std::lock_guard lock(app.mu);
    saving.stopping = true;
  }
  saving.changes.notify_one();
  if (saving.writer.joinable()) saving.writer.join();
  // After the writer: its last journal is written into the data file before the program ends.
  saving.journal.wake.notify_all();
  if (saving.journal.compactor.joinable()) saving.journal.compactor.join();
}

std::string dataFolder(const App& app) {
  size_t slash = app.dataFile.rfind('/');
  if (slash == std::string::npos) return "";
  // For "/a.json" the cut would leave "", which means no folder.
  return slash == 0 ? "/" : app.dataFile.substr(0, slash);
}

}  // namespace tarnwick
