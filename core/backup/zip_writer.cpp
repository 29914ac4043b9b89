// The deterministic ZIP writer: zlib's Deflate per entry, and the container
// around the compressed streams (local headers, central directory, end
// record) written here, into a memory buffer.
#include "zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "text.h"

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

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint16_t kVersionNeeded = 20;           // 2.0: Deflate
constexpr uint16_t kVersionMadeBy = 3 << 8 | 63;  // Unix attributes, format 6.3
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kFlagUtf8 = 1 << 11;  // the name is UTF-8 beyond ASCII
constexpr size_t kLocalSize = 30, kCentralSize = 46, kEndSize = 22;
// 0xFFFF and 0xFFFFFFFF in a field mean "see the ZIP64 record", which this
// writer does not write: a value must stay below them.
constexpr uint64_t kMax16 = 0xFFFF, kMax32 = 0xFFFFFFFF;

void put16(std::string& out, uint64_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8 & 0xFF));
}

void put32(std::string& out, uint64_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16 & 0xFFFF);
}

Failure<Error> failure(const std::string& what) { return {Error{"ZIP error " + what}}; }

// The general purpose flags of an entry named `name`: UTF-8 is flagged only
// for a name beyond ASCII. Fails for a name that a ZIP cannot hold or that
// is not UTF-8.
Result<uint16_t, Error> name_flags(std::string_view name) {
  if (name.size() > kMax16) return failure("while adding an entry: its name is longer than 65,535 bytes");
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  bool ascii = true;
  for (size_t i = 0; i < name.size();) {
    size_t bad = 0;
    const size_t len = text::utf8_sequence(p + i, name.size() - i, &bad);
    if (len == 0) return failure("while adding an entry: its name is not UTF-8");
    ascii = ascii && len == 1;
    i += len;
  }
  return ascii ? uint16_t{0} : kFlagUtf8;
}

// What the central directory keeps of an entry once its data is written.
struct Record {
  uint16_t flags = 0;
  uint32_t offset = 0;
  uint64_t compressed = 0;
};

// The fields that a local header and a central record share, from the
// version needed to the extra field's length.
void put_common(std::string& out, const Record& r, const Entry& e) {
  put16(out, kVersionNeeded);
  put16(out, r.flags);
  put16(out, kMethodDeflate);
  put16(out, kDosTime);
  put16(out, kDosDate);
  put32(out, e.crc);
  put32(out, r.compressed);
  put32(out, e.size);
  put16(out, e.name.size());
  put16(out, 0);  // extra field
}

}  // namespace

Result<std::string, Error> write(std::vector<Entry> entries) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  if (entries.size() >= kMax16) return failure("while writing the archive: more than 65,534 entries");

  // Check every entry and measure the archive before writing a byte.
  std::vector<Record> records(entries.size());
  uint64_t local_total = 0, central_total = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (i > 0 && e.name == entries[i - 1].name) return failure("while adding " + e.name + ": the name is taken");
    auto flags = name_flags(e.name);
    if (!flags) return flags.failure();
    if (e.size >= kMax32 || e.deflated.size() >= kMax32 || local_total >= kMax32)
      return failure("while adding " + e.name + ": the archive would pass 4 GiB");
    records[i] = {*flags, static_cast<uint32_t>(local_total), e.deflated.size()};
    local_total += kLocalSize + e.name.size() + e.deflated.size();
    central_total += kCentralSize + e.name.size();
  }
  if (local_total + central_total >= kMax32) return failure("while writing the archive: it would pass 4 GiB");

  std::string out;
  out.reserve(static_cast<size_t>(local_total + central_total + kEndSize));
  for (size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    put32(out, kLocalSignature);
    put_common(out, records[i], e);
    out += e.name;
    out += e.deflated;
    std::string().swap(e.deflated);  // in the archive now: not held twice
  }
  const size_t central = out.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    put32(out, kCentralSignature);
    put16(out, kVersionMadeBy);
    put_common(out, records[i], e);
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, uint64_t{kUnixMode} << 16);
    put32(out, records[i].offset);
    out += e.name;
  }
  const size_t central_size = out.size() - central;
  put32(out, kEndSignature);
  put16(out, 0);  // this disk
  put16(out, 0);  // the disk of the central directory
  put16(out, entries.size());
  put16(out, entries.size());
  put32(out, central_size);
  put32(out, central);
  put16(out, 0);  // comment
  return out;
}

}  // namespace zipfile
