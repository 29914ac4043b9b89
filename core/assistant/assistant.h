// The headless request face for an assistant program (--assistant).
#pragma once

namespace assistant {

inline constexpr const char* kUsage = "Usage: --assistant [--database ABSOLUTE_EXISTING_PATH]";

// Answers one request and ends the process; never returns.
[[noreturn]] void run_cli();

}  // namespace assistant
