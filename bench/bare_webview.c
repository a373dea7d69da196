/* The baseline of the desktop benchmarks: a bare WebKitGTK window of the same size loading an
   empty page, with nothing of ours in it. With CORVANE_TRACE_FIRST_PAINT set it prints the wall
   clock of its first frame after the page loaded, like corvane does. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <webkit2/webkit2.h>

static int after_paint_tag;
static void after_paint(GdkFrameClock *clock, gpointer data) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  fprintf(stderr, "first-paint %lld\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
  fflush(stderr);
  g_signal_handlers_disconnect_matched(clock, G_SIGNAL_MATCH_DATA, 0, 0, NULL, NULL, data);
}

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED || getenv("CORVANE_TRACE_FIRST_PAINT") == NULL) return;
  GdkFrameClock *clock = gtk_widget_get_frame_clock(GTK_WIDGET(view));
  if (clock == NULL) return;
  g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint), &after_paint_tag);
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 720);
  GtkWidget *view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
