// The navigation policy: the view stays on the application's own page. Every
// other address is refused (a web link the owner clicks goes to the default
// browser), no page opens a second view, and a refused load shows no error
// page.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>

#include "desktop_internal.h"

namespace desktop {

// ---- Keeping the view on the application's page ----
//
// The view shows the application's own page and nothing else: every
// navigation, frame load, response and new window whose address is not on
// the application's origin is refused, whatever started it (the page, a
// dropped file or link, a form, an automation client). A link to a web page
// that the owner clicks is handed to the default browser instead; under
// automation the browser is never started, and the address is written as
// one line to the file named by TIDEWELL_BROWSER_LOG, if set.

namespace {

void hand_to_browser(WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return;
  if (!webkit_navigation_action_is_user_gesture(action)) return;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  gchar* scheme = uri ? g_uri_parse_scheme(uri) : nullptr;
  const bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
  g_free(scheme);
  if (!web) return;
  if (automation_requested()) {
    const char* log = std::getenv("TIDEWELL_BROWSER_LOG");
    if (!log || !*log) return;
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%s\n", uri);
      std::fclose(f);
    }
    return;
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    std::fprintf(stderr, "Tidewell: could not open %s in the browser: %s\n", uri, error ? error->message : "");
    g_clear_error(&error);
  }
}

}  // namespace

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && on_app_origin(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        hand_to_browser(action);
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      WebKitURIRequest* request =
          webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision));
      if (on_app_origin(webkit_uri_request_get_uri(request))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    default:
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
}

// No page opens a second view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A refused load shows no error page in place of ours.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
  return on_app_origin(uri) ? FALSE : TRUE;
}

}  // namespace desktop
