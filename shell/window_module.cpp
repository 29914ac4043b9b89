// The window module's one entry point. The executable loads this module only
// when the desktop face starts, finds this function by its C name and calls
// it on the main thread; it returns when the application ends.
#include "desktop.h"

extern "C" __attribute__((visibility("default"))) void tidewell_window_run() { desktop::run(); }
