// voucher_complete of a 1 MiB PDF in the core, as the window hands it over:
// the request text (the bytes as a JSON array of numbers) through
// commands::handle_message, then each part of that work on its own: reading
// the request's JSON, decoding the byte array, storing it (with the revision
// it moves aside), and writing the answer's array of numbers.

#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "commands.h"
#include "database.h"
#include "db.h"
#include "documents.h"
#include "json.h"
#include "process.h"

namespace {

constexpr size_t kPdfSize = 1 << 20;
constexpr int kRuns = 25;

// The header, then bytes spread over 0..255 as compressed streams are.
std::string pdf_bytes() {
  std::string out = "%PDF-1.7\n";
  uint32_t x = 0x2545f491;
  while (out.size() < kPdfSize) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out += static_cast<char>(x & 255);
  }
  return out;
}

double median(std::vector<double> v) { return bench::percentile(std::move(v), 0.5); }

template <class F>
double median_ms(F&& f) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    const double t0 = bench::now_us();
    if (!f()) return -1;
    times.push_back((bench::now_us() - t0) / 1000.0);
  }
  return median(times);
}

}  // namespace

int main() {
  process::keep_freed_memory();
  const std::string dir = bench::scratch_dir("voucher_complete");
  const std::string path = dir + "/tidewell.sqlite";
  auto opened = db::open(path);
  if (!opened) {
    std::fprintf(stderr, "open: %s\n", opened.error().c_str());
    return 1;
  }
  Database database(path, std::move(*opened));
  auto setup = [&](const char* sql) {
    auto r = database.with([&](sql::Connection& c) -> Status {
      auto s = c.exec(sql);
      if (!s) return fail(s.error().message);
      return {};
    });
    if (!r) std::fprintf(stderr, "setup: %s\n", r.error().c_str());
    return r.ok();
  };
  if (!setup("INSERT INTO apartments(id,name,adults,children,color) VALUES(1,'Sea View',4,2,'blue')") ||
      !setup("INSERT INTO bookings(apartment_id,guest,email,phone,country,source,arrival,departure,adults,children,"
             "total_cents,deposit_cents,deposit_paid,balance_paid,notes,pricing_snapshot) VALUES(1,'Ana','','','HR',"
             "'Direct','2026-07-01','2026-07-08',2,0,70000,21000,0,0,'',NULL)"))
    return 1;
  auto prepared = commands::handle_message(
      database, R"({"command":"document_prepare","args":{"bookingId":1,"kind":"voucher","snapshot":"{}"}})");
  if (!prepared.ok) {
    std::fprintf(stderr, "document_prepare: %s\n", prepared.text.c_str());
    return 1;
  }
  const std::string pdf = pdf_bytes();
  std::string array;
  json::write_bytes(array, pdf);
  const std::string snapshot = R"({"apartment":"Sea View","issueDate":"2026-06-01"})";
  std::string request = R"({"command":"voucher_complete","args":{"id":1,"snapshot":)";
  json::write_string(request, snapshot);
  request += R"(,"bytes":)" + array + "}}";

  const double whole = median_ms([&] {
    auto a = commands::handle_message(database, request);
    if (!a.ok || a.text.size() != array.size()) {
      std::fprintf(stderr, "voucher_complete: %s\n", a.ok ? "answer of another size" : a.text.c_str());
      return false;
    }
    return true;
  });
  // Reading the request's JSON, and letting the value go, timed apart.
  std::vector<double> reads, frees;
  for (int i = 0; i < kRuns; ++i) {
    double t0 = bench::now_us();
    auto v = json::parse(request);
    reads.push_back((bench::now_us() - t0) / 1000.0);
    if (!v) return 1;
    t0 = bench::now_us();
    json::release(*v);
    frees.push_back((bench::now_us() - t0) / 1000.0);
  }
  json::Value parsed = *json::parse(request);
  std::string decoded;
  const double decode = median_ms([&] { return json::read_bytes(parsed["args"]["bytes"], decoded).ok(); });
  const double store = median_ms([&] {
    return database.with([&](sql::Connection& c) { return documents::voucher_complete(c, 1, snapshot, pdf); }).ok();
  });
  const double answer = median_ms([&] {
    std::string out;
    json::write_bytes(out, pdf);
    return out.size() == array.size();
  });
  std::printf(
      "request %zu bytes: read JSON %.2f ms, let it go %.2f ms, decode bytes %.2f ms, store %.2f ms, write answer "
      "%.2f ms\n",
      request.size(), median(reads), median(frees), decode, store, answer);
  bench::figure("voucher_complete_core_1mb_ms", whole, "ms");
  return whole < 0 ? 1 : 0;
}
