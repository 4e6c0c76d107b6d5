// Built for Windows only: a desktop notification as the balloon of a notification-area icon.
//
// The icon belongs to a hidden message-only window that the calling thread makes, pumps and
// destroys within the call; nothing outlives it.
#include <windows.h>
// After windows.h, which it stands on.
#include <shellapi.h>

#include <chrono>
#include <exception>
#include <string>

#include "core/notify.h"
#include "core/win32_text.h"

namespace tarnwick {

namespace {

constexpr UINT notificationIconId = 1;
constexpr wchar_t windowClassName[] = L"TarnwickNotification";

// `text` in UTF-16 cut to fit a field of `capacity` characters with its closing zero, never
// between the two halves of a character beyond the Basic Multilingual Plane.
void copyFitting(const std::string& text, wchar_t* field, size_t capacity) {
  std::wstring wide = wideFromUTF8(text);
  if (wide.size() >= capacity) {
    size_t length = capacity - 1;
    if (IS_HIGH_SURROGATE(wide[length - 1])) --length;
    wide.resize(length);
  }
  wide.copy(field, wide.size());
  field[wide.size()] = L'\0';
}

HWND createMessageWindow(HINSTANCE instance) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = windowClassName;
  // A second call finds the class already there, which is as good.
  if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return nullptr;
  }
  return ::CreateWindowExW(0, windowClassName, L"Tarnwick", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           instance, nullptr);
}

// The application icon (resource 1) at the notification area's size; Windows' own application
// icon for a program without one, such as a test.
HICON loadNotificationIcon(HINSTANCE instance, bool* owned) {
  HICON icon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                               ::GetSystemMetrics(SM_CXSMICON),
                                               ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  *owned = icon != nullptr;
  return icon ? icon : ::LoadIconW(nullptr, IDI_APPLICATION);
}

// Handles this thread's messages until `duration` has passed.
void pumpMessagesFor(std::chrono::milliseconds duration) {
  auto end = std::chrono::steady_clock::now() + duration;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
}

bool showBalloon(const Settings& settings, const std::string& title, const std::string& text,
                 std::string* error) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  HWND window = createMessageWindow(instance);
  if (!window) {
    if (error) *error = "no window for the notification icon: " + systemErrorText(::GetLastError());
    return false;
  }
  bool iconOwned = false;
  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = window;
  icon.uID = notificationIconId;
  icon.uFlags = NIF_ICON | NIF_TIP;
  icon.hIcon = loadNotificationIcon(instance, &iconOwned);
  copyFitting("Tarnwick", icon.szTip, ARRAYSIZE(icon.szTip));

  bool shown = false;
  if (!::Shell_NotifyIconW(NIM_ADD, &icon)) {
    if (error) *error = "the notification area took no icon";
  } else {
    icon.uFlags = NIF_INFO;
    icon.dwInfoFlags = NIIF_INFO;
    icon.uTimeout = static_cast<UINT>(settings.timeLimits.balloonShown.count());
    copyFitting(title, icon.szInfoTitle, ARRAYSIZE(icon.szInfoTitle));
    copyFitting(text, icon.szInfo, ARRAYSIZE(icon.szInfo));
    shown = ::Shell_NotifyIconW(NIM_MODIFY, &icon);
    if (!shown && error) *error = "the notification area showed no balloon";
    if (shown) pumpMessagesFor(settings.timeLimits.balloonShown);
    ::Shell_NotifyIconW(NIM_DELETE, &icon);
  }
  if (iconOwned) ::DestroyIcon(icon.hIcon);
  ::DestroyWindow(window);
  return shown;
}

}  // namespace

bool notifyDesktop(const Settings& settings, const std::string& title, const std::string& text,
                   std::string* error) {
  try {
    return showBalloon(settings, title, text, error);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace tarnwick
