// A long text written in pieces through one reused buffer.
#include "chunked_text.h"

#include <algorithm>
#include <cstring>

ChunkedText::ChunkedText(Drain drain, size_t capacity)
    : drain_(std::move(drain)), buffer_(std::make_unique_for_overwrite<char[]>(capacity)), capacity_(capacity) {}

// Counts the bytes as drained even when the drain has refused them, so size() keeps counting text
// that is dropped.
void ChunkedText::flush() {
  if (used_ && ok_) ok_ = drain_(std::string_view(buffer_.get(), used_));
  drained_ += used_;
  used_ = 0;
}

char* ChunkedText::room(size_t n) {
  if (capacity_ - used_ < n) {
    flush();
    // The buffer is empty after flush, so replacing it with one of exactly n bytes loses nothing.
    if (capacity_ < n) {
      buffer_ = std::make_unique_for_overwrite<char[]>(n);
      capacity_ = n;
    }
  }
  return buffer_.get() + used_;
}

void ChunkedText::append(std::string_view text) {
  while (!text.empty()) {
    // Pieces of at most capacity_ bytes, so room() never has to grow the buffer here.
    const size_t n = std::min(text.size(), capacity_);
    char* d = room(n);
    std::memcpy(d, text.data(), n);
    wrote(d + n);
    text.remove_prefix(n);
  }
}

bool ChunkedText::finish() {
  flush();
  return ok_;
}
