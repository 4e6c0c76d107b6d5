#include "core/app.h"

namespace tarnwick {

std::string dataFolder(const App& app) {
  size_t slash = app.dataFile.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : app.dataFile.substr(0, slash);
}

}  // namespace tarnwick
