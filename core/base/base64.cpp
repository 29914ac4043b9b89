// Base64: Nettle's encoder, and a strict decoder of our own (no kept
// library refuses every non-canonical form).
#include "base64.h"

#include <nettle/base64.h>

#include <array>
#include <cstdint>

namespace base64 {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The six-bit value of each byte, or 0xFF for bytes outside the alphabet.
constexpr std::array<uint8_t, 256> kValues = [] {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = 0xFF;
  for (size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
  return t;
}();

std::string fault(std::string_view what, size_t offset) {
  return "Invalid Base64: " + std::string(what) + " at offset " + std::to_string(offset);
}

}  // namespace

void encode_into(std::string& out, std::string_view bytes) {
  const size_t start = out.size();
  out.resize(start + BASE64_ENCODE_RAW_LENGTH(bytes.size()));
  base64_encode_raw(out.data() + start, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
}

std::string encode(std::string_view bytes) {
  std::string out;
  encode_into(out, bytes);
  return out;
}

Result<std::string> decode(std::string_view text) {
  const size_t n = text.size();
  if (n % 4 != 0) return fail("Invalid Base64: length " + std::to_string(n) + " is not a multiple of 4");
  std::string out;
  if (n == 0) return out;
  out.resize(n / 4 * 3);
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  auto* d = reinterpret_cast<unsigned char*>(out.data());

  // Every quantum but the last has four characters of the alphabet.
  size_t i = 0;
  for (; i + 4 < n; i += 4) {
    const uint32_t a = kValues[s[i]], b = kValues[s[i + 1]], c = kValues[s[i + 2]], e = kValues[s[i + 3]];
    if ((a | b | c | e) & 0xC0) {  // some byte outside the alphabet
      for (size_t k = i; k < i + 4; ++k)
        if (kValues[s[k]] == 0xFF)
          return fail(fault(s[k] == '=' ? "padding before the end" : "invalid character", k));
    }
    const uint32_t w = a << 18 | b << 12 | c << 6 | e;
    d[0] = static_cast<unsigned char>(w >> 16);
    d[1] = static_cast<unsigned char>(w >> 8);
    d[2] = static_cast<unsigned char>(w);
    d += 3;
  }

  // The last quantum: "xxxx", "xxx=" or "xx==".
  size_t pad = 0;
  if (s[n - 1] == '=') pad = s[n - 2] == '=' ? 2 : 1;
  const size_t data = 4 - pad;
  uint32_t w = 0;
  for (size_t k = 0; k < 4; ++k) {
    const unsigned char ch = s[i + k];
    if (k < data) {
      const uint8_t v = kValues[ch];
      if (v == 0xFF) return fail(fault(ch == '=' ? "padding before the end" : "invalid character", i + k));
      w |= static_cast<uint32_t>(v) << (18 - 6 * k);
    }
  }
  // Bits that the last character carries beyond the last byte must be zero.
  if (pad == 1 && (w & 0xFF) != 0) return fail(fault("non-zero trailing bits", n - 2));
  if (pad == 2 && (w & 0xFFFF) != 0) return fail(fault("non-zero trailing bits", n - 3));
  d[0] = static_cast<unsigned char>(w >> 16);
  if (pad < 2) d[1] = static_cast<unsigned char>(w >> 8);
  if (pad < 1) d[2] = static_cast<unsigned char>(w);
  out.resize(out.size() - pad);
  return out;
}

}  // namespace base64
