// Bounded reading of standard input for the headless faces.
#include "request_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sqlite.h"

namespace request_input {

Result<std::string> read_all(int fd, size_t limit) {
  std::string bytes;
  const size_t want = limit + 1;
  size_t have = 0;
  while (have < want) {
    // Grow in steps so a small request does not cost a buffer of the bound.
    if (bytes.size() == have) bytes.resize(std::min(want, std::max<size_t>(have * 2, 64 * 1024)));
    ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  bytes.resize(have);
  if (sql::utf8_error(bytes)) return fail(kNotUtf8);
  if (have > limit) return fail(kTooLarge);
  return bytes;
}

}  // namespace request_input
