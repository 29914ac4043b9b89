// Backup files written whole and synced with their folder entry, and the
// files of a backup folder read without waiting on what is not a file.
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace backup {
namespace {

// Writes all of `bytes` to `fd` and syncs it; 0 or the error number.
int write_all_and_sync(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return errno;
  return 0;
}

// Syncs the folder that holds `path`, so that the file's name is on disk too.
int sync_folder_of(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int e = ::fsync(fd) != 0 ? errno : 0;
  ::close(fd);
  return e;
}

Status write_synced(const std::string& path, std::string_view bytes, int flags, bool remove_on_failure) {
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_text(errno));
  int e = write_all_and_sync(fd, bytes);
  if (::close(fd) != 0 && errno != EINTR && e == 0) e = errno;
  if (e == 0) e = sync_folder_of(path);
  if (e != 0) {
    if (remove_on_failure) ::unlink(path.c_str());
    return fail(os_text(e));
  }
  return {};
}

// Why a file of mode `mode` is not read: the folder's own error text, or
// kNotRegularFile.
std::string not_regular(mode_t mode) {
  return S_ISDIR(mode) ? std::strerror(EISDIR) : kNotRegularFile;
}

}  // namespace

Result<std::string> read_regular(const std::string& path) {
  // Looked at before opening, so that nothing else is ever opened (opening
  // some devices does something); looked at again through the descriptor,
  // which is what is read, in case the name was swapped in between.
  struct stat named;
  if (::stat(path.c_str(), &named) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(named.st_mode)) return fail(not_regular(named.st_mode));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(std::strerror(errno));
  auto failed = [fd](std::string text) {
    ::close(fd);
    return fail(std::move(text));
  };
  struct stat opened;
  if (::fstat(fd, &opened) != 0) return failed(std::strerror(errno));
  if (!S_ISREG(opened.st_mode)) return failed(not_regular(opened.st_mode));
  std::string bytes(static_cast<size_t>(opened.st_size), '\0');
  size_t used = 0;
  while (used < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed(std::strerror(errno));
    if (got == 0) break;  // it shrank since
    used += static_cast<size_t>(got);
  }
  ::close(fd);
  bytes.resize(used);
  return bytes;
}

std::string os_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

Clock system_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

Result<std::string> stamp(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  if (ns < 0) return fail(kClockBeforeEpoch);
  return std::to_string(ns);
}

Status write_new_synced(const std::string& path, std::string_view bytes) {
  // Written whole under a name of its own first, then given its name with
  // link (which, like create-new, refuses an existing name), so that a
  // process killed midway never leaves a partial file under the final name.
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return fail(os_text(EEXIST));
  const std::string partial = path + ".partial";
  if (auto r = write_synced(partial, bytes, O_CREAT | O_EXCL, true); !r) return r;
  const int linked = ::link(partial.c_str(), path.c_str()) == 0 ? 0 : errno;
  ::unlink(partial.c_str());
  if (linked != 0) return fail(os_text(linked));
  if (int e = sync_folder_of(path); e != 0) {
    ::unlink(path.c_str());
    return fail(os_text(e));
  }
  return {};
}

Status write_replacing_synced(const std::string& path, std::string_view bytes) {
  // An existing file the owner chose to replace is not removed on failure:
  // its old contents are already gone, and the name stays the owner's.
  return write_synced(path, bytes, O_CREAT | O_TRUNC, false);
}

}  // namespace backup
