// The four backup commands of the window: a manual backup saved where the
// owner chooses, a restore from an extracted backup folder, the choice of
// the automatic-backup folder and one automatic backup.
//
// The dialogs are always shown before the Database lock is taken, and the
// lock is never held while one is open: a cancelled panel or box takes no
// lock at all. Archives are built in memory under the lock; files are written
// after it is released, except the restore's safety archive, which is written
// and synced under the same lock as the copy it guards. Each body answers a
// path (the display form of the path), nullopt when the owner cancelled, or
// one message.
#pragma once

#include <optional>
#include <string>

#include "database.h"
#include "dialogs.h"
#include "files.h"
#include "result.h"

namespace backup_commands {

inline constexpr const char* kSuggestedName = "Tidewell-backup.zip";
inline constexpr const char* kConfirmTitle = "Tidewell";
inline constexpr const char* kConfirmText =
    "Replace ALL current data with this backup? A safety ZIP will be saved first. / Zamijeniti SVE podatke ovom "
    "kopijom? Najprije će se spremiti sigurnosni ZIP.";
inline constexpr const char* kMissingDataFolder = "Missing data folder";
inline constexpr const char* kFolderUnavailable = "The automatic backup folder is unavailable.";
inline constexpr const char* kDataChanged = "Data changed during restore; nothing was replaced. Try again.";

// What a restore may be told to do between its safety archive and its copy;
// tests use it to stand in for another process committing at that moment.
using Hook = std::function<void()>;

Result<std::optional<std::string>> backup_export(dialogs::Dialogs& dialogs, Database& db);

Result<std::optional<std::string>> backup_restore(dialogs::Dialogs& dialogs, Database& db,
                                                  const backup::Clock& clock = backup::system_clock(),
                                                  const Hook& before_copy = {});

Result<std::optional<std::string>> backup_select_auto_folder(dialogs::Dialogs& dialogs);

Result<std::string> backup_auto_save(Database& db, const std::string& folder,
                                     const backup::Clock& clock = backup::system_clock());

}  // namespace backup_commands
