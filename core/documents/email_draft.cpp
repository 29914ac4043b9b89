// The e-mail draft and the exported PDF: text, names, folders and files.
#include "email_draft.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base64.h"
#include "documents.h"

namespace email_draft {
namespace {

// MIME header and body lines end in CR LF.
constexpr std::string_view kCrLf = "\r\n";
// Base64 body lines hold 76 characters, the MIME line limit.
constexpr size_t kBase64Line = 76;

// The file system's message for `error`, as the system's own tools give it.
std::string os_text(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }

// Writes all of `bytes` to a file opened with `flags`.
Status write_whole(const std::string& path, std::string_view bytes, int flags) {
  // Mode 0666 is reduced by the process umask when the file is created. Close-on-exec keeps the
  // descriptor from leaking into child processes.
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_text(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal before writing anything is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write returning 0 sets no errno, so it is reported as EIO rather than looping forever.
      const int e = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(os_text(e));
    }
    done += static_cast<size_t>(n);
  }
  // A close interrupted by a signal counts as done.
  if (::close(fd) != 0 && errno != EINTR) return fail(os_text(errno));
  return {};
}

}  // namespace

// Email and filename are written into header lines, so CR or LF would start a new header. The
// filename also sits inside a quoted parameter, which a quote would end.
Status check_attachment(std::string_view bytes, std::string_view filename, std::string_view email) {
  if (!documents::check_pdf(bytes)) return fail(kInvalidAttachment);
  if (email.find_first_of("\r\n") != std::string_view::npos) return fail(kInvalidAttachment);
  if (filename.find_first_of("\r\n\"/\\") != std::string_view::npos) return fail(kInvalidAttachment);
  return {};
}

std::string draft_text(std::string_view bytes, std::string_view filename, std::string_view email) {
  const std::string encoded = base64::encode(bytes);
  std::string out;
  // The reservation is the Base64 text, plus CR LF for each full 76-character line, plus slack for
  // headers. For a 1000-byte PDF that is 1336 characters, 17 full lines, and 34 bytes.
  out.reserve(encoded.size() + encoded.size() / kBase64Line * 2 + 512 + filename.size() + email.size());
  auto line = [&](std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    out.append(a).append(b).append(c).append(kCrLf);
  };
  line("To: ", email);
  line("Subject: Tidewell document");
  line("X-Unsent: 1");
  line("MIME-Version: 1.0");
  line("Content-Type: multipart/mixed; boundary=TidewellAttachment");
  // The empty line ends the headers. The text part that follows has an empty body.
  line("");
  line("--TidewellAttachment");
  line("Content-Type: text/plain; charset=UTF-8");
  line("");
  line("");
  line("--TidewellAttachment");
  line("Content-Type: application/pdf");
  line("Content-Disposition: attachment; filename=\"", filename, "\"");
  line("Content-Transfer-Encoding: base64");
  line("");
  // A PDF is at least 4 bytes, so there is at least one line of Base64.
  assert(!encoded.empty());
  // For 1336 characters, lines start at 0, 76, and so on up to 1292, and the last line holds 44.
  for (size_t at = 0; at < encoded.size(); at += kBase64Line)
    line(std::string_view(encoded).substr(at, kBase64Line));
  line("--TidewellAttachment--");
  return out;
}

// For example, 42 gives "draft-42.eml".
std::string draft_name(int64_t unix_ns) { return "draft-" + std::to_string(unix_ns) + ".eml"; }

Result<std::string> cache_folder(std::string_view identifier, const Env& env) {
  std::string base;
  // Only an absolute XDG_CACHE_HOME is used. An empty or relative one falls back to the home
  // folder's .cache.
  if (auto xdg = env("XDG_CACHE_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
    base = *xdg;
  } else {
    std::string home;
    if (auto h = env("HOME"); h && !h->empty()) {
      home = *h;
    } else {
      // When HOME is unset or empty, the password database is asked. Any failure there leaves home
      // empty.
      struct passwd entry{};
      struct passwd* found = nullptr;
      char buffer[4096];
      if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        home = found->pw_dir;
    }
    if (home.empty()) return fail("The per-user cache folder is unknown: neither XDG_CACHE_HOME nor a home folder is set.");
    base = (std::filesystem::path(home) / ".cache").string();
  }
  // With base "/home/u/.cache" and identifier "app", the result is "/home/u/.cache/app".
  return (std::filesystem::path(base) / std::string(identifier)).string();
}

Result<std::string> cache_folder(std::string_view identifier) {
  return cache_folder(identifier, [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

Result<std::string> write_draft(const std::string& folder, std::string_view bytes, std::string_view filename,
                                std::string_view email, int64_t unix_ns) {
  std::error_code ec;
  // Succeeds without change when the folder already exists.
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(os_text(ec.value()));
  const std::string path = (std::filesystem::path(folder) / draft_name(unix_ns)).string();
  // O_EXCL never overwrites. A second draft with the same nanosecond name fails instead.
  if (auto r = write_whole(path, draft_text(bytes, filename, email), O_CREAT | O_EXCL); !r) return r.failure();
  return path;
}

Status write_file(const std::string& path, std::string_view bytes) {
  // An existing file is truncated and replaced.
  return write_whole(path, bytes, O_CREAT | O_TRUNC);
}

// Wall-clock nanoseconds since the Unix epoch, the form draft_name takes.
int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace email_draft
