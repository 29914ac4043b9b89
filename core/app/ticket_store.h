// One-time tickets for texts too large to carry through the window's message
// channel: a command's answer on its way to the page, or a request on its way
// from it. The window keeps each text here under a fresh ticket and hands the
// other side the ticket alone; the text then travels through the
// application's own URL scheme, read from memory.
//
// A ticket is 32 lowercase hex digits from the kernel's random source, so it
// cannot be guessed. It is taken at most once: take() hands the text over and
// forgets the ticket, and a ticket that is taken again, was never issued or
// has outlived its lifetime is refused. Texts nobody takes are released by
// sweep() once expired, or all at once by clear() (the page that held their
// tickets is gone). Safe to use from several threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "chunked_text.h"
#include "result.h"

class TicketStore {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TicketStore(Clock::duration lifetime) : lifetime_(lifetime) {}

  // Keeps `text` under a fresh ticket, valid until now + lifetime; fails only
  // when the system has no random bytes to give.
  Result<std::string> put(std::string text, Clock::time_point now = Clock::now());

  // The text of `ticket`, which is forgotten; nullopt when the ticket is
  // unknown, already taken or expired at `now`.
  std::optional<std::string> take(std::string_view ticket, Clock::time_point now = Clock::now());

  // Releases the texts whose tickets have expired at `now`; answers how many
  // tickets are still held.
  size_t sweep(Clock::time_point now = Clock::now());

  // Releases every text.
  void clear();

  size_t size() const;

 private:
  struct Entry {
    std::string text;
    Clock::time_point expires;
  };
  const Clock::duration lifetime_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// 32 lowercase hex digits (128 bits) from the kernel's random source.
Result<std::string> random_token();

// True when `candidate` equals `secret`; the time taken does not depend on
// where the first difference lies.
bool same_secret(std::string_view candidate, std::string_view secret);

// The JSON text `text` (valid UTF-8) with every character beyond ASCII
// written as its \u escape: the same JSON value in ASCII alone.
std::string ascii_json(std::string_view text);

// `text` as one gzip member (RFC 1952), compressed for speed.
Result<std::string> gzip_text(std::string_view text);

// One gzip member (RFC 1952), compressed for speed, of a text given in
// pieces.
class Gzip {
 public:
  Gzip();
  ~Gzip();
  Gzip(const Gzip&) = delete;
  Gzip& operator=(const Gzip&) = delete;

  // Compresses the next piece; false once a piece could not be compressed.
  bool add(std::string_view piece);
  // The whole member; fails when a piece could not be compressed.
  Result<std::string> finish();

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

// How a large answer travels by ticket: its JSON text in ASCII alone, as one
// gzip member. This makes it of a JSON text, as gzip_text(ascii_json(text))
// would, in one pass and without either whole text in between.
Result<std::string> pack_text(std::string_view text);

// An answer's text as it is written, packed as it comes once it is large:
// kept as it is until it reaches `pack_from` bytes, then compressed piece by
// piece in ASCII (the answer's form by ticket). The writer writes through
// out() and asks ascii() between its records: once that is true, all it
// writes must be ASCII; the text written before (up to the end of the
// record that reached pack_from bytes) is made ASCII on the way.
class AnswerText {
 public:
  explicit AnswerText(size_t pack_from);

  ChunkedText& out() { return text_; }
  bool ascii();

  struct Text {
    std::string text;
    bool packed = false;  // the gzip member of the text in ASCII
  };
  // The text as it is, or packed once ascii() has turned true.
  Result<Text> finish();

 private:
  const size_t pack_from_;
  bool packing_ = false;
  std::string plain_;
  Gzip gzip_;
  ChunkedText text_;  // last: its drain uses the members above
};
