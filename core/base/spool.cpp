// The spool: a memory buffer in front of an anonymous temporary file.
#include "spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// $TMPDIR when it names a folder this process may make files in, else /tmp,
// as most programs choose. A folder that is full is still chosen: its write
// fails with the system's reason.
std::string temporary_folder() {
  const char* t = std::getenv("TMPDIR");
  struct stat st;
  if (t && *t && ::stat(t, &st) == 0 && S_ISDIR(st.st_mode) && ::access(t, W_OK | X_OK) == 0) return t;
  return "/tmp";
}

// A new file in `folder` that has no name: O_TMPFILE where the file system
// knows it, else a named file removed at once. -1 with errno on failure.
int anonymous_file(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = folder + "/tidewell-spool-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

}  // namespace

Spool::~Spool() {
  if (fd_ >= 0) ::close(fd_);
}

void Spool::clear() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  in_file_ = 0;
  tail_.clear();
}

Status Spool::append(std::string_view text) {
  tail_ += text;
  if (tail_.size() <= in_memory_) return {};
  return spill();
}

Status Spool::spill() {
  if (fd_ < 0) {
    folder_ = temporary_folder();
    fd_ = anonymous_file(folder_);
    if (fd_ < 0) return fail(failure("create", errno));
  }
  std::string_view rest = tail_;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(failure("write", errno));
    rest.remove_prefix(static_cast<size_t>(n));
  }
  in_file_ += tail_.size();
  tail_.clear();
  return {};
}

std::string Spool::failure(const char* doing, int error) const {
  return std::string("Could not ") + doing + " " + what_ + " in " + folder_ + ": " + std::strerror(error);
}

Status Spool::read(uint64_t at, uint64_t length, std::string& out) const {
  const uint64_t end = at + length;
  if (at < in_file_) {
    const uint64_t stop = end < in_file_ ? end : in_file_;
    const size_t before = out.size();
    out.resize(before + (stop - at));
    for (char* to = out.data() + before; at < stop;) {
      const ssize_t n = ::pread(fd_, to, stop - at, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int e = n < 0 ? errno : EIO;  // the file cannot have shrunk
        out.resize(before);
        return fail(failure("read", e));
      }
      at += static_cast<uint64_t>(n);
      to += n;
    }
  }
  if (end > at) out.append(tail_, at - in_file_, end - at);
  return {};
}
