// The hooks the shell opens only when asked by the environment: the
// benchmarks' measurement of the page (TIDEWELL_BENCH=1) and the end-to-end
// tests' automation session (TIDEWELL_AUTOMATION=1).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "desktop_internal.h"

namespace desktop {

// ---- Measurement (benchmarks only) ----

// With TIDEWELL_BENCH=1 the page reports its first paint and then the median
// round trip of 1,000 pricing_load calls over the bridge, one line each on
// standard output.
bool bench_requested() {
  const char* v = std::getenv("TIDEWELL_BENCH");
  return v && std::strcmp(v, "1") == 0;
}

const char* const kBenchScript = R"js(
requestAnimationFrame(() => requestAnimationFrame(async () => {
  const report = (line) => window.webkit.messageHandlers.tidewellBench.postMessage(line);
  report('FIRST_PAINT');
  await new Promise((r) => setTimeout(r, 500));
  // The page clock is coarse (about a millisecond), so time batches of 20
  // calls and take the median batch's mean per call.
  const perCall = [];
  for (let batch = 0; batch < 50; batch++) {
    const t0 = performance.now();
    for (let i = 0; i < 20; i++) {
      try { await window.webkit.messageHandlers.tidewell.postMessage(JSON.stringify({command: 'pricing_load', args: {}})); } catch (e) { report('INVOKE_ERROR ' + e.message); return; }
    }
    perCall.push((performance.now() - t0) / 20);
  }
  perCall.sort((a, b) => a - b);
  report('INVOKE_MEDIAN_US ' + (perCall[25] * 1000).toFixed(1));
}));
)js";

void on_bench_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("%s\n", text ? text : "");
  std::fflush(stdout);
  g_free(text);
}

// ---- Automation (end-to-end tests only) ----

bool automation_requested() {
  const char* v = std::getenv("TIDEWELL_AUTOMATION");
  return v && std::strcmp(v, "1") == 0;
}

namespace {

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return g_shell->view; }

}  // namespace

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, g_shell->context.product_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(g_shell->context.semver.major),
                                      static_cast<guint64>(g_shell->context.semver.minor),
                                      static_cast<guint64>(g_shell->context.semver.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

}  // namespace desktop
