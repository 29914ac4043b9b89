// One-time tickets for large texts between the window and its page.
#include "ticket_store.h"

#include <sys/random.h>

#include <zlib.h>

#include <cerrno>
#include <cstdint>

Result<std::string> random_token() {
  unsigned char raw[16];
  size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("The system gave no random bytes.");
    got += static_cast<size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof raw);
  for (unsigned char b : raw) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

bool same_secret(std::string_view candidate, std::string_view secret) {
  if (candidate.size() != secret.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < secret.size(); ++i)
    diff |= static_cast<unsigned char>(candidate[i]) ^ static_cast<unsigned char>(secret[i]);
  return diff == 0;
}

Result<std::string> TicketStore::put(std::string text, Clock::time_point now) {
  for (;;) {
    auto ticket = random_token();
    if (!ticket) return ticket;
    std::lock_guard<std::mutex> lock(mutex_);
    // 128 random bits do not repeat in practice; a repeat is drawn again
    // rather than letting one ticket reach two texts.
    if (entries_.count(*ticket)) continue;
    entries_.emplace(*ticket, Entry{std::move(text), now + lifetime_});
    return ticket;
  }
}

std::optional<std::string> TicketStore::take(std::string_view ticket, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(ticket);
  if (it == entries_.end()) return std::nullopt;
  const bool live = now < it->second.expires;
  std::optional<std::string> text;
  if (live) text = std::move(it->second.text);
  entries_.erase(it);
  return text;
}

size_t TicketStore::sweep(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now < it->second.expires) {
      ++it;
    } else {
      it = entries_.erase(it);
    }
  }
  return entries_.size();
}

void TicketStore::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

size_t TicketStore::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

std::string ascii_json(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  static const char digits[] = "0123456789abcdef";
  auto unit = [&](uint32_t u) {
    out += "\\u";
    out += digits[(u >> 12) & 15];
    out += digits[(u >> 8) & 15];
    out += digits[(u >> 4) & 15];
    out += digits[u & 15];
  };
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    uint32_t cp = c & (n == 4 ? 0x07 : n == 3 ? 0x0F : 0x1F);
    for (int k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

Result<std::string> gzip_text(std::string_view text) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail("The answer could not be compressed.");
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int r = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (r != Z_STREAM_END) return fail("The answer could not be compressed.");
  return out;
}
