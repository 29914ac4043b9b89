// Fuzz target: the JSON text readers. Any input must give a value or one
// message, never a crash, and what is read must survive a round trip.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json.h"
#include "quote.h"
#include "ticket_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto v = json::parse(text);
  if (v) {
    // The compact text of a parsed value reads back as the same value.
    auto again = json::parse(json::dump(*v));
    if (!again || *again != *v) std::abort();
    (void)json::dump_pretty(*v);
  } else if (v.error().find(" at line ") == std::string::npos) {
    std::abort();  // every failure of reading text carries its position
  }

  auto q = Quote::deserialize(text);
  if (q) {
    auto back = Quote::deserialize(q->serialize());
    if (!back || !(*back == *q)) std::abort();
    if (json::parse(q->serialize())->dump() != q->serialize_value().dump()) std::abort();
  } else if (q.error().find(" at line ") == std::string::npos) {
    std::abort();
  }

  json::Lexer lx(text);
  if (lx.skip_value()) (void)lx.finish();

  // The writers agree with each other on any bytes.
  std::string written;
  json::write_string(written, text);
  if (written.size() != json::string_size(text)) std::abort();
  if (written != json::dump(json::Value(std::string(text)))) std::abort();
  // In ASCII alone it is the same string, made ASCII as a large answer is.
  std::string ascii(6 * text.size() + 2, '\0');
  ascii.resize(static_cast<size_t>(json::put_ascii_string(ascii.data(), text) - ascii.data()));
  if (ascii != ascii_json(written)) std::abort();
  return 0;
}
