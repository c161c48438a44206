/* Floor: the least a GTK + WebKitGTK window showing a page can cost. One 1000x800 window,
 * one web view, a 20-row page in plain HTML. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static gboolean quit(gpointer loop) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
  (void)loop;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GString *page = g_string_new(
      "<!doctype html><meta charset=utf-8><style>body{font:14px sans-serif;margin:28px 32px;background:#eef1f4;"
      "color:#12161c}.row{padding:13px 16px;margin:8px 0;border:1px solid #e2e6ec;border-radius:14px;"
      "background:#fff}.mail{color:#3d4654}</style><h1>Profiles</h1>");
  for (int i = 0; i < 20; i++)
    g_string_append_printf(page, "<div class=row><b>Person %d</b><div class=mail>p%d@example.com</div></div>", i, i);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(quit), NULL);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page->str, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
