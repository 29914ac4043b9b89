// The yardstick of the window benchmarks: a bare WebKitGTK window showing a
// static page, reporting its first paint exactly as Tidewell's page does.
#include <webkit2/webkit2.h>

#include <cstdio>

// Prints the page's message on its own line and flushes at once, so a process reading the pipe
// sees FIRST_PAINT when it is posted rather than when the buffer fills.
static void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("%s\n", text);
  std::fflush(stdout);
  g_free(text);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The name must match window.webkit.messageHandlers.tidewellBench in the page's script; the
  // signal's detail below selects this handler's messages.
  webkit_user_content_manager_register_script_message_handler(content, "tidewellBench");
  g_signal_connect(content, "script-message-received::tidewellBench", G_CALLBACK(on_report), nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1320, 860);
  gtk_container_add(GTK_CONTAINER(window), view);
  // Closing the window ends gtk_main, so the process exits.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  // The second nested requestAnimationFrame callback runs only after the first frame has been
  // produced, and that moment is reported as the first paint.
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><body><h1>Static page</h1><script>"
                            "requestAnimationFrame(() => requestAnimationFrame(() => "
                            "window.webkit.messageHandlers.tidewellBench.postMessage('FIRST_PAINT')));"
                            "</script></body></html>",
                            "about:blank");
  gtk_main();
  return 0;
}
