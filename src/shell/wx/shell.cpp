// The wx desktop shell: the window "main" with its web view, the asset scheme,
// the bridge, the application menu bar, the tray icon, single instance and the
// event loop. Everything else (what the menu and tray mean, commands, start-up
// order) lives in the core; this file only realises it.
#include <unistd.h>
#include <wx/aboutdlg.h>
#include <wx/filesys.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/mstream.h>
#include <wx/taskbar.h>
#include <wx/webview.h>
#include <wx/wx.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "core/app.h"
#include "core/context.h"
#include "app/menu.h"
#include "app/setup.h"
#include "app/shell_api.h"
#include "app/startup.h"
#include "app/tray.h"
#include "base/logging.h"
#include "base/process.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/builtins.h"
#include "core/config.h"
#include "core/embedded.h"
#include "shell/permissions.h"
#include "shell/single_instance.h"
#include "shell/wx/webkit_glue.h"
#include "update/updater.h"
#include "base/json_util.h"

// The compressed page, linked in by the build (see cmake/shell.cmake).
std::string_view zz_asset_blob();

namespace shell {

namespace {

constexpr const char* kScheme = "zz";
// Has to begin with kScheme, because the handler is registered for the scheme while addresses are
// checked against this origin.
constexpr const char* kAppOrigin = "zz://app";

bool is_app_address(const std::string& uri) {
  return uri == "about:blank" || uri.starts_with(std::string(kAppOrigin) + "/");
}

// Reads "#rrggbb": "#1a2b3c" gives 26, 43, 60. Text of another length or without the "#" gives
// white, and channels that sscanf does not reach keep 255.
wxColour parse_colour(const std::string& hex) {
  unsigned r = 255, g = 255, b = 255;
  if (hex.size() == 7 && hex[0] == '#') std::sscanf(hex.c_str() + 1, "%02x%02x%02x", &r, &g, &b);
  return wxColour(r, g, b);
}

// Gives an empty bundle when the bytes do not decode, so callers test IsOk(). Needs the PNG
// handler that init registers.
wxBitmapBundle png_bundle(std::string_view png) {
  wxMemoryInputStream in(png.data(), png.size());
  wxImage img;
  if (!img.LoadFile(in, wxBITMAP_TYPE_PNG)) return {};
  return wxBitmapBundle(wxBitmap(img));
}

// "CmdOrCtrl+," -> "Ctrl+,": the Command key is Ctrl here.
wxString accel_text(const std::string& a) {
  std::string s = a;
  // "CmdOrCtrl+" is ten characters, so substr(10) leaves what follows it; other accelerators are
  // passed on as they are.
  if (s.starts_with("CmdOrCtrl+")) s = "Ctrl+" + s.substr(10);
  return wxString::FromUTF8(s);
}

// Serves the asset table on zz://app/.
class AssetHandler : public wxWebViewHandler {
 public:
  explicit AssetHandler(const assets::Table& t) : wxWebViewHandler(kScheme), table_(t) {}
  wxFSFile* GetFile(const wxString& uri) override {
    std::string u = uri.utf8_string();
    std::string prefix = std::string(kAppOrigin);
    if (!u.starts_with(prefix)) return nullptr;
    std::string path = u.substr(prefix.size());
    if (!path.empty() && path[0] != '/' && path[0] != '?' && path[0] != '#') return nullptr;  // another host
    auto r = assets::serve(table_, path);
    if (!r) {
      logging::line("assets", r.error());
      return nullptr;
    }
    auto* out = new wxMemoryOutputStream();
    out->Write(r->body.data(), r->body.size());
    // The input stream copies the bytes out of the output stream, so that one can be deleted at
    // once and the reply does not depend on r->body. The wxFSFile then owns the input stream.
    auto* in = new wxMemoryInputStream(*out);
    delete out;
    return new wxFSFile(in, uri, wxString::FromUTF8(r->mime), wxEmptyString, wxDateTime::Now());
  }

 private:
  // A reference to WxShell's table, not a copy, so the shell must outlive the web view that holds
  // this handler.
  const assets::Table& table_;
};

class WxShell;

// Passes wx's request for a popup menu on to the shell, which holds the items and the id map.
class TrayIcon : public wxTaskBarIcon {
 public:
  explicit TrayIcon(WxShell& s) : shell_(s) {}
  wxMenu* CreatePopupMenu() override;

 private:
  WxShell& shell_;
};

class MainFrame : public wxFrame {
 public:
  MainFrame(WxShell& s, const config::Window& w);
  // Null until init has created the view, which is why users of the frame test it. The view is a
  // child window of the frame and is destroyed with it.
  wxWebView* web = nullptr;

 private:
  WxShell& shell_;
};

// Lets wx's start-up call back into the shell: CallOnInit reaches WxShell::init through OnInit.
// The process's exit code comes from exit_code_, not from OnExit.
class ShellApp : public wxApp {
 public:
  explicit ShellApp(WxShell& s) : shell_(s) {}
  bool OnInit() override;
  int OnExit() override { return 0; }

 private:
  WxShell& shell_;
};

// One object plays three roles: the driver that start-up runs, the window, menu and tray interface
// for the core, and the host for the built-in page commands. build_context has to come before run,
// because init serves the page from table_. Widgets belong to the GUI thread; calls that may come
// from elsewhere go through on_gui, the atomics or tray_m_.
class WxShell : public app::ShellDriver, public app::ShellApi, public builtins::Host {
 public:
  // --- ShellDriver
  bool hand_over_to_running_instance() override {
    // No App exists yet, so a context is made just to find the data directory. Together with the
    // user id it names the socket, so different users or data directories do not share an
    // instance; HOME, then an empty key, stand in when there is no directory.
    auto ctx = app::Context::for_host();
    std::string key = ctx.app_data_dir ? ctx.app_data_dir->string() : std::string(std::getenv("HOME") ? std::getenv("HOME") : "");
    std::string name = single_instance::socket_name(::getuid(), key);
    // Either this process gets the listener or it hands over to the one that has it. Both can fail
    // if the other instance goes away between the two calls, so the pair is tried three times
    // before the application runs without the check.
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto l = single_instance::listen(name, [this] {
        // ready_ is set after run has stored app_, so a request arriving earlier is dropped
        // instead of using a null app_. CallAfter moves the work to the GUI thread.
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
    // Without a readable table there is no page to show, so start-up stops here with the reason in
    // the exception.
    if (!t) throw std::logic_error("asset table: " + t.error());
    table_ = *t;
  }

  EventSink& sink() override { return sink_; }

  std::expected<int, std::string> run(app::App& app, std::function<void(app::App&)> ready) override {
    // Stored before anything else, since the hooks below and init, which CallOnInit reaches, use
    // app_.
    app_ = &app;
    ready_fn_ = std::move(ready);
    app::set_shell(app, this);
    // What the set-up step asks of the window and the event stream.
    auto& hooks = app.state<setup::ShellHooks>();
    hooks.hook_main_window = [this] { hook_main_window(); };
    hooks.listen_automation_events = [this] {
      sink_.listen("automation-event", [this](const ojson& payload) {
        // A string payload is passed as its plain text, without JSON quotes; other payloads are
        // serialised compactly.
        tray::on_automation_event(*app_, payload.is_string() ? payload.get<std::string>() : json_util::compact(payload));
      });
    };
    // Without a GPU, WebKit paints in software rather than composite through a
    // software rasteriser (a user's own choice stands). Set before the toolkit
    // starts any thread; the web processes inherit it.
    if (!std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") && !webkit_glue::has_gpu())
      proc::set_env("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
    auto* wxapp = new ShellApp(*this);
    // Set before wxEntryStart, so that wx uses this object, with its link to the shell, instead of
    // trying to create an application object itself.
    wxApp::SetInstance(wxapp);
    int argc = 1;
    static char arg0[] = "zudozudevu";
    char* argv[] = {arg0, nullptr};
    if (!wxEntryStart(argc, argv)) return std::unexpected(std::string("the GUI toolkit could not start (no display?)"));
    // CallOnInit runs init, which leaves its reason in init_error_; the general text covers a
    // failure that gave none.
    if (!wxTheApp->CallOnInit()) return std::unexpected(init_error_.empty() ? "the window could not be created" : init_error_);
    // Blocks in the event loop until quit calls ExitMainLoop, having set exit_code_ first.
    wxTheApp->OnRun();
    // Not torn down further: the process ends right after, and WebKit's helper
    // processes end with it.
    return exit_code_;
  }

  // --- called by ShellApp
  bool init() {
    wxLog::SetActiveTarget(new wxLogStderr());  // a GUI log target would open modal dialogs
    // Must come before the frame is made: its constructor decodes the window icon through
    // png_bundle, and the tray icon later needs the same handler.
    wxImage::AddHandler(new wxPNGHandler());
    const auto& w = config::main_window();
    frame_ = new MainFrame(*this, w);
    wxWebView* web = wxWebView::New(wxWebViewBackendDefault);
    if (!web) {
      init_error_ = "no web view backend";
      return false;
    }
    // Scheme handlers must exist before the web view does (macOS requires it).
    web->RegisterHandler(wxSharedPtr<wxWebViewHandler>(new AssetHandler(table_)));
    // Starts on a blank page so that the navigation filter, the scripts and the message handler
    // can be put in place before LoadURL brings in the real one, which then finds them from its
    // first document.
    if (!web->Create(frame_, wxID_ANY, "about:blank")) {
      init_error_ = "the web view could not be created";
      return false;
    }
    frame_->web = web;
    void* native = web->GetNativeBackend();
    native_ = native;
    webkit_glue::register_app_scheme(native, kScheme);
    auto bg = parse_colour(w.background);
    webkit_glue::set_background(native, bg.Red(), bg.Green(), bg.Blue());
    web->SetBackgroundColour(bg);
    webkit_glue::keep_main_frame_on_app(native, is_app_address, [](const std::string& uri) {
      // The log line is cut before the query or fragment: "page?x=1" is logged as "page". Without
      // either, find_first_of gives npos and the whole address is kept.
      logging::line("navigation", "kept the window on the app; refused " + uri.substr(0, uri.find_first_of("?#")));
      // Web links that would have replaced the app go to open_url instead; a refused address with
      // another scheme is just logged.
      if (uri.starts_with("http://") || uri.starts_with("https://"))
        builtins::open_url(uri, [](app::Result r) {
          if (!r) logging::line("navigation", r.error());
        });
    });
    web->EnableAccessToDevTools(false);
    webkit_glue::rest_caret_when_idle(native);

    // Made before the scripts and the message handler, which use it. The first hook posts the
    // flush to the event loop instead of running it inside the caller, so bridge_ is looked up
    // later, when it has been assigned; the second runs script in the page.
    bridge_ = std::make_unique<bridge::Bridge>(
        *app_, *this, bridge::new_token(),
        bridge::Bridge::Hooks{[this] { wxTheApp->CallAfter([this] { bridge_->flush(); }); },
                              [this](const std::string& s) { webkit_glue::evaluate(native_, s); }});
    std::string pattern = std::string(kAppOrigin) + "/*";
    webkit_glue::add_top_frame_script(native, bridge_->token_script(), pattern);
    for (auto& ext : bridge::extensions()) {
      if (ext.install) ext.install(*app_, *bridge_);
      if (!ext.document_script.empty()) webkit_glue::add_top_frame_script(native, ext.document_script, pattern);
    }
    // Not wxWebView's AddScriptMessageHandler: that one runs a script and waits
    // for it, which holds the window back until the web process has started.
    if (!webkit_glue::add_message_handler(native, "zz", [this](const std::string& m) { bridge_->on_message(m); })) {
      init_error_ = "the script message handler could not be registered";
      return false;
    }
    // New windows are refused; web links open in the system's browser.
    web->Bind(wxEVT_WEBVIEW_NEWWINDOW, [](wxWebViewEvent& e) {
      std::string url = e.GetURL().utf8_string();
      // The veto stops the view from acting on the request itself; the address is then handed to
      // open_url, whose failure is logged.
      e.Veto();
      builtins::open_url(url, [](app::Result r) {
        if (!r) logging::line("navigation", r.error());
      });
    });
    sink_.attach(bridge_.get());

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // Proportion 1 with wxEXPAND makes the view fill the frame and follow its size.
    sizer->Add(web, 1, wxEXPAND);
    frame_->SetSizer(sizer);
    web->LoadURL(wxString::FromUTF8(std::string(kAppOrigin) + "/" + w.url));
    if (w.visible) frame_->Show();
    if (w.focus) {
      frame_->Raise();
      web->SetFocus();
    }
    has_window_ = true;

    // Runs once the event loop is turning, after init has returned, so the set-up callback finds a
    // finished window. ready_ is set first, so that a second start made during set-up already
    // counts as a reopen request.
    wxTheApp->CallAfter([this] {
      ready_ = true;
      if (ready_fn_) ready_fn_(*app_);
    });
    return true;
  }

  // --- ShellApi
  bool has_main_window() override { return has_window_.load(); }

  // Success means the request was accepted: from another thread the work is queued and may run
  // after quit has cleared frame_, hence the test inside the lambda. An iconized window is
  // restored first, as showing it would not bring it back.
  std::expected<void, std::string> show_main() override {
    on_gui([this] {
      if (!frame_) return;
      if (frame_->IsIconized()) frame_->Iconize(false);
      frame_->Show();
      frame_->Raise();
    });
    return {};
  }

  std::expected<void, std::string> focus_main() override {
    on_gui([this] {
      if (!frame_) return;
      frame_->Raise();
      if (frame_->web) frame_->web->SetFocus();
    });
    return {};
  }

  // Reads two atomics, so no GUI call is needed. Once quit has cleared has_window_ the answer is
  // false, whatever the last activation event left in focused_.
  bool main_has_focus() override { return has_window_.load() && focused_.load(); }

  std::expected<void, std::string> set_app_menu(const std::vector<menu::Submenu>& menus) override {
    // Refused instead of queued, because the caller is told at once whether the menu was set.
    if (!wxIsMainThread()) return std::unexpected(std::string("the menu can only be set on the main thread"));
    if (!frame_) return std::unexpected(std::string("no window to carry the menu"));
    auto* bar = new wxMenuBar();
    for (auto& m : menus) {
      auto* wm = new wxMenu();
      for (auto& e : m.entries) {
        using K = menu::Entry::Kind;
        if (e.kind == K::Separator) {
          wm->AppendSeparator();
        } else if (e.kind == K::Custom) {
          int id = wxWindow::NewControlId();
          // on_menu looks here first to turn the wx id back into the model's entry id.
          // NewControlId draws from a range apart from the stock wxID_ values, so a custom entry
          // cannot be taken for a standard one.
          menu_ids_[id] = e.id;
          wxString label = wxString::FromUTF8(e.label);
          if (!e.accelerator.empty()) label += "\t" + accel_text(e.accelerator);
          wm->Append(id, label);
        } else {
          append_standard(wm, e);
        }
      }
      bar->Append(wm, wxString::FromUTF8(m.title));
    }
    // The window's inner size is what the configuration fixes, so the menu bar
    // adds to the frame rather than taking from the page.
    wxSize inner = frame_->GetClientSize();
    frame_->SetMenuBar(bar);
    frame_->SetClientSize(inner);
    return {};
  }

  std::expected<void, std::string> create_tray(std::string_view png, const std::string& tooltip,
                                               const std::vector<tray::Item>& items) override {
    if (!wxIsMainThread()) return std::unexpected(std::string("the tray can only be built on the main thread"));
    tray_icon_ = png_bundle(png);
    // The image is built into the program, so bytes that do not decode are a build defect and not
    // something to recover from.
    if (!tray_icon_.IsOk()) {
      logging::line("build_tray", "bundled tray icon should decode");
      std::abort();
    }
    {
      // The lock covers just the copy: set_tray_menu may write the items from another thread, and
      // build_tray_menu reads them when the popup opens.
      std::lock_guard lk(tray_m_);
      tray_items_ = items;
    }
    tray_ = new TrayIcon(*this);
    if (!tray_->SetIcon(tray_icon_, wxString::FromUTF8(tooltip))) {
      // Destroy is the way to dispose of a wxTaskBarIcon. tray_ is cleared with it, so quit and
      // set_tray_title see that there is no tray.
      tray_->Destroy();
      tray_ = nullptr;
      return std::unexpected(std::string("the tray icon could not be shown"));
    }
    tray_->Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
      // The id is copied under the lock and used after its release. The handler may lead to
      // set_tray_menu, which takes the same non-recursive mutex and would deadlock if it were
      // still held here.
      std::string id;
      {
        std::lock_guard lk(tray_m_);
        auto it = tray_ids_.find(e.GetId());
        if (it == tray_ids_.end()) return;
        id = it->second;
      }
      tray::on_menu_event(*app_, id);
    });
    tray_->Bind(wxEVT_TASKBAR_LEFT_DOWN, [this](wxTaskBarIconEvent&) {
      if (tray_) tray_->PopupMenu(tray_->CreatePopupMenu());
    });
    has_tray_ = true;
    return {};
  }

  bool has_tray() override { return has_tray_.load(); }

  std::expected<void, std::string> set_tray_menu(const std::vector<tray::Item>& items) override {
    std::lock_guard lk(tray_m_);
    tray_items_ = items;  // the popup menu is built from these each time it opens
    return {};
  }

  std::expected<void, std::string> set_tray_title(const std::string& title) override {
    // Linux trays draw no text beside the icon: the title joins the tooltip.
    std::string tip = std::string(tray::kTooltip) + (title.empty() ? "" : " " + title);
    on_gui([this, tip] {
      // wxTaskBarIcon takes its tooltip through SetIcon, so the same image is set again; that is
      // why tray_icon_ is kept.
      if (tray_) tray_->SetIcon(tray_icon_, wxString::FromUTF8(tip));
    });
    return {};
  }

  // Ends the application from whichever thread asks. The flags change before the windows go, so a
  // close event that still arrives is not turned into a hide or a second quit. The pointers are
  // cleared because Destroy may delete later, and queued on_gui work tests them. A second call
  // finds nothing left to destroy.
  void quit(int code) override {
    on_gui([this, code] {
      exit_code_ = code;
      quitting_ = true;
      // The tray icon counts as a top-level window and would keep the loop alive.
      if (tray_) {
        tray_->RemoveIcon();
        tray_->Destroy();
        tray_ = nullptr;
        has_tray_ = false;
      }
      has_window_ = false;
      if (frame_) frame_->Destroy();
      frame_ = nullptr;
      wxTheApp->ExitMainLoop();
    });
  }

  // --- builtins::Host
  void set_zoom(double factor) override {
    // This call and the next two touch the frame directly, without on_gui, so they belong on the
    // GUI thread.
    if (frame_ && frame_->web) frame_->web->SetZoomFactor(static_cast<float>(factor));
  }
  void toggle_maximize() override {
    if (frame_) frame_->Maximize(!frame_->IsMaximized());
  }
  void start_dragging() override {
    if (frame_) webkit_glue::begin_move_drag(frame_->GetHandle());
  }
  void restart() override {
    // The new instance must not hand over to this one.
    if (listener_) listener_->close();
    proc::Options o;
    o.argv = updater::restart_argv(app_->ctx());
    o.in = proc::Stdio::Null;
    o.out = proc::Stdio::Inherit;
    o.err = proc::Stdio::Inherit;
    // A session of its own keeps the new process from being tied to the terminal session of this
    // one, which is about to end.
    o.new_session = true;
    if (auto c = proc::spawn(o); !c) {
      logging::line("restart", c.error());
      // Without a successor this instance stays up; quit is reached when the spawn has succeeded.
      return;
    }
    quit(0);
  }

  // --- wiring for the window and menus
  void on_close(wxCloseEvent& e) {
    if (!quitting_ && main_hooked_ && e.CanVeto()) {
      // Closing only hides the window; the application keeps running.
      frame_->Hide();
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
    // Until set-up has hooked the window, activation just updates focused_; afterwards, coming to
    // the front also clears the unseen state.
    if (active && main_hooked_) tray::clear_unseen(*app_);
  }
  void hook_main_window() { main_hooked_ = true; }

  // Custom entries are looked up first, then the stock ids, and last the two ids made at run time.
  // The web view may be absent, so the edit commands test for it.
  void on_menu(wxCommandEvent& e) {
    int id = e.GetId();
    if (auto it = menu_ids_.find(id); it != menu_ids_.end()) return menu::on_app_menu_event(*app_, it->second);
    wxWebView* web = frame_ ? frame_->web : nullptr;
    switch (id) {
      case wxID_ABOUT: {
        wxAboutDialogInfo info;
        info.SetName(menu::kAboutName);
        info.SetVersion(wxString::FromUTF8(menu::about_version()));
        wxAboutBox(info, frame_);
        return;
      }
      // Goes straight to quit, so it ends the application even when closing the window would hide
      // it. wxID_CLOSE sends a close event instead and ends up in on_close.
      case wxID_EXIT: return quit(0);
      case wxID_CLOSE: if (frame_) frame_->Close(); return;
      case wxID_UNDO: if (web) web->Undo(); return;
      case wxID_REDO: if (web) web->Redo(); return;
      case wxID_CUT: if (web) web->Cut(); return;
      case wxID_COPY: if (web) web->Copy(); return;
      case wxID_PASTE: if (web) web->Paste(); return;
      case wxID_SELECTALL: if (web) web->SelectAll(); return;
      case wxID_ICONIZE_FRAME: if (frame_) frame_->Iconize(true); return;
      case wxID_MAXIMIZE_FRAME: if (frame_) frame_->Maximize(!frame_->IsMaximized()); return;
      default: break;
    }
    if (id == hide_id_ && frame_) frame_->Hide();
    if (id == fullscreen_id_ && frame_) frame_->ShowFullScreen(!frame_->IsFullScreen());
  }

  // Builds a new menu from the current items and hands it to the caller. tray_ids_ is refilled
  // under the same lock, so the ids match this menu and those of an earlier popup no longer
  // resolve.
  wxMenu* build_tray_menu() {
    auto* m = new wxMenu();
    std::lock_guard lk(tray_m_);
    tray_ids_.clear();
    for (auto& it : tray_items_) {
      if (it.kind == tray::Item::Kind::Separator) {
        m->AppendSeparator();
        continue;
      }
      int id = wxWindow::NewControlId();
      tray_ids_[id] = it.id;
      wxMenuItem* mi = it.kind == tray::Item::Kind::Check ? m->AppendCheckItem(id, wxString::FromUTF8(it.text))
                                                          : m->Append(id, wxString::FromUTF8(it.text));
      // wx allows Check on checkable items only, so the kind is tested again before the mark is
      // set.
      if (it.kind == tray::Item::Kind::Check) mi->Check(it.checked);
      mi->Enable(it.enabled);
    }
    return m;
  }

 private:
  void append_standard(wxMenu* m, const menu::Entry& e) {
    using S = menu::Standard;
    // An empty label falls back to the English text. Shortcuts are fixed here; e.accelerator is
    // not consulted for standard entries.
    auto label = [&](const char* fallback) { return wxString::FromUTF8(e.label.empty() ? fallback : e.label); };
    switch (e.standard) {
      case S::About: m->Append(wxID_ABOUT, label("About")); break;
      case S::Hide:
        // Hide and full screen get ids made at run time, which on_menu compares after its switch;
        // the other entries use stock ids that it handles as cases.
        hide_id_ = wxWindow::NewControlId();
        m->Append(hide_id_, label("Hide ZudoZudevu") + "\tCtrl+H");
        break;
      case S::Quit: m->Append(wxID_EXIT, label("Quit ZudoZudevu") + "\tCtrl+Q"); break;
      case S::CloseWindow: m->Append(wxID_CLOSE, label("Close Window") + "\tCtrl+W"); break;
      case S::Undo: m->Append(wxID_UNDO, label("Undo") + "\tCtrl+Z"); break;
      case S::Redo: m->Append(wxID_REDO, label("Redo") + "\tCtrl+Shift+Z"); break;
      case S::Cut: m->Append(wxID_CUT, label("Cut") + "\tCtrl+X"); break;
      case S::Copy: m->Append(wxID_COPY, label("Copy") + "\tCtrl+C"); break;
      case S::Paste: m->Append(wxID_PASTE, label("Paste") + "\tCtrl+V"); break;
      case S::SelectAll: m->Append(wxID_SELECTALL, label("Select All") + "\tCtrl+A"); break;
      case S::Fullscreen:
        fullscreen_id_ = wxWindow::NewControlId();
        m->Append(fullscreen_id_, label("Toggle Full Screen") + "\tF11");
        break;
      case S::Minimize: m->Append(wxID_ICONIZE_FRAME, label("Minimize") + "\tCtrl+M"); break;
      case S::Zoom: m->Append(wxID_MAXIMIZE_FRAME, label("Zoom")); break;
      case S::Services:
      case S::HideOthers:
      case S::ShowAll: break;  // no meaning on this platform
    }
  }

  template <class F>
  void on_gui(F f) {
    if (wxIsMainThread()) f();
    else if (wxTheApp) wxTheApp->CallAfter(std::move(f));
  }

  app::App* app_ = nullptr;
  std::function<void(app::App&)> ready_fn_;
  bridge::BridgeSink sink_;
  // Filled by build_context and then read by AssetHandler through a reference, so it has to stay
  // in place and unchanged while the page is served.
  assets::Table table_;
  std::unique_ptr<bridge::Bridge> bridge_;
  std::unique_ptr<single_instance::Listener> listener_;
  MainFrame* frame_ = nullptr;
  void* native_ = nullptr;
  std::string init_error_;
  int exit_code_ = 0;
  bool quitting_ = false;
  bool main_hooked_ = false;
  // These four are atomic so that has_main_window, main_has_focus, has_tray and the instance
  // listener can read them without going through the GUI thread.
  std::atomic<bool> ready_{false};
  std::atomic<bool> has_window_{false};
  std::atomic<bool> focused_{false};
  std::atomic<bool> has_tray_{false};
  std::map<int, std::string> menu_ids_;
  // wxID_NONE until append_standard makes the entry, so no menu command matches before then.
  int hide_id_ = wxID_NONE, fullscreen_id_ = wxID_NONE;
  TrayIcon* tray_ = nullptr;
  wxBitmapBundle tray_icon_;
  // Guards tray_items_ and tray_ids_. Do not call into the tray model while holding it.
  std::mutex tray_m_;
  std::vector<tray::Item> tray_items_;
  std::map<int, std::string> tray_ids_;

  friend class MainFrame;
};

wxMenu* TrayIcon::CreatePopupMenu() { return shell_.build_tray_menu(); }

MainFrame::MainFrame(WxShell& s, const config::Window& w)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(w.title)), shell_(s) {
  // Starts from the default frame and takes away what the configuration rules out, so the resize
  // border and the two buttons go independently of each other.
  long style = wxDEFAULT_FRAME_STYLE;
  if (!w.resizable) style &= ~wxRESIZE_BORDER;
  if (!w.maximizable) style &= ~wxMAXIMIZE_BOX;
  if (!w.minimizable) style &= ~wxMINIMIZE_BOX;
  SetWindowStyleFlag(style);
  SetBackgroundColour(parse_colour(w.background));
  // The configured size is the inner one, which FromDIP scales for the display where the port
  // needs it. It is set before centring, so that the final size is what gets centred.
  SetClientSize(FromDIP(wxSize(w.width, w.height)));
  SetMinClientSize(FromDIP(wxSize(w.min_width, w.min_height)));
  if (w.center) Centre();
  // An icon that does not decode is skipped and the window opens without it, unlike the tray icon,
  // which aborts.
  if (auto icon = png_bundle(embedded::window_icon_png()); icon.IsOk()) SetIcons(wxIconBundle(icon.GetIcon(wxSize(32, 32))));
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) { shell_.on_close(e); });
  Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& e) {
    shell_.on_activate(e.GetActive());
    // Skip lets wx do its own activation work as well, such as giving the focus back to the child
    // that had it.
    e.Skip();
  });
  Bind(wxEVT_MENU, [this](wxCommandEvent& e) { shell_.on_menu(e); });
}

bool ShellApp::OnInit() { return shell_.init(); }

}  // namespace

}  // namespace shell

void app::run() {
  // Static, so it lasts until the process exits: run leaves the toolkit standing when it returns,
  // and the asset handler and callbacks still refer to this object.
  static shell::WxShell driver;
  app::run_with(driver);
}
