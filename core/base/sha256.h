// SHA-256 digests written as 64 lowercase hexadecimal characters: the one
// form every fingerprint, token and file digest of the program takes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct sha256_ctx;  // Nettle's

namespace sha256 {

// An incremental digest, for bytes that arrive in pieces.
class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void update(std::string_view bytes);
  // The digest of everything given so far; call once, at the end.
  std::string hex();

 private:
  std::unique_ptr<sha256_ctx> ctx_;
};

// The digest of `bytes`.
std::string hex(std::string_view bytes);

}  // namespace sha256
