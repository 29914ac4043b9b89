// The process entry: chooses one of the three faces from the first argument.
//
// "--assistant" (exactly, byte for byte) enters the assistant request face,
// "--assistant-document" the document renderer launcher; anything else, or no
// argument, starts the desktop application on this, the main thread.
#include <csignal>

#include "assistant.h"
#include "assistant_document.h"
#include "desktop.h"
#include "process.h"

namespace {

// Ignore SIGPIPE before anything else runs, so that a write to a closed pipe
// fails with an error instead of ending the process.
const bool kSigpipeIgnored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

bool first_argument_is(const char* sw) {
  const auto& args = process::arguments();
  return args.size() >= 2 && args[1] == sw;  // whole bytes, same length
}

}  // namespace

int main(int argc, char** argv) {
  (void)kSigpipeIgnored;
  process::set_arguments(argc, argv);
  if (first_argument_is("--assistant")) assistant::run_cli();
  if (first_argument_is("--assistant-document")) assistant_document::run_cli();
  desktop::run();
  return 0;
}
