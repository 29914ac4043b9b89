// Writing backup files to disk so that they are there after a crash: the
// archive bytes written whole, flushed to stable storage with the folder
// entry that names them, and the time stamp that names automatic backups
// and safety archives.
//
// A file that was created here and could not be written or synced whole is
// removed again; nothing here replaces an existing file unless asked to.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "result.h"

namespace backup {

inline constexpr const char* kClockBeforeEpoch = "The system clock is set before 1970.";

// The wall clock the backup commands read; tests give their own.
using Clock = std::function<std::chrono::system_clock::time_point()>;
Clock system_clock();

// The time `t` as whole nanoseconds since the Unix epoch in decimal digits,
// no leading zeros; kClockBeforeEpoch for a time before the epoch.
Result<std::string> stamp(std::chrono::system_clock::time_point t);

// Creates `path` (it must not exist: an existing file is the file system's
// already-exists error and is left untouched) holding all of `bytes`, synced
// with its folder. The bytes are written and synced under "{path}.partial"
// and only then linked to `path`, so that `path` never names a partial file,
// even when the process is killed. Any failure removes what was created (a
// failed removal is ignored). Failures answer the file system's text.
Status write_new_synced(const std::string& path, std::string_view bytes);

// Writes `bytes` to `path`, creating it or replacing the contents of an
// existing file, then syncs the file and its folder; answers only once both
// are on stable storage. Failures answer the file system's text.
Status write_replacing_synced(const std::string& path, std::string_view bytes);

// The file system's text for the error number `error`.
std::string os_text(int error);

}  // namespace backup
