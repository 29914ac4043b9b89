// Documents leaving the program: the unsent e-mail draft with a PDF attached,
// written into the per-user cache folder, and a PDF written where the owner
// chose to save it.
//
// The draft is a MIME message in CR LF lines, byte for byte the same for the
// same inputs; its file is named after the time it was written and is never
// deleted by the program. Nothing here shows a dialog or starts a program:
// the command table joins these to the dialogs and the default handler.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace email_draft {

inline constexpr const char* kInvalidAttachment = "Invalid email attachment";
inline constexpr const char* kOpenFailed = "Could not open an email application: ";

// `bytes` begins with "%PDF", `email` holds neither CR nor LF, and `filename`
// holds none of CR, LF, '"', '/' and '\'; else kInvalidAttachment.
Status check_attachment(std::string_view bytes, std::string_view filename, std::string_view email);

// The draft's whole text. The values are inserted as they are: the caller has
// passed check_attachment.
std::string draft_text(std::string_view bytes, std::string_view filename, std::string_view email);

// "draft-{nanoseconds}.eml".
std::string draft_name(int64_t unix_ns);

// The application's per-user cache folder, resolved as GLib resolves the user
// cache folder: $XDG_CACHE_HOME when set to an absolute path, else
// $HOME/.cache (the home folder from the password database when HOME is
// unset), then the folder named `identifier` inside it. `env` reads one
// environment variable (nullopt when unset).
using Env = std::function<std::optional<std::string>(const char*)>;
Result<std::string> cache_folder(std::string_view identifier, const Env& env);
// The same, reading the process's environment.
Result<std::string> cache_folder(std::string_view identifier);

// Creates `folder` with its missing parents, writes the draft there under
// draft_name(unix_ns) and answers the file's path; the file system's message
// otherwise. Replaces nothing: a file of that name already there is a failure.
Result<std::string> write_draft(const std::string& folder, std::string_view bytes, std::string_view filename,
                                std::string_view email, int64_t unix_ns);

// Writes `bytes` to `path` exactly (created, or truncated and replaced); the
// file system's message otherwise.
Status write_file(const std::string& path, std::string_view bytes);

// Nanoseconds since the Unix epoch, now.
int64_t now_ns();

}  // namespace email_draft
