// The window host on Linux: a GTK 3 window holding a WebKitGTK web view, GTK message dialogs
// and the browser fallback through xdg-open. The only file that calls GTK or WebKit.
//
// Threads: GTK is initialised and used on the main thread only, which runs the window and
// `gtk_main`. The server's threads reach this file through `bringWindowToFront` alone, which
// reads the window's presence under its own lock and hands the raising itself to the main
// loop.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>

#include "core/app_log.h"
#include "app/window.h"
#include "app/window_gtk/window_host.h"

namespace tarnwick {

namespace {

const int initialWidth = 1280;
const int initialHeight = 860;
const int minimumWidth = 1024;
const int minimumHeight = 640;

// Some GPU drivers show an empty web view with WebKit's DMA-BUF renderer; the user's own
// choice, when given, stands. Decided while the process is still single-threaded (static
// initialisation, before main), because changing the environment while the server's threads
// read it is not safe. Remembered so that the setting is not handed on to the user's browser.
const bool setDmabufDefault = [] {
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) return false;
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  return true;
}();

// Safe to call again: a later call after a failed one tries the display once more.
bool initGtk() {
  static bool prepared = false;
  if (!prepared) {
    // GTK would otherwise switch the whole process to the user's locale while the server's
    // threads are running, and number formatting everywhere would follow it.
    gtk_disable_setlocale();
    g_set_prgname("tarnwick");
    g_set_application_name(appTitle);
    prepared = true;
  }
  return gtk_init_check(nullptr, nullptr);
}

gboolean refuseContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                           gpointer) {
  return TRUE;
}

void focusViewWhenActive(GObject* window, GParamSpec*, gpointer view) {
  if (gtk_window_is_active(GTK_WINDOW(window))) gtk_widget_grab_focus(GTK_WIDGET(view));
}

GdkPixbuf* pixbufFromPng(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                        png.size(), nullptr) &&
                gdk_pixbuf_loader_close(loader, nullptr);
  if (!loaded) gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

// The program's icon in every embedded size; nullptr when none could be decoded.
GList* appIconList() {
  GList* icons = nullptr;
  for (const AppIconImage& image : appIconImages()) {
    if (GdkPixbuf* pixbuf = pixbufFromPng(image.png)) icons = g_list_append(icons, pixbuf);
  }
  return icons;
}

void setWindowIcon(const App& app, GtkWindow* window) {
  if (!window) return;
  GList* icons = appIconList();
  if (!icons) {
    logApp(app,
           "Window icon: could not load the embedded app icon resource, keeping the default "
           "window icon.");
    return;
  }
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

void setMinimumSize(GtkWindow* window, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = width;
  hints.min_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void maximizeWindow(GtkWindow* window) {
  if (window) gtk_window_maximize(window);
}

// Destroys the window when the window step ends, however it ends; harmless when the user has
// closed it already.
struct WindowGuard {
  GtkWidget* window = nullptr;
  WindowGuard() = default;
  WindowGuard(const WindowGuard&) = delete;
  WindowGuard& operator=(const WindowGuard&) = delete;
  void hold(GtkWidget* created) {
    window = created;
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
  }
  ~WindowGuard() {
    if (!window) return;
    g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
    // The main loop may not be running any more (or not yet) when the step ends early.
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(gtk_main_quit),
                                         nullptr);
    gtk_widget_destroy(window);
  }
};

// --- Whether there is a window to bring to the front.

enum class WindowPresence { Starting, Shown, None };

std::mutex presenceMu;
std::condition_variable presenceChanged;
WindowPresence presence = WindowPresence::Starting;
GtkWindow* shownWindow = nullptr;  // main thread only

// A request to raise the window may come while the window is still being made; it waits
// this long for the outcome.
const auto windowDecisionLimit = std::chrono::seconds(10);

void setPresence(WindowPresence now, GtkWindow* window) {
  shownWindow = window;
  std::lock_guard lock(presenceMu);
  presence = now;
  presenceChanged.notify_all();
}

gboolean presentShownWindow(gpointer) {
  if (shownWindow) {
    gtk_window_deiconify(shownWindow);
    gtk_window_present(shownWindow);
  }
  return G_SOURCE_REMOVE;
}

// --- Downloads: each one is saved where the user says, after asking.

// XDG's download folder when it exists, else the home folder.
std::string downloadFolder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder && g_file_test(folder, G_FILE_TEST_IS_DIR)) return folder;
  return g_get_home_dir();
}

void saveDialogAnswered(GtkDialog* dialog, int response, gpointer data) {
  WebKitDownload* download = WEBKIT_DOWNLOAD(data);
  gchar* uri = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog))
                                               : nullptr;
  if (uri) {
    // The dialog has asked before replacing a file, so WebKit may write over it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } else {
    webkit_download_cancel(download);
  }
  g_object_unref(download);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Answered later, from the dialog: WebKit holds the download until a destination is set.
gboolean askWhereToSave(WebKitDownload* download, gchar* suggestedName, gpointer) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      "Save Download", shownWindow, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
      "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, downloadFolder().c_str());
  gtk_file_chooser_set_current_name(chooser, suggestedName);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(saveDialogAnswered), g_object_ref(download));
  gtk_window_present(GTK_WINDOW(dialog));
  return TRUE;
}

void downloadFailed(WebKitDownload*, GError* error, gpointer app) {
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    return;
  }
  logApp(*static_cast<const App*>(app), std::string("Download failed: ") + error->message);
}

void downloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer app) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(askWhereToSave), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(downloadFailed), app);
}

const char* const creationFailure = "WebKitGTK window creation failed (%s returned %s) - %s";

// The window step: sets `started` once a window exists.
void runWindow(const App& app, const std::string& pageAddress, const std::string& webviewFolder,
               bool& started) {
  char line[256];
  if (!initGtk()) {
    std::snprintf(line, sizeof line, creationFailure, "gtk_init_check", "FALSE",
                  "no graphical display may be available on this PC.");
    logApp(app, line);
    return;
  }

  std::string cacheFolder = webviewFolder + "/cache";
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", webviewFolder.c_str(),
                                      "base-cache-directory", cacheFolder.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  if (!view) {
    std::snprintf(line, sizeof line, creationFailure, "webkit_web_view_new_with_context", "NULL",
                  "the WebKitGTK component may be missing on this PC.");
    logApp(app, line);
    return;
  }
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(view, "context-menu", G_CALLBACK(refuseContextMenu), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WindowGuard guard;
  guard.hold(window);
  gtk_window_set_title(GTK_WINDOW(window), appTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), initialWidth, initialHeight);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(focusViewWhenActive), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)), "download-started",
                   G_CALLBACK(downloadStarted), const_cast<App*>(&app));
  gtk_widget_show_all(window);
  started = true;
  setPresence(WindowPresence::Shown, GTK_WINDOW(window));

  setWindowIcon(app, GTK_WINDOW(window));
  setMinimumSize(GTK_WINDOW(window), minimumWidth, minimumHeight);
  maximizeWindow(GTK_WINDOW(window));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), pageAddress.c_str());
  gtk_main();
  setPresence(WindowPresence::None, nullptr);
}

std::string executableName() {
  std::error_code ignored;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ignored);
  return exe.empty() ? "tarnwick" : exe.filename().string();
}

}  // namespace

void messageBox(const std::string& title, const std::string& text) {
  if (title.find('\0') != std::string::npos || text.find('\0') != std::string::npos) return;
  if (!initGtk()) {
    std::fprintf(stderr, "%s\n\n%s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
    return;
  }
  // Laid out by hand: GTK 3's message dialog no longer shows the icon of its message type.
  GtkWidget* dialog = gtk_dialog_new_with_buttons(title.c_str(), nullptr, GTK_DIALOG_MODAL, "_OK",
                                                  GTK_RESPONSE_OK, nullptr);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  if (GList* icons = appIconList()) {
    gtk_window_set_icon_list(GTK_WINDOW(dialog), icons);
    g_list_free_full(icons, g_object_unref);
  }
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
  gtk_container_set_border_width(GTK_CONTAINER(row), 16);
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-information", GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_valign(icon, GTK_ALIGN_START);
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 70);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), row, TRUE, TRUE, 0);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_widget_show_all(dialog);
  // The OK button, not the selectable text, has the focus, so Return answers the dialog.
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK));
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_present(GTK_WINDOW(dialog));
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Let the dialog's window really go away before the caller blocks or exits.
  while (gtk_events_pending()) gtk_main_iteration();
}

void openBrowser(const std::string& url) {
  const char* noBrowser = std::getenv("TARNWICK_NO_BROWSER");
  if (noBrowser && std::strcmp(noBrowser, "1") == 0) return;
  gchar** environment = g_get_environ();
  if (setDmabufDefault) {
    environment = g_environ_unsetenv(environment, "WEBKIT_DISABLE_DMABUF_RENDERER");
  }
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  // Not reaped by us: GLib starts it through an intermediate child, so it never lingers as a
  // zombie, and only the standard streams are handed on to it.
  g_spawn_async(nullptr, const_cast<gchar**>(argv), environment, G_SPAWN_SEARCH_PATH, nullptr,
                nullptr, nullptr, nullptr);
  g_strfreev(environment);
}

std::string fallbackMessage(const std::string& pageAddress) {
  std::string pid = std::to_string(::getpid());
  return "The built-in app window could not be started on this PC.\n\nThis usually means that "
         "no graphical display is available or that the WebKitGTK component is missing. No "
         "problem - the tool has been opened in your web browser instead, at:\n" +
         pageAddress +
         "\n\n"
         "The app keeps running in the background. To close it completely, end \"" +
         executableName() + "\" from your system monitor (process " + pid + ", or run: kill " +
         pid + ").";
}

void fallbackToBrowser(const App& app, const std::string& pageAddress) {
  logApp(app, "Falling back to the default browser at " + pageAddress);
  openBrowser(pageAddress);
  messageBox(appTitle, fallbackMessage(pageAddress));
  for (;;) ::pause();
}

void runApp(App& app, const std::string& pageAddress) {
  maybeCreateDesktopShortcut(app);

  std::string webviewFolder = webviewDataFolder(app);
  std::string error;
  if (!makeFolders(webviewFolder, error)) {
    logApp(app, "Could not create WebKitGTK data folder: " + error);
  }

  bool started = false;
  try {
    runWindow(app, pageAddress, webviewFolder, started);
  } catch (const std::exception& failure) {
    logApp(app, std::string("WebKitGTK window failed (panic): ") + failure.what());
  } catch (...) {
    logApp(app, "WebKitGTK window failed (panic): unknown exception");
  }
  setPresence(WindowPresence::None, nullptr);
  if (!started) fallbackToBrowser(app, pageAddress);
}

bool bringWindowToFront() {
  std::unique_lock lock(presenceMu);
  presenceChanged.wait_for(lock, windowDecisionLimit,
                           [] { return presence != WindowPresence::Starting; });
  if (presence != WindowPresence::Shown) return false;
  g_idle_add(presentShownWindow, nullptr);
  return true;
}

void fatalStartup(App& app, const std::string& message) {
  logApp(app, "STARTUP ERROR: " + message);
  messageBox(appTitle, message);
}

}  // namespace tarnwick
