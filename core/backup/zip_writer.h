// A deterministic ZIP writer for the backup archive: zlib compresses each
// entry as its bytes come (so no entry need be held whole before it is
// compressed), and the container around the compressed streams is written
// here.
//
// Every entry is a regular file compressed with Deflate at level 6, dated
// 1980-01-01 00:00:00 (DOS date word 33, time word 0), with the Unix mode
// 0644, no encryption, no comment and no extra field; the archive has no
// comment. Entries are written in ascending byte order of their names, so
// the same files always give the same bytes (for one zlib). A name beyond
// ASCII carries the UTF-8 flag. There is no ZIP64: an archive that would
// reach 4 GiB or 65,535 entries is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace zipfile {

// A failure of the ZIP writer or of zlib, in their words.
struct Error {
  std::string message;
};

inline constexpr int kDeflateLevel = 6;
inline constexpr unsigned kDosTime = 0;   // 00:00:00
inline constexpr unsigned kDosDate = 33;  // 1980-01-01
inline constexpr unsigned kUnixMode = 0100644;

// One entry, compressed.
struct Entry {
  std::string name;
  std::string deflated;  // the raw Deflate stream
  uint64_t size = 0;     // the bytes before compression
  uint32_t crc = 0;      // their CRC-32
};

// Compresses one entry's bytes piece by piece; the pieces' boundaries do not
// change the result.
class Deflater {
 public:
  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Takes the next piece of the entry's bytes.
  Result<void, Error> add(std::string_view bytes);
  // Ends the stream: the whole entry under `name`. The deflater is spent.
  Result<Entry, Error> finish(std::string name);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The entry of `bytes` in one piece.
Result<Entry, Error> deflate(std::string name, std::string_view bytes);

// The whole archive of `entries`, built in memory. Names must be distinct
// UTF-8 of at most 65,535 bytes.
Result<std::string, Error> write(std::vector<Entry> entries);

}  // namespace zipfile

namespace backup {

// The message of a ZIP writer failure (backup::err's ZIP form).
inline std::string err(const zipfile::Error& e) { return e.message; }

}  // namespace backup
