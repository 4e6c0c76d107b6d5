// Built for Linux only: desktop notifications through the session bus's
// org.freedesktop.Notifications service, over GIO's D-Bus API.
//
// Each call opens a connection of its own and drops it after the answer, so calls from several
// threads share nothing. A timer thread, owned by the call and joined before it returns, cancels
// the exchange when its time is up.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "core/notify.h"

namespace tarnwick {

namespace {

using Clock = std::chrono::steady_clock;

// GIO gives a method call a time limit but not the connection's set-up: a bus that takes the
// connection and never answers would hold the caller for good. This cancels whatever runs when
// the time is up.
struct CancelWhenLate {
  GCancellable* cancellable;
  std::mutex mu;
  std::condition_variable finished;
  bool done = false;
  std::thread timer;

  CancelWhenLate(GCancellable* cancellable, std::chrono::milliseconds limit)
      : cancellable(cancellable) {
    timer = std::thread([this, limit] {
      std::unique_lock lock(mu);
      if (!finished.wait_for(lock, limit, [this] { return done; })) {
        g_cancellable_cancel(this->cancellable);
      }
    });
  }
  ~CancelWhenLate() {
    {
      std::lock_guard lock(mu);
      done = true;
    }
    finished.notify_one();
    timer.join();
  }
  CancelWhenLate(const CancelWhenLate&) = delete;
  CancelWhenLate& operator=(const CancelWhenLate&) = delete;
};

// The reason for `failure`, in words a log line can carry. The time limit shows as a call's own
// time-out or as our cancellation, whichever came first.
std::string failureText(const GError* failure, std::chrono::milliseconds limit) {
  if (g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
      g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    return "no answer from the session bus within " + std::to_string(limit.count()) + " ms";
  }
  return failure && failure->message ? failure->message : "unknown error";
}

// One method call that must be answered by `deadline`, or else is cancelled with the rest.
GVariant* callBefore(GDBusConnection* connection, const char* service, const char* object,
                     const char* method, GVariant* parameters, const GVariantType* replyType,
                     Clock::time_point deadline, GCancellable* cancellable, GError** failure) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return g_dbus_connection_call_sync(
      connection, service, object, service, method, parameters, replyType, G_DBUS_CALL_FLAGS_NONE,
      std::max<int>(1, static_cast<int>(left.count())), cancellable, failure);
}

bool sendNotification(const Settings& settings, const std::string& title, const std::string& text,
                      std::string* error) {
  const std::chrono::milliseconds limit = settings.timeLimits.notification;
  const Clock::time_point deadline = Clock::now() + limit;
  g_autoptr(GCancellable) cancellable = g_cancellable_new();
  CancelWhenLate timer(cancellable, limit);

  // Greeting the bus is left to us, not to G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION: GIO
  // sends that Hello without the cancellable and waits 25 s for a bus that does not answer it.
  g_autoptr(GError) failure = nullptr;
  g_autoptr(GDBusConnection) connection = g_dbus_connection_new_for_address_sync(
      settings.sessionBusAddress.c_str(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr,
      cancellable, &failure);
  g_autoptr(GVariant) greeting = nullptr;
  if (connection) {
    greeting = callBefore(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "Hello",
                          nullptr, G_VARIANT_TYPE("(s)"), deadline, cancellable, &failure);
  }
  if (!greeting) {
    if (error) *error = failureText(failure, limit);
    return false;
  }

  // D-Bus strings must be UTF-8: a name read leniently may still hold stray bytes.
  g_autofree gchar* summary = g_utf8_make_valid(title.c_str(), static_cast<gssize>(title.size()));
  g_autofree gchar* body = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  // No actions, no hints, replacing nothing, shown for as long as the desktop shows such things.
  GVariant* parameters =
      g_variant_new("(susssasa{sv}i)", "Tarnwick", 0u, "", summary, body, nullptr, nullptr, -1);
  g_autoptr(GVariant) reply =
      callBefore(connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                 "Notify", parameters, G_VARIANT_TYPE("(u)"), deadline, cancellable, &failure);
  if (!reply) {
    if (error) *error = failureText(failure, limit);
    return false;
  }
  return true;
}

}  // namespace

bool notifyDesktop(const Settings& settings, const std::string& title, const std::string& text,
                   std::string* error) {
  if (settings.sessionBusAddress.empty()) {
    if (error) *error = "no session bus";
    return false;
  }
  try {
    return sendNotification(settings, title, text, error);
  } catch (const std::exception& e) {  // the timer thread could not be started
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace tarnwick
