// Writing an issued document's PDF to a file (export_document), the guest
// name's file-safe form, and the one file writer of the assistant, which
// never overwrites anything.
//
// Without an explicit path the PDF is filed on the owner's desktop:
// DESKTOP/TidewellData/<arrival year>/<safe name>-voucher-<year>.pdf, or
// <safe name>-invoice-<arrival year>-<document id>-<issue year>.pdf. The
// desktop is the XDG desktop folder named in the user's user-dirs.dirs,
// else HOME/Desktop. A year folder that resolves outside TidewellData (a
// symbolic link elsewhere) is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json.h"
#include "result.h"
#include "sqlite.h"

namespace assistant_actions {

inline constexpr const char* kDifferentFile =
    "File already exists with different contents. Choose another filename.";
inline constexpr const char* kRefuseSymlink = "Refusing a symlink output file";
inline constexpr const char* kNoPdf = "Document has no PDF";
inline constexpr const char* kNoPdfYet = "Document has no PDF. Complete generation first.";
inline constexpr const char* kNoDesktop = "Desktop folder unavailable";
inline constexpr const char* kYearEscapes = "Year folder escapes TidewellData";

// At most the first 100 characters of `name`, each letter or number (ASCII
// alphanumerics, Unicode Alphabetic, categories Nd, Nl, No) kept and every
// other character replaced by one hyphen; hyphens at both ends removed;
// "Guest" when nothing remains.
std::string safe_name(std::string_view name);

// Creates `path` as a new file holding `bytes`, flushed to the device with
// its folder entry before success. An existing regular file of exactly these
// bytes is success without writing; a folder answers the system's message
// for reading it; anything else that exists there (another size, a FIFO or a
// device, other contents) answers kDifferentFile without being read beyond
// its size; a dangling symbolic link answers the
// file system's already-exists text. The bytes are written and flushed under
// a hidden partial name in the same folder first and only then moved to
// `path` (never over anything), so `path` never names a partial file, not
// even when the process is killed; a failure removes what it created.
Status write_new(const std::string& path, std::string_view bytes);

// The desktop folder: XDG_DESKTOP_DIR from user-dirs.dirs when it names a
// folder other than home, else HOME/Desktop; nothing without a home folder.
std::optional<std::string> desktop_folder();

// The body of export_document.
Result<json::Value> export_document(sql::Connection& c, const json::Value& request);

}  // namespace assistant_actions
