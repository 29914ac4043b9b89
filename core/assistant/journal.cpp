// The request journal of the assistant's changing actions and operation_status.
#include "journal.h"

namespace assistant_actions {

std::string fingerprint(const json::Value& request) { return hash(json::dump(request)); }

Result<json::Value> run_journaled(sql::Connection& c, const json::Value& request, Mutation body) {
  auto request_id = text(request, "requestId");
  if (!request_id) return request_id.failure();
  if (request_id->size() < kMinRequestId || request_id->size() > kMaxRequestId) return fail(kRequestIdLength);
  const std::string print = fingerprint(request);
  return immediate(c, [&] { return journaled(c, *request_id, print, request, body); });
}

Result<json::Value> journaled(sql::Connection& c, const std::string& request_id,
                              const std::string& fingerprint, const json::Value& request, Mutation body) {
  assert(!c.autocommit());
  {
    auto st = c.prepare("SELECT fingerprint,response FROM assistant_operations WHERE request_id=?");
    if (!st) return fail(backup::err(st.error()));
    if (auto b = st->bind(1, request_id); !b) return fail(backup::err(b.error()));
    auto found = st->step();
    if (!found) return fail(backup::err(found.error()));
    if (*found) {
      auto stored = st->text_at(0);
      if (!stored) return fail(backup::err(stored.error()));
      if (*stored != fingerprint) return fail(kRequestIdUsed);
      auto response = st->text_at(1);
      if (!response) return fail(backup::err(response.error()));
      auto value = json::parse(*response);
      if (!value) return fail(err(value.take_error()));
      return std::move(value).value();
    }
  }

  auto answer = body(c, request);
  if (!answer) return answer;

  auto st = c.prepare("INSERT INTO assistant_operations VALUES(?1,?2,?3)");
  if (!st) return fail(backup::err(st.error()));
  if (auto b = st->bind(1, request_id); !b) return fail(backup::err(b.error()));
  if (auto b = st->bind(2, fingerprint); !b) return fail(backup::err(b.error()));
  if (auto b = st->bind(3, json::dump(*answer)); !b) return fail(backup::err(b.error()));
  if (auto r = st->run(); !r) return fail(backup::err(r.error()));
  return answer;
}

Result<json::Value> operation_status(sql::Connection& c, const json::Value& request) {
  auto request_id = text(request, "requestId");
  if (!request_id) return request_id.failure();
  auto st = c.prepare("SELECT response FROM assistant_operations WHERE request_id=?");
  if (!st) return fail(backup::err(st.error()));
  if (auto b = st->bind(1, *request_id); !b) return fail(backup::err(b.error()));
  auto found = st->step();
  if (!found) return fail(backup::err(found.error()));
  if (*found) {
    // The response is read as text, as a replay would read it, and dropped.
    if (auto response = st->text_at(0); !response) return fail(backup::err(response.error()));
  }
  json::Value answer = json::Value::object();
  answer["completed"] = *found;
  return answer;
}

}  // namespace assistant_actions
