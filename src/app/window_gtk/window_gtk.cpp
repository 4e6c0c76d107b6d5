// Built on Linux only, as the module tarnwick-window.so.
// The window module on Linux: a GTK 3 window holding a WebKitGTK web view, and GTK message
// dialogs. Built as tarnwick-window.so and loaded by the program at run time (app/window.h);
// the only file that calls GTK or WebKit.
//
// Threads: GTK is initialised and used on the main thread only, which runs the window and
// `gtk_main`. Other threads reach this file through `raiseWindow` alone, which hands the
// raising to the main loop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "app/window.h"

namespace tarnwick {

// Generated from resources/tarnwick-<size>.png by the build.
std::string_view appIconPng16();
std::string_view appIconPng24();
std::string_view appIconPng32();
std::string_view appIconPng48();
std::string_view appIconPng64();
std::string_view appIconPng128();
std::string_view appIconPng256();

namespace {

const char* const appTitle = "Tarnwick by Velmora";

const int initialWidth = 1280;
const int initialHeight = 860;
const int minimumWidth = 1024;
const int minimumHeight = 640;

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

void logLine(const TarnwickWindowRun& run, const std::string& line) {
  run.log(run.context, line.c_str());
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

// The program's icon in every embedded size, smallest first; nullptr when none could be
// decoded.
GList* appIconList() {
  GList* icons = nullptr;
  for (std::string_view png : {appIconPng16(), appIconPng24(), appIconPng32(), appIconPng48(),
                               appIconPng64(), appIconPng128(), appIconPng256()}) {
    if (GdkPixbuf* pixbuf = pixbufFromPng(png)) icons = g_list_append(icons, pixbuf);
  }
  return icons;
}

void setWindowIcon(const TarnwickWindowRun& run, GtkWindow* window) {
  if (!window) return;
  GList* icons = appIconList();
  if (!icons) {
    logLine(run,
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

// --- The window to bring to the front.

GtkWindow* shownWindow = nullptr;  // main thread only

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

void downloadFailed(WebKitDownload*, GError* error, gpointer run) {
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    return;
  }
  logLine(*static_cast<const TarnwickWindowRun*>(run),
          std::string("Download failed: ") + error->message);
}

void downloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer run) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(askWhereToSave), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(downloadFailed), run);
}

const char* const creationFailure = "WebKitGTK window creation failed (%s returned %s) - %s";

// The window step: sets `started` once a window exists.
void runWindow(const TarnwickWindowRun& run, bool& started) {
  char line[256];
  if (!initGtk()) {
    std::snprintf(line, sizeof line, creationFailure, "gtk_init_check", "FALSE",
                  "no graphical display may be available on this PC.");
    logLine(run, line);
    return;
  }

  std::string cacheFolder = std::string(run.webviewFolder) + "/cache";
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", run.webviewFolder,
                                      "base-cache-directory", cacheFolder.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  if (!view) {
    std::snprintf(line, sizeof line, creationFailure, "webkit_web_view_new_with_context", "NULL",
                  "the WebKitGTK component may be missing on this PC.");
    logLine(run, line);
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
                   G_CALLBACK(downloadStarted), const_cast<TarnwickWindowRun*>(&run));
  gtk_widget_show_all(window);
  started = true;
  shownWindow = GTK_WINDOW(window);
  run.shown(run.context);

  setWindowIcon(run, GTK_WINDOW(window));
  setMinimumSize(GTK_WINDOW(window), minimumWidth, minimumHeight);
  maximizeWindow(GTK_WINDOW(window));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), run.pageAddress);
  gtk_main();
  shownWindow = nullptr;
}

int showMessageBox(const char* title, const char* text) {
  if (!initGtk()) return 0;
  // Laid out by hand: GTK 3's message dialog no longer shows the icon of its message type.
  GtkWidget* dialog = gtk_dialog_new_with_buttons(title, nullptr, GTK_DIALOG_MODAL, "_OK",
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
  GtkWidget* label = gtk_label_new(text);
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
  return 1;
}

// An exception never leaves the module: it ends the window step and is logged.
int runApp(const TarnwickWindowRun* run) {
  bool started = false;
  try {
    runWindow(*run, started);
  } catch (const std::exception& failure) {
    logLine(*run, std::string("WebKitGTK window failed (panic): ") + failure.what());
  } catch (...) {
    logLine(*run, "WebKitGTK window failed (panic): unknown exception");
  }
  shownWindow = nullptr;
  return started ? 1 : 0;
}

void raiseWindow() { g_idle_add(presentShownWindow, nullptr); }

}  // namespace

}  // namespace tarnwick

extern "C" __attribute__((visibility("default"))) int TARNWICK_WINDOW_ENTRY_NAME(
    TarnwickWindowHost* host) {
  host->run = tarnwick::runApp;
  host->messageBox = tarnwick::showMessageBox;
  host->raise = tarnwick::raiseWindow;
  return 1;
}
