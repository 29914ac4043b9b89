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
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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
