// Display forms of file-system paths.
#include "text_display.h"

#include "text.h"

std::string display_path(const std::string& path) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(path.data());
  const size_t n = path.size();
  for (size_t i = 0; i < n;) {
    size_t bad = 0;
    const size_t len = text::utf8_sequence(p + i, n - i, &bad);
    if (len == 0) {
      out.append("\xEF\xBF\xBD");  // U+FFFD for the ill-formed prefix
      i += bad;
    } else {
      out.append(path, i, len);
      i += len;
    }
  }
  return out;
}
