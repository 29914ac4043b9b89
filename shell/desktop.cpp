// The desktop face on GTK 3 and WebKitGTK: start-up and the window. The
// window's parts live beside this file: the embedded interface served through
// a custom URL scheme (scheme.cpp), the bridge over which the page (and only
// that page) invokes the command table (bridge.cpp), the policy that keeps
// the view on that page alone (navigation.cpp), the page's language
// (page_language.cpp) and the measurement and automation hooks (hooks.cpp);
// desktop_internal.h holds what they share.
//
// This folder is the only code that includes GTK or WebKit. Start-up builds
// the compiled-in context on a thread of its own with an 8 MiB stack, runs the
// setup step (data folder and database), then the event loop on the main
// thread. No exception ever crosses into a GTK or WebKit callback.
#include "desktop.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app_config.h"
#include "desktop_internal.h"
#include "embedded_assets.h"
#include "native_dialogs.h"
#include "process.h"
#include "startup.h"
#include "ticket_store.h"
#include "worker_pool.h"

namespace desktop {

[[noreturn]] void die(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::exit(101);
}

Shell* g_shell = nullptr;  // lives for the whole event loop

namespace {

// ---- The compiled-in context, built on its own 8 MiB thread ----

struct ContextJob {
  std::optional<app_config::Context> context;
  std::string failure;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = app_config::build(embedded_assets());
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

app_config::Context context_on_own_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  ContextJob job;
  if (pthread_create(&thread, &attr, build_context, &job) != 0) die("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.context) die("Tidewell: creating the generated application context failed: " + job.failure);
  return std::move(*job.context);
}

// ---- The window ----

std::string data_folder() {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return {};
  gchar* joined = g_build_filename(base, g_shell->context.identifier.c_str(), nullptr);
  std::string out = joined;
  g_free(joined);
  return out;
}

GdkPixbuf* window_icon() {
  GBytes* bytes = g_bytes_new_static(g_shell->context.icon_rgba, 4096);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

void build_window() {
  const auto& w = g_shell->context.window;
  const std::string folder = data_folder();

  gchar* web_data = g_build_filename(folder.c_str(), "webview", nullptr);
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", web_data, "base-cache-directory", web_data, nullptr);
  g_free(web_data);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // One page, served from memory: no need for WebKit's browsing caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, app_config::kScheme, serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, app_config::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_config::kScheme);

  const bool automation = automation_requested();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The shell's own script runs in the top frame only, and only on the
  // application's own page (see the invoke bridge in bridge.cpp).
  g_bridge_secret = random_secret();
  const std::string own_page = std::string(app_config::kScheme) + "://" + app_host() + "/*";
  const gchar* const own_pages[] = {own_page.c_str(), nullptr};
  WebKitUserScript* flag =
      webkit_user_script_new(shell_page_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
  webkit_user_content_manager_add_script(content, flag);
  webkit_user_script_unref(flag);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tidewell", nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "tidewellLanguage");
  g_signal_connect(content, "script-message-received::tidewellLanguage", G_CALLBACK(on_page_language), nullptr);
  if (bench_requested()) {
    WebKitUserScript* bench = webkit_user_script_new(kBenchScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bench);
    webkit_user_script_unref(bench);
    webkit_user_content_manager_register_script_message_handler(content, "tidewellBench");
    g_signal_connect(content, "script-message-received::tidewellBench", G_CALLBACK(on_bench_report), nullptr);
  }
  g_signal_connect(content, "script-message-with-reply-received::tidewell", G_CALLBACK(on_invoke), nullptr);

  g_shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                               "user-content-manager", content, "is-controlled-by-automation",
                                               automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  g_signal_connect(g_shell->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(g_shell->view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(g_shell->view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(g_shell->view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_timeout_add_seconds(5, sweep_tickets, nullptr);

  WebKitSettings* settings = webkit_web_view_get_settings(g_shell->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  // The notebook's page is plain document layout: drawing it on the CPU
  // halves the memory of the web process (no GL contexts and their buffers)
  // and paints as fast.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GdkRGBA bg = {w.background.red / 255.0, w.background.green / 255.0, w.background.blue / 255.0,
                w.background.alpha / 255.0};
  webkit_web_view_set_background_color(g_shell->view, &bg);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_shell->window = window;
  gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(w.width), static_cast<int>(w.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(w.min_width);
  hints.min_height = static_cast<int>(w.min_height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  GtkCssProvider* css = gtk_css_provider_new();
  char css_text[96];
  std::snprintf(css_text, sizeof css_text, "window { background-color: #%02x%02x%02x; }", w.background.red,
                w.background.green, w.background.blue);
  gtk_css_provider_load_from_data(css, css_text, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  GdkPixbuf* icon = window_icon();
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_shell->view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // Only an automation session may close the window from the web view's
  // side; the page itself can't (window.close() does nothing).
  if (automation) g_signal_connect_swapped(g_shell->view, "close", G_CALLBACK(gtk_widget_destroy), window);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(g_shell->view, app_config::kPageUri);
}

}  // namespace

void run() {
  process::keep_freed_memory();

  auto shell = std::make_unique<Shell>();
  shell->context = context_on_own_thread();
  g_shell = shell.get();

  if (!gtk_init_check(nullptr, nullptr)) {
    const char* name = gdk_get_display_arg_name();
    die(std::string("Unable to start the Tidewell window: cannot open display") +
        (name && *name ? std::string(" ") + name : std::string()));
  }

  // The setup step: before any page can ask for a command.
  auto db = startup::setup(data_folder());
  if (!db) die("Failed to setup app: " + db.error());
  shell->database = std::move(db).value();

  // The asynchronous runtime, before any page can ask for a command.
  auto dialogs = window_dialogs(automation_requested(), &shell->window);
  if (!dialogs) die("Tidewell: " + dialogs.error());
  shell->dialogs = std::move(dialogs).value();
  shell->host = {shell->dialogs.get(), shell->context.identifier};
  shell->workers = std::make_unique<WorkerPool>(4);
  shell->tickets = std::make_unique<TicketStore>(ticket_lifetime());

  build_window();
  gtk_main();
  // No worker may wait on a dialog of a window that is gone; the answers of
  // the commands still running have no page to go to.
  shell->dialogs->close();
  shell->workers.reset();
  g_shell = nullptr;
}

}  // namespace desktop
