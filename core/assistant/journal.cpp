// The request journal of the assistant's changing actions and operation_status.
#include "journal.h"

#include <cassert>

#include "query.h"
#include "request_helpers.h"
#include "savepoint.h"

namespace assistant_actions {

std::string fingerprint(const json::Value& request) { return hash(json::dump(request)); }

Result<json::Value> run_journaled(sql::Connection& c, const json::Value& request, Mutation body) {
  auto request_id = text(request, "requestId");
  if (!request_id) return request_id.failure();
  if (request_id->size() < kMinRequestId || request_id->size() > kMaxRequestId) return fail(kRequestIdLength);
  const std::string print = fingerprint(request);
  // The lambda's failure goes back to db::immediate without commit, so a failed lookup, body or
  // insert leaves neither the change nor a journal row.
  return db::immediate(c, [&] { return journaled(c, *request_id, print, request, body); });
}

Result<json::Value> journaled(sql::Connection& c, const std::string& request_id,
                              const std::string& fingerprint, const json::Value& request, Mutation body) {
  // The lookup and the insert form one unit against other writers only when they run inside an
  // open transaction.
  assert(!c.autocommit());
  {
    auto found = query::first(c, "SELECT fingerprint,response FROM assistant_operations WHERE request_id=?", request_id);
    if (!found) return found.failure();
    if (*found) {
      const sql::Statement& st = **found;
      auto stored = backup::lift(st.text_at(0));
      if (!stored) return stored.failure();
      // A matching id with another fingerprint is refused before `body` runs, so the stored answer
      // is never handed to a different request.
      if (*stored != fingerprint) return fail(kRequestIdUsed);
      auto response = backup::lift(st.text_at(1));
      if (!response) return response.failure();
      auto value = json::parse(*response);
      if (!value) return fail(err(value.take_error()));
      return std::move(value).value();
    }
  }

  // The body runs only for an unknown id; a failure here returns before the insert, so no row is
  // recorded.
  auto answer = body(c, request);
  if (!answer) return answer;

  // A failing insert fails the whole run, and the caller's rollback then undoes the body's writes
  // as well.
  if (auto r = query::run(c, "INSERT INTO assistant_operations VALUES(?1,?2,?3)", request_id, fingerprint,
                          json::dump(*answer));
      !r)
    return r.failure();
  return answer;
}

Result<json::Value> operation_status(sql::Connection& c, const json::Value& request) {
  auto request_id = text(request, "requestId");
  if (!request_id) return request_id.failure();
  auto found = query::first(c, "SELECT response FROM assistant_operations WHERE request_id=?", *request_id);
  if (!found) return found.failure();
  if (*found) {
    // The response is read as text, as a replay would read it, and dropped.
    if (auto response = backup::lift((*found)->text_at(0)); !response) return response.failure();
  }
  json::Value answer = json::Value::object();
  // Only a committed run leaves a row, so an id whose run failed or never arrived answers false.
  answer["completed"] = found->has_value();
  return answer;
}

}  // namespace assistant_actions
