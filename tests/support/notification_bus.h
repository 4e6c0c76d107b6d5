// A session bus of a test's own with a desktop's notification service on it: dbus-daemon over
// tests/support/private_session_bus.conf, and notification_recorder.py owning
// org.freedesktop.Notifications, which records each notification it is sent.
//
//   NotificationBus bus;                       // both started; throws when either cannot be
//   settings.sessionBusAddress = bus.address;  // or DBUS_SESSION_BUS_ADDRESS of a program
//   bus.notifications()                        // what arrived, oldest first
//   bus.recorder.reset()                       // the service killed; the bus stays
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "started_program.h"
#include "test_support.h"

namespace tarnwick::testing {

enum class NotificationService { Running, Absent };

struct NotificationBus {
  TempDir dir;
  std::string address;  // a D-Bus address, as DBUS_SESSION_BUS_ADDRESS gives one
  std::optional<StartedProgram> daemon;
  std::optional<StartedProgram> recorder;

  // Starts the bus, and the recorder unless `service` is Absent; returns once the recorder
  // owns the service's name.
  explicit NotificationBus(NotificationService service = NotificationService::Running);

  // The Notify calls the recorder answered, oldest first, each as the recorder's JSON line
  // ({"app", "replacesId", "icon", "summary", "body", "actions", "hints", "timeout"}).
  std::vector<nlohmann::json> notifications() const;
};

}  // namespace tarnwick::testing
