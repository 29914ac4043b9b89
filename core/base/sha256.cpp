// SHA-256 through Nettle.
#include "sha256.h"

#include <nettle/sha2.h>

namespace sha256 {

Hasher::Hasher() : ctx_(std::make_unique<sha256_ctx>()) { sha256_init(ctx_.get()); }

// Defined here, where sha256_ctx is a complete type, because the unique_ptr's deleter needs the
// full type.
Hasher::~Hasher() = default;

void Hasher::update(std::string_view bytes) {
  sha256_update(ctx_.get(), bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
}

std::string Hasher::hex() {
  uint8_t md[SHA256_DIGEST_SIZE];
  // Nettle's sha256_digest also resets the context, so a second hex() call would not cover the
  // bytes given before it.
  sha256_digest(ctx_.get(), sizeof md, md);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * sizeof md, '0');
  for (size_t i = 0; i < sizeof md; ++i) {
    // Each byte becomes two digits, high nibble first, so 0x3a gives "3a".
    out[2 * i] = kHex[md[i] >> 4];
    out[2 * i + 1] = kHex[md[i] & 15];
  }
  return out;
}

std::string hex(std::string_view bytes) {
  Hasher h;
  h.update(bytes);
  return h.hex();
}

}  // namespace sha256
