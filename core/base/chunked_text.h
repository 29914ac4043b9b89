// A long text written in pieces through one reused buffer, for texts of many
// megabytes that go on at once (compressed, or appended to their place)
// rather than being held whole in between.
//
// A writer asks room() for at most so many bytes, writes through the pointer
// it gets and says with wrote() where it stopped. When the buffer has not
// that much room left, what it holds is handed to the drain first and the
// buffer starts over; it grows only for one piece larger than itself. The
// buffer is never zero-filled, and the drain sees the text in order, in
// pieces of about the buffer's size.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

class ChunkedText {
 public:
  // Takes the next piece of the text; false when it cannot, which ends the
  // text (later pieces are dropped and finish() answers false).
  using Drain = std::function<bool(std::string_view piece)>;

  explicit ChunkedText(Drain drain, size_t capacity = 128 * 1024);
  ChunkedText(const ChunkedText&) = delete;
  ChunkedText& operator=(const ChunkedText&) = delete;

  // Room for `n` bytes, valid until the next call.
  char* room(size_t n);
  // The end of what was written since room(), within the room asked for.
  void wrote(char* end) { used_ = static_cast<size_t>(end - buffer_.get()); }
  // Appends `text` as it is.
  void append(std::string_view text);
  // Hands what the buffer holds to the drain now.
  void flush();
  // Hands what is left to the drain; false when the drain refused a piece.
  bool finish();

  // The bytes written so far.
  size_t size() const { return drained_ + used_; }

 private:
  Drain drain_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_;
  size_t used_ = 0;
  size_t drained_ = 0;
  bool ok_ = true;
};
