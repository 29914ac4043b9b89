// The desktop face: the window with the embedded interface.
#pragma once

namespace desktop {

// Starts the application and runs the window's event loop on the calling (main)
// thread; returns when the application ends. Failing to start ends the process
// with status 101.
void run();

}  // namespace desktop
