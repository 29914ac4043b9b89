// The page's language: the locale the page reports sets the web context's
// preferred languages, which WebKit's native form controls follow.
#include <cstring>

#include "desktop_internal.h"

namespace desktop {

// ---- The page's language ----
//
// WebKit draws its native form controls (the order of day, month and year in
// a date field) in the web context's preferred languages, not in the page's
// lang attribute. The page posts the locale of the language the owner chose,
// at start and at every change; a field created after that follows it. Only
// the page's two locales are taken, and only from the application's page.

void on_page_language(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  if (!on_app_origin(webkit_web_view_get_uri(g_shell->view))) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* tag = jsc_value_to_string(value);
  for (const char* known : {"en-GB", "hr-HR"}) {
    if (std::strcmp(tag, known) != 0) continue;
    const gchar* const languages[] = {known, nullptr};
    webkit_web_context_set_preferred_languages(webkit_web_view_get_context(g_shell->view), languages);
  }
  g_free(tag);
}

}  // namespace desktop
