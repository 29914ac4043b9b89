// Fuzz target: restore validation of an extracted backup folder, the CSV
// reader and the manifest check with it. A backup folder is outside input:
// whatever its files hold, restore must answer a validated database or one
// message, never crash, and never touch the live database.
//
// An input is a folder image: a first byte of options, then files, each
// introduced by a line "==> NAME" (only manifest.json and the twelve CSV file
// names are written; other names are skipped, so nothing is written outside
// the scratch folder). With bit 0 of the options set, the manifest is made
// here instead (format version 1 + (options >> 1) % 5, the digests of the
// files given), so that the input reaches the CSV reader and the row checks;
// otherwise a given manifest.json is taken as it is. What must hold: the live
// database keeps its rows; a restored database archives, its archive restores
// again, and archiving that gives the same bytes (unless a sequence name
// begins with a backslash, which a round trip doubles). A violation aborts.
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "archive.h"
#include "db.h"
#include "json.h"
#include "restore.h"
#include "sqlite.h"
#include "sha256.h"

namespace {

[[noreturn]] void violated(const char* what, std::string_view detail) {
  std::fprintf(stderr, "backup_folder: %s: %.*s\n", what,
               static_cast<int>(detail.size() > 2000 ? 2000 : detail.size()), detail.data());
  std::abort();
}

struct Scratch {
  std::string dir, again;
};

// The scratch folder's path, kept where the exit handler can still read it
// after the static objects are gone.
char g_scratch[64] = "/tmp/tidewell-fuzz-backup-XXXXXX";

const Scratch& scratch() {
  static const Scratch s = [] {
    if (!mkdtemp(g_scratch)) violated("mkdtemp", "");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(g_scratch, ec);
    });
    Scratch s{g_scratch, std::string(g_scratch) + "/again"};
    mkdir(s.again.c_str(), 0700);
    return s;
  }();
  return s;
}

// The live database: a few rows at the current schema, in memory.
sql::Connection& live() {
  static sql::Connection c = [] {
    auto opened = db::open(":memory:");
    if (!opened) violated("open", opened.error());
    auto r = opened->exec(
        "INSERT INTO apartments(id,name,adults,children,color) VALUES(1,'Live',2,0,'sage');"
        "INSERT INTO bookings(apartment_id,guest,arrival,departure,adults,children,total_cents,deposit_cents) "
        "VALUES(1,'Guest','2025-01-01','2025-01-02',1,0,100,0)");
    if (!r) violated("fill", r.error().message);
    return std::move(*opened);
  }();
  return c;
}

int64_t live_rows() {
  auto n = live().query_int64("SELECT (SELECT count(*) FROM apartments)*1000+(SELECT count(*) FROM bookings)");
  if (!n) violated("count", n.error().message);
  return *n;
}

bool known(std::string_view name) {
  if (name == backup::kManifestName) return true;
  for (std::string_view t : backup::BACKUP_TABLES)
    if (name == backup::csv_name(t)) return true;
  return false;
}

void write_folder(const std::string& dir, const std::map<std::string, std::string>& files) {
  for (std::string_view t : backup::BACKUP_TABLES) unlink((dir + "/" + backup::csv_name(t)).c_str());
  unlink((dir + "/" + std::string(backup::kManifestName)).c_str());
  for (const auto& [name, bytes] : files) {
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) violated("write", name);
  }
}

std::map<std::string, std::string> unzip(const std::string& bytes) {
  std::map<std::string, std::string> out;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (!za) violated("archive does not open", zip_error_strerror(&error));
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(static_cast<size_t>(st.size), '\0');
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (!f || zip_fread(f, data.data(), st.size) != static_cast<zip_int64_t>(st.size)) violated("entry", st.name);
    zip_fclose(f);
    out[st.name] = std::move(data);
  }
  zip_close(za);
  out.erase(std::string(backup::kReadmeName));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned options = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The files of the image.
  std::map<std::string, std::string> files;
  constexpr std::string_view kMark = "==> ";
  size_t at = rest.find(kMark);
  while (at != std::string_view::npos) {
    const size_t name_end = rest.find('\n', at);
    if (name_end == std::string_view::npos) break;
    const std::string name(rest.substr(at + kMark.size(), name_end - at - kMark.size()));
    const size_t next = rest.find("\n==> ", name_end);
    const size_t end = next == std::string_view::npos ? rest.size() : next;
    if (known(name)) files[name] = std::string(rest.substr(name_end + 1, end - name_end - 1));
    at = next == std::string_view::npos ? next : next + 1;
  }
  if (options & 1) {
    const int version = 1 + static_cast<int>((options >> 1) % 5);
    json::Value m = json::Value::object();
    m["format"] = std::string(backup::kFormat);
    m["version"] = version;
    m["schemaVersion"] = version;
    m["sha256"] = json::Value::object();
    for (const auto& [name, bytes] : files)
      if (name != backup::kManifestName) m["sha256"][name] = sha256::hex(bytes);
    files[std::string(backup::kManifestName)] = json::dump_pretty(m);
  }

  const Scratch& s = scratch();
  write_folder(s.dir, files);
  const int64_t before = live_rows();
  auto restored = backup::imported(live(), s.dir);
  if (live_rows() != before) violated("the live database changed", "");
  if (!restored) {
    if (restored.error().empty()) violated("empty message", "");
    return 0;
  }

  // A validated database round-trips.
  auto first = backup::archive(*restored);
  if (!first) violated("a restored database does not archive", first.error());
  write_folder(s.again, unzip(*first));
  auto again = backup::imported(live(), s.again);
  if (!again) violated("an archive does not restore", again.error());
  auto second = backup::archive(*again);
  if (!second) violated("a restored archive does not archive", second.error());
  auto odd = restored->query_int64("SELECT count(*) FROM sqlite_sequence WHERE substr(name,1,1)='\\'");
  if (odd && *odd == 0 && *first != *second) violated("a round trip changed the archive", "");
  return 0;
}
