// The backup commands' bodies: the order of dialogs, locks, checks and file
// writes around the archive, the restore validation and the copy.
#include "backup_commands.h"

#include <sqlite3.h>

#include <filesystem>

#include "archive.h"
#include "backup_err.h"
#include "copy.h"
#include "restore.h"
#include "text_display.h"

namespace backup_commands {
namespace {

// The folder that holds the live database file, from the connection's own
// path (never from the display text); empty when it has none.
std::string data_folder_of(sql::Connection& c) {
  const char* file = sqlite3_db_filename(c.raw(), "main");
  if (!file || !*file) return {};
  return std::filesystem::path(file).parent_path().string();
}

}  // namespace

Result<std::optional<std::string>> backup_export(dialogs::Dialogs& dialogs, Database& db) {
  auto chosen = dialogs.save_file({"", kSuggestedName, dialogs::Filter{"ZIP", "zip"}});
  if (!chosen) return chosen.failure();
  if (!*chosen) return std::optional<std::string>();
  auto bytes = db.with([](sql::Connection& c) { return backup::archive(c); });
  if (!bytes) return bytes.failure();
  // The lock is released; the file is reported only once it is on disk.
  if (auto r = backup::write_replacing_synced(**chosen, *bytes); !r) return r.failure();
  return std::optional<std::string>(display_path(**chosen));
}

Result<std::optional<std::string>> backup_restore(dialogs::Dialogs& dialogs, Database& db, const backup::Clock& clock,
                                                  const Hook& before_copy) {
  auto folder = dialogs.choose_folder("");
  if (!folder) return folder.failure();
  if (!*folder) return std::optional<std::string>();
  const std::string& source = **folder;

  // Validation before the box; the validated copy is let go at once.
  auto valid = db.with([&](sql::Connection& c) -> Status {
    auto imported = backup::imported(c, source);
    if (!imported) return imported.failure();
    return {};
  });
  if (!valid) return valid.failure();

  auto confirmed = dialogs.confirm({kConfirmTitle, kConfirmText});
  if (!confirmed) return confirmed.failure();
  if (!*confirmed) return std::optional<std::string>();

  // One lock from the second validation to the end of the copy.
  auto safety = db.with([&](sql::Connection& c) -> Result<std::string> {
    auto imported = backup::imported(c, source);  // the folder may have changed meanwhile
    if (!imported) return imported.failure();
    const std::string parent = data_folder_of(c);
    if (parent.empty()) return fail(kMissingDataFolder);
    auto ns = backup::stamp(clock());
    if (!ns) return ns.failure();
    const std::string path = (std::filesystem::path(parent) / ("before-restore-" + *ns + ".zip")).string();

    // Another process may commit at any moment up to the copy: a commit
    // after this point is in neither the archive nor the backup, so it stops
    // the copy (the safety archive stays, complete).
    auto unchanged = backup::Unchanged::since_now(c, kDataChanged);
    if (!unchanged) return unchanged.failure();
    auto bytes = backup::archive(c);
    if (!bytes) return bytes.failure();
    if (auto r = backup::write_new_synced(path, *bytes); !r) return r.failure();
    if (before_copy) before_copy();
    if (auto r = unchanged->copy_from(*imported); !r) return r.failure();
    return path;
  });
  if (!safety) return safety.failure();
  return std::optional<std::string>(display_path(*safety));
}

Result<std::optional<std::string>> backup_select_auto_folder(dialogs::Dialogs& dialogs) {
  auto folder = dialogs.choose_folder("");
  if (!folder) return folder.failure();
  if (!*folder) return std::optional<std::string>();
  return std::optional<std::string>(display_path(**folder));
}

Result<std::string> backup_auto_save(Database& db, const std::string& folder, const backup::Clock& clock) {
  std::error_code ec;
  // A NUL would end the path early for the system, naming another folder.
  if (folder.empty() || folder.find('\0') != std::string::npos || !std::filesystem::is_directory(folder, ec))
    return fail(kFolderUnavailable);
  auto bytes = db.with([](sql::Connection& c) { return backup::archive(c); });
  if (!bytes) return bytes.failure();
  auto ns = backup::stamp(clock());
  if (!ns) return ns.failure();
  const std::string path = (std::filesystem::path(folder) / ("Tidewell-auto-" + *ns + ".zip")).string();
  if (auto r = backup::write_new_synced(path, *bytes); !r) return r.failure();
  return display_path(path);
}

}  // namespace backup_commands
