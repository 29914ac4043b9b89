// export_backup, inspect_backup and restore_backup.
#include "backup_actions.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "archive.h"
#include "assistant_actions.h"
#include "backup_err.h"
#include "changes.h"
#include "copy.h"
#include "document_export.h"
#include "request_helpers.h"
#include "restore.h"
#include "snapshot.h"

namespace assistant_actions {
namespace {

using json::Value;

std::string io_message(int e) { return err(std::error_code(e, std::system_category())); }

// The whole of the folder's manifest.json, or the input/output layer's text.
Result<std::string> read_manifest(const std::string& folder) {
  const std::string file = folder + "/" + std::string(backup::kManifestName);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(io_message(errno));
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return fail(io_message(e));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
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
  auto contents = db::snapshot(*imported, "");
  if (!contents) return contents.failure();

  Value answer = Value::object();
  answer["apartments"] = static_cast<int64_t>(contents->apartments.size());
  answer["currentDataHash"] = hash(*bytes);
  answer["folder"] = *folder;
  answer["manifestHash"] = hash(*manifest);
  answer["reservations"] = static_cast<int64_t>(contents->bookings.size());
  return answer;  // the in-memory database closes here
}

Result<Value> restore_backup(sql::Connection& c, const Value& request, const std::function<void()>& before_copy) {
  if (at(request, "confirmReplaceAll") != Value(true)) return fail(kConfirmReplaceAll);
  auto folder = path(request, "folder");
  if (!folder) return folder.failure();

  // Another process may commit at any moment up to the copy. The version
  // read before the archive is compared before the safety archive is written
  // and again just before the copy: a commit in between is in neither the
  // archive the client saw nor the backup, so nothing is copied.
  auto version = backup::data_version(c);
  if (!version) return version.failure();
  auto counter = backup::change_counter(c);
  if (!counter) return counter.failure();
  auto unchanged_version = [&]() -> Status {
    auto now = backup::data_version(c);
    if (!now) return now.failure();
    if (*now != *version) return fail(kStale);
    return {};
  };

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

  if (auto r = unchanged_version(); !r) return r.failure();
  if (auto w = write_new(*safety, *bytes); !w) return w.failure();
  if (before_copy) before_copy();
  if (auto r = unchanged_version(); !r) return r.failure();  // the safety archive stays, complete
  // A commit can still slip in while the copy waits for its write lock: once
  // the lock is held, the file's own change counter must still be the one
  // read before the archive.
  auto unchanged_file = [&]() -> Status {
    auto again = backup::change_counter(c);
    if (!again) return again.failure();
    if (*again != *counter) return fail(kStale);
    return {};
  };
  if (auto r = backup::copy(*imported, c, unchanged_file); !r) return r.failure();

  Value answer = Value::object();
  answer["restored"] = true;
  answer["safetyPath"] = *safety;
  return answer;  // the in-memory database closes here
}

}  // namespace assistant_actions
