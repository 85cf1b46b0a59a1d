// The few things the shell does with the system web view directly, below what
// wxWebView offers: a top-frame-only document script, the app scheme's security
// flags, keeping the main frame on the app's own origin, the script message
// handler, fast script evaluation, the first-paint colour and window dragging. `view` is
// wxWebView::GetNativeBackend(). This file is the WebKitGTK implementation.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace webkit_glue {

// Runs `source` at document start in top-level documents whose address matches
// `allowed_pattern` (e.g. "zz://app/*") only; never in frames.
void add_top_frame_script(void* view, const std::string& source, const std::string& allowed_pattern);

// Marks the scheme as secure and CORS-enabled, so module scripts, storage and
// fetches work for documents served from it.
void register_app_scheme(void* view, const std::string& scheme);

// Refuses any main-frame document whose address `is_app` rejects; `refused` is
// told the address. Frames (the captcha's, artifacts') are not affected.
void keep_main_frame_on_app(void* view, std::function<bool(const std::string&)> is_app,
                            std::function<void(const std::string&)> refused);

// Registers the script message handler `name` (window.webkit.messageHandlers.<name>)
// and calls `on_message` on the GUI thread with each message's text (an object
// arrives as its JSON text, another value that is not a string as its string form). Unlike wxWebView's own, it
// runs no script and so does not wait for the web process to start. False when
// the name is taken.
bool add_message_handler(void* view, const std::string& name, std::function<void(const std::string&)> on_message);

// Evaluates a script in the main frame without waiting for a result.
void evaluate(void* view, const std::string& script);

// Lets the caret stop blinking, shown, after the desktop's cursor blink timeout
// without input (gtk-cursor-blink-timeout, 10 s by default), as GTK's own text
// fields do; WebKit blinks it for as long as the page has the focus, and without
// a GPU each blink redraws the page. A key or button press wakes it. Where the
// desktop does not blink the cursor, the caret is shown steadily.
void rest_caret_when_idle(void* view);

// Whether the machine has a GPU to draw with (a DRM render node). Without one
// WebKit's compositing runs through a software GL rasteriser, which costs
// several times what WebKit's own software painting does for every frame the
// page changes.
bool has_gpu();

// The colour drawn before the page paints. Until the view has committed its
// first document it draws that colour itself, without asking the web process,
// so a window shown while the web process starts never waits for it.
void set_background(void* view, unsigned char r, unsigned char g, unsigned char b);

// Answers every request of the page or of its frames for a new window
// (window.open, a link or form with a target) itself: no view is ever made. `open` is told the address when the request
// comes from a user's button or key press in the view in the last kGestureSeconds, at most once per press; other
// requests are refused with a line on standard error. `wx_view` is the wxWebView, whose own handlers of these requests
// are removed.
void handle_new_windows(void* view, void* wx_view, std::function<void(const std::string&)> open);
inline constexpr double kGestureSeconds = 1.5;

// Right-click never shows the web engine's own menu (Back, Forward, Stop,
// Reload ...); in an editable field it offers Cut, Copy, Paste and Select All.
void limit_context_menu(void* view);

// Keys that the window's accelerators (its menu bar) answer before the page:
// the keys in `always` at any time, and every key while the web process does
// not answer. A page that is busy never sees a key, so without this the
// menu's keys (Quit) would wait for it. `toplevel` is the window's GtkWindow.
struct Key {
  unsigned keyval;     // lower-case GDK key value, e.g. GDK_KEY_q
  unsigned modifiers;  // GdkModifierType of Control, Shift, Alt (Mod1) and Super
};
void accelerators_first(void* view, void* toplevel, std::vector<Key> always);

// Watches whether the web process answers: `changed` is called (GUI thread)
// with false when WebKit finds it unresponsive and with true when it answers
// again.
void watch_responsiveness(void* view, std::function<void(bool responsive)> changed);
bool responsive(void* view);
// Ends the web process at once (a busy one too); the view shows nothing until
// it is given a document again, which starts a new web process.
void end_web_process(void* view);

// Starts a window move with the pointer, for the page's drag regions.
void begin_move_drag(void* toplevel_widget);

}  // namespace webkit_glue
