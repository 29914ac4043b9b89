// The dialog layer of the window: GTK's save panel, folder panel and OK/Cancel
// box, and the system's default handler through GIO.
//
// Commands call these from worker threads; each dialog is built and shown on
// the main thread, and the worker waits until the owner answers it. Under
// automation the window uses scripted dialogs instead (see
// scripted_dialogs.h), so that tests never see a real one.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "dialogs.h"

namespace desktop {

class NativeDialogs : public dialogs::Dialogs {
 public:
  // Answers every dialog still open, and every one asked from now on, with
  // kWindowClosed, so that no worker waits on a window that is gone.
  virtual void close() = 0;
};

inline constexpr const char* kWindowClosed = "The Tidewell window was closed.";

// The GTK dialogs, modal over `*parent` (read when a dialog is shown).
std::unique_ptr<NativeDialogs> gtk_dialogs(GtkWidget** parent);

// The dialog layer the window uses: with automation, the scripted dialogs of
// TIDEWELL_DIALOG_SCRIPT, logged to TIDEWELL_DIALOG_LOG; else GTK's. A script
// that cannot be read is the message.
Result<std::unique_ptr<NativeDialogs>> window_dialogs(bool automation, GtkWidget** parent);

// Starts the default handler for the file at the absolute `path` through GIO
// (a file:// address); returns once it has been started, or GIO's message.
Status open_with_default_handler(const std::string& path);

}  // namespace desktop
