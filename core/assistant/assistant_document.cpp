// The document renderer launcher. The renderer is not part of this build yet,
// so the launcher refuses with its usage line.
#include "assistant_document.h"

#include <cstdio>
#include <cstdlib>

namespace assistant_document {

void run_cli() {
  std::fprintf(stderr, "%s\n", kUsage);
  std::exit(1);
}

}  // namespace assistant_document
