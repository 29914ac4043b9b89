// One-time tickets for large texts between the window and its page.
#include "ticket_store.h"

#include <sys/random.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "json.h"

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

namespace {

// Writes the JSON text from p on in ASCII, every character beyond ASCII as
// its \u escape (two beyond U+FFFF), until at least `count` bytes are read
// or the text ends at `end`; answers the end of what it wrote and moves p
// past what it read. Writes at most 6 * count + 12 bytes.
char* put_ascii_json(char* d, const unsigned char*& p, const unsigned char* end, size_t count) {
  const unsigned char* stop = p + std::min(count, static_cast<size_t>(end - p));
  while (p < stop) {
    // Eight ASCII bytes at a time where they are.
    if (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (!(w & 0x8080808080808080ull)) {
        std::memcpy(d, &w, 8);
        d += 8;
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c < 0x80) {
      *d++ = static_cast<char>(c);
      ++p;
      continue;
    }
    const int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    uint32_t cp = c & (n == 4 ? 0x07 : n == 3 ? 0x0F : 0x1F);
    for (int k = 1; k < n && k < end - p; ++k) cp = (cp << 6) | (p[k] & 0x3F);
    p += std::min<ptrdiff_t>(n, end - p);
    d = json::put_unicode_escape(d, cp);
  }
  return d;
}

// Writes a JSON text in ASCII through `out`, a step at a time.
void write_ascii_json(ChunkedText& out, std::string_view text) {
  constexpr size_t kStep = 16 * 1024;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) out.wrote(put_ascii_json(out.room(6 * (kStep + 3)), p, end, kStep));
}

}  // namespace

std::string ascii_json(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  ChunkedText ascii([&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  write_ascii_json(ascii, text);
  ascii.finish();
  return out;
}

struct Gzip::Stream {
  z_stream z{};
  bool ok = false;
  std::string out;

  // Compresses `piece` and, with Z_FINISH, ends the member; the output goes
  // through a small buffer onto the end of `out`.
  bool run(std::string_view piece, int flush) {
    unsigned char buffer[64 * 1024];
    for (;;) {
      const size_t n = std::min<size_t>(piece.size(), 1u << 30);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
      z.avail_in = static_cast<uInt>(n);
      const int last = n == piece.size() ? flush : Z_NO_FLUSH;
      int r = Z_OK;
      do {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        r = deflate(&z, last);
        if (r == Z_STREAM_ERROR) return false;
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - z.avail_out);
      } while (z.avail_out == 0 || (last == Z_FINISH && r != Z_STREAM_END));
      piece.remove_prefix(n);
      if (last == Z_FINISH) return r == Z_STREAM_END;
      if (piece.empty()) return true;
    }
  }
};

Gzip::Gzip() : stream_(std::make_unique<Stream>()) {
  stream_->ok = deflateInit2(&stream_->z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  if (!stream_->ok) stream_.reset();
}

Gzip::~Gzip() {
  if (stream_) deflateEnd(&stream_->z);
}

bool Gzip::add(std::string_view piece) {
  if (stream_ && stream_->ok) stream_->ok = stream_->run(piece, Z_NO_FLUSH);
  return stream_ && stream_->ok;
}

Result<std::string> Gzip::finish() {
  if (!stream_ || !stream_->ok || !stream_->run({}, Z_FINISH)) return fail("The answer could not be compressed.");
  stream_->ok = false;  // the member is ended
  return std::move(stream_->out);
}

Result<std::string> gzip_text(std::string_view text) {
  Gzip gzip;
  gzip.add(text);
  return gzip.finish();
}

Result<std::string> pack_text(std::string_view text) {
  Gzip gzip;
  ChunkedText ascii([&](std::string_view piece) { return gzip.add(piece); });
  write_ascii_json(ascii, text);
  if (!ascii.finish()) return fail("The answer could not be compressed.");
  return gzip.finish();
}

AnswerText::AnswerText(size_t pack_from)
    : pack_from_(pack_from), text_([this](std::string_view piece) {
        if (packing_) return gzip_.add(piece);
        plain_.append(piece);
        return true;
      }) {}

bool AnswerText::ascii() {
  if (packing_ || text_.size() < pack_from_) return packing_;
  text_.flush();  // the whole text so far into plain_
  packing_ = true;
  write_ascii_json(text_, plain_);
  std::string().swap(plain_);
  return true;
}

Result<AnswerText::Text> AnswerText::finish() {
  if (!text_.finish()) return fail("The answer could not be compressed.");
  if (!packing_) return Text{std::move(plain_), false};
  auto packed = gzip_.finish();
  if (!packed) return packed.failure();
  return Text{std::move(*packed), true};
}
