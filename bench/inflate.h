// The benchmarks' check of a packed answer: the size one gzip member
// inflates to, read without keeping the text.
#pragma once

#include <zlib.h>

#include <string>

namespace bench {

// The size of the text one gzip member inflates to, or 0 when it does not.
inline size_t inflated_size(const std::string& packed) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return 0;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  static unsigned char sink[1 << 16];
  int r = Z_OK;
  while (r == Z_OK) {
    z.next_out = sink;
    z.avail_out = sizeof sink;
    r = inflate(&z, Z_NO_FLUSH);
  }
  const size_t size = r == Z_STREAM_END ? z.total_out : 0;
  inflateEnd(&z);
  return size;
}

}  // namespace bench
