// Fuzz target: the assistant's request path, from the bytes on standard input
// through the UTF-8 check, the JSON reader and both dispatches to the read
// actions on a notebook in memory, and the answer line.
//
// One in-memory notebook is opened with the real migrations and the schema
// catch-up and filled once with apartments (one archived), a pricing period
// with rates and reservations (one cancelled, names beyond ASCII, a stored
// quote). Each input is one request. Any answer is acceptable; what must hold
// is:
//   - the answer line is one line of UTF-8 JSON: {"data":…,"ok":true} or
//     {"error":"…","ok":false}, keys in byte order;
//   - every statement is finalized and no transaction is left open when an
//     action answers, so the process could close its database at once;
//   - list_bookings written straight from the records is exactly the text
//     of the value the action answers;
// A request that wrote to the notebook has it copied back from a pristine
// copy before the next one.
// A violation aborts, which libFuzzer reports with the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "assistant.h"
#include "copy.h"
#include "db.h"
#include "json.h"
#include "read_actions.h"
#include "sqlite.h"

namespace {

[[noreturn]] void violated(const char* what, std::string_view detail) {
  std::fprintf(stderr, "assistant_request: %s: %.*s\n", what,
               static_cast<int>(detail.size() > 2000 ? 2000 : detail.size()), detail.data());
  std::abort();
}

constexpr const char* kSeed = R"sql(
INSERT INTO apartments(id,name,adults,children,color,archived) VALUES
  (1,'Sea view',4,2,'sage',0),(2,'garden',2,0,'blue',0),(3,'Old loft',3,1,'terracotta',1);
INSERT INTO apartment_defaults VALUES(1,2,1);
INSERT INTO pricing_periods VALUES(1,'High season','06-01','08-31'),(2,'Low','09-01','05-31');
INSERT INTO apartment_rates VALUES(1,1,12000),(2,1,8000),(1,2,6000);
INSERT INTO bookings(id,apartment_id,guest,email,arrival,departure,adults,children,total_cents,deposit_cents,
                     cancelled,notes,pricing_snapshot) VALUES
  (1,1,'Ana Horvat','ana@example.com','2026-07-01','2026-07-03',2,1,24000,7200,0,'late'||char(10,1,127,8232),
   '{"advancePercentBps":3000,"depositCents":7200,"apartmentId":1,"arrival":"2026-07-01","departure":"2026-07-03","totalCents":24000,"nights":[{"date":"2026-07-01","period":"High season","cents":12000},{"date":"2026-07-02","period":"High season","cents":12000}]}'),
  (2,2,'MARIANA Šimić','','2026-07-05','2026-07-09',2,0,32000,0,0,'',NULL),
  (3,1,'Cleo','','2026-07-10','2026-07-12',1,0,24000,0,1,'',NULL),
  (4,2,'ΣΟΦΙΑ İpek','','2025-12-30','2026-01-02',1,0,10000,0,0,'',NULL);
)sql";

struct Notebook {
  sql::Connection live, pristine;

  static sql::Connection open() {
    auto c = db::open(":memory:");
    if (!c) violated("open", c.error());
    if (auto e = backup::ensure(*c); !e) violated("ensure", e.error());
    return std::move(c).value();
  }

  Notebook() : live(open()), pristine(open()) {
    if (auto r = live.exec(kSeed); !r) violated("seed", r.error().message);
    if (auto r = backup::copy(live, pristine); !r) violated("copy", r.error());
  }
};

void check_line(const std::string& line) {
  if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) violated("not one line", line);
  if (sql::utf8_error(line)) violated("answer not UTF-8", line);
  auto v = json::parse(line);
  if (!v) violated("answer not JSON", v.error() + ": " + line);
  if (!v->is_object() || v->size() != 2 || !v->contains("ok")) violated("envelope", line);
  const bool ok = (*v)["ok"].is_boolean() && (*v)["ok"].get<bool>();
  if (ok ? !v->contains("data") : !(v->contains("error") && (*v)["error"].is_string())) violated("envelope", line);
  // Written back by the one writer, the line reads the same.
  if (json::dump(*v) + "\n" != line) violated("keys out of order or not compact", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Notebook* nb = new Notebook();  // kept for the whole run
  sql::Connection& c = nb->live;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The request face's checks of the text, in its order.
  if (sql::utf8_error(input)) return 0;
  auto request = json::parse(input);
  if (!request) {
    check_line(assistant::envelope(request.failure()));
    return 0;
  }

  // Actions that write files where the request says (exports, backups,
  // restores) stay out: a fuzzer must not write into the machine's folders.
  if (request->is_object() && request->contains("action") && (*request)["action"].is_string()) {
    const auto& action = (*request)["action"].get_ref<const std::string&>();
    if (action.rfind("export_", 0) == 0 || action == "restore_backup" || action == "inspect_backup") return 0;
  }

  const int64_t changes_before = sqlite3_total_changes64(c.raw());
  const json::Value copy = *request;
  auto answer = assistant::execute(c, *request);
  if (sqlite3_next_stmt(c.raw(), nullptr) != nullptr) violated("statement left open", input);
  if (!c.autocommit()) violated("transaction left open", input);
  check_line(assistant::envelope(answer));

  if (answer && copy.is_object() && copy.contains("action") && copy["action"] == "list_bookings") {
    std::string text;
    if (auto s = assistant::list_bookings_text(c, copy, text); !s) violated("list_bookings text", s.error());
    if (text != json::dump(*answer)) violated("list_bookings text differs", input);
  }

  // A change (or a change rolled back) starts the next input from the
  // pristine notebook again.
  if (sqlite3_total_changes64(c.raw()) != changes_before)
    if (auto r = backup::copy(nb->pristine, c); !r) violated("copy back", r.error());
  return 0;
}
