// Text written once, in order, and read back afterwards by offset in any
// order: the place where a long answer waits between being read and being
// handed on. It stays in memory up to a bound and then moves to an unlinked
// temporary file in $TMPDIR (else /tmp), which no one else can open and
// which goes away with the spool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

class Spool {
 public:
  static constexpr size_t kInMemory = 4u << 20;

  explicit Spool(size_t in_memory = kInMemory) : in_memory_(in_memory) {}
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool();

  // Appends `text` at the end. A failure to create or write the file (a
  // full disk, a folder that cannot be written) answers the system's
  // message; the spool is then of no further use.
  Status append(std::string_view text);

  // The bytes appended so far.
  uint64_t size() const { return in_file_ + tail_.size(); }

  // Appends to `out` the `length` bytes appended at offset `at`; the range
  // lies within size().
  Status read(uint64_t at, uint64_t length, std::string& out) const;

 private:
  Status spill();

  const size_t in_memory_;
  int fd_ = -1;
  uint64_t in_file_ = 0;  // the first bytes, those in the file
  std::string tail_;      // the bytes after them, not written out yet
};
