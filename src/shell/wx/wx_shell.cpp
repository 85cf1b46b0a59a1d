// The wx desktop shell: the driver start-up runs (single instance, the event
// loop), the shell interface native logic calls, and the built-ins' window
// host. It puts together the main window with its bridge (main_window), the
// menu bar (menu_bar) and the tray icon (tray_icon); what the menu and the tray
// mean, the commands and the start-up order live in the core.
//
// Threads: toolkit objects are touched on the GUI thread only. Every
// app::ShellApi method goes through gui_thread::Caller, so a caller on a worker
// thread waits for the real outcome. Nothing on the GUI thread ever waits for
// a worker: the bridge's wake-up, the single-instance listener and the tray's
// keep-awake switch hand their work over without waiting for it.
#include <unistd.h>

#include <atomic>
#include <memory>

#include <wx/image.h>
#include <wx/log.h>
#include <wx/wx.h>

#include "app/menu.h"
#include "app/setup.h"
#include "app/shell_api.h"
#include "app/startup.h"
#include "app/tray.h"
#include "base/json_util.h"
#include "base/logging.h"
#include "base/process.h"
#include "core/app.h"
#include "core/config.h"
#include "core/context.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/builtins.h"
#include "shell/permissions.h"
#include "shell/single_instance.h"
#include "shell/wx/gui_thread.h"
#include "shell/wx/main_window.h"
#include "shell/wx/menu_bar.h"
#include "shell/wx/tray_icon.h"
#include "shell/wx/webkit_glue.h"
#include "update/updater.h"

// The compressed page, linked in by the build (see cmake/shell.cmake).
std::string_view zz_asset_blob();

namespace wx_shell {

namespace {

using Done = std::expected<void, std::string>;

gui_thread::Loop wx_loop() {
  return {[] { return wxIsMainThread(); },
          [](std::function<void()> job) {
            if (!wxTheApp) return false;
            wxTheApp->CallAfter(std::move(job));
            return true;
          }};
}

class WxShell;

class ShellApp : public wxApp {
 public:
  explicit ShellApp(WxShell& s) : shell_(s) {}
  bool OnInit() override;
  int OnExit() override { return 0; }

 private:
  WxShell& shell_;
};

class WxShell : public app::ShellDriver, public app::ShellApi, public builtins::Host {
 public:
  // --- ShellDriver
  bool hand_over_to_running_instance() override {
    auto ctx = core::Context::for_host();
    std::string key =
        ctx.app_data_dir ? ctx.app_data_dir->string() : std::string(std::getenv("HOME") ? std::getenv("HOME") : "");
    std::string name = single_instance::socket_name(::getuid(), key);
    for (int attempt = 0; attempt < 3; ++attempt) {
      // The listener's thread only queues the reopen: restart() joins it on the GUI thread.
      auto l = single_instance::listen(name, [this] {
        if (ready_.load()) wxTheApp->CallAfter([this] { app::on_run_event(*app_, app::RunEvent::Reopen); });
      });
      if (l) {
        listener_ = std::move(*l);
        return false;
      }
      if (single_instance::hand_over(name)) return true;
    }
    logging::line("instance", "running without the single-instance check");
    return false;
  }

  void build_context() override {
    // Parse the configuration and check the asset table once, off the main thread.
    (void)config::identity();
    (void)config::main_window();
    (void)permissions::granted();
    auto t = assets::Table::from_blob(zz_asset_blob());
    if (!t) throw std::logic_error("asset table: " + t.error());
    table_ = *t;
  }

  EventSink& sink() override { return sink_; }

  std::expected<int, std::string> run(core::App& app, std::function<void(core::App&)> ready) override {
    app_ = &app;
    ready_fn_ = std::move(ready);
    app::set_shell(app, this);
    // What the set-up step asks of the window and the event stream.
    auto& hooks = app.state<setup::ShellHooks>();
    hooks.hook_main_window = [this] { (void)gui_.call([this] { main_hooked_ = true; }); };
    hooks.listen_automation_events = [this] {
      sink_.listen("automation-event", [this](const ojson& payload) {
        tray::on_automation_event(*app_,
                                  payload.is_string() ? payload.get<std::string>() : json_util::compact(payload));
      });
    };
    // Without a GPU, WebKit paints in software rather than composite through a
    // software rasteriser (a user's own choice stands). Set before the toolkit
    // starts any thread; the web processes inherit it.
    if (!std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") && !webkit_glue::has_gpu())
      proc::set_env("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
    auto* wxapp = new ShellApp(*this);
    wxApp::SetInstance(wxapp);
    int argc = 1;
    static char arg0[] = "zudozudevu";
    char* argv[] = {arg0, nullptr};
    if (!wxEntryStart(argc, argv)) return std::unexpected(std::string("the GUI toolkit could not start (no display?)"));
    if (!wxTheApp->CallOnInit()) {
      gui_.close();
      return std::unexpected(init_error_.empty() ? "the window could not be created" : init_error_);
    }
    wxTheApp->OnRun();
    // Calls still waiting for the loop, and later ones, answer that the
    // application is shutting down instead of waiting for ever.
    gui_.close();
    // Not torn down further: the process ends right after, and WebKit's helper
    // processes end with it.
    return exit_code_;
  }

  // --- called by ShellApp
  bool init() {
    wxLog::SetActiveTarget(new wxLogStderr());  // a GUI log target would open modal dialogs
    wxImage::AddHandler(new wxPNGHandler());
    auto w = main_window::MainWindow::create(
        *app_, *this, table_, sink_,
        {[this](wxCloseEvent& e) { on_close(e); }, [this](bool active) { on_activate(active); },
         [this](wxCommandEvent& e) { on_menu(e); }});
    if (!w) {
      init_error_ = w.error();
      return false;
    }
    window_ = std::move(*w);
    wxTheApp->CallAfter([this] {
      ready_ = true;
      if (ready_fn_) ready_fn_(*app_);
    });
    return true;
  }

  // --- ShellApi: each runs on the GUI thread, whichever thread calls it.
  bool has_main_window() override {
    return gui_.call([this] { return window_open(); }).value_or(false);
  }

  Done show_main() override {
    return gui_.call([this] {
      if (window_open()) window_->show();
    });
  }

  Done focus_main() override {
    return gui_.call([this] {
      if (window_open()) window_->focus();
    });
  }

  bool main_has_focus() override {
    return gui_.call([this] { return window_open() && focused_; }).value_or(false);
  }

  Done set_app_menu(const std::vector<menu::Submenu>& menus) override {
    return gui_.call([this, &menus]() -> Done {
      if (!window_open()) return std::unexpected(std::string("no window to carry the menu"));
      menu_bar_.install(*window_->frame(), menus);
      return {};
    });
  }

  Done create_tray(std::string_view png, const std::string& tooltip, const std::vector<tray::Item>& items) override {
    return gui_.call([this, png, &tooltip, &items]() -> Done {
      if (tray_) return std::unexpected(std::string("the tray icon exists already"));
      auto t = tray_icon::TrayIcon::create(png, tooltip, items,
                                           [this](const std::string& id) { tray::on_menu_event(*app_, id); });
      if (!t) return std::unexpected(t.error());
      tray_ = std::move(*t);
      return {};
    });
  }

  bool has_tray() override {
    return gui_.call([this] { return tray_ != nullptr; }).value_or(false);
  }

  Done set_tray_menu(const std::vector<tray::Item>& items) override {
    return gui_.call([this, &items] {
      if (tray_) tray_->set_items(items);  // the popup menu is built from these each time it opens
    });
  }

  Done set_tray_title(const std::string& title) override {
    // Linux trays draw no text beside the icon: the title joins the tooltip.
    std::string tip = std::string(tray::kTooltip) + (title.empty() ? "" : " " + title);
    return gui_.call([this, &tip]() -> Done {
      if (!tray_) return {};
      return tray_->set_tooltip(tip);
    });
  }

  void quit(int code) override {
    (void)gui_.call([this, code] {
      exit_code_ = code;
      quitting_ = true;
      // The tray icon counts as a top-level window and would keep the loop alive.
      tray_.reset();
      if (window_) window_->destroy();
      wxTheApp->ExitMainLoop();
    });
  }

  // --- builtins::Host (the bridge calls these on the GUI thread)
  void set_zoom(double factor) override { window_->set_zoom(factor); }
  void toggle_maximize() override { window_->toggle_maximize(); }
  void start_dragging() override { window_->start_dragging(); }
  bool updater(core::App& app, const std::string& command, core::Resolver resolve) override {
    return updater::invoke_builtin(app, command, std::move(resolve));
  }
  void restart() override {
    // The new instance must not hand over to this one.
    if (listener_) listener_->close();
    proc::Options o;
    o.argv = updater::restart_argv(app_->ctx());
    o.in = proc::Stdio::Null;
    o.out = proc::Stdio::Inherit;
    o.err = proc::Stdio::Inherit;
    o.new_session = true;
    if (auto c = proc::spawn(o); !c) {
      logging::line("restart", c.error());
      return;
    }
    quit(0);
  }

 private:
  bool window_open() const { return window_ && window_->open(); }

  // --- the main window's events (GUI thread)
  void on_close(wxCloseEvent& e) {
    if (!quitting_ && main_hooked_ && e.CanVeto()) {
      // Closing only hides the window; the application keeps running.
      window_->hide();
      e.Veto();
      return;
    }
    if (!quitting_) {
      quit(0);
      e.Veto();
      return;
    }
    e.Skip();
  }

  void on_activate(bool active) {
    focused_ = active;
    if (active && main_hooked_) tray::clear_unseen(*app_);
  }

  void on_menu(wxCommandEvent& e) {
    if (!window_open()) return;
    menu_bar_.handle(e, *window_->frame(), window_->web(),
                     {[this](const std::string& id) { menu::on_app_menu_event(*app_, id); }, [this] { quit(0); }});
  }

  gui_thread::Caller gui_{wx_loop()};
  core::App* app_ = nullptr;
  std::function<void(core::App&)> ready_fn_;
  bridge::BridgeSink sink_;
  assets::Table table_;
  std::unique_ptr<single_instance::Listener> listener_;
  std::unique_ptr<main_window::MainWindow> window_;
  menu_bar::MenuBar menu_bar_;
  std::unique_ptr<tray_icon::TrayIcon> tray_;
  std::string init_error_;
  // GUI thread only.
  int exit_code_ = 0;
  bool quitting_ = false;
  bool main_hooked_ = false;
  bool focused_ = false;
  // Set on the GUI thread, read by the single-instance listener's thread.
  std::atomic<bool> ready_{false};
};

bool ShellApp::OnInit() { return shell_.init(); }

}  // namespace

}  // namespace wx_shell

void app::run() {
  static wx_shell::WxShell driver;
  app::run_with(driver);
}
