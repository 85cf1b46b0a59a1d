#include "shell/wx/webkit_glue.h"

#include <filesystem>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/logging.h"
#include "base/text.h"

namespace webkit_glue {

namespace {

struct Guard {
  std::function<bool(const std::string&)> is_app;
  std::function<void(const std::string&)> refused;
};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(rd)) return FALSE;
  WebKitURIRequest* req = webkit_response_policy_decision_get_request(rd);
  const gchar* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  std::string u = uri ? uri : "";
  auto* g = static_cast<Guard*>(data);
  if (g->is_app(u)) return FALSE;
  webkit_policy_decision_ignore(decision);
  g->refused(u);
  return TRUE;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // A string as it is; any other value as its JSON text, so that a message
  // posted as an object can still be read (and answered).
  gchar* text = !value                       ? nullptr
                : jsc_value_is_string(value) ? jsc_value_to_string(value)
                : jsc_value_is_object(value) ? jsc_value_to_json(value, 0)
                                             : jsc_value_to_string(value);
  if (!text) return;
  (*static_cast<std::function<void(const std::string&)>*>(data))(text);
  g_free(text);
}

// WebKit reads the blink time whenever it draws the page and turns the caret on
// or off once half of it has passed since the last turn, so a blink time no
// session reaches holds the caret as it is. Switching blinking off instead
// (gtk-cursor-blink) is worse in WebKit 2.50: a shown caret then asks for a
// new frame on every frame for as long as the field keeps the focus.
constexpr gint kHeldBlinkTime = G_MAXINT;

// The caret's scripts run in a world of their own: they see the page's
// document, and the page sees none of their names.
constexpr const char* kCaretWorld = "caret";

// Whether an input method is composing text in the page: clearing the
// selection then would drop what is being composed.
constexpr const char* kWatchComposition = R"JS(
globalThis.composing = false;
addEventListener("compositionstart", () => { globalThis.composing = true; }, true);
addEventListener("compositionend", () => { globalThis.composing = false; }, true);)JS";

// Puts the focused text field's caret back where it is, which makes WebKit draw
// it at once and start its blink anew: with the held blink time, shown for good.
// Nothing moves; the page sees two selection changes.
constexpr const char* kShowCaret = R"JS((() => {
  if (globalThis.composing) return;
  const el = document.activeElement;
  if (!el || typeof el.setSelectionRange !== "function") return;
  let start, end, direction;
  try {
    ({ selectionStart: start, selectionEnd: end, selectionDirection: direction } = el);
  } catch {
    return;
  }
  if (start === null || start !== end) return;
  getSelection()?.removeAllRanges();
  el.setSelectionRange(start, end, direction);
})();)JS";

struct CaretRest {
  void* view;
  GtkSettings* settings;
  guint seconds;
  guint timer = 0;
  bool resting = false;
};

gboolean caret_show(gpointer data) {
  auto* r = static_cast<CaretRest*>(data);
  r->timer = 0;
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(r->view), kShowCaret, -1, kCaretWorld, nullptr, nullptr, nullptr,
                                      nullptr);
  return G_SOURCE_REMOVE;
}

gboolean caret_rest(gpointer data) {
  auto* r = static_cast<CaretRest*>(data);
  r->timer = 0;
  // A hidden page draws no caret: nothing to hold, and nothing to send to the
  // web processes while hidden. Showing the window again gives the view the
  // focus, which starts the wait anew.
  if (!gtk_widget_get_mapped(GTK_WIDGET(r->view))) return G_SOURCE_REMOVE;
  r->resting = true;
  g_object_set(r->settings, "gtk-cursor-blink-time", kHeldBlinkTime, nullptr);
  // The web process hears of the new time before it runs the script (both go
  // down the same connection); the pause only keeps this from resting on that.
  r->timer = g_timeout_add(100, caret_show, r);
  return G_SOURCE_REMOVE;
}

gboolean caret_wake(GtkWidget*, GdkEvent*, gpointer data) {
  auto* r = static_cast<CaretRest*>(data);
  if (r->resting) {
    r->resting = false;
    // Back to the desktop's own blink time (and to any change made to it since).
    gtk_settings_reset_property(r->settings, "gtk-cursor-blink-time");
  }
  if (r->timer) g_source_remove(r->timer);
  r->timer = g_timeout_add_seconds(r->seconds, caret_rest, r);
  return FALSE;  // the event goes on to the page
}

}  // namespace

bool has_gpu() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

void rest_caret_when_idle(void* view) {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean blink = FALSE;
  gint timeout = 0;
  g_object_get(settings, "gtk-cursor-blink", &blink, "gtk-cursor-blink-timeout", &timeout, nullptr);
  if (!blink) {
    // The desktop does not blink the cursor: a caret that blinks but never
    // turns looks the same, without WebKit's frame on every frame.
    g_object_set(settings, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", kHeldBlinkTime, nullptr);
    return;
  }
  if (timeout <= 0 || timeout == G_MAXINT) return;
  auto* ucm = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
  WebKitUserScript* watch =
      webkit_user_script_new_for_world(kWatchComposition, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kCaretWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, watch);
  webkit_user_script_unref(watch);
  auto* r = new CaretRest{view, settings, static_cast<guint>(timeout)};  // lives as long as the view
  g_signal_connect(view, "key-press-event", G_CALLBACK(caret_wake), r);
  g_signal_connect(view, "button-press-event", G_CALLBACK(caret_wake), r);
  g_signal_connect_data(
      view, "focus-in-event", G_CALLBACK(caret_wake), r,
      [](gpointer p, GClosure*) {
        auto* r = static_cast<CaretRest*>(p);
        if (r->timer) g_source_remove(r->timer);
        delete r;
      },
      GConnectFlags(0));
  r->timer = g_timeout_add_seconds(r->seconds, caret_rest, r);
}

bool add_message_handler(void* view, const std::string& name, std::function<void(const std::string&)> on_message) {
  auto* ucm = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
  if (!webkit_user_content_manager_register_script_message_handler(ucm, name.c_str())) return false;
  auto* fn = new std::function<void(const std::string&)>(std::move(on_message));  // lives as long as the view
  std::string signal = "script-message-received::" + name;
  g_signal_connect_data(
      ucm, signal.c_str(), G_CALLBACK(on_script_message), fn,
      [](gpointer p, GClosure*) { delete static_cast<std::function<void(const std::string&)>*>(p); }, GConnectFlags(0));
  return true;
}

void add_top_frame_script(void* view, const std::string& source, const std::string& allowed_pattern) {
  auto* ucm = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
  const gchar* allow[] = {allowed_pattern.c_str(), nullptr};
  WebKitUserScript* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, s);
  webkit_user_script_unref(s);
}

void register_app_scheme(void* view, const std::string& scheme) {
  WebKitWebContext* ctx = webkit_web_view_get_context(WEBKIT_WEB_VIEW(view));
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme.c_str());
}

void keep_main_frame_on_app(void* view, std::function<bool(const std::string&)> is_app,
                            std::function<void(const std::string&)> refused) {
  auto* g = new Guard{std::move(is_app), std::move(refused)};  // lives as long as the view
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(on_decide_policy), g,
      [](gpointer p, GClosure*) { delete static_cast<Guard*>(p); }, GConnectFlags(0));
}

void evaluate(void* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

namespace {

// Until the web process has committed its first document, the view paints its
// background colour itself. Asked to paint before that, WebKit waits for the
// web process's first frame on the GUI thread, up to half a second: with the
// window on screen while the web process started, that wait held the whole
// loop, and with it the web process's own start and the page's first load.
struct FirstPaintHold {
  GtkWidget* view;
  GdkRGBA colour;
  gulong draw = 0;
  gulong load = 0;
  guint limit = 0;
};

// Once. The load handler owns the hold: disconnecting it last frees the hold
// (after the signal's emission, when called from within it).
void release_hold(FirstPaintHold* h) {
  GtkWidget* view = h->view;
  gulong load = std::exchange(h->load, 0);
  if (!load) return;
  g_signal_handler_disconnect(view, std::exchange(h->draw, 0));
  if (h->limit) g_source_remove(std::exchange(h->limit, 0));
  gtk_widget_queue_draw(view);
  g_signal_handler_disconnect(view, load);
}

gboolean paint_held(GtkWidget*, cairo_t* cr, gpointer p) {
  gdk_cairo_set_source_rgba(cr, &static_cast<FirstPaintHold*>(p)->colour);
  cairo_paint(cr);
  return TRUE;  // WebKit's own drawing does not run
}

void on_first_commit(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
  if (event == WEBKIT_LOAD_COMMITTED) release_hold(static_cast<FirstPaintHold*>(p));
}

gboolean hold_expired(gpointer p) {
  auto* h = static_cast<FirstPaintHold*>(p);
  h->limit = 0;
  release_hold(h);
  return G_SOURCE_REMOVE;
}

}  // namespace

void set_background(void* view, unsigned char r, unsigned char g, unsigned char b) {
  GdkRGBA c{r / 255.0, g / 255.0, b / 255.0, 1.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &c);
  auto* w = GTK_WIDGET(view);
  auto* h = new FirstPaintHold{w, c};
  h->draw = g_signal_connect(w, "draw", G_CALLBACK(paint_held), h);
  // Freed with the load handler: once released, or with the view if it goes
  // before its first commit (its time limit then goes too).
  h->load = g_signal_connect_data(
      w, "load-changed", G_CALLBACK(on_first_commit), h,
      [](gpointer p, GClosure*) {
        auto* h = static_cast<FirstPaintHold*>(p);
        if (h->limit) g_source_remove(h->limit);
        delete h;
      },
      GConnectFlags(0));
  // A web process that commits nothing (it could not start) still gets
  // WebKit's own painting.
  h->limit = g_timeout_add_seconds(10, hold_expired, h);
}

namespace {

// The presses a new window may follow: each press of a button or key in the
// view allows one, for a short while.
struct Popups {
  std::function<void(const std::string&)> open;
  guint64 presses = 0;
  guint64 used = 0;
  gint64 pressed_at = 0;  // monotonic microseconds
};

gboolean popups_press(GtkWidget*, GdkEvent*, gpointer data) {
  auto* p = static_cast<Popups*>(data);
  ++p->presses;
  p->pressed_at = g_get_monotonic_time();
  return FALSE;  // the press goes on to the page
}

void popup_request(Popups* p, WebKitNavigationAction* action) {
  WebKitURIRequest* req = action ? webkit_navigation_action_get_request(action) : nullptr;
  const gchar* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  std::string u = uri ? uri : "";
  bool fresh = p->presses != p->used &&
               g_get_monotonic_time() - p->pressed_at <= static_cast<gint64>(kGestureSeconds * G_USEC_PER_SEC);
  if (!action || !webkit_navigation_action_is_user_gesture(action) || !fresh) {
    logging::line("navigation", "refused a new window without a click or key press: " +
                                    text::shorten(u.substr(0, u.find_first_of("?#")), 100));
    return;
  }
  p->used = p->presses;
  p->open(u);
}

// window.open and friends: WebKit asks for a view to load the new window in.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  popup_request(static_cast<Popups*>(data), action);
  // No view, and no other handler after this one.
  g_signal_stop_emission_by_name(view, "create");
  return nullptr;
}

// A link or form aimed at a new window is asked about first; refused, no
// "create" follows.
gboolean on_new_window_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  auto* nd = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  popup_request(static_cast<Popups*>(data), webkit_navigation_policy_decision_get_navigation_action(nd));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

bool kept_in_field_menu(WebKitContextMenuAction a) {
  return a == WEBKIT_CONTEXT_MENU_ACTION_CUT || a == WEBKIT_CONTEXT_MENU_ACTION_COPY ||
         a == WEBKIT_CONTEXT_MENU_ACTION_PASTE || a == WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  if (!hit || !webkit_hit_test_result_context_is_editable(hit)) return TRUE;  // no menu at all
  // The kept items stay as WebKit made them (with their enabled states); the
  // rest go, separators too, and one separator sets Select All apart.
  std::vector<WebKitContextMenuItem*> gone;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (!kept_in_field_menu(webkit_context_menu_item_get_stock_action(item))) gone.push_back(item);
  }
  for (auto* item : gone) webkit_context_menu_remove(menu, item);
  guint n = webkit_context_menu_get_n_items(menu);
  for (guint i = 1; i < n; ++i)
    if (webkit_context_menu_item_get_stock_action(webkit_context_menu_get_item_at_position(menu, i)) ==
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL) {
      webkit_context_menu_insert(menu, webkit_context_menu_item_new_separator(), static_cast<gint>(i));
      break;
    }
  return n == 0;
}

struct AcceleratorsFirst {
  GtkWindow* toplevel;
  std::vector<Key> always;
};

gboolean on_key_first(GtkWidget* view, GdkEventKey* event, gpointer data) {
  auto* a = static_cast<AcceleratorsFirst*>(data);
  const unsigned mods = event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);
  const unsigned keyval = gdk_keyval_to_lower(event->keyval);
  bool first = !webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view));
  for (auto& k : a->always) first = first || (k.keyval == keyval && k.modifiers == mods);
  return first && gtk_window_activate_key(a->toplevel, event);
}

void on_responsive_changed(GObject* view, GParamSpec*, gpointer data) {
  (*static_cast<std::function<void(bool)>*>(data))(
      webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view)));
}

}  // namespace

void handle_new_windows(void* view, void* wx_view, std::function<void(const std::string&)> open) {
  // wxWebView's own handlers go: its "create" hands back this very view (WebKit
  // 2.50 aborts on that), and its policy handler, which runs first, would take
  // the new-window requests of links away from this one.
  for (const char* signal : {"create", "decide-policy"})
    g_signal_handlers_disconnect_matched(view, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                         g_signal_lookup(signal, WEBKIT_TYPE_WEB_VIEW), 0, nullptr, nullptr, wx_view);
  auto* p = new Popups{std::move(open)};  // lives as long as the view
  g_signal_connect(view, "button-press-event", G_CALLBACK(popups_press), p);
  g_signal_connect(view, "key-press-event", G_CALLBACK(popups_press), p);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_new_window_policy), p);
  g_signal_connect_data(
      view, "create", G_CALLBACK(on_create), p, [](gpointer p, GClosure*) { delete static_cast<Popups*>(p); },
      GConnectFlags(0));
  // Scripts may not open windows on their own at all (WebKit's own default, held).
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                                FALSE);
}

void limit_context_menu(void* view) { g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr); }

void accelerators_first(void* view, void* toplevel, std::vector<Key> always) {
  auto* a = new AcceleratorsFirst{GTK_WINDOW(toplevel), std::move(always)};  // lives as long as the view
  g_signal_connect_data(
      view, "key-press-event", G_CALLBACK(on_key_first), a,
      [](gpointer p, GClosure*) { delete static_cast<AcceleratorsFirst*>(p); }, GConnectFlags(0));
}

void watch_responsiveness(void* view, std::function<void(bool responsive)> changed) {
  auto* fn = new std::function<void(bool)>(std::move(changed));  // lives as long as the view
  g_signal_connect_data(
      view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), fn,
      [](gpointer p, GClosure*) { delete static_cast<std::function<void(bool)>*>(p); }, GConnectFlags(0));
}

bool responsive(void* view) { return webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view)); }

void end_web_process(void* view) { webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(view)); }

void begin_move_drag(void* toplevel_widget) {
  GtkWidget* w = GTK_WIDGET(toplevel_widget);
  if (!w || !GTK_IS_WINDOW(w)) return;
  GdkDisplay* display = gtk_widget_get_display(w);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  // The request comes after the page saw the press; if the button is up again
  // by now, a move would follow the pointer until the next click.
  GdkModifierType mask = GdkModifierType(0);
  GdkWindow* gw = gtk_widget_get_window(w);
  if (gw) gdk_window_get_device_position(gw, pointer, nullptr, nullptr, &mask);
  if (!(mask & GDK_BUTTON1_MASK)) return;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(w), 1, x, y, GDK_CURRENT_TIME);
}

}  // namespace webkit_glue
