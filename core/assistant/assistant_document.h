// The headless launcher of the external document renderer
// (--assistant-document).
//
// The renderer is not part of this program: a script runtime installed in
// the folder of the running executable and a script in the installation's
// resources. The launcher checks that both are there, reads one JSON object
// from standard input, adds the running program's path under "executable",
// and hands it to the renderer on its standard input. The renderer writes
// straight to the caller's standard output and error, and its exit status
// becomes the launcher's.
//
// Where things lie, relative to the folder that holds the running executable
// as the system reports it (symbolic links to the executable resolved):
//   kRuntimeName   in that folder itself;
//   kScriptPath    that folder joined with this relative path, its ".." kept.
// The script lies in the resources folder of the installation prefix, the
// place a Linux installation keeps an application's data beside its
// executables: PREFIX/bin/tidewell next to PREFIX/bin/tidewell-pdf-node, and
// PREFIX/share/tidewell/pdf/document.mjs.
#pragma once

#include <string>

#include "result.h"

namespace assistant_document {

inline constexpr const char* kUsage = "Usage: --assistant-document (JSON request on stdin)";
inline constexpr const char* kRuntimeName = "tidewell-pdf-node";
inline constexpr const char* kScriptPath = "../share/tidewell/pdf/document.mjs";
inline constexpr const char* kRuntimeMissing =
    "Bundled PDF runtime missing. Reinstall Tidewell 0.2.1 or later; no separate Node.js installation is needed.";
// The largest request passed on, in bytes.
inline constexpr size_t kMaxRequest = 1048576;

struct Assets {
  std::string runtime;  // the runtime executable
  std::string script;   // the renderer script, ".." left in place
};

// Finds the renderer next to the running executable. Answers both paths when
// each names an existing regular file (links followed), else a message.
// Whether the runtime can be run shows only when it is started. Looks again
// on every call.
Result<Assets> assets();

// The running executable's absolute path as the system reports it.
Result<std::string> executable_path();

// Runs one document request through the renderer and ends the process with
// the renderer's exit status, or with 1 after writing a failure line.
[[noreturn]] void run_cli();

}  // namespace assistant_document
