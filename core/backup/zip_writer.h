// A deterministic ZIP writer over libzip, for the backup archive.
//
// Every entry is a regular file compressed with Deflate at level 6, dated
// 1980-01-01 00:00:00 (DOS date word 33, time word 0), with the Unix mode
// 0644, no encryption, no comment and no extra field; the archive has no
// comment. Entries are written in ascending byte order of their names, so
// the same files always give the same bytes (for one zlib).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace zipfile {

// A failure of the ZIP writer, in libzip's words.
struct Error {
  std::string message;
};

struct Entry {
  std::string name;
  std::string_view bytes;  // must outlive the call of write
};

inline constexpr int kDeflateLevel = 6;
inline constexpr unsigned kDosTime = 0;   // 00:00:00
inline constexpr unsigned kDosDate = 33;  // 1980-01-01
inline constexpr unsigned kUnixMode = 0100644;

// The whole archive of `entries`, built in memory. Names must be distinct.
Result<std::string, Error> write(std::vector<Entry> entries);

}  // namespace zipfile

namespace backup {

// The message of a ZIP writer failure (backup::err's ZIP form).
inline std::string err(const zipfile::Error& e) { return e.message; }

}  // namespace backup
