// Built for Windows only, into the program.
// The window host on Windows: a top-level Win32 window holding a WebView2 web view, behind
// app/window.h. No WebView2 SDK is used: the few COM interfaces the window needs are declared
// below from their documented layouts (method order is the ABI), and the runtime's own client
// library is found and loaded here instead of through a loader DLL, so the program stays one
// executable.
//
// Failing safe: whatever goes wrong before the web view stands (no runtime, a runtime that
// will not load, an environment or controller that fails or never answers) destroys the
// window and reports "no window", and the program opens the browser instead.
//
// Threads: everything here runs on the main thread, a single-threaded COM apartment; the
// runtime calls the completion handlers on it while the message loop runs. `raise` may come
// from any thread and only posts a message to the window.
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>

#include "app/window.h"
#include "core/win32_text.h"

namespace {

using tarnwick::utf8FromWide;
using tarnwick::wideFromUTF8;

// --- The WebView2 interfaces the window uses, in their documented method order.

struct WebView2Settings : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL) = 0;
};

struct WebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(WebView2Settings**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR) = 0;
};

struct WebView2Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown*, INT64*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(INT64) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown*, INT64*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(INT64) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown*, INT64*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(INT64) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown*, INT64*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(INT64) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown*, INT64*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(INT64) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(WebView2**) = 0;
};

struct ControllerCompleted;

struct WebView2Environment : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent,
                                                                 ControllerCompleted* handler) = 0;
};

constexpr int moveFocusProgrammatic = 0;

// {4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}
constexpr GUID environmentCompletedId = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
// {6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}
constexpr GUID controllerCompletedId = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};

// The runtime's client library exports this to make an environment; its first two
// arguments ask it to look for a running instance and say which kind of runtime was found.
using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(BOOL checkRunningInstance, int runtimeKind,
                                                   LPCWSTR userDataFolder, IUnknown* options,
                                                   IUnknown* completed);
constexpr int evergreenRuntime = 1;

// --- The window's state: one window per process, on the main thread.

struct Window {
  const TarnwickWindowRun* run = nullptr;
  HWND handle = nullptr;
  WebView2Environment* environment = nullptr;
  WebView2Controller* controller = nullptr;
  HRESULT failure = S_OK;  // of the environment or the controller
  bool waiting = false;    // for the runtime's answers
};

Window window;
std::atomic<HWND> shownWindow{nullptr};
constexpr UINT raiseMessage = WM_APP + 1;
constexpr int minimumWidth = 1024;
constexpr int minimumHeight = 640;

void log(const std::string& line) { window.run->log(window.run->context, line.c_str()); }

std::string hresultText(HRESULT code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

// A completion handler: COM's IUnknown over one Invoke. Lives on the stack of `run` for as long
// as the runtime may call it; the runtime's references are counted but never free it.
template <class Result, const GUID& id, void (*onDone)(HRESULT, Result*)>
struct Completed : IUnknown {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** object) override {
    if (IsEqualGUID(asked, IID_IUnknown) || IsEqualGUID(asked, id)) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, Result* made) {
    onDone(result, made);
    return S_OK;
  }
  ULONG references = 1;
};

void controllerMade(HRESULT result, WebView2Controller* controller);
void environmentMade(HRESULT result, WebView2Environment* environment);

struct ControllerCompleted : Completed<WebView2Controller, controllerCompletedId, controllerMade> {
};
using EnvironmentCompleted =
    Completed<WebView2Environment, environmentCompletedId, environmentMade>;

ControllerCompleted controllerCompleted;
EnvironmentCompleted environmentCompleted;

void controllerMade(HRESULT result, WebView2Controller* controller) {
  window.waiting = false;
  if (FAILED(result) || !controller) {
    window.failure = FAILED(result) ? result : E_FAIL;
    return;
  }
  controller->AddRef();
  window.controller = controller;
}

void environmentMade(HRESULT result, WebView2Environment* environment) {
  if (FAILED(result) || !environment || !window.handle) {
    window.failure = FAILED(result) ? result : E_FAIL;
    window.waiting = false;
    return;
  }
  environment->AddRef();
  window.environment = environment;
  HRESULT asked = environment->CreateCoreWebView2Controller(window.handle, &controllerCompleted);
  if (FAILED(asked)) {
    window.failure = asked;
    window.waiting = false;
  }
}

// --- Finding the runtime

std::wstring registryText(HKEY root, const wchar_t* key, const wchar_t* name, DWORD view) {
  DWORD size = 0;
  if (::RegGetValueW(root, key, name, RRF_RT_REG_SZ | view, nullptr, nullptr, &size) !=
          ERROR_SUCCESS ||
      size < sizeof(wchar_t)) {
    return L"";
  }
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(root, key, name, RRF_RT_REG_SZ | view, nullptr, text.data(), &size) !=
      ERROR_SUCCESS) {
    return L"";
  }
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

// The folder of the installed WebView2 runtime (the one holding msedgewebview2.exe), from
// the variable that points at a fixed runtime, else from the runtime's update registration
// (machine-wide, 32- and 64-bit views, then the user's own).
std::wstring runtimeFolder() {
  if (const wchar_t* fixed = _wgetenv(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"); fixed && *fixed)
    return fixed;
  const wchar_t* runtimeId = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  const std::wstring state =
      std::wstring(L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\") + runtimeId;
  const std::wstring clients =
      std::wstring(L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\") + runtimeId;
  struct Place {
    HKEY root;
    DWORD view;
  };
  for (Place place :
       {Place{HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY},
        Place{HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6464KEY}, Place{HKEY_CURRENT_USER, 0}}) {
    std::wstring folder = registryText(place.root, state.c_str(), L"EBWebView", place.view);
    if (!folder.empty()) return folder;
    std::wstring location = registryText(place.root, clients.c_str(), L"location", place.view);
    std::wstring version = registryText(place.root, clients.c_str(), L"pv", place.view);
    if (!location.empty() && !version.empty() && version != L"0.0.0.0")
      return location + L"\\" + version;
  }
  return L"";
}

CreateEnvironment loadRuntime() {
  std::wstring folder = runtimeFolder();
  if (folder.empty()) {
    log("WebView2 runtime not found (no installation registered on this PC)");
    return nullptr;
  }
  std::wstring client = folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
  HMODULE library = ::LoadLibraryExW(client.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!library) {
    log("WebView2 runtime could not be loaded from " + utf8FromWide(client) + ": " +
        tarnwick::systemErrorText(::GetLastError()));
    return nullptr;
  }
  auto create = reinterpret_cast<CreateEnvironment>(
      ::GetProcAddress(library, "CreateWebViewEnvironmentWithOptionsInternal"));
  if (!create) log("WebView2 runtime at " + utf8FromWide(folder) + " has no environment entry");
  return create;
}

// --- The window

void fitWebView() {
  if (!window.controller) return;
  RECT client{};
  ::GetClientRect(window.handle, &client);
  window.controller->put_Bounds(client);
}

LRESULT CALLBACK windowProcedure(HWND handle, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_SIZE:
      fitWebView();
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(w) != WA_INACTIVE && window.controller)
        window.controller->MoveFocus(moveFocusProgrammatic);
      break;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(l);
      limits->ptMinTrackSize = {minimumWidth, minimumHeight};
      return 0;
    }
    case raiseMessage:
      if (::IsIconic(handle)) ::ShowWindow(handle, SW_RESTORE);
      ::SetForegroundWindow(handle);
      return 0;
    case WM_DESTROY:
      shownWindow = nullptr;
      if (window.controller) window.controller->Close();
      ::PostQuitMessage(0);
      return 0;
  }
  return ::DefWindowProcW(handle, message, w, l);
}

HICON programIcon(HINSTANCE module, int id, int widthMetric, int heightMetric, int fallback) {
  int width = ::GetSystemMetrics(widthMetric);
  int height = ::GetSystemMetrics(heightMetric);
  return static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON,
                                         width ? width : fallback, height ? height : fallback, 0));
}

// The window's small and big icons from icon resource 1.
void setWindowIcon(HWND handle) {
  if (!handle) return;
  HINSTANCE module = ::GetModuleHandleW(nullptr);
  if (!module) {
    log("Window icon: GetModuleHandle failed, keeping the default window icon.");
    return;
  }
  HICON small = programIcon(module, 1, SM_CXSMICON, SM_CYSMICON, 16);
  HICON big = programIcon(module, 1, SM_CXICON, SM_CYICON, 32);
  if (!small || !big) {
    if (HICON any = ::LoadIconW(module, MAKEINTRESOURCEW(1))) {
      if (!small) small = any;
      if (!big) big = any;
    }
  }
  if (!small) small = big;
  if (!big) big = small;
  if (!small && !big) {
    log("Window icon: could not load the embedded app icon resource, keeping the default "
        "window icon.");
    return;
  }
  ::SendMessageW(handle, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  ::SendMessageW(handle, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
}

HWND createHiddenWindow() {
  HINSTANCE module = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = module;
  windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
  windowClass.hIcon = programIcon(module, 32512, SM_CXICON, SM_CYICON, 32);
  windowClass.hIconSm = programIcon(module, 32512, SM_CXSMICON, SM_CYSMICON, 16);
  windowClass.lpszClassName = L"TarnwickWindow";
  if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return nullptr;
  const int width = 1280;
  const int height = 860;
  int x = (::GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  int y = (::GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  return ::CreateWindowExW(0, windowClass.lpszClassName, L"Tarnwick by Velmora",
                           WS_OVERLAPPEDWINDOW, x > 0 ? x : 0, y > 0 ? y : 0, width, height,
                           nullptr, nullptr, module, nullptr);
}

// Pumps messages until the runtime has answered both requests, or gave up, or took too long.
void waitForWebView() {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (window.waiting && std::chrono::steady_clock::now() < limit) {
    MSG message;
    if (::MsgWaitForMultipleObjects(0, nullptr, FALSE, 200, QS_ALLINPUT) == WAIT_TIMEOUT) continue;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
}

void releaseWebView() {
  if (window.controller) window.controller->Release();
  if (window.environment) window.environment->Release();
  window.controller = nullptr;
  window.environment = nullptr;
}

// Makes the window with its web view, or nothing: false with the reason logged.
bool createWindowWithWebView() {
  CreateEnvironment create = loadRuntime();
  if (!create) return false;
  window.handle = createHiddenWindow();
  if (!window.handle) {
    log("Window could not be created: " + tarnwick::systemErrorText(::GetLastError()));
    return false;
  }
  window.waiting = true;
  std::wstring folder = wideFromUTF8(window.run->webviewFolder);
  HRESULT asked = create(TRUE, evergreenRuntime, folder.c_str(), nullptr, &environmentCompleted);
  if (FAILED(asked)) {
    window.waiting = false;
    window.failure = asked;
  }
  waitForWebView();
  if (window.controller) return true;
  log("WebView2 web view could not be created: " +
      (window.waiting ? std::string("the runtime did not answer") : hresultText(window.failure)));
  window.waiting = false;
  releaseWebView();
  ::DestroyWindow(window.handle);
  window.handle = nullptr;
  MSG message;  // the WM_QUIT that destroying posted belongs to no loop
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
  return false;
}

void turnOffBrowserExtras() {
  WebView2* webview = nullptr;
  if (FAILED(window.controller->get_CoreWebView2(&webview)) || !webview) return;
  WebView2Settings* settings = nullptr;
  if (SUCCEEDED(webview->get_Settings(&settings)) && settings) {
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->Release();
  }
  webview->Release();
}

void navigate(const char* address) {
  WebView2* webview = nullptr;
  if (FAILED(window.controller->get_CoreWebView2(&webview)) || !webview) return;
  webview->Navigate(wideFromUTF8(address).c_str());
  webview->Release();
}

int runWindow(const TarnwickWindowRun* run) {
  window = Window{};
  window.run = run;
  if (!createWindowWithWebView()) return 0;
  turnOffBrowserExtras();
  setWindowIcon(window.handle);
  ::ShowWindow(window.handle, SW_MAXIMIZE);
  fitWebView();
  navigate(run->pageAddress);
  window.controller->MoveFocus(moveFocusProgrammatic);
  shownWindow = window.handle;
  run->shown(run->context);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  releaseWebView();
  return 1;
}

int showMessageBox(const char* title, const char* text) {
  int pressed = ::MessageBoxW(nullptr, wideFromUTF8(text).c_str(), wideFromUTF8(title).c_str(),
                              MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
  return pressed != 0;
}

void raiseWindow() {
  if (HWND handle = shownWindow.load()) ::PostMessageW(handle, raiseMessage, 0, 0);
}

}  // namespace

extern "C" int TARNWICK_WINDOW_ENTRY_NAME(TarnwickWindowHost* host) {
  host->run = runWindow;
  host->messageBox = showMessageBox;
  host->raise = raiseWindow;
  return 1;
}
