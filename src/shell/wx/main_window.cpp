#include "shell/wx/main_window.h"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include <gtk/gtk.h>
#include <wx/filesys.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/webview.h>
#include <wx/wx.h>

#include "base/logging.h"
#include "core/config.h"
#include "core/embedded.h"
#include "shell/builtins.h"
#include "shell/wx/webkit_glue.h"

namespace main_window {

namespace {

constexpr const char* kBusyTitle = "The window is not responding";
constexpr const char* kBusyText =
    "Something in the page, such as an artifact, keeps it busy. Reload the page to stop it; your stored chats "
    "are kept.";
// WebKit finds the web process unresponsive after some 3 s without an answer;
// the offer waits a little longer, so a page that is only slow (a loaded
// machine, a long first load) is not interrupted.
constexpr unsigned kBusyOfferSeconds = 7;
constexpr unsigned kBusyAskAgainSeconds = 10;

constexpr const char* kScheme = "zz";
constexpr const char* kAppOrigin = "zz://app";

bool is_app_address(const std::string& uri) {
  return uri == "about:blank" || uri.starts_with(std::string(kAppOrigin) + "/");
}

wxColour parse_colour(const std::string& hex) {
  unsigned r = 255, g = 255, b = 255;
  if (hex.size() == 7 && hex[0] == '#') std::sscanf(hex.c_str() + 1, "%02x%02x%02x", &r, &g, &b);
  return wxColour(r, g, b);
}

wxBitmapBundle png_bundle(std::string_view png) {
  wxMemoryInputStream in(png.data(), png.size());
  wxImage img;
  if (!img.LoadFile(in, wxBITMAP_TYPE_PNG)) return {};
  return wxBitmapBundle(wxBitmap(img));
}

void open_outside(const std::string& url) {
  builtins::open_url(url, [](core::Result r) {
    if (!r) logging::line("navigation", r.error());
  });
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
    auto* in = new wxMemoryInputStream(*out);
    delete out;
    return new wxFSFile(in, uri, wxString::FromUTF8(r->mime), wxEmptyString, wxDateTime::Now());
  }

 private:
  const assets::Table& table_;
};

}  // namespace

class Frame : public wxFrame {
 public:
  Frame(const config::Window& w, MainWindow::Handlers h)
      : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(w.title)), handlers_(std::move(h)) {
    long style = wxDEFAULT_FRAME_STYLE;
    if (!w.resizable) style &= ~wxRESIZE_BORDER;
    if (!w.maximizable) style &= ~wxMAXIMIZE_BOX;
    if (!w.minimizable) style &= ~wxMINIMIZE_BOX;
    SetWindowStyleFlag(style);
    SetBackgroundColour(parse_colour(w.background));
    SetClientSize(FromDIP(wxSize(w.width, w.height)));
    SetMinClientSize(FromDIP(wxSize(w.min_width, w.min_height)));
    if (w.center) Centre();
    if (auto icon = png_bundle(embedded::window_icon_png()); icon.IsOk())
      SetIcons(wxIconBundle(icon.GetIcon(wxSize(32, 32))));
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
      if (handlers_.close) handlers_.close(e);
      else e.Skip();
    });
    Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& e) {
      if (handlers_.activate) handlers_.activate(e.GetActive());
      e.Skip();
    });
    Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
      if (handlers_.menu) handlers_.menu(e);
    });
  }

 private:
  MainWindow::Handlers handlers_;
};

std::expected<std::unique_ptr<MainWindow>, std::string> MainWindow::create(core::App& app, builtins::Host& host,
                                                                           const assets::Table& table,
                                                                           bridge::BridgeSink& sink,
                                                                           Handlers handlers) {
  std::unique_ptr<MainWindow> mw(new MainWindow());
  const auto& w = config::main_window();
  auto* frame = new Frame(w, std::move(handlers));
  const wxColour bg = frame->GetBackgroundColour();  // the page's, set by the frame
  // The window is on screen at once: making the web view starts the web engine
  // (its EGL display, the web process), a few hundred milliseconds in which the
  // loop cannot paint. The X server fills the window with its background colour
  // meanwhile, so it shows the page's colour, not what lay beneath, and painting
  // it ourselves first would hold the web engine back as long again.
  if (w.visible) {
    gtk_widget_realize(frame->GetHandle());
    if (GdkWindow* gw = gtk_widget_get_window(frame->GetHandle())) {
      GdkRGBA c{bg.Red() / 255.0, bg.Green() / 255.0, bg.Blue() / 255.0, 1.0};
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // the one way to set it on X11 in GTK 3
          gdk_window_set_background_rgba(gw, &c);
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
    frame->Show();
    gdk_display_flush(gdk_display_get_default());
  }
  wxWebView* web = wxWebView::New(wxWebViewBackendDefault);
  if (!web) return std::unexpected(std::string("no web view backend"));
  // Scheme handlers must exist before the web view does (macOS requires it).
  web->RegisterHandler(wxSharedPtr<wxWebViewHandler>(new AssetHandler(table)));
  if (!web->Create(frame, wxID_ANY, "about:blank"))
    return std::unexpected(std::string("the web view could not be created"));
  mw->frame_ = frame;
  mw->web_ = web;
  void* native = web->GetNativeBackend();
  mw->native_ = native;
  webkit_glue::register_app_scheme(native, kScheme);
  webkit_glue::set_background(native, bg.Red(), bg.Green(), bg.Blue());
  web->SetBackgroundColour(bg);
  webkit_glue::keep_main_frame_on_app(native, is_app_address, [](const std::string& uri) {
    logging::line("navigation", "kept the window on the app; refused " + uri.substr(0, uri.find_first_of("?#")));
    if (uri.starts_with("http://") || uri.starts_with("https://")) open_outside(uri);
  });
  web->EnableAccessToDevTools(false);
  webkit_glue::rest_caret_when_idle(native);

  MainWindow* self = mw.get();
  mw->bridge_ = std::make_unique<bridge::Bridge>(
      app, host, bridge::new_token(),
      bridge::Bridge::Hooks{[self] {
                              // Never waits: the bridge answers from worker threads. Not wx's
                              // CallAfter, which runs at the loop's lowest priority: while the web
                              // view is busy (loading the page, painting an animation) answers
                              // would wait behind every frame it draws. Always on a later turn of
                              // the loop, also from the GUI thread itself: a burst's next slice
                              // waits behind the input that came meanwhile.
                              g_idle_add_full(G_PRIORITY_DEFAULT, &MainWindow::flush_queued, self, nullptr);
                            },
                            [self](const std::string& s) {
                              if (self->native_) webkit_glue::evaluate(self->native_, s);
                            },
                            [self](std::chrono::milliseconds wait) {
                              g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
                                                 &MainWindow::flush_queued, self, nullptr);
                            }});
  std::string pattern = std::string(kAppOrigin) + "/*";
  webkit_glue::add_top_frame_script(native, mw->bridge_->token_script(), pattern);
  for (auto& ext : bridge::extensions()) {
    if (ext.install) ext.install(app, *mw->bridge_);
    if (!ext.document_script.empty()) webkit_glue::add_top_frame_script(native, ext.document_script, pattern);
  }
  // Not wxWebView's AddScriptMessageHandler: that one runs a script and waits
  // for it, which holds the window back until the web process has started.
  if (!webkit_glue::add_message_handler(native, "zz", [self](const std::string& m) { self->bridge_->on_message(m); }))
    return std::unexpected(std::string("the script message handler could not be registered"));
  // No new windows: their addresses go to the system's opener, within its scope.
  webkit_glue::handle_new_windows(native, web, open_outside);
  webkit_glue::limit_context_menu(native);
  // Quit never waits for the page to see its key first.
  webkit_glue::accelerators_first(native, frame->GetHandle(), {{GDK_KEY_q, GDK_CONTROL_MASK}});
  webkit_glue::watch_responsiveness(native, [self](bool responsive) { self->on_responsive(responsive); });
  sink.attach(mw->bridge_.get());

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(web, 1, wxEXPAND);
  frame->SetSizer(sizer);
  frame->Layout();
  web->LoadURL(wxString::FromUTF8(std::string(kAppOrigin) + "/" + w.url));
  if (w.focus) {
    frame->Raise();
    web->SetFocus();
  }
  return mw;
}

wxFrame* MainWindow::frame() const { return frame_; }

int MainWindow::flush_queued(void* window) {
  static_cast<MainWindow*>(window)->flush();
  return G_SOURCE_REMOVE;
}

void MainWindow::flush() {
  if (bridge_) bridge_->flush();
}

void MainWindow::show() {
  if (!frame_) return;
  if (frame_->IsIconized()) frame_->Iconize(false);
  frame_->Show();
  frame_->Raise();
}

void MainWindow::focus() {
  if (!frame_) return;
  frame_->Raise();
  web_->SetFocus();
}

void MainWindow::hide() {
  if (frame_) frame_->Hide();
}

void MainWindow::set_zoom(double factor) {
  if (frame_) web_->SetZoomFactor(static_cast<float>(factor));
}

void MainWindow::toggle_maximize() {
  if (frame_) frame_->Maximize(!frame_->IsMaximized());
}

void MainWindow::start_dragging() {
  if (frame_) webkit_glue::begin_move_drag(frame_->GetHandle());
}

void MainWindow::on_responsive(bool responsive) {
  if (!frame_) return;
  if (responsive) {
    close_busy_dialog();
    return;
  }
  if (busy_dialog_ || busy_wait_) return;
  logging::line("window", "the page does not respond");
  offer_reload_in(kBusyOfferSeconds);
}

void MainWindow::offer_reload_in(unsigned seconds) {
  busy_wait_ = g_timeout_add_seconds(
      seconds,
      +[](gpointer self) -> gboolean {
        auto* w = static_cast<MainWindow*>(self);
        w->busy_wait_ = 0;
        if (w->native_ && !webkit_glue::responsive(w->native_)) w->offer_reload();
        return G_SOURCE_REMOVE;
      },
      this);
}

void MainWindow::offer_reload() {
  auto* d = gtk_message_dialog_new(GTK_WINDOW(frame_->GetHandle()), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                   GTK_BUTTONS_NONE, "%s", kBusyTitle);
  gtk_window_set_title(GTK_WINDOW(d), kBusyTitle);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", kBusyText);
  gtk_dialog_add_buttons(GTK_DIALOG(d), "Wait", GTK_RESPONSE_CANCEL, "Reload", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT));
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer self) {
                     static_cast<MainWindow*>(self)->on_busy_answer(response == GTK_RESPONSE_ACCEPT);
                   }),
                   this);
  busy_dialog_ = d;
  gtk_widget_show_all(d);
}

void MainWindow::close_busy_dialog() {
  if (busy_wait_) g_source_remove(std::exchange(busy_wait_, 0));
  if (busy_dialog_) gtk_widget_destroy(static_cast<GtkWidget*>(std::exchange(busy_dialog_, nullptr)));
}

void MainWindow::on_busy_answer(bool reload) {
  close_busy_dialog();
  if (!frame_) return;
  if (!reload) {
    // Asked again later while it stays busy: WebKit tells of a change only.
    offer_reload_in(kBusyAskAgainSeconds);
    return;
  }
  // A busy web process would not get to a reload of its own: it is ended,
  // and the page starts afresh in a new one.
  logging::line("window", "reloading the page in a new web process");
  webkit_glue::end_web_process(native_);
  web_->LoadURL(wxString::FromUTF8(std::string(kAppOrigin) + "/" + config::main_window().url));
}

void MainWindow::destroy() {
  if (!frame_) return;
  close_busy_dialog();
  void* native = std::exchange(native_, nullptr);
  web_ = nullptr;
  Frame* frame = std::exchange(frame_, nullptr);
  // The web process ends with the window, also when a script keeps it busy
  // (it would not see its connection close for some seconds, if ever): nothing
  // of the page is waited for.
  webkit_glue::end_web_process(native);
  frame->Destroy();
}

}  // namespace main_window
