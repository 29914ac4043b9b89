// export_document, safe_name and write_new.
#include "document_export.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "assistant_actions.h"
#include "document_actions.h"
#include "request_helpers.h"

namespace assistant_actions {
namespace {

namespace fs = std::filesystem;
using json::Value;

std::string io_message(int e) { return err(std::error_code(e, std::system_category())); }

bool alphanumeric(UChar32 c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The first four bytes of `s` when they are whole characters.
std::optional<std::string> year_of(const std::string& s) {
  if (s.size() < 4) return std::nullopt;
  if (s.size() > 4 && (static_cast<unsigned char>(s[4]) & 0xC0) == 0x80) return std::nullopt;
  return s.substr(0, 4);
}


std::optional<std::string> stored_pdf(sql::Connection& c, int64_t id) {
  auto st = c.prepare("SELECT bytes FROM issued_documents WHERE id=?");
  if (!st || !st->bind(1, id) || !st->row()) return std::nullopt;
  auto bytes = st->opt_blob_at(0);
  if (!bytes || !*bytes) return std::nullopt;
  return std::move(**bytes);
}

bool is_symlink(const std::string& path) {
  struct stat s;
  return ::lstat(path.c_str(), &s) == 0 && S_ISLNK(s.st_mode);
}

std::optional<std::string> home_folder() {
  if (const char* h = std::getenv("HOME"); h && *h == '/') return std::string(h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir == '/') return std::string(pw->pw_dir);
  return std::nullopt;
}

// XDG_DESKTOP_DIR="$HOME/..." or "/..." from the user's user-dirs.dirs.
std::optional<std::string> xdg_desktop(const std::string& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string dir = config && *config == '/' ? config : home + "/.config";
  std::ifstream in(dir + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    static constexpr std::string_view kKey = "XDG_DESKTOP_DIR=\"";
    if (line.rfind(kKey, 0) != 0) continue;
    const size_t end = line.find('"', kKey.size());
    if (end == std::string::npos) return std::nullopt;
    std::string value = line.substr(kKey.size(), end - kKey.size());
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    else if (value.empty() || value[0] != '/') return std::nullopt;
    // A desktop set to the home folder itself means the folder is disabled.
    if (fs::path(value).lexically_normal() == fs::path(home).lexically_normal() ||
        fs::path(value).lexically_normal() == (fs::path(home) / "").lexically_normal())
      return std::nullopt;
    return value;
  }
  return std::nullopt;
}

bool inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

// The message of reading the folder at `path` as a file: the system's own
// (a folder cannot be read as a file).
std::string folder_read_message(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return io_message(errno);
  char byte;
  const ssize_t n = ::read(fd, &byte, 1);
  const int e = n < 0 ? errno : EISDIR;
  ::close(fd);
  return io_message(e);
}

// Whether the existing file at `path` holds exactly `bytes`: success when it
// does, kDifferentFile when it does not. Only a regular file of the same size
// can, and nothing else is read (a FIFO would block, a device never end); a
// folder answers the system's message for reading it.
Status holds_exactly(const std::string& path, std::string_view bytes) {
  struct stat s;
  if (::stat(path.c_str(), &s) != 0) return fail(io_message(errno));
  if (S_ISDIR(s.st_mode)) return fail(folder_read_message(path));
  if (!S_ISREG(s.st_mode) || static_cast<uint64_t>(s.st_size) != bytes.size()) return fail(kDifferentFile);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(io_message(errno));
  struct stat opened;
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
      static_cast<uint64_t>(opened.st_size) != bytes.size()) {
    ::close(fd);
    return fail(kDifferentFile);
  }
  std::string contents(bytes.size() + 1, '\0');
  size_t got = 0;
  while (got < contents.size()) {
    const ssize_t n = ::read(fd, contents.data() + got, contents.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return fail(io_message(e));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got != bytes.size() || std::string_view(contents.data(), got) != bytes) return fail(kDifferentFile);
  return {};
}

}  // namespace

std::string safe_name(std::string_view name) {
  std::string out;
  int32_t i = 0;
  const auto length = static_cast<int32_t>(name.size());
  for (int count = 0; i < length && count < 100; ++count) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(name.data(), i, length, c);
    if (c >= 0 && alphanumeric(c))
      out.append(name.substr(start, i - start));
    else
      out += '-';
  }
  const size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return "Guest";
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

Status write_new(const std::string& path, std::string_view bytes) {
  struct stat s;
  if (::stat(path.c_str(), &s) == 0) return holds_exactly(path, bytes);

  // Written whole under a name of its own in the same folder and synced,
  // then given the final name by a move that refuses an existing name, so
  // that the final name never holds a partial file, even when the process is
  // killed midway (which can leave only the hidden partial file behind).
  const fs::path target(path);
  const std::string folder = target.parent_path().string();
  std::string partial;
  int fd = -1;
  for (unsigned attempt = 0; fd < 0; ++attempt) {
    partial = folder + "/.tidewell-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".partial";
    fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) return fail(io_message(errno));
  }
  auto abandon = [&](int e) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlink(partial.c_str());
    return fail(io_message(e));
  };
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon(n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon(errno);

  if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    int e = errno;
    if (e == EINVAL || e == ENOSYS || e == ENOTSUP) {
      // A file system without the no-replace move: a hard link refuses an
      // existing name the same way.
      e = ::link(partial.c_str(), path.c_str()) == 0 ? 0 : errno;
      ::unlink(partial.c_str());
    } else {
      ::unlink(partial.c_str());
    }
    // Something took the name meanwhile: it counts as it would have above
    // (a dangling symbolic link stays "exists").
    if (e == EEXIST && ::stat(path.c_str(), &s) == 0) return holds_exactly(path, bytes);
    if (e != 0) return fail(io_message(e));
  }
  // The folder's entry for the new name is synced too before success.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int synced = dir < 0 ? errno : ::fsync(dir) != 0 ? errno : 0;
  if (dir >= 0) ::close(dir);
  if (synced != 0) {
    ::unlink(path.c_str());
    return fail(io_message(synced));
  }
  return {};
}

std::optional<std::string> desktop_folder() {
  auto home = home_folder();
  if (!home) return std::nullopt;
  if (auto xdg = xdg_desktop(*home)) return xdg;
  return (fs::path(*home) / "Desktop").string();
}

Result<Value> export_document(sql::Connection& c, const Value& request) {
  auto doc_id = id(request);
  if (!doc_id) return doc_id.failure();
  auto view = document(c, *doc_id);
  if (!view) return view;
  const Value& snapshot = (*view)["snapshot"];
  const Value& booking = at(snapshot, "booking");
  auto arrival = text(booking, "arrival");
  if (!arrival) return arrival.failure();
  auto year = year_of(*arrival);
  if (!year) return fail("Invalid arrival");
  for (char ch : *year)
    if (ch < '0' || ch > '9') return fail("Invalid year");

  std::string out_path;
  std::string pdf;
  if (request.contains("path")) {
    auto p = path(request, "path");
    if (!p) return p.failure();
    if (is_symlink(*p)) return fail(kRefuseSymlink);
    auto bytes = stored_pdf(c, *doc_id);
    if (!bytes) return fail(kNoPdf);
    pdf = std::move(*bytes);
    if (auto w = write_new(*p, pdf); !w) return w.failure();
    out_path = *p;
  } else {
    auto desktop = desktop_folder();
    if (!desktop) return fail(kNoDesktop);
    std::error_code ec;
    const fs::path data = fs::path(*desktop) / "TidewellData";
    fs::create_directories(data, ec);
    if (ec) return fail(err(ec));
    const fs::path data_real = fs::canonical(data, ec);
    if (ec) return fail(err(ec));
    fs::create_directories(data_real / *year, ec);
    if (ec) return fail(err(ec));
    const fs::path year_real = fs::canonical(data_real / *year, ec);
    if (ec) return fail(err(ec));
    if (!inside(year_real, data_real)) return fail(kYearEscapes);

    auto guest = text(booking, "guest");
    if (!guest) return guest.failure();
    auto issue = text(snapshot, "issueDate");
    if (!issue) return issue.failure();
    auto issue_year = year_of(*issue);
    if (!issue_year) return fail("Invalid issue date");

    std::string name = safe_name(*guest);
    if ((*view)["kind"] == Value("invoice"))
      name += "-invoice-" + *year + "-" + std::to_string(*doc_id) + "-" + *issue_year + ".pdf";
    else
      name += "-voucher-" + *year + ".pdf";
    out_path = (year_real / name).string();

    auto bytes = stored_pdf(c, *doc_id);
    if (!bytes) return fail(kNoPdfYet);
    pdf = std::move(*bytes);
    if (is_symlink(out_path)) return fail(kRefuseSymlink);
    if (auto w = write_new(out_path, pdf); !w) return w.failure();
  }

  Value answer = Value::object();
  answer["email"] = at(booking, "email");
  answer["document"] = std::move(view).value();
  answer["path"] = out_path;
  answer["sha256"] = hash(pdf);
  return answer;
}

}  // namespace assistant_actions
