/* Floor: a tray program without a web view. A hidden GTK window, an AppIndicator icon
 * with a small menu (or, with FLOOR_CHECK_ITEMS=n, n check items more, as a tray lists
 * n profiles), the main loop. */
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_widget_realize(window);
  GtkWidget *menu = gtk_menu_new();
  const char *labels[] = {"Switch Git Profile", "Open", "Quit"};
  for (int i = 0; i < 3; i++) gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label(labels[i]));
  const char *checks = getenv("FLOOR_CHECK_ITEMS");
  for (int i = 0, n = checks ? atoi(checks) : 0; i < n; i++) {
    char label[96];
    snprintf(label, sizeof label, "Person %d  \u00b7  p%d@example.com", i, i);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_check_menu_item_new_with_label(label));
  }
  gtk_widget_show_all(menu);
  AppIndicator *icon = app_indicator_new("floor-tray", "dialog-information", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_menu(icon, GTK_MENU(menu));
  app_indicator_set_status(icon, APP_INDICATOR_STATUS_ACTIVE);
  gtk_main();
  return 0;
}
