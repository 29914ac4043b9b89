// export_backup, inspect_backup and restore_backup.
#include "backup_actions.h"

#include <sqlite3.h>

#include "archive.h"
#include "assistant_actions.h"
#include "backup_err.h"
#include "changes.h"
#include "copy.h"
#include "document_export.h"
#include "files.h"
#include "request_helpers.h"
#include "restore.h"

namespace assistant_actions {
namespace {

using json::Value;

// The whole of the folder's manifest.json, or the file system's text; only
// a regular file is read (see backup::read_regular).
Result<std::string> read_manifest(const std::string& folder) {
  return backup::read_regular(folder + "/" + std::string(backup::kManifestName));
}

}  // namespace

Result<Value> export_backup(sql::Connection& c, const Value& request) {
  auto out = path(request, "path");
  if (!out) return out.failure();
  auto bytes = backup::archive(c);
  if (!bytes) return bytes.failure();
  if (auto w = write_new(*out, *bytes); !w) return w.failure();
  Value answer = Value::object();
  answer["path"] = *out;
  return answer;
}

Result<Value> inspect_backup(sql::Connection& c, const Value& request) {
  auto folder = path(request, "folder");
  if (!folder) return folder.failure();
  auto imported = backup::imported(c, *folder);
  if (!imported) return imported.failure();
  auto manifest = read_manifest(*folder);
  if (!manifest) return manifest.failure();
  auto bytes = backup::archive(c);
  if (!bytes) return bytes.failure();
  // Every apartment (archived ones too) and every reservation (cancelled
  // ones too) of the validated copy, counted where they lie.
  auto apartments = backup::lift(imported->query_int64("SELECT count(*) FROM apartments"));
  if (!apartments) return apartments.failure();
  auto reservations = backup::lift(imported->query_int64("SELECT count(*) FROM bookings"));
  if (!reservations) return reservations.failure();

  Value answer = Value::object();
  answer["apartments"] = *apartments;
  answer["currentDataHash"] = hash(*bytes);
  answer["folder"] = *folder;
  answer["manifestHash"] = hash(*manifest);
  answer["reservations"] = *reservations;
  return answer;  // the in-memory database closes here
}

Result<Value> restore_backup(sql::Connection& c, const Value& request, const std::function<void()>& before_copy) {
  if (at(request, "confirmReplaceAll") != Value(true)) return fail(kConfirmReplaceAll);
  auto folder = path(request, "folder");
  if (!folder) return folder.failure();

  // Another process may commit at any moment up to the copy. A commit after
  // this point is in neither the archive the client saw nor the backup: it
  // is looked for before the safety archive is written and again by the copy.
  auto unchanged = backup::Unchanged::since_now(c, kStale);
  if (!unchanged) return unchanged.failure();

  auto bytes = backup::archive(c);
  if (!bytes) return bytes.failure();
  if (auto r = same(Value(hash(*bytes)), at(request, "currentDataHash")); !r) return r.failure();
  auto manifest = read_manifest(*folder);
  if (!manifest) return manifest.failure();
  if (auto r = same(Value(hash(*manifest)), at(request, "manifestHash")); !r) return r.failure();
  auto imported = backup::imported(c, *folder);
  if (!imported) return imported.failure();
  auto safety = path(request, "safetyPath");
  if (!safety) return safety.failure();

  if (auto r = unchanged->check(); !r) return r.failure();
  if (auto w = write_new(*safety, *bytes); !w) return w.failure();
  if (before_copy) before_copy();
  if (auto r = unchanged->copy_from(*imported); !r) return r.failure();  // the safety archive stays, complete

  Value answer = Value::object();
  answer["restored"] = true;
  answer["safetyPath"] = *safety;
  return answer;  // the in-memory database closes here
}

}  // namespace assistant_actions
