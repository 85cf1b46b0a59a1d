// The window "main": its frame, the web view on the zz://app asset scheme, and
// the bridge between the page and native code (token script, test extensions,
// the script message handler, deliveries back into the page). Every method is
// for the GUI thread.
#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/app.h"
#include "shell/assets.h"
#include "shell/bridge.h"

class wxFrame;
class wxWebView;
class wxCloseEvent;
class wxCommandEvent;

namespace builtins {
class Host;
}

namespace main_window {

class Frame;

class MainWindow {
 public:
  // What the frame's own events do; set by the shell that owns the window.
  struct Handlers {
    std::function<void(wxCloseEvent&)> close;
    std::function<void(bool active)> activate;
    std::function<void(wxCommandEvent&)> menu;
  };

  // Creates the frame and its web view, loads the page and shows the window as
  // its definition says; `sink` then delivers events into the page. The error
  // says what could not be made. The object must outlive every thread that
  // may still emit (the bridge stays attached to the sink): it is kept to the
  // end of the process, and destroy() ends only the window.
  static std::expected<std::unique_ptr<MainWindow>, std::string> create(core::App& app, builtins::Host& host,
                                                                        const assets::Table& table,
                                                                        bridge::BridgeSink& sink, Handlers handlers);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // False once destroy() has run; then every other method does nothing.
  bool open() const { return frame_ != nullptr; }
  wxFrame* frame() const;
  wxWebView* web() const { return web_; }

  // Brings the window back from the dock or hiding and raises it.
  void show();
  // Raises it and gives the page the keyboard.
  void focus();
  void hide();
  void set_zoom(double factor);
  void toggle_maximize();
  void start_dragging();
  // Closes the frame for good; deliveries still queued for the page are dropped.
  void destroy();

 private:
  MainWindow() = default;
  // Delivers what the bridge has queued (GUI thread, woken by the bridge).
  void flush();
  // flush() as a main-loop callback (a GSourceFunc); `window` is the MainWindow.
  static int flush_queued(void* window);
  // The web process stopped or started answering: while it does not, a dialog
  // offers to reload the page (in a new web process) or to wait.
  void on_responsive(bool responsive);
  void offer_reload_in(unsigned seconds);
  void offer_reload();
  void on_busy_answer(bool reload);
  void close_busy_dialog();

  Frame* frame_ = nullptr;
  wxWebView* web_ = nullptr;
  void* native_ = nullptr;       // the web view's own widget, for webkit_glue
  void* busy_dialog_ = nullptr;  // the GtkWidget of the not-responding dialog, while shown
  unsigned busy_wait_ = 0;       // the timer before the dialog is (again) offered
  std::unique_ptr<bridge::Bridge> bridge_;
};

}  // namespace main_window
