// Journal answers of the assistant face as whole processes, on a busy
// notebook: 50 apartments, 20,000 reservations and 20,000 journaled changes.
//
//   assistant_operation_status_ms  `tidewell --assistant --database FILE` with
//       operation_status for a committed change: start, open and catch-up,
//       one journal row read, answer, exit.
//   assistant_replay_ms  the same process answering a repeated cancel_reservation
//       from the journal (lookup inside BEGIN IMMEDIATE, stored answer parsed
//       and printed, nothing changed). Measured only once the running
//       program serves cancel_reservation; before that the benchmark says so
//       on standard error and prints no such figure.
//
// Each figure is the median wall time of 31 runs after 3 unmeasured ones;
// every answer is checked byte for byte against what it must be.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "notebook.h"
#include "run_program.h"
#include "db.h"
#include "journal.h"

namespace {

constexpr int kApartments = 50;
constexpr int kBookings = 20000;
constexpr int kRuns = 31;

bool ok(const sql::Done& s, const char* what) {
  if (!s) std::fprintf(stderr, "%s: %s\n", what, s.error().message.c_str());
  return s.ok();
}

// The stored answer of journaled change number k: a reservation, as the
// reservation changes answer it.
std::string stored_answer(int k) {
  json::Value b = json::Value::object();
  b["id"] = k + 1;
  b["apartmentId"] = k % kApartments + 1;
  b["guest"] = "Guest " + std::to_string(k) + " \"\xc5\xbd\"";
  b["email"] = "guest" + std::to_string(k) + "@example.com";
  b["phone"] = "+385 91 000 " + std::to_string(k);
  b["country"] = "HR";
  b["source"] = "Direct";
  b["arrival"] = "2025-06-01";
  b["departure"] = "2025-06-08";
  b["adults"] = 2;
  b["children"] = 1;
  b["totalCents"] = 68500;
  b["depositCents"] = 20550;
  b["depositPaid"] = false;
  b["balancePaid"] = false;
  b["currency"] = "EUR";
  b["notes"] = "Arrives late\nneeds a cot";
  b["cancelled"] = true;
  b["pricingSnapshot"] = nullptr;
  return json::dump(b);
}

std::string replay_request(int k) {
  return "{\"action\":\"cancel_reservation\",\"requestId\":\"bench-change-" + std::to_string(k) +
         "\",\"id\":" + std::to_string(k + 1) + ",\"expected\":{\"cancelled\":false}}";
}

bool fill(sql::Connection& c) {
  if (!ok(c.exec("BEGIN"), "begin")) return false;
  if (!ok(c.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                 std::to_string(kApartments) +
                 ") INSERT INTO apartments(id,name,adults,children,color) "
                 "SELECT i,'Apartment '||i,4,2,'sage' FROM n"),
          "apartments"))
    return false;
  // Seven-night stays, one after the other in each apartment.
  if (!ok(c.exec("WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k+1 FROM n WHERE k<" +
                 std::to_string(kBookings - 1) +
                 ") INSERT INTO bookings(apartment_id,guest,email,arrival,departure,adults,children,"
                 "total_cents,deposit_cents,notes) SELECT k%50+1,'Guest '||k,'guest'||k||'@example.com',"
                 "date('2025-01-01',(7*(k/50))||' days'),date('2025-01-01',(7*(k/50)+7)||' days'),2,1,68500,20550,"
                 "'Arrives late' FROM n"),
          "bookings"))
    return false;
  auto st = c.prepare("INSERT INTO assistant_operations VALUES(?1,?2,?3)");
  if (!st) return ok(st.failure(), "prepare");
  for (int k = 0; k < kBookings; ++k) {
    const auto request = json::parse(replay_request(k));
    const std::string id = "bench-change-" + std::to_string(k);
    if (!ok(st->bind(1, id), "bind") || !ok(st->bind(2, assistant_actions::fingerprint(*request)), "bind") ||
        !ok(st->bind(3, stored_answer(k)), "bind") || !ok(st->run(), "insert") || !ok(st->reset(), "reset"))
      return false;
  }
  return ok(c.exec("COMMIT"), "commit");
}


// The median time of `request` as a whole process, or -1 when an answer
// differs from `expected` (then the first wrong answer is in `wrong`).
double measure(const std::string& exe, const std::string& file, const std::string& request,
               const std::string& expected, const std::string& scratch, std::string& wrong) {
  std::vector<double> times;
  for (int i = 0; i < 3 + kRuns; ++i) {
    double ms = 0;
    const std::string answer = bench::run_program(exe, {"--assistant", "--database", file}, request, scratch, ms);
    if (answer != expected) {
      wrong = answer;
      return -1;
    }
    if (i >= 3) times.push_back(ms);
  }
  return bench::percentile(times, 0.5);
}

}  // namespace

int main() {
  const std::string scratch = bench::absolute_scratch_dir("assistant-replay");
  if (scratch.empty()) return 1;
  const std::string file = scratch + "/tidewell.sqlite";
  if (!bench::make_notebook_file(file, fill)) return 1;
  const std::string exe = bench::program();
  int failures = 0;

  std::string wrong;
  const int k = kBookings / 2;
  double status_ms = measure(exe, file, "{\"action\":\"operation_status\",\"requestId\":\"bench-change-" +
                                            std::to_string(k) + "\"}",
                             "{\"data\":{\"completed\":true},\"ok\":true}\n", scratch, wrong);
  if (status_ms < 0) {
    std::fprintf(stderr, "operation_status answered: %s\n", wrong.c_str());
    ++failures;
  } else {
    bench::figure("assistant_operation_status_ms", status_ms, "ms");
  }

  const std::string expected = "{\"data\":" + stored_answer(k) + ",\"ok\":true}\n";
  double replay_ms = measure(exe, file, replay_request(k), expected, scratch, wrong);
  if (replay_ms >= 0) {
    bench::figure("assistant_replay_ms", replay_ms, "ms");
  } else if (wrong.find("Unsupported action") != std::string::npos) {
    std::fprintf(stderr, "assistant_replay_ms: this build does not serve cancel_reservation yet, so no "
                         "request can be answered from the journal; not measured\n");
  } else {
    std::fprintf(stderr, "replayed cancel_reservation answered: %s\n", wrong.c_str());
    ++failures;
  }
  (void)!std::system(("rm -rf '" + scratch + "'").c_str());
  return failures ? 1 : 0;
}
