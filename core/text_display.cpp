// Display forms of file-system paths.
#include "text_display.h"

#include "sqlite.h"

// Copies `path` into text for display: at each offset where sql::utf8_error reports a fault, that
// one byte becomes U+FFFD, and checking resumes at the next byte.
std::string display_path(const std::string& path) {
  std::string out;
  std::string_view rest(path);
  while (!rest.empty()) {
    auto bad = sql::utf8_error(rest);
    if (!bad) {
      out.append(rest);
      break;
    }
    out.append(rest.substr(0, *bad));
    out.append("\xEF\xBF\xBD");
    rest.remove_prefix(*bad + 1);
  }
  return out;
}
