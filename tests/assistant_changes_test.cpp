// The assistant's changes: reservation creation with its own journal, the
// reservation and payment changes, and the apartment, pricing and advance
// changes. Every request runs through the real executable on a notebook file
// (exit status, the answer line, nothing on standard error); a refused
// request must leave every table, the journals included, byte for byte as it
// was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "changes.h"
#include "copy.h"
#include "db.h"
#include "json.h"
#include "pricing.h"
#include "request_helpers.h"
#include "rules.h"
#include "sqlite.h"
#include "store_fixture.h"
#include "support.h"

extern char** environ;

namespace {

using json::Value;
using testing_support::TempDir;

// The whole error string is compared, not a prefix, so any change to the assistant's wording of a
// failed `expected` check breaks every row that uses it.
constexpr const char* kStale = "Data changed or expected record missing. Read it again before retrying.";
// Appears in the answer's `warnings` array, not as an error: the change still goes through for
// reservation 3, which is the only one given an issued_documents row.
constexpr const char* kInvoiceWarning =
    "An issued invoice exists and remains unchanged. Review whether an invoice correction is needed.";
// The refusal for a change of amounts on a reservation with a paid flag, unless
// `acknowledgePaidAmountChange` is the boolean true.
constexpr const char* kAck =
    "Changing amounts also changes the amounts represented by paid flags. Review payments and explicitly "
    "acknowledge this change.";

// ---- The executable ----

using testing_support::Answer;
using testing_support::ask_assistant;

// Starts the assistant without waiting for it and answers its pid, so the caller must reap it with
// waitpid. Each `tag` gives its own input, answer and standard-error files, so two children
// running at once (race1, race2) never share a file, and the error file lets a test check that
// nothing was written there.
pid_t spawn(const TempDir& dir, const std::string& db, const std::string& input, const std::string& tag) {
  const std::string in = dir.file("in-" + tag), out = dir.file("out-" + tag), err = dir.file("err-" + tag);
  testing_support::write_file(in, input);
  return testing_support::spawn_assistant(db, in, out, err);
}

// ---- Notebook fixture ----

// Apartments: 1 "Sea view" (4+2, defaults 3 and 1), 2 "Studio" (1+0, no
// defaults), 3 "Old loft" (archived). Summer 06-01..08-31 at 100, 50 and 70
// a night; advance 30 %. Reservations, all made by the store's own rules:
//   1 Ana, Sea view 2026-06-01..05, priced (40000/12000), unpaid
//   2 Ben, Sea view 2026-07-01..04, priced (30000/9000), deposit paid
//   3 Cleo, Studio 2026-06-10..12, typed amounts (9000/0), no stored quote,
//     with an issued invoice
//   4 Dora, Sea view 2026-08-01..03, priced, cancelled
struct Notebook : testing_support::NotebookFile {
  // Ids follow the order of the saves (Ana 1, Ben 2, Cleo 3, Dora 4). The issued_documents row at
  // the end names booking 3, so it must come after Cleo's save, and every test that reads a
  // reservation by number relies on this order.
  Notebook() {
    auto c = opened();
    store_fixture::exec(c, R"sql(
      INSERT INTO apartments(id,name,adults,children,color,archived) VALUES
        (1,'Sea view',4,2,'sage',0),(2,'Studio',1,0,'blue',0),(3,'Old loft',3,1,'terracotta',1);
      INSERT INTO apartment_defaults VALUES(1,3,1);
      INSERT INTO pricing_periods VALUES(1,'Summer','06-01','08-31');
      INSERT INTO apartment_rates VALUES(1,1,10000),(2,1,5000),(3,1,7000);)sql");
    // Ana stays 4 nights at 10000, so the quote gives 40000; at 30 % the deposit is 12000. Ben's 3
    // nights give 30000 and 9000.
    priced(c, 1, "Ana", "2026-06-01", "2026-06-05", false, false);
    priced(c, 1, "Ben", "2026-07-01", "2026-07-04", true, false);
    // Cleo's total is typed, not quoted, so she keeps a deposit of 0 and no pricing_snapshot. The
    // deposit-only row relies on this to show what happens without a stored quote.
    Booking b = base(2, "Cleo", "2026-06-10", "2026-06-12");
    b.total_cents = 9000;
    EXPECT_TRUE(db::save_booking(c, b).ok());
    // Dora stays cancelled on Sea view from 08-01 to 08-03; the overlap setup later moves Cleo
    // onto 08-02..04 so that reactivating Dora meets her.
    priced(c, 1, "Dora", "2026-08-01", "2026-08-03", false, true);
    // A snapshot of '{}' is enough, since these tests only look at whether an invoice row exists
    // for the reservation.
    store_fixture::exec(c, "INSERT INTO issued_documents(booking_id,kind,snapshot) VALUES(3,'invoice','{}')");
  }

  // A reservation for one adult with an e-mail address, no amounts.
  static Booking base(int64_t apartment, const std::string& guest, const std::string& arrival,
                      const std::string& departure) {
    // The address is built from the guest's name, so each guest gets a distinct address of the
    // form that passes the e-mail rule.
    Booking b = testing_support::booking(apartment, guest, arrival, departure);
    b.email = guest + "@example.com";
    return b;
  }
  static void priced(sql::Connection& c, int64_t apartment, const std::string& guest, const std::string& arrival,
                     const std::string& departure, bool paid, bool cancelled) {
    Booking b = base(apartment, guest, arrival, departure);
    // The quote is taken from the notebook's own periods and rates. Dereferencing deposit_cents
    // requires the quote to carry a deposit.
    auto q = pricing::quote(c, apartment, arrival, departure);
    ASSERT_TRUE(q.ok()) << q.error();
    b.total_cents = q->total_cents;
    b.deposit_cents = *q->deposit_cents;
    // The serialized quote becomes the stored snapshot; the recalculation and deposit-only rows
    // read it back or rewrite it.
    b.pricing_snapshot = q->serialize();
    b.deposit_paid = paid;
    b.cancelled = cancelled;
    auto id = db::save_booking(c, b);
    ASSERT_TRUE(id.ok()) << id.error();
  }

  // The Value form sends the dumped JSON.
  Answer ask(const Value& request) const { return ask_assistant(dir, path, json::dump(request)); }
  // The text form sends the bytes as given, so a test can send the same request with its keys
  // reordered and with extra white space.
  Answer ask(const std::string& text) const { return ask_assistant(dir, path, text); }
  // The current state as the read actions answer it.
  Value booking(int64_t id) const {
    // `expected` values are taken from get_booking, so they have exactly the shape the assistant
    // compares a request against.
    Answer a = ask(Value{{"action", "get_booking"}, {"id", id}});
    EXPECT_TRUE(a.ok()) << a.line;
    return a.data();
  }
  Value pricing() const { return ask(Value{{"action", "list_pricing"}}).data(); }
  Value apartment(int64_t id) const {
    // Scans list_apartments for the id; the null answer stands for "no such apartment".
    const Answer all = ask(Value{{"action", "list_apartments"}});
    for (const auto& a : all.data())
      if (a["id"] == id) return a;
    return nullptr;
  }

  // A refused request: its message, with every table unchanged.
  std::string refused(const Value& request) const {
    // The dump is taken before the request and compared after it. That covers every table, the
    // journals included, so a refused request that wrote even one journal row fails here.
    const std::string before = dump();
    Answer a = ask(request);
    EXPECT_FALSE(a.ok()) << a.line;
    EXPECT_EQ(dump(), before) << "a refused request changed the notebook: " << a.line;
    return a.error();
  }
};

// ---- Reservation creation ----

Value create_request(const std::string& request_id, Value fields = Value::object()) {
  // The default is a two-night stay in Studio (apartment 2), clear of Cleo's 06-10..12. At 5000 a
  // night that gives a total of 10000 and, at 30 %, a deposit of 3000. Adults and children are
  // left out so the assistant supplies them.
  Value b = {{"requestId", request_id}, {"apartmentId", 2},          {"guest", "Eva"},
             {"email", "eva@example.com"}, {"arrival", "2026-06-20"}, {"departure", "2026-06-22"}};
  // The text "<absent>" deletes the key; any other value adds or replaces it. For example,
  // {{"guest","<absent>"}} sends a request with no guest at all.
  for (auto& [k, v] : fields.items()) {
    if (v.is_string() && v == "<absent>") b.erase(k);
    else b[k] = v;
  }
  return Value{{"action", "create_booking"}, {"booking", b}};
}

TEST(AssistantCreate, CreatesPricedReservationAndReplaysIt) {
  Notebook n;
  Answer a = n.ask(create_request("create-0001"));
  ASSERT_TRUE(a.ok()) << a.line;
  EXPECT_EQ(a.data()["created"], true);
  EXPECT_EQ(a.data()["replayed"], false);
  const Value& b = a.data()["booking"];
  // Four reservations already exist, so the new one gets id 5.
  EXPECT_EQ(b["id"], 5);
  EXPECT_EQ(b["source"], "Direct");
  EXPECT_EQ(b["currency"], "EUR");
  EXPECT_EQ(b["phone"], "");
  EXPECT_EQ(b["country"], "");
  EXPECT_EQ(b["notes"], "");
  EXPECT_EQ(b["adults"], 1);  // capacity 1, no defaults row
  EXPECT_EQ(b["children"], 0);
  // Two nights at Studio's 5000 give 10000; at 30 % that is a deposit of 3000.
  EXPECT_EQ(b["totalCents"], 10000);
  EXPECT_EQ(b["depositCents"], 3000);
  EXPECT_EQ(b["depositPaid"], false);
  EXPECT_EQ(b["balancePaid"], false);
  auto stored = Quote::deserialize(b["pricingSnapshot"].get<std::string>());
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->total_cents, 10000);
  // The stored fingerprint is compared as exact text: requestId first, then the fields in their
  // declared order, with the omitted adults and children written as null.
  EXPECT_EQ(n.scalar("SELECT count(*) FROM assistant_requests WHERE request_id='create-0001' AND booking_id=5 AND "
                     "fingerprint='{\"requestId\":\"create-0001\",\"apartmentId\":2,\"guest\":\"Eva\",\"email\":"
                     "\"eva@example.com\",\"arrival\":\"2026-06-20\",\"departure\":\"2026-06-22\",\"adults\":null,"
                     "\"children\":null}'"),
            1);

  // Paid since: a replay shows the present state and writes nothing.
  n.exec("UPDATE bookings SET deposit_paid=1 WHERE id=5");
  // The dump is taken after the direct payment update, so the replay must answer that paid state
  // and leave it untouched.
  const std::string before = n.dump();
  // Same details: keys in another order, white space, adults null.
  Answer again = n.ask(std::string(
      R"({ "booking": {"departure":"2026-06-22","adults":null,"arrival":"2026-06-20","email":"eva@example.com",)"
      R"("guest":"Eva","apartmentId":2,"requestId":"create-0001"}, "action":"create_booking" })"));
  ASSERT_TRUE(again.ok()) << again.line;
  EXPECT_EQ(again.data()["created"], false);
  EXPECT_EQ(again.data()["replayed"], true);
  EXPECT_EQ(again.data()["booking"]["id"], 5);
  EXPECT_EQ(again.data()["booking"]["depositPaid"], true);
  EXPECT_EQ(n.dump(), before);

  // The count the default would supply, given explicitly, is another request.
  EXPECT_EQ(n.refused(create_request("create-0001", {{"adults", 1}})),
            "requestId was already used with different details.");
  EXPECT_EQ(n.refused(create_request("create-0001", {{"guest", "Eve"}})),
            "requestId was already used with different details.");

  // A mutation may use the same id; operation_status then reports it alone.
  EXPECT_EQ(n.ask(Value{{"action", "operation_status"}, {"requestId", "create-0001"}}).data()["completed"], false);
  // Before this mutation, operation_status reported false for the id even though a creation was
  // journaled under it.
  Value pay = {{"action", "set_payment_status"}, {"requestId", "create-0001"}, {"id", 5},
               {"expected", n.booking(5)}, {"changes", {{"balancePaid", true}}}};
  // The `expected` value comes from a fresh read, so it includes the deposit_paid set directly.
  ASSERT_TRUE(n.ask(pay).ok());
  EXPECT_EQ(n.ask(Value{{"action", "operation_status"}, {"requestId", "create-0001"}}).data()["completed"], true);
}

TEST(AssistantCreate, RefusalsLeaveNothingBehind) {
  Notebook n;
  // The id must be 8 to 100 characters. The rows with 7 and 101 bytes fall just outside that
  // range.
  const std::string stable = "Provide a stable requestId (8\u2013100 characters); reuse it for retries.";
  const std::string email = "Invalid guest email.";
  struct Row {
    const char* name;
    Value request;
    std::string message;  // a prefix is enough for the reader's texts
  } rows[] = {
      {"booking missing", Value{{"action", "create_booking"}}, "invalid type: null, expected struct Create"},
      {"booking a text", Value{{"action", "create_booking"}, {"booking", "x"}}, "invalid type: string"},
      {"unknown key", create_request("create-0002", {{"notes", "late"}}),
       "unknown field `notes`, expected one of `requestId`, `apartmentId`, `guest`, `email`, `arrival`, "
       "`departure`, `adults`, `children`"},
      {"missing guest before a short id", create_request("short", {{"guest", "<absent>"}}),
       "missing field `guest`"},
      {"fraction where an integer is due", create_request("create-0002", {{"adults", 2.0}}),
       "invalid type: floating point `2.0`"},
      {"number where a text is due", create_request("create-0002", {{"guest", 5}}), "invalid type: integer `5`"},
      {"keys read in byte order: a wrong kind before an unknown key",
       create_request("create-0002", {{"adults", 2.0}, {"zone", 1}}), "invalid type: floating point `2.0`"},
      {"keys read in byte order: an unknown key before a wrong kind",
       create_request("create-0002", {{"Adults", 2}, {"guest", 5}}), "unknown field `Adults`"},
      {"five elements", Value{{"action", "create_booking"}, {"booking", {"create-0002", 2, "Eva", "", "2026-06-20"}}},
       "invalid length 5, expected struct Create with 8 elements"},
      {"nine elements",
       Value{{"action", "create_booking"},
             {"booking", {"create-0002", 2, "Eva", "", "2026-06-20", "2026-06-22", 1, 0, 0}}},
       "invalid length 9, expected fewer elements in array"},
      {"id of 7 bytes", create_request("1234567"), stable},
      {"id of 101 bytes before the e-mail", create_request(std::string(101, 'r'), {{"email", "bad"}}), stable},
      {"no at-sign", create_request("create-0002", {{"email", "eva.example.com"}}), email},
      {"space", create_request("create-0002", {{"email", "eva @example.com"}}), email},
      {"tab", create_request("create-0002", {{"email", "eva@exa\tmple.com"}}), email},
      {"no-break space", create_request("create-0002", {{"email", "eva@\u00a0example.com"}}), email},
      {"255 bytes", create_request("create-0002", {{"email", "e@" + std::string(253, 'x')}}), email},
      {"unknown apartment", create_request("create-0002", {{"apartmentId", 99}}), ""},
      {"overlap", create_request("create-0002", {{"apartmentId", 1}, {"arrival", "2026-06-03"}}), ""},
      {"archived apartment", create_request("create-0002", {{"apartmentId", 3}}),
       "Restore this apartment before adding or reactivating a reservation."},
      {"capacity", create_request("create-0002", {{"adults", 2}}), ""},
      {"stay too long", create_request("create-0002", {{"departure", "2037-01-01"}}), "Choose a stay of 1\u20133660 nights."},
  };
  // Each row goes through refused(), which also proves that nothing was written. An empty expected
  // prefix matches any message, so the unknown-apartment, overlap and capacity rows check only
  // that some message came back.
  for (const auto& row : rows) {
    const std::string message = n.refused(row.request);
    EXPECT_EQ(message.substr(0, row.message.size()), row.message) << row.name;
    // This check is what gives meaning to the rows whose expected prefix is empty.
    EXPECT_FALSE(message.empty()) << row.name;
  }
  // The same id, corrected, creates the reservation: nothing was bound.
  Answer a = n.ask(create_request("create-0002"));
  EXPECT_TRUE(a.ok() && a.data()["created"] == true) << a.line;
}

TEST(AssistantCreate, AcceptedEmailsCountsAndTrimmedGuest) {
  Notebook n;
  struct Row {
    Value fields;
    const char* email;
    int adults, children;
  } rows[] = {
      {{{"email", ""}}, "", 1, 0},
      {{{"email", "a@b"}}, "a@b", 1, 0},
      {{{"email", "x@" + std::string(252, 'y')}}, nullptr, 1, 0},
      {{{"apartmentId", 1}}, nullptr, 3, 1},  // the defaults row
      {{{"apartmentId", 1}, {"adults", 2}, {"children", 0}}, nullptr, 2, 0},
  };
  // The 252 'y' row gives a 254-byte address, one byte below the 255 that the refusal rows reject.
  int k = 0;
  for (const auto& row : rows) {
    Value fields = row.fields;
    // Each on its own dates, so none overlaps another.
    const std::string day = std::to_string(20 + k);
    fields["arrival"] = "2026-06-" + day;
    fields["departure"] = "2026-06-" + std::to_string(21 + k);
    Answer a = n.ask(create_request("create-row-" + std::to_string(k++), fields));
    ASSERT_TRUE(a.ok()) << a.line;
    const Value& b = a.data()["booking"];
    // A null email in the row means the address is not checked.
    if (row.email) EXPECT_EQ(b["email"], row.email);
    EXPECT_EQ(b["adults"], row.adults);
    EXPECT_EQ(b["children"], row.children);
  }
  // A six-element array, and a guest with surrounding spaces: stored trimmed,
  // while the fingerprint keeps the spaces.
  Value array = {{"action", "create_booking"},
                 {"booking", {"create-array", 1, "  Ivo  ", "", "2026-07-10", "2026-07-12"}}};
  // The array gives six fields in declared order: requestId, apartmentId, guest, email, arrival,
  // departure. Adults and children are left out.
  Answer a = n.ask(array);
  ASSERT_TRUE(a.ok()) << a.line;
  EXPECT_EQ(a.data()["booking"]["guest"], "Ivo");
  // The identical array sent again is a replay of the first request.
  EXPECT_EQ(n.ask(array).data()["replayed"], true);
  // The guest as it was stored is a different request, since the fingerprint holds the untrimmed
  // text.
  array["booking"][2] = "Ivo";
  EXPECT_EQ(n.refused(array), "requestId was already used with different details.");
}

TEST(AssistantCreate, OverlapThenCancelTheConflictThenRetry) {
  Notebook n;
  // Sea view from 06-03 to 06-06 overlaps Ana's 06-01..05.
  const Value request = create_request("overlap-retry", {{"apartmentId", 1}, {"arrival", "2026-06-03"}, {"departure", "2026-06-06"}});
  const std::string overlap = n.refused(request);
  EXPECT_NE(overlap.find("Ana"), std::string::npos) << overlap;
  // A refused creation binds nothing: no journal row is written for its id.
  EXPECT_EQ(n.scalar("SELECT count(*) FROM assistant_requests"), 0);

  Answer cancel = n.ask(Value{{"action", "cancel_reservation"}, {"requestId", "cancel-ana-1"}, {"id", 1},
                              {"expected", n.booking(1)}});
  ASSERT_TRUE(cancel.ok()) << cancel.line;
  // The same request under the same id now creates the reservation, because the refusal left
  // nothing journaled.
  Answer a = n.ask(request);
  ASSERT_TRUE(a.ok()) << a.line;
  EXPECT_EQ(a.data()["created"], true);
  EXPECT_EQ(a.data()["booking"]["arrival"], "2026-06-03");
  // Reactivating Ana now meets the new stay and leaves her cancelled.
  const std::string again = n.refused(Value{{"action", "reactivate_reservation"}, {"requestId", "reactivate-ana"},
                                            {"id", 1}, {"expected", n.booking(1)}});
  EXPECT_NE(again.find("Eva"), std::string::npos) << again;
  EXPECT_EQ(n.booking(1)["cancelled"], true);
}

// ---- Reservation and payment changes ----

// One row: the action on a reservation, with `expected` the current record
// unless `edit` changes the request; then the message, or a check of the
// answer.
struct ChangeRow {
  // Names the row in the failure trace.
  const char* name;
  const char* action;
  int64_t id;
  // If null, the request is sent as built, with `expected` equal to the current record.
  std::function<void(Value& request, const Value& current)> edit;
  // A non-empty message means the row expects a refusal with exactly this text.
  std::string message;
  // Called with the answer's data and the record read before the request.
  std::function<void(const Value& answer, const Value& before)> check;
  const char* setup = nullptr;  // SQL run on the notebook first
};

// Each row gets a fresh notebook, so rows cannot affect one another, and every row can reuse the
// requestId "change-row-1".
void run_change_rows(const std::vector<ChangeRow>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Notebook n;
    if (row.setup) n.exec(row.setup);
    // The record is read after the setup SQL, so `expected` matches the state the row creates.
    const Value current = n.booking(row.id);
    Value request = {{"action", row.action}, {"requestId", "change-row-1"}, {"id", row.id}, {"expected", current}};
    if (row.edit) row.edit(request, current);
    if (!row.message.empty()) {
      EXPECT_EQ(n.refused(request), row.message);
      continue;
    }
    Answer a = n.ask(request);
    ASSERT_TRUE(a.ok()) << a.line;
    // The booking in the answer must equal what a later get_booking reads.
    EXPECT_EQ(a.data()["booking"], n.booking(row.id));
    if (row.check) row.check(a.data(), current);
    // Sent again: the journal's answer, byte for byte, nothing changed.
    const std::string before = n.dump();
    // Sending the request again must answer the journaled line byte for byte, and write nothing.
    EXPECT_EQ(n.ask(request).line, a.line);
    EXPECT_EQ(n.dump(), before);
  }
}

// The answer's booking equals `before` except for the keys in `changed`.
void expect_only(const Value& answer, const Value& before, const Value& changed,
                 const Value& warnings = Value::array()) {
  // Keys named in `changed` are overwritten in a copy of `before`. The default empty warnings
  // array means a row that passes none asserts that no warning was given.
  Value want = before;
  for (auto& [k, v] : changed.items()) want[k] = v;
  EXPECT_EQ(answer["booking"], want);
  EXPECT_EQ(answer["warnings"], warnings);
}

TEST(AssistantChanges, ReservationRows) {
  // Cleo (id 3) is moved onto 08-02..04 in Sea view, overlapping Dora's 08-01..03, and her
  // snapshot is cleared. Only the reactivation check after the rows uses this setup.
  const std::string overlap_setup =
      "UPDATE bookings SET arrival='2026-08-02',departure='2026-08-04',pricing_snapshot=NULL WHERE id=3;"
      "UPDATE bookings SET apartment_id=1 WHERE id=3";
  std::vector<ChangeRow> rows = {
      {"cancel", "cancel_reservation", 1, nullptr, "",
       [](const Value& a, const Value& b) { expect_only(a, b, {{"cancelled", true}}); }},
      {"cancel with an issued invoice", "cancel_reservation", 3, nullptr, "",
       [](const Value& a, const Value& b) { expect_only(a, b, {{"cancelled", true}}, {kInvoiceWarning}); }},
      {"cancel a cancelled one stores it unchanged", "cancel_reservation", 4, nullptr, "",
       [](const Value& a, const Value& b) { expect_only(a, b, {}); }},
      {"reactivate", "reactivate_reservation", 4, nullptr, "",
       [](const Value& a, const Value& b) { expect_only(a, b, {{"cancelled", false}}); }},
      {"expected with its keys in another order", "cancel_reservation", 1,
       [](Value& r, const Value& c) {
         // Every key and value of the current record is copied into a fresh object, and the row
         // expects the cancel to succeed with that copy as `expected`.
         Value reordered = Value::object();
         for (auto it = c.items().begin(); it != c.items().end(); ++it) reordered[it.key()] = it.value();
         r["expected"] = reordered;
       },
       "", nullptr},
      {"expected missing", "cancel_reservation", 1, [](Value& r, const Value&) { r.erase("expected"); }, kStale},
      {"expected lacking a key", "cancel_reservation", 1, [](Value& r, const Value&) { r["expected"].erase("notes"); },
       kStale},
      {"expected amount with a fraction", "cancel_reservation", 1,
       [](Value& r, const Value&) { r["expected"]["totalCents"] = 40000.0; }, kStale},
      {"missing id", "cancel_reservation", 1, [](Value& r, const Value&) { r["id"] = "1"; }, "Missing id"},
      {"unknown id", "cancel_reservation", 1, [](Value& r, const Value&) { r["id"] = 99; }, "Reservation not found"},
      {"stale before malformed changes", "update_reservation", 1,
       [](Value& r, const Value&) { r["expected"]["guest"] = "Anna"; r["changes"] = "x"; }, kStale},
      {"changes not an object", "update_reservation", 1, [](Value& r, const Value&) { r["changes"] = {1}; },
       "Missing changes"},
      {"empty changes store it unchanged", "update_reservation", 3,
       [](Value& r, const Value&) { r["changes"] = Value::object(); }, "",
       [](const Value& a, const Value& b) { expect_only(a, b, {}, {kInvoiceWarning}); }},
      {"first refused key in byte order", "update_reservation", 1,
       [](Value& r, const Value&) { r["changes"] = {{"guest", "A"}, {"cancelled", true}, {"id", 5}}; },
       "Unsupported booking field: cancelled"},
      {"recalculation and an amount", "update_reservation", 1,
       [](Value& r, const Value& c) { r["changes"] = {{"totalCents", c["totalCents"]}}; r["recalculate"] = true; },
       "Choose recalculation or explicit amounts, not both"},
      {"recalculation on a text apartment", "update_reservation", 1,
       [](Value& r, const Value&) { r["changes"] = {{"apartmentId", "1"}}; r["recalculate"] = true; },
       "Invalid apartment"},
      {"recalculation without a departure text", "update_reservation", 1,
       [](Value& r, const Value&) { r["changes"] = {{"departure", 5}}; r["recalculate"] = true; },
       "Missing departure"},
      {"recalculation after a price change", "update_reservation", 1,
       [](Value& r, const Value&) { r["changes"] = Value::object(); r["recalculate"] = true; }, "",
       [](const Value& a, const Value&) {
         // Ana's 4 nights at the raised 11000 give 44000, and 30 % of that is 13200.
         EXPECT_EQ(a["booking"]["totalCents"], 44000);
         EXPECT_EQ(a["booking"]["depositCents"], 13200);
         auto q = Quote::deserialize(a["booking"]["pricingSnapshot"].get<std::string>());
         ASSERT_TRUE(q.ok());
         // The stored snapshot is rewritten with the new quote, not left at the old 40000.
         EXPECT_EQ(q->total_cents, 44000);
       },
       "UPDATE apartment_rates SET cents=11000 WHERE apartment_id=1"},
      {"recalculation on a paid stay needs the acknowledgement", "update_reservation", 2,
       [](Value& r, const Value&) { r["changes"] = Value::object(); r["recalculate"] = true; }, kAck, nullptr,
       "UPDATE apartment_rates SET cents=11000 WHERE apartment_id=1"},
      {"recalculation on a paid stay, acknowledged", "update_reservation", 2,
       [](Value& r, const Value&) {
         // Ben's 3 nights at 11000 give 33000. Because his deposit is paid, the recalculation
         // passes only with the acknowledgement.
         r["changes"] = Value::object();
         r["recalculate"] = true;
         r["acknowledgePaidAmountChange"] = true;
       },
       "", [](const Value& a, const Value&) { EXPECT_EQ(a["booking"]["totalCents"], 33000); },
       "UPDATE apartment_rates SET cents=11000 WHERE apartment_id=1"},
      {"new arrival drops the stored quote", "update_reservation", 1,
       [](Value& r, const Value&) { r["changes"] = {{"arrival", "2026-06-02"}}; }, "",
       [](const Value& a, const Value& b) {
         // A new arrival keeps both amounts and clears the stored quote.
         expect_only(a, b, {{"arrival", "2026-06-02"}, {"pricingSnapshot", nullptr}});
       }},
      {"new arrival and deposit drop it too", "update_reservation", 1,
       [](Value& r, const Value&) { r["changes"] = {{"arrival", "2026-06-02"}, {"depositCents", 100}}; }, "",
       [](const Value& a, const Value& b) {
         expect_only(a, b, {{"arrival", "2026-06-02"}, {"depositCents", 100}, {"pricingSnapshot", nullptr}});
       }},
      {"only the deposit keeps the stay, not the advance", "update_reservation", 1,
       [](Value& r, const Value&) { r["changes"] = {{"depositCents", 5000}}; }, "",
       [](const Value& a, const Value& b) {
         // The expected snapshot is the old one without its advancePercentBps and depositCents
         // keys, dumped again. The check that follows also requires the stored text to start with
         // apartmentId and then arrival.
         Value q = *json::parse(b["pricingSnapshot"].get<std::string>());
         q.erase("advancePercentBps");
         q.erase("depositCents");
         expect_only(a, b, {{"depositCents", 5000}, {"pricingSnapshot", json::dump(q)}});
         EXPECT_EQ(a["booking"]["pricingSnapshot"].get<std::string>().rfind("{\"apartmentId\":1,\"arrival\":", 0), 0u);
       }},
      {"only the deposit without a stored quote", "update_reservation", 3,
       [](Value& r, const Value&) { r["changes"] = {{"depositCents", 1000}}; }, "",
       [](const Value& a, const Value& b) { expect_only(a, b, {{"depositCents", 1000}}, {kInvoiceWarning}); }},
      {"paid, total unchanged", "update_reservation", 2,
       [](Value& r, const Value& c) { r["changes"] = {{"totalCents", c["totalCents"]}, {"notes", "n"}}; }, "",
       [](const Value& a, const Value& b) { expect_only(a, b, {{"notes", "n"}}); }},
      {"paid, total changed", "update_reservation", 2,
       [](Value& r, const Value&) { r["changes"] = {{"totalCents", 31000}}; }, kAck},
      {"paid, acknowledged with a text", "update_reservation", 2,
       [](Value& r, const Value&) {
         // The text "true" does not count as an acknowledgement; only the boolean does.
         r["changes"] = {{"totalCents", 31000}};
         r["acknowledgePaidAmountChange"] = "true";
       },
       kAck},
      {"paid, acknowledged", "update_reservation", 2,
       [](Value& r, const Value&) {
         r["changes"] = {{"totalCents", 31000}};
         r["acknowledgePaidAmountChange"] = true;
       },
       "",
       [](const Value& a, const Value& b) {
         // An acknowledged change of the total clears the stored quote, as a new arrival does.
         expect_only(a, b, {{"totalCents", 31000}, {"pricingSnapshot", nullptr}});
       }},
      {"guest of the wrong type", "update_reservation", 1,
       [](Value& r, const Value&) { r["changes"] = {{"guest", nullptr}}; }, "invalid type: null, expected a string"},
      {"e-mail with a no-break space", "update_reservation", 1,
       [](Value& r, const Value&) { r["changes"] = {{"email", "ana@\u00a0x"}}; }, "Invalid email"},
      {"e-mail without an at-sign", "update_reservation", 1,
       [](Value& r, const Value&) { r["changes"] = {{"email", "ana"}}; }, "Invalid email"},
      {"long e-mail passes the rule, not the store", "update_reservation", 1,
       [](Value& r, const Value&) { r["changes"] = {{"email", "a@" + std::string(499, 'x')}}; },
       "One of the text fields is too long."},
      {"stored e-mail breaking the rule refuses a payment change", "set_payment_status", 1,
       [](Value& r, const Value&) { r["changes"] = {{"balancePaid", true}}; }, "Invalid email", nullptr,
       "UPDATE bookings SET email='no at sign' WHERE id=1"},
      {"store rule: departure order", "update_reservation", 1,
       [](Value& r, const Value&) { r["changes"] = {{"departure", "2026-06-01"}}; },
       "Departure must be after arrival."},
      {"payment: text flag", "set_payment_status", 1,
       [](Value& r, const Value&) { r["changes"] = {{"depositPaid", "true"}}; },
       "Payment changes must be depositPaid/balancePaid booleans"},
      {"payment: beside notes", "set_payment_status", 1,
       [](Value& r, const Value&) { r["changes"] = {{"depositPaid", true}, {"notes", "x"}}; },
       "Payment changes must be depositPaid/balancePaid booleans"},
      {"payment: empty", "set_payment_status", 1, [](Value& r, const Value&) { r["changes"] = Value::object(); },
       "Supply depositPaid and/or balancePaid"},
      {"payment: missing changes", "set_payment_status", 1, nullptr, "Missing changes"},
      {"payment: balance only", "set_payment_status", 1,
       [](Value& r, const Value&) { r["changes"] = {{"balancePaid", true}}; }, "",
       [](const Value& a, const Value& b) { expect_only(a, b, {{"balancePaid", true}}); }},
      {"payment with an invoice", "set_payment_status", 3,
       [](Value& r, const Value&) { r["changes"] = {{"balancePaid", true}, {"depositPaid", true}}; }, "",
       [](const Value& a, const Value& b) {
         expect_only(a, b, {{"balancePaid", true}, {"depositPaid", true}}, {kInvoiceWarning});
       }},
  };
  // The rows are checked before the overlap case, which needs its own notebook with the setup
  // applied.
  run_change_rows(rows);

  // Reactivating onto dates taken since: the overlap message, naming the stay
  // in the way, and the reservation stays cancelled.
  Notebook n;
  // The setup puts Cleo in Dora's way, so reactivating Dora is refused with a message that names
  // Cleo.
  n.exec(overlap_setup);
  const std::string message = n.refused(Value{{"action", "reactivate_reservation"}, {"requestId", "reactivate-1"},
                                               {"id", 4}, {"expected", n.booking(4)}});
  EXPECT_NE(message.find("Cleo"), std::string::npos) << message;
  EXPECT_EQ(n.booking(4)["cancelled"], true);
}

TEST(AssistantChanges, JournalOfReservationChanges) {
  Notebook n;
  // The `expected` record is read before the cancel, so a second request with the same record is
  // stale once Ana is cancelled.
  Value cancel = {{"action", "cancel_reservation"}, {"requestId", "journal-1"}, {"id", 1}, {"expected", n.booking(1)}};
  Answer first = n.ask(cancel);
  ASSERT_TRUE(first.ok());
  // The same id with other details is refused; so is a stale replay attempt
  // under a new id.
  Value other = cancel;
  other["id"] = 2;
  // The same id with another reservation is refused with this message, not the one the creation
  // journal gives.
  EXPECT_EQ(n.refused(other), "requestId already used for another request");
  cancel["requestId"] = "journal-2";
  // Under a new id nothing is replayed, and Ana's record now shows her cancelled, so the old
  // `expected` fails.
  EXPECT_EQ(n.refused(cancel), kStale);
}

// ---- Apartments, pricing and the advance ----

TEST(AssistantChanges, ApartmentRows) {
  Notebook n;
  // New: no expected needed, whatever it holds.
  Value fresh = {{"name", "Attic"}, {"adults", 2}, {"children", 0}, {"color", "lavender"}, {"archived", false}};
  // Three apartments exist, so the new one gets id 4; the meaningless `expected` of 7 shows that a
  // new apartment is not checked against it.
  Answer a = n.ask(Value{{"action", "save_apartment"}, {"requestId", "apartment-1"}, {"apartment", fresh},
                         {"expected", 7}});
  ASSERT_TRUE(a.ok()) << a.line;
  EXPECT_EQ(a.data(), (Value{{"id", 4}}));

  Value studio = n.apartment(2);
  EXPECT_EQ(studio["defaultAdults"], 1);  // min(capacity, 2), no defaults row
  EXPECT_EQ(studio["defaultChildren"], 0);
  // Only the name differs from the listed record, which is used as `expected`.
  Value renamed = studio;
  renamed["name"] = "Studio two";
  struct Row {
    const char* name;
    Value request;
    std::string message;
  } rows[] = {
      {"malformed apartment before stale", {{"apartment", {{"id", 2}}}, {"expected", 1}}, "missing field `name`"},
      {"missing apartment", Value::object(), "invalid type: null, expected struct Apartment"},
      {"unknown id", {{"apartment", [&] { Value v = renamed; v["id"] = 99; return v; }()}, {"expected", studio}},
       "Apartment not found"},
      {"stale", {{"apartment", renamed}, {"expected", [&] { Value v = studio; v["adults"] = 2; return v; }()}}, kStale},
      {"no expected", {{"apartment", renamed}}, kStale},
      {"store rule: name in use", {{"apartment", [&] { Value v = renamed; v["name"] = "sea VIEW"; return v; }()},
                                   {"expected", studio}},
       "An apartment with this name already exists."},
  };
  // Each row gets the action and one shared requestId. That is possible because refused() proves
  // nothing was written. The "sea VIEW" row shows that a name differing from "Sea view" only in
  // case is refused as already used.
  for (auto& row : rows) {
    row.request["action"] = "save_apartment";
    row.request["requestId"] = "apartment-row";
    EXPECT_EQ(n.refused(row.request).substr(0, row.message.size()), row.message) << row.name;
  }
  // A new requestId is used, distinct from the one the refused rows shared.
  Answer saved = n.ask(Value{{"action", "save_apartment"}, {"requestId", "apartment-2"}, {"apartment", renamed},
                             {"expected", studio}});
  ASSERT_TRUE(saved.ok()) << saved.line;
  EXPECT_EQ(saved.data(), (Value{{"id", 2}}));
  EXPECT_EQ(n.apartment(2)["name"], "Studio two");
}

TEST(AssistantChanges, PricingRows) {
  Notebook n;
  const Value pricing = n.pricing();
  // Only the order of the rates list changes. The row is refused as stale, so `expected` is
  // compared with the order of arrays taken into account.
  Value reordered_rates = pricing;
  std::reverse(reordered_rates["rates"].begin(), reordered_rates["rates"].end());
  // April and May are clear of Summer's 06-01..08-31, so this period can only be refused for
  // reasons other than an overlap.
  const Value spring = {{"name", "Spring"}, {"startDay", "04-01"}, {"endDay", "05-31"}};
  struct Row {
    const char* name;
    Value request;
    std::string message;
  } rows[] = {
      {"rates listed in another order", {{"action", "save_pricing_period"}, {"expected", reordered_rates},
                                         {"period", spring}, {"rates", Value::array()}},
       kStale},
      {"stale before a malformed period", {{"action", "save_pricing_period"}, {"period", 1}}, kStale},
      {"rates missing", {{"action", "save_pricing_period"}, {"expected", pricing}, {"period", spring}},
       "invalid type: null"},
      {"period overlaps", {{"action", "save_pricing_period"}, {"expected", pricing},
                           {"period", {{"name", "Late"}, {"startDay", "08-01"}, {"endDay", "09-30"}}},
                           {"rates", Value::array()}},
       "Period overlaps Summer on 08-01."},
      {"delete: stale", {{"action", "delete_pricing_period"}, {"id", 1}, {"expected", nullptr}}, kStale},
      {"delete: missing id", {{"action", "delete_pricing_period"}, {"expected", pricing}, {"id", 1.0}}, "Missing id"},
      {"delete: no such period", {{"action", "delete_pricing_period"}, {"expected", pricing}, {"id", 9}},
       "Period not found"},
      {"advance: 10001", {{"action", "set_advance_percentage"}, {"expected", pricing}, {"percentBps", 10001}},
       "percentBps must be 0\u201310000"},
      {"advance: -1", {{"action", "set_advance_percentage"}, {"expected", pricing}, {"percentBps", -1}},
       "percentBps must be 0\u201310000"},
      {"advance: 3000.0", {{"action", "set_advance_percentage"}, {"expected", pricing}, {"percentBps", 3000.0}},
       "percentBps must be 0\u201310000"},
      {"advance: text", {{"action", "set_advance_percentage"}, {"expected", pricing}, {"percentBps", "3000"}},
       "percentBps must be 0\u201310000"},
      {"advance: stale bps as a fraction", {{"action", "set_advance_percentage"},
                                            {"expected", [&] { Value v = pricing; v["advance_percent_bps"] = 3000.0; return v; }()},
                                            {"percentBps", 0}},
       kStale},
  };
  // Comparing a prefix lets the rows with reader messages check only the start of the text.
  for (auto& row : rows) {
    row.request["requestId"] = "pricing-row";
    EXPECT_EQ(n.refused(row.request).substr(0, row.message.size()), row.message) << row.name;
  }

  // Each call reads the pricing afresh, so each request's `expected` matches the state the
  // previous request left.
  auto ok = [&](Value request, const char* id) {
    request["requestId"] = id;
    request["expected"] = n.pricing();
    Answer a = n.ask(request);
    EXPECT_TRUE(a.ok()) << a.line;
    return a.data();
  };
  // Setting the current value again still succeeds, and the answer echoes the value.
  EXPECT_EQ(ok(Value{{"action", "set_advance_percentage"}, {"percentBps", 3000}}, "advance-same"),
            (Value{{"percentBps", 3000}}));
  EXPECT_EQ(ok(Value{{"action", "set_advance_percentage"}, {"percentBps", 10000}}, "advance-all"),
            (Value{{"percentBps", 10000}}));
  EXPECT_EQ(ok(Value{{"action", "set_advance_percentage"}, {"percentBps", 0}}, "advance-none"),
            (Value{{"percentBps", 0}}));
  EXPECT_EQ(n.pricing()["advance_percent_bps"], 0);

  // The rate names periodId 0, yet it is stored under the created period's id 2, as the query
  // after this shows.
  const Value created = ok(Value{{"action", "save_pricing_period"}, {"period", spring},
                                 {"rates", {{{"apartmentId", 1}, {"periodId", 0}, {"cents", 9000}}}}},
                           "period-new");
  EXPECT_EQ(created, (Value{{"id", 2}}));
  EXPECT_EQ(n.scalar("SELECT cents FROM apartment_rates WHERE period_id=2 AND apartment_id=1"), 9000);
  // An empty list removes every rate of the period.
  Value summer = {{"id", 1}, {"name", "Summer"}, {"startDay", "06-01"}, {"endDay", "08-31"}};
  EXPECT_EQ(ok(Value{{"action", "save_pricing_period"}, {"period", summer}, {"rates", Value::array()}}, "period-1"),
            (Value{{"id", 1}}));
  EXPECT_EQ(n.scalar("SELECT count(*) FROM apartment_rates WHERE period_id=1"), 0);

  // Delete, then delete again under another id with the fresh pricing; the
  // first id sent again replays its answer.
  const std::string stored_quotes = std::to_string(n.scalar("SELECT count(pricing_snapshot) FROM bookings"));
  Value del = {{"action", "delete_pricing_period"}, {"requestId", "delete-1"}, {"id", 2}, {"expected", n.pricing()}};
  Answer first = n.ask(del);
  ASSERT_TRUE(first.ok()) << first.line;
  EXPECT_EQ(first.data(), (Value{{"deleted", true}, {"historicalPricesPreserved", true}}));
  EXPECT_EQ(n.scalar("SELECT count(*) FROM apartment_rates WHERE period_id=2"), 0);
  EXPECT_EQ(std::to_string(n.scalar("SELECT count(pricing_snapshot) FROM bookings")), stored_quotes);
  // The first id sent again answers its journaled line, even though period 2 no longer exists.
  EXPECT_EQ(n.ask(del).line, first.line);
  Value second = del;
  second["requestId"] = "delete-2";
  second["expected"] = n.pricing();
  // With fresh pricing as `expected`, the stale check passes, and the refusal is that the period
  // is gone.
  EXPECT_EQ(n.refused(second), "Period not found");
}

TEST(AssistantChanges, SameComparesKindsOfNumber) {
  using assistant_actions::equal;
  EXPECT_TRUE(equal(Value(3000), *json::parse("3000")));  // built signed, parsed unsigned
  // An integer and a fraction of the same value differ, and so do an integer and an exponent form.
  // Arrays compare in order, objects regardless of key order, and a missing key differs from a
  // null one.
  EXPECT_FALSE(equal(*json::parse("3000"), *json::parse("3000.0")));
  EXPECT_FALSE(equal(*json::parse("3000"), *json::parse("3e3")));
  EXPECT_TRUE(equal(*json::parse("-5"), Value(int64_t{-5})));
  EXPECT_FALSE(equal(*json::parse("[1,2]"), *json::parse("[2,1]")));
  EXPECT_TRUE(equal(*json::parse(R"({"a":1,"b":[true,null]})"), *json::parse(R"({"b":[true,null],"a":1})")));
  EXPECT_FALSE(equal(*json::parse(R"({"a":1})"), *json::parse(R"({"a":1,"b":null})")));
  EXPECT_FALSE(equal(Value(nullptr), Value::object()));
  // same() answers ok, or the stale message when the values differ.
  EXPECT_TRUE(assistant_actions::same(Value(1), Value(1)).ok());
  EXPECT_EQ(assistant_actions::same(Value(1), Value(nullptr)).error(), kStale);
}

}  // namespace

// ---- Killed processes ----

// A notebook of 50 apartments and `reservations` reservations priced all
// year round.
void fill_large(const std::string& path, int reservations) {
  auto c = db::open(path);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(backup::ensure(*c).ok());
  // The whole fill is one transaction. Each reservation k goes to apartment k%50+1 for week k/50
  // from 2025-01-01. For example, k=0 and k=50 both use apartment 1, from 01-01 to 01-08 and from
  // 01-08 to 01-15; each departure is the next arrival, so no two stays overlap.
  std::string batch = R"sql(
    BEGIN;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<50)
      INSERT INTO apartments(id,name,adults,children,color) SELECT i,'Apartment '||i,4,2,'sage' FROM n;
    INSERT INTO pricing_periods VALUES(1,'All year','01-01','12-31');
    INSERT INTO apartment_rates SELECT id,1,9000+id FROM apartments;
    WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k+1 FROM n WHERE k<@last)
      INSERT INTO bookings(apartment_id,guest,email,arrival,departure,adults,children,total_cents,deposit_cents,notes)
      SELECT k%50+1,'Guest '||k,'guest'||k||'@example.com',date('2025-01-01',(7*(k/50))||' days'),
             date('2025-01-01',(7*(k/50)+7)||' days'),2,1,68500,20550,'Arrives late' FROM n;
    COMMIT;)sql";
  // The loop runs k from 0 to @last, so replacing @last with reservations−1 inserts exactly
  // `reservations` rows.
  batch.replace(batch.find("@last"), 5, std::to_string(reservations - 1));
  store_fixture::exec(*c, batch);
}

// kill -9 at random moments of journaled creations and changes: afterwards
// the file is whole, each request's change and its journal row exist both or
// neither, and the same request sent again gives the right answer. 60 kills
// on 20,000 reservations; 20 on 5,000 under the sanitizers.
TEST(AssistantKilled, ChangeAndJournalRowSurviveOrVanishTogether) {
  TempDir dir;
  const std::string path = dir.file("large.sqlite");
  fill_large(path, testing_support::sized(20000, 5000));
  // Each check opens its own connection to the file, so it reads what the killed process left on
  // disk.
  auto check = [&](std::string_view sql) {
    auto c = sql::Connection::open(path);
    EXPECT_TRUE(c.ok());
    return store_fixture::scalar(*c, sql);
  };
  auto booking_of = [&](int64_t id) {
    Answer a = ask_assistant(dir, path, json::dump(Value{{"action", "get_booking"}, {"id", id}}));
    EXPECT_TRUE(a.ok()) << a.line;
    return a.data();
  };

  // How long one creation takes, to spread the kills over it.
  Answer warm = ask_assistant(dir, path, json::dump(create_request("warm-up-1", {{"arrival", "2033-01-01"},
                                                                            {"departure", "2033-01-02"}})));
  ASSERT_TRUE(warm.ok()) << warm.line;
  // The timed request is an operation_status call; the span is three times its length, and never
  // less than 2000 µs. For example, 500 µs gives 2000 and 1500 µs gives 4500.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(ask_assistant(dir, path, json::dump(Value{{"action", "operation_status"}, {"requestId", "x"}})).ok());
  const auto typical = std::chrono::steady_clock::now() - t0;
  int64_t span_us = std::max<int64_t>(
      2000, 3 * std::chrono::duration_cast<std::chrono::microseconds>(typical).count());

  // Both outcomes must happen for the test to have tested anything, but how
  // long a request takes depends on the machine's load. When the planned
  // runs leave one outcome missing, more runs follow, each with the span
  // moved towards it: doubled while nothing has committed (a kill after the
  // request has ended commits for sure), halved while nothing has vanished
  // (a kill a few microseconds after the start finds nothing written).
  std::mt19937 random(20261216);
  int committed = 0, vanished = 0;
  const int runs = testing_support::sized(60, 20);
  constexpr int kMoreAtMost = 40;
  // The planned runs always happen. Extra runs follow only while one of the two outcomes is still
  // missing, and at most 40 of them.
  for (int k = 0; k < runs || ((committed == 0 || vanished == 0) && k < runs + kMoreAtMost); ++k) {
    SCOPED_TRACE("run " + std::to_string(k));
    // With nothing committed yet the span doubles, for example 4000 to 8000. Otherwise it halves,
    // but never below 1 µs.
    if (k >= runs) span_us = committed == 0 ? span_us * 2 : std::max<int64_t>(1, span_us / 2);
    const bool creation = k % 2 == 0;
    const std::string request_id = "killed-run-" + std::to_string(k);
    // Only the odd runs use this. For example, run 1 changes reservation 8 and run 99 changes 694,
    // both well inside the 5000 reservations of the smaller fill.
    const int64_t target = 1 + 7 * k;  // reservation changed by the odd runs
    Value request;
    if (creation) {
      // Even run k books apartment k/2+1, so each creation has an apartment of its own for the
      // same 2034 dates. Run 98, the last possible, gets apartment 50, the last one that exists.
      request = create_request(request_id, {{"apartmentId", k / 2 + 1}, {"guest", "Kill " + std::to_string(k)},
                                            {"arrival", "2034-03-01"}, {"departure", "2034-03-04"}});
    } else {
      // `expected` is read before the child starts, so a change that is not killed passes the
      // stale check.
      request = {{"action", "update_reservation"}, {"requestId", request_id}, {"id", target},
                 {"expected", booking_of(target)}, {"changes", {{"notes", "kill " + std::to_string(k)}}}};
    }
    const pid_t pid = spawn(dir, path, json::dump(request), "kill");
    // The kill comes after a random delay below the span, from just after the start to past the
    // typical request's end.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % span_us));
    kill(pid, SIGKILL);
    int st = 0;
    // The child is reaped before the file is inspected, so the file is checked only once the
    // process is gone.
    ASSERT_EQ(waitpid(pid, &st, 0), pid);

    ASSERT_EQ(check("SELECT count(*) FROM pragma_integrity_check WHERE integrity_check='ok'"), 1);
    int64_t journaled = 0, changed = 0;
    if (creation) {
      journaled = check("SELECT count(*) FROM assistant_requests WHERE request_id='" + request_id + "'");
      changed = check("SELECT count(*) FROM bookings WHERE guest='Kill " + std::to_string(k) + "'");
      // A creation's journal row must point at the reservation it created, not merely exist beside
      // it.
      if (journaled)
        EXPECT_EQ(check("SELECT count(*) FROM assistant_requests r JOIN bookings b ON b.id=r.booking_id "
                        "WHERE r.request_id='" + request_id + "' AND b.guest='Kill " + std::to_string(k) + "'"),
                  1);
    } else {
      journaled = check("SELECT count(*) FROM assistant_operations WHERE request_id='" + request_id + "'");
      changed = check("SELECT count(*) FROM bookings WHERE id=" + std::to_string(target) + " AND notes='kill " +
                      std::to_string(k) + "'");
    }
    // The change and its journal row exist both or neither, and never more than once.
    ASSERT_EQ(journaled, changed);
    ASSERT_LE(journaled, 1);
    (journaled ? committed : vanished) += 1;

    // The same request again: created once, or replayed.
    Answer retry = ask_assistant(dir, path, json::dump(request));
    ASSERT_TRUE(retry.ok()) << retry.line;
    if (creation) {
      EXPECT_EQ(retry.data()["replayed"], journaled == 1);
      EXPECT_EQ(retry.data()["created"], journaled == 0);
      EXPECT_EQ(check("SELECT count(*) FROM bookings WHERE guest='Kill " + std::to_string(k) + "'"), 1);
    } else {
      EXPECT_EQ(retry.data()["booking"]["notes"], "kill " + std::to_string(k));
      EXPECT_EQ(check("SELECT count(*) FROM assistant_operations WHERE request_id='" + request_id + "'"), 1);
    }
  }
  // Both outcomes must have happened for the test to have tested anything.
  std::printf("killed runs: %d committed before the kill, %d killed before the commit\n", committed, vanished);
  EXPECT_GT(committed, 0);
  EXPECT_GT(vanished, 0);
}

// A window save racing an assistant change of the same reservation: the
// window holds the write lock while the assistant's request starts; the
// assistant waits, then finds the record changed and refuses, so the window's
// change stands. A window save of a stay in the dates the assistant is about
// to book makes the creation fail with the overlap message.
TEST(AssistantChanges, WindowSaveRacingAnAssistantChange) {
  Notebook n;
  const Value before = n.booking(1);
  // This second connection plays the window; the five-second busy timeout lets its statements wait
  // for the lock instead of failing.
  auto window = n.open();
  ASSERT_TRUE(window.busy_timeout(5000).ok());
  // BEGIN IMMEDIATE takes the write lock at once, so both assistant processes start while the
  // window holds it.
  ASSERT_TRUE(window.exec("PRAGMA foreign_keys=ON; BEGIN IMMEDIATE").ok());
  auto ana = Booking::deserialize(before);
  ASSERT_TRUE(ana.ok());
  ana->notes = "From the window";
  // Ana's record changes inside the open transaction, so the assistant's `expected`, read before,
  // no longer matches once the transaction commits.
  ASSERT_TRUE(db::save_booking(window, *ana).ok());
  Booking rival = Notebook::base(2, "Rival", "2026-06-20", "2026-06-22");
  // The rival stay takes Studio's 06-20..22, the very dates of the default creation request.
  ASSERT_TRUE(db::save_booking(window, rival).ok());

  const pid_t change = spawn(n.dir, n.path,
                             json::dump(Value{{"action", "update_reservation"}, {"requestId", "race-change"},
                                              {"id", 1}, {"expected", before}, {"changes", {{"notes", "From the assistant"}}}}),
                             "race1");
  const pid_t create = spawn(n.dir, n.path, json::dump(create_request("race-create")), "race2");
  // The 300 ms give both children time to start and reach the lock before the commit releases it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(window.exec("COMMIT").ok());
  for (auto [pid, tag, message] : {std::tuple{change, "race1", std::string(kStale)},
                                   std::tuple{create, "race2", std::string("Rival")}}) {
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    // Both requests are refused, so each child must exit with status 1.
    EXPECT_EQ(WEXITSTATUS(st), 1);
    const std::string line = testing_support::read_file(n.dir.file(std::string("out-") + tag));
    EXPECT_NE(line.find(message), std::string::npos) << line;
    EXPECT_EQ(testing_support::read_file(n.dir.file(std::string("err-") + tag)), "");
  }
  EXPECT_EQ(n.booking(1)["notes"], "From the window");
  // Neither refusal wrote a journal row.
  EXPECT_EQ(n.scalar("SELECT count(*) FROM assistant_operations") + n.scalar("SELECT count(*) FROM assistant_requests"), 0);
}
