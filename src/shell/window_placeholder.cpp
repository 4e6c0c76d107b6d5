// Stand-in until the desktop window host lands: no window, the server keeps serving.
#include <cstdio>
#include <thread>

#include "shell/window.h"

namespace tarnwick {

void runApp(App&, const std::string& pageAddress) {
  std::fprintf(stderr, "Tarnwick is serving at %s\n", pageAddress.c_str());
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

void fatalStartup(App&, const std::string& message) {
  std::fprintf(stderr, "STARTUP ERROR: %s\n", message.c_str());
}

}  // namespace tarnwick
