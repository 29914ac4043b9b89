// The process entry: chooses one of the three faces from the first argument.
//
// "--assistant" (exactly, byte for byte) enters the assistant request face,
// "--assistant-document" the document renderer launcher; anything else, or no
// argument, starts the desktop application on this, the main thread.
//
// The desktop face lives in the window module (libtidewell-window.so in the
// executable's own folder), loaded only when that face starts, so that the
// headless faces never load GTK or WebKit.
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "assistant.h"
#include "assistant_document.h"
#include "process.h"

namespace {

// Ignore SIGPIPE and SIGXFSZ before anything else runs, so that a write to a
// closed pipe, or past the limit on file sizes (ulimit -f), fails with an
// error that is answered instead of ending the process (and leaving a
// half-written file behind).
const bool kSignalsIgnored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  return true;
}();

bool first_argument_is(const char* sw) {
  const auto& args = process::arguments();
  return args.size() >= 2 && args[1] == sw;  // whole bytes, same length
}

// Ends a failed window start the way the desktop face ends its own.
[[noreturn]] void window_failed(const std::string& cause) {
  std::fprintf(stderr, "Unable to start the Tidewell window: %s\n", cause.c_str());
  std::exit(101);
}

// Loads the window module from the folder of the running executable and runs
// the desktop face; returns when the application ends.
void run_desktop() {
  std::string exe(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
  if (n <= 0 || static_cast<size_t>(n) >= exe.size()) window_failed("cannot find the executable's folder");
  exe.resize(static_cast<size_t>(n));
  const std::string module = exe.substr(0, exe.rfind('/') + 1) + "libtidewell-window.so";
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) window_failed(::dlerror());
  auto* run = reinterpret_cast<void (*)()>(::dlsym(handle, "tidewell_window_run"));
  if (!run) window_failed(::dlerror());
  run();
}

}  // namespace

int main(int argc, char** argv) {
  (void)kSignalsIgnored;
  process::set_arguments(argc, argv);
  if (first_argument_is("--assistant")) assistant::run_cli();
  if (first_argument_is("--assistant-document")) assistant_document::run_cli();
  run_desktop();
  return 0;
}
