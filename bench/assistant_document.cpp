// The document renderer as an assistant program uses it, on the benchmarks'
// large notebook (50 apartments, 20,000 reservations) with bilingual document
// settings:
//
//   assistant_document_e2e_ms  `tidewell --assistant-document` issuing a
//       voucher, from the launcher's start to its exit: the launcher, the Node
//       runtime's start and the bundled script's load, prepare_document (one
//       assistant process), the layout with the whole font, and
//       complete_document (a second assistant process, the PDF in Base64 on
//       its standard input). Each run issues the voucher of another
//       reservation, so every run prepares and stores a new document.
//   assistant_document_vs_node_start  the above against a bare `node -e 0` of
//       the same Node.js, run just before each document: the median of the
//       per-pair ratios, which holds better than either time on a loaded
//       machine.
//   assistant_document_start_ms  the runtime started as the launcher starts
//       it, loading the script and answering an empty request with its
//       failure line: the part of the above that no document changes.
//
// Each time is the median wall time of 9 runs after 1 unmeasured one; every
// answer is checked. When the build has no renderer beside the program (see
// describe's bundledPdfRuntime), the benchmark says so and prints no figure.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "assistant_document.h"
#include "bench_util.h"
#include "db.h"
#include "json.h"
#include "notebook.h"
#include "run_program.h"

namespace {

constexpr int kRuns = 9;

json::Value parsed(const std::string& line) {
  auto v = json::parse(line);
  return v ? *v : json::Value();
}

// The first `node` on PATH, as the build found it; "" when there is none.
std::string node_on_path() {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    const std::string candidate = (dir.empty() ? "." : dir) + "/node";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

int main() {
  const std::string scratch = bench::absolute_scratch_dir("assistant-document");
  if (scratch.empty()) return 1;
  const std::string file = scratch + "/tidewell.sqlite";
  if (!bench::make_notebook_file(file, [](sql::Connection& c) { return bench::fill_notebook(c); })) return 1;
  const std::string exe = bench::program();
  double ms = 0;
  const json::Value described =
      parsed(bench::run_program(exe, {"--assistant", "--database", file}, R"({"action":"describe"})", scratch, ms));
  if (described["data"]["bundledPdfRuntime"] != json::Value(true)) {
    std::fprintf(stderr, "assistant_document: no document renderer beside %s; not measured\n", exe.c_str());
    (void)!std::system(("rm -rf '" + scratch + "'").c_str());
    return 0;
  }
  // The assistant's first run made the document tables; now the settings.
  {
    auto c = sql::Connection::open(file);
    if (!c || !bench::check(c->exec(R"(INSERT INTO document_settings(id,value) VALUES(1,'{"Owner name":"Iva Horvat",
        "Property address":"Obala 1, 21000 Split","Business name":"Apartmani Iva","Tax ID / OIB":"12345678901",
        "Phone":"+385 91 000 0000","Email":"iva@example.com","Website":"example.com","IBAN":"HR1210010051863000160",
        "SWIFT":"ZABAHR2X","Bank name":"Zagrebačka banka","Map link":"https://maps.example.com/?q=Split",
        "English note":"Check-in from 14:00, check-out by 10:00.","Croatian note":"Prijava od 14:00, odjava do 10:00.",
        "additionalLanguage":"hr"}'))"),
                                "settings"))
      return 1;
  }

  const std::string node = node_on_path();
  int failures = 0;
  std::vector<double> times, ratios;
  for (int i = 0; i < 1 + kRuns; ++i) {
    double node_ms = 0;
    if (!node.empty()) bench::run_program(node, {"-e", "0"}, "", scratch, node_ms);
    const int id = 1000 + 37 * i;
    const json::Value booking = parsed(bench::run_program(
        exe, {"--assistant", "--database", file}, "{\"action\":\"get_booking\",\"id\":" + std::to_string(id) + "}",
        scratch, ms))["data"];
    json::Value request = json::Value::object();
    request["database"] = file;
    request["id"] = id;
    request["kind"] = "voucher";
    request["expected"] = booking;
    request["issueDate"] = "2026-05-03";
    request["details"] = {{"guestAddress", "Ulica 5, 10000 Zagreb"}, {"advanceDueDate", "2026-05-10"}};
    const std::string answer = bench::run_program(exe, {"--assistant-document"}, json::dump(request), scratch, ms);
    const json::Value view = parsed(answer);
    if (view["ok"] != json::Value(true) || view["data"]["hasPdf"] != json::Value(true)) {
      std::fprintf(stderr, "assistant_document_e2e_ms: the renderer answered: %s\n", answer.c_str());
      ++failures;
      break;
    }
    if (i >= 1) {
      times.push_back(ms);
      if (node_ms > 0) ratios.push_back(ms / node_ms);
    }
  }
  if (times.size() == kRuns) bench::figure("assistant_document_e2e_ms", bench::percentile(times, 0.5), "ms");
  if (ratios.size() == kRuns) bench::figure("assistant_document_vs_node_start", bench::percentile(ratios, 0.5), "x");

  // The runtime and the script beside the program itself, as the launcher
  // finds them (bench::program() is the link build/tidewell).
  char* real = ::realpath(exe.c_str(), nullptr);
  const std::string program = real ? real : exe;
  std::free(real);
  const std::string folder = program.substr(0, program.rfind('/') + 1);
  const std::string runtime = folder + assistant_document::kRuntimeName;
  const std::string script = folder + assistant_document::kScriptPath;
  times.clear();
  for (int i = 0; i < 1 + kRuns; ++i) {
    const std::string answer = bench::run_program(runtime, {"--no-expose-wasm", "--jitless", "--no-warnings", script}, "", scratch, ms);
    if (parsed(answer)["ok"] != json::Value(false)) {
      std::fprintf(stderr, "assistant_document_start_ms: the script answered: %s\n", answer.c_str());
      ++failures;
      break;
    }
    if (i >= 1) times.push_back(ms);
  }
  if (times.size() == kRuns) bench::figure("assistant_document_start_ms", bench::percentile(times, 0.5), "ms");

  (void)!std::system(("rm -rf '" + scratch + "'").c_str());
  return failures ? 1 : 0;
}
