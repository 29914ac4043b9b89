// The assistant request face. Its actions are not part of this build yet, so
// it refuses honestly with its usage line rather than answering anything.
#include "assistant.h"

#include <cstdio>
#include <cstdlib>

namespace assistant {

void run_cli() {
  std::fprintf(stderr, "%s\n", kUsage);
  std::exit(1);
}

}  // namespace assistant
