// Backup files on disk: the archive bytes written whole and flushed to stable
// storage with the folder entry that names them, the time stamp that names
// automatic backups and safety archives, and the files of an extracted backup
// folder read back.
//
// A file that was created here and could not be written or synced whole is
// removed again; nothing here replaces an existing file unless asked to. A
// backup folder comes from outside: only its regular files are read, and a
// FIFO or a device in it is refused without waiting on it.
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

// What read_regular answers for a path that names something other than a
// regular file or a folder (a FIFO, a device, a socket).
inline constexpr const char* kNotRegularFile = "Not a regular file";

// The whole of the regular file at `path` (a symbolic link to one counts).
// Anything else is refused before a byte is read: a folder with the text of
// EISDIR, a FIFO, a device or a socket with kNotRegularFile; opening never
// waits for a FIFO's writer. Never more is read than the size the file had
// when it was opened, so a file that grows meanwhile reads as its first
// bytes. Other failures answer the system's text for the error number
// (strerror, without the number).
Result<std::string> read_regular(const std::string& path);

// The file system's text for the error number `error`.
std::string os_text(int error);

}  // namespace backup
