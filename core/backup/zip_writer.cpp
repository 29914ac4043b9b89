// The deterministic ZIP writer: zlib's Deflate per entry, libzip's container
// around the compressed streams, written into a memory buffer.
#include "zip_writer.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace zipfile {

// ---- Deflater ----

struct Deflater::State {
  z_stream z{};
  bool open = false;
  Entry entry;
  std::string fault;  // the first failure, kept for finish
};

namespace {

// Drives deflate over the input until it is consumed (or, with Z_FINISH,
// until the stream ends), appending the output to `out`.
int pump(z_stream& z, std::string& out, int flush) {
  unsigned char buf[1 << 16];
  for (;;) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    const int rc = deflate(&z, flush);
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - z.avail_out);
    if (rc == Z_STREAM_END) return rc;
    if (rc != Z_OK) return rc;
    // Room left over: deflate has taken all the input it was given.
    if (z.avail_out != 0 && flush == Z_NO_FLUSH) return Z_OK;
  }
}

std::string zlib_fault(const z_stream& z, int rc) {
  return std::string("ZIP error while compressing: ") + (z.msg ? z.msg : zError(rc));
}

}  // namespace

Deflater::Deflater() : s_(std::make_unique<State>()) {
  // Raw Deflate (no zlib wrapper) at level 6 with zlib's default memory level
  // and strategy.
  const int rc = deflateInit2(&s_->z, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  if (rc == Z_OK) s_->open = true;
  else s_->fault = zlib_fault(s_->z, rc);
  s_->entry.crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
}

Deflater::~Deflater() {
  if (s_->open) deflateEnd(&s_->z);
}

Result<void, Error> Deflater::add(std::string_view bytes) {
  if (!s_->fault.empty()) return Failure<Error>{Error{s_->fault}};
  Entry& e = s_->entry;
  e.size += bytes.size();
  while (!bytes.empty()) {
    const size_t n = std::min<size_t>(bytes.size(), UINT_MAX);
    const auto* p = reinterpret_cast<const Bytef*>(bytes.data());
    e.crc = static_cast<uint32_t>(crc32(e.crc, p, static_cast<uInt>(n)));
    s_->z.next_in = const_cast<Bytef*>(p);
    s_->z.avail_in = static_cast<uInt>(n);
    const int rc = pump(s_->z, e.deflated, Z_NO_FLUSH);
    if (rc != Z_OK) {
      s_->fault = zlib_fault(s_->z, rc);
      return Failure<Error>{Error{s_->fault}};
    }
    bytes.remove_prefix(n);
  }
  return {};
}

Result<Entry, Error> Deflater::finish(std::string name) {
  if (!s_->fault.empty()) return Failure<Error>{Error{s_->fault}};
  s_->z.next_in = nullptr;
  s_->z.avail_in = 0;
  const int rc = pump(s_->z, s_->entry.deflated, Z_FINISH);
  if (rc != Z_STREAM_END) {
    s_->fault = zlib_fault(s_->z, rc);
    return Failure<Error>{Error{s_->fault}};
  }
  s_->entry.deflated.shrink_to_fit();
  s_->entry.name = std::move(name);
  s_->fault = "ZIP error: entry already finished";
  return std::move(s_->entry);
}

Result<Entry, Error> deflate(std::string name, std::string_view bytes) {
  Deflater d;
  if (auto r = d.add(bytes); !r) return r.failure();
  return d.finish(std::move(name));
}

// ---- The container ----

namespace {

Failure<Error> failure(std::string_view what, zip_error_t* e) {
  return {Error{"ZIP error while " + std::string(what) + ": " + zip_error_strerror(e)}};
}

// A libzip source over one entry's compressed stream: its statistics say
// Deflate with the entry's size and CRC, so libzip copies the stream as it is.
struct Compressed {
  const Entry* entry;
  zip_uint64_t offset = 0;
  zip_error_t error;
};

zip_int64_t compressed_source(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* c = static_cast<Compressed*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      c->offset = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const std::string& d = c->entry->deflated;
      const zip_uint64_t n = std::min<zip_uint64_t>(len, d.size() - c->offset);
      std::memcpy(data, d.data() + c->offset, n);
      c->offset += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &c->error);
      if (!st) return -1;
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                  ZIP_STAT_ENCRYPTION_METHOD;
      st->size = c->entry->size;
      st->comp_size = c->entry->deflated.size();
      st->comp_method = ZIP_CM_DEFLATE;
      st->encryption_method = ZIP_EM_NONE;
      st->crc = c->entry->crc;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&c->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&c->error);
      delete c;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&c->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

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
  std::unique_ptr<zip_source_t, SourceFree> out(zip_source_buffer_create(nullptr, 0, 0, &error));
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

  auto archive_failure = [&](const std::string& what) -> Failure<Error> {
    return failure(what, zip_get_error(za.get()));
  };

  for (const Entry& e : entries) {
    auto* c = new Compressed{&e, 0, {}};
    zip_error_init(&c->error);
    zip_source_t* src = zip_source_function(za.get(), compressed_source, c);
    if (!src) {
      zip_error_fini(&c->error);
      delete c;
      return archive_failure("adding " + e.name);
    }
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
