// What the parts of the desktop face share: the running window's state, and
// the handlers each part hands to the window when desktop.cpp builds it.
// Included only by the shell's own files.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <string>

#include "app_config.h"
#include "commands.h"
#include "database.h"
#include "native_dialogs.h"
#include "ticket_store.h"
#include "worker_pool.h"

namespace desktop {

// Writes `line` to standard error and ends the process with status 101.
[[noreturn]] void die(const std::string& line);

// ---- Shared state of the running window ----

struct Shell {
  app_config::Context context;
  std::unique_ptr<Database> database;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The asynchronous runtime: the dialogs the commands wait on, and the
  // workers they wait on. Declared after the database, so they end first.
  std::unique_ptr<NativeDialogs> dialogs;
  commands::Host host;
  std::unique_ptr<WorkerPool> workers;
  // Large answers and requests in transit between the page and the core
  // (see the large texts' road in bridge.cpp).
  std::unique_ptr<TicketStore> tickets;
};

extern Shell* g_shell;  // lives for the whole event loop

// ---- The embedded assets' scheme and the application's origin (scheme.cpp) ----

void serve_asset(WebKitURISchemeRequest* request, gpointer);
const std::string& app_host();
bool on_app_origin(const char* uri);
std::chrono::milliseconds ticket_lifetime();
gboolean sweep_tickets(gpointer);
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer);

// ---- The invoke bridge and its secret (bridge.cpp) ----

extern std::string g_bridge_secret;  // 32 hex digits, fixed for the process's life

std::string random_secret();

inline constexpr const char* kRefusal = "This page may not run Tidewell commands.";

// The large texts' road: the header that carries the secret on a fetch of
// the channel, and the channel's path on the application's origin.
inline constexpr const char* kSecretHeader = "X-Tidewell-Secret";
inline constexpr const char* kChannelPath = "/.channel/";

std::string shell_page_script();
gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer);

// ---- Keeping the view on the application's page (navigation.cpp) ----

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer);
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer);

// ---- The page's language (page_language.cpp) ----

void on_page_language(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer);

// ---- Measurement and automation (hooks.cpp) ----

bool bench_requested();
extern const char* const kBenchScript;
void on_bench_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer);
bool automation_requested();
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer);

}  // namespace desktop
