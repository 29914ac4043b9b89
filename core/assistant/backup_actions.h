// The assistant's backup actions: export_backup writes all data as a backup
// archive to a new file, inspect_backup validates an extracted backup folder
// and answers its counts with two digests, and restore_backup replaces all
// data with that folder's once the confirmation and both digests match.
//
// The digests are what tie an inspection to its restore: currentDataHash is
// the SHA-256 of the archive of the live data (archives of the same data are
// the same bytes), manifestHash that of the folder's manifest.json. Any
// change to either between the two requests makes the restore refuse.
//
// None of the three runs through the request journal: a requestId sent with
// them is neither read nor recorded. They open no transaction of their own;
// the archive, the validation and the copy each take SQLite's locks for their
// own duration only.
#pragma once

#include <functional>

#include "json.h"
#include "result.h"
#include "sqlite.h"

namespace assistant_actions {

inline constexpr const char* kConfirmReplaceAll = "Restoring replaces all data. Explicit confirmation is required.";

// Writes the archive of the live data to the absolute `path` with write_new;
// answers {path}.
Result<json::Value> export_backup(sql::Connection& c, const json::Value& request);

// Validates the extracted backup in the absolute `folder`; answers
// {apartments, currentDataHash, folder, manifestHash, reservations}, the
// counts including archived apartments and cancelled reservations.
Result<json::Value> inspect_backup(sql::Connection& c, const json::Value& request);

// Replaces all data with the backup in `folder`; answers {restored: true,
// safetyPath}. The checks run in this order, the first failure answering:
// confirmReplaceAll is the JSON value true; folder; the live data's archive
// hashes to currentDataHash; manifest.json hashes to manifestHash; the
// folder validates; safetyPath; the archive is written to safetyPath. Then
// the validated data is copied over the live database, unless another
// connection committed since the archive was built: that answers kStale and
// leaves the live data as it is (the safety archive stays, complete).
// `before_copy`, when given, runs after the safety archive is written and
// before that last check (tests use it to commit from elsewhere).
Result<json::Value> restore_backup(sql::Connection& c, const json::Value& request,
                                   const std::function<void()>& before_copy = {});

}  // namespace assistant_actions
