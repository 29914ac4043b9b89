// The deterministic ZIP writer, over libzip writing into a memory buffer.
#include "zip_writer.h"

#include <zip.h>

#include <algorithm>
#include <memory>

namespace zipfile {
namespace {

Failure<Error> failure(std::string_view what, zip_error_t* e) {
  return {Error{"ZIP error while " + std::string(what) + ": " + zip_error_strerror(e)}};
}

struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};
using Source = std::unique_ptr<zip_source_t, SourceFree>;

struct ArchiveDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};

}  // namespace

Result<std::string, Error> write(std::vector<Entry> entries) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

  zip_error_t error;
  zip_error_init(&error);
  // The archive is written into this growing buffer; the source is kept
  // alive past zip_close so that its bytes can be read back.
  Source out(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!out) {
    auto f = failure("creating the archive buffer", &error);
    zip_error_fini(&error);
    return f;
  }
  zip_source_keep(out.get());
  std::unique_ptr<zip_t, ArchiveDiscard> za(zip_open_from_source(out.get(), ZIP_TRUNCATE, &error));
  if (!za) {
    auto f = failure("opening the archive", &error);
    zip_error_fini(&error);
    return f;
  }
  zip_error_fini(&error);

  auto archive_failure = [&](std::string what) -> Failure<Error> {
    return failure(what, zip_get_error(za.get()));
  };

  for (const Entry& e : entries) {
    // The entry's bytes are read when the archive is closed, not copied now.
    zip_source_t* src = zip_source_buffer(za.get(), e.bytes.data(), e.bytes.size(), 0);
    if (!src) return archive_failure("adding " + e.name);
    const zip_int64_t index = zip_file_add(za.get(), e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(src);
      return archive_failure("adding " + e.name);
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(za.get(), i, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
        zip_file_set_dostime(za.get(), i, kDosTime, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(za.get(), i, 0, ZIP_OPSYS_UNIX, kUnixMode << 16) != 0)
      return archive_failure("setting the options of " + e.name);
  }
  if (zip_close(za.get()) != 0) return archive_failure("writing the archive");
  za.release();  // closed and freed by zip_close

  // Read the finished archive out of the buffer.
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(out.get(), &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    return failure("reading the archive size", zip_source_error(out.get()));
  std::string bytes(static_cast<size_t>(st.size), '\0');
  if (zip_source_open(out.get()) != 0) return failure("reading the archive", zip_source_error(out.get()));
  const zip_int64_t got = zip_source_read(out.get(), bytes.data(), st.size);
  zip_source_close(out.get());
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size)
    return failure("reading the archive", zip_source_error(out.get()));
  return bytes;
}

}  // namespace zipfile
