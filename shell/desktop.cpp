// The desktop face. The window shell is not part of this build yet: starting
// it reports that plainly and ends with the window-start failure status.
#include "desktop.h"

#include <cstdio>
#include <cstdlib>

namespace desktop {

void run() {
  std::fprintf(stderr, "Unable to start the Tidewell window: this build has no window shell\n");
  std::exit(101);
}

}  // namespace desktop
