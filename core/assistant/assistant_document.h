// The headless launcher of the external document renderer (--assistant-document).
#pragma once

namespace assistant_document {

inline constexpr const char* kUsage = "Usage: --assistant-document (JSON request on stdin)";

// Runs one document request through the renderer and ends the process.
[[noreturn]] void run_cli();

}  // namespace assistant_document
