// Counts what the web view hands to the screen: every draw of a WebKit web
// view widget in this process and the area it covered. Without a GPU the web
// process paints each change in software and the application blends it into
// the window, so draws a second and the pixels they cover are what painting
// costs. Used by the probe build and the floor alike; GTK main thread only.
#pragma once

#include <cstring>

#include <gtk/gtk.h>

namespace e2e_draws {

struct Counts {
  long draws = 0;
  double pixels = 0;
};

inline Counts& counts() {
  static Counts c;
  return c;
}

inline gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer) {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  counts().draws += 1;
  counts().pixels += (x2 - x1) * (y2 - y1);
  return FALSE;
}

// GTK emits "draw" only to widgets with a handler of it (no hook sees the
// others), so each web view gets one: those already there, and each one
// realized later.
inline void follow(gpointer widget) {
  if (std::strcmp(G_OBJECT_TYPE_NAME(widget), "WebKitWebView") == 0) {
    if (g_object_get_data(G_OBJECT(widget), "e2e-draws")) return;
    g_object_set_data(G_OBJECT(widget), "e2e-draws", widget);
    g_signal_connect(widget, "draw", G_CALLBACK(on_draw), nullptr);
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget), [](GtkWidget* w, gpointer) { follow(w); }, nullptr);
  }
}

inline gboolean on_realize(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
  if (auto* widget = n ? g_value_get_object(&params[0]) : nullptr) follow(widget);
  return TRUE;
}

/** Starts counting (once; later calls do nothing). */
inline void watch() {
  static bool on = false;
  if (on) return;
  on = true;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) follow(w->data);
  g_list_free(windows);
  g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, on_realize, nullptr, nullptr);
}

/** The counts so far, then starts afresh. */
inline Counts take() {
  Counts c = counts();
  counts() = {};
  return c;
}

}  // namespace e2e_draws
