// What the program and its window module (tarnwick-window.so, beside the executable) say to
// each other. The module is loaded at run time, after the server answers, so that the program
// itself links no GUI library: a missing module or a missing GUI library is then a window that
// cannot be made, not a program that cannot start.
//
// Plain C types only, so that neither side depends on how the other was built. The module
// exports one function, found by name with dlsym; it fills a table of functions. A module made
// for another form of this table does not have this entry point, so it is never called.
//
// Threads: `run` and `messageBox` are called on the main thread only, the thread that runs the
// window for the life of the process; they are never called while the other one is running.
// `raise` may be called from any thread at any time after `run` has reported the window shown;
// it returns at once and the window is brought to the front later, on the main thread. The
// callbacks handed to `run` are called on the main thread, during `run`.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The entry point's name; a new form of the table takes a new number.
#define TARNWICK_WINDOW_ENTRY_NAME tarnwick_window_host_1
#define TARNWICK_WINDOW_TEXT(name) #name
#define TARNWICK_WINDOW_NAME_TEXT(name) TARNWICK_WINDOW_TEXT(name)
#define TARNWICK_WINDOW_ENTRY TARNWICK_WINDOW_NAME_TEXT(TARNWICK_WINDOW_ENTRY_NAME)

// What the program hands to the window.
struct TarnwickWindowRun {
  const char* pageAddress;    // the page to show
  const char* webviewFolder;  // the web view's cache, cookies and local storage
  void* context;              // handed back to the callbacks
  // One line for app.log (without time stamp or line end).
  void (*log)(void* context, const char* line);
  // The window is on screen: from now on `raise` brings it to the front.
  void (*shown)(void* context);
};

struct TarnwickWindowHost {
  // Shows the page in a window and returns 1 once the user has closed it. Returns 0 at once
  // when no window could be made; the reason was logged through `run->log`.
  int (*run)(const struct TarnwickWindowRun* run);
  // A modal dialog with one OK button and the information icon; returns 1 once it was
  // dismissed, 0 when it could not be shown (no display).
  int (*messageBox)(const char* title, const char* text);
  // Brings the shown window to the front (see the threads above).
  void (*raise)(void);
};

// The entry point: fills `host` and returns 1, or returns 0 when the module cannot work.
typedef int (*TarnwickWindowEntry)(struct TarnwickWindowHost* host);

#ifdef __cplusplus
}
#endif
