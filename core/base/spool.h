// Text written once, in order, and read back afterwards by offset in any
// order: the place where a long answer waits between being read and being
// handed on. It stays in memory up to a bound and then moves to an unlinked
// temporary file in $TMPDIR (or /tmp, where $TMPDIR names no folder this
// process can write in), which no one else can open and which goes away with
// the spool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "result.h"

class Spool {
 public:
  static constexpr size_t kInMemory = 4u << 20;

  // `what` names the file in messages, as in "the list's temporary file".
  explicit Spool(size_t in_memory = kInMemory, std::string what = "the temporary file")
      : in_memory_(in_memory), what_(std::move(what)) {}
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool();

  // Appends `text` at the end. A failure to create or write the file (a
  // full disk, a limit on file sizes) answers what failed, where, and the
  // system's reason, as in "Could not write the temporary file in /tmp: No
  // space left on device"; the spool is then of no further use.
  Status append(std::string_view text);

  // Forgets all that was appended; the spool is empty again, its file (if
  // any) gone.
  void clear();

  // The bytes appended so far.
  uint64_t size() const { return in_file_ + tail_.size(); }

  // Appends to `out` the `length` bytes appended at offset `at`; the range
  // lies within size().
  Status read(uint64_t at, uint64_t length, std::string& out) const;

 private:
  Status spill();
  // "Could not <doing> <what> in <folder>: <the system's text for error>".
  std::string failure(const char* doing, int error) const;

  const size_t in_memory_;
  const std::string what_;
  std::string folder_;  // where the file was made
  int fd_ = -1;
  uint64_t in_file_ = 0;  // the first bytes, those in the file
  std::string tail_;      // the bytes after them, not written out yet
};
