/*
 * Starts two child processes in order, dbus-daemon and then the Python recorder, and reads back
 * what the recorder wrote. Each start is watched through a file the child creates, and the
 * recorder is given the address of the bus that must already be up. Socket, logs and records all
 * lie in the bus's own folder.
 */
#include "notification_bus.h"

#include <sstream>
#include <stdexcept>

namespace tarnwick::testing {

NotificationBus::NotificationBus(NotificationService service) {
  std::string socket = dir.file("bus");
  address = "unix:path=" + socket;
  daemon.emplace("/usr/bin/dbus-daemon", EnvironmentChanges{}, dir.file("dbus-daemon.log"),
                 std::vector<std::string>{"--config-file=" PRIVATE_SESSION_BUS_CONFIG,
                                          "--address=" + address, "--nofork"});
  // A child that dies ends the wait early, and the second hasEnded catches one that made its
  // socket first.
  if (!waitUntil([&] { return fileExists(socket) || daemon->hasEnded(); },
                 std::chrono::seconds(10)) ||
      daemon->hasEnded()) {
    throw std::runtime_error("dbus-daemon made no bus: " + readFile(dir.file("dbus-daemon.log")));
  }
  if (service == NotificationService::Absent) return;

  std::string records = dir.file("notifications.jsonl");
  // Debian's python3, which has the GObject bindings.
  recorder.emplace("/usr/bin/python3", EnvironmentChanges{}, dir.file("recorder.log"),
                   std::vector<std::string>{NOTIFICATION_RECORDER, address, records});
  if (!waitUntil([&] { return fileExists(records) || recorder->hasEnded(); },
                 std::chrono::seconds(10)) ||
      recorder->hasEnded()) {
    throw std::runtime_error("the notification recorder did not start: " +
                             readFile(dir.file("recorder.log")));
  }
}

std::vector<nlohmann::json> NotificationBus::notifications() const {
  std::vector<nlohmann::json> found;
  std::istringstream lines(readFile(dir.file("notifications.jsonl")));
  // One JSON value per line; with no records file the text is empty and so is the list.
  for (std::string line; std::getline(lines, line);) found.push_back(nlohmann::json::parse(line));
  return found;
}

}  // namespace tarnwick::testing
