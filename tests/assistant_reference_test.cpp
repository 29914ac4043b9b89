// The README's reference of the assistant's actions, kept true: every example
// request of that section runs, in the order written, through the real
// executable on the small notebook the section describes, and must answer as
// the line under it shows ("…" standing for any text). Values the section
// writes in angle brackets are read just before, as a script would read them;
// paths under /tmp/tidewell-example/ are moved into a folder of the test.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "backup_support.h"
#include "copy.h"
#include "db.h"
#include "json.h"
#include "pricing.h"
#include "records.h"
#include "rules.h"
#include "sqlite.h"
#include "store_fixture.h"
#include "support.h"

namespace {

using json::Value;
using testing_support::TempDir;
namespace fs = std::filesystem;

constexpr const char* kHeading = "## The assistant's actions";
constexpr const char* kExampleFolder = "/tmp/tidewell-example";
constexpr const char* kEllipsis = "\u2026";
constexpr const char* kArrow = "    \u2192 ";

struct Example {
  int line = 0;         // in README.md, for messages
  std::string request;  // as written
  std::optional<std::string> answer;
};

// The lines of the section, from its heading to the next heading of its level.
std::vector<std::pair<int, std::string>> section_lines() {
  // The source tree's root holds tests/data.
  const fs::path root = fs::path(TIDEWELL_TEST_DATA).parent_path().parent_path();
  const std::string readme = testing_support::read_file((root / "README.md").string());
  std::vector<std::pair<int, std::string>> out;
  std::istringstream in(readme);
  std::string line;
  bool inside = false;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.rfind("## ", 0) == 0) inside = line == kHeading;
    else if (inside) out.emplace_back(n, line);
  }
  return out;
}

// Every indented line that begins a JSON text is a request; an indented line
// beginning with the arrow is the answer of the request above it.
std::vector<Example> examples(const std::vector<std::pair<int, std::string>>& lines) {
  std::vector<Example> out;
  for (const auto& [n, line] : lines) {
    if (line.rfind("    {", 0) == 0 || line.rfind("    [", 0) == 0) {
      out.push_back(Example{n, line.substr(4), std::nullopt});
    } else if (line.rfind(kArrow, 0) == 0) {
      if (out.empty() || out.back().answer) {
        ADD_FAILURE() << "README.md:" << n << ": an answer without its request";
        continue;
      }
      out.back().answer = line.substr(std::string(kArrow).size());
    }
  }
  return out;
}

// Whether `text` matches `pattern`, in which each "…" stands for any text.
bool matches(const std::string& pattern, const std::string& text) {
  std::vector<std::string> pieces;
  for (size_t from = 0;;) {
    const size_t at = pattern.find(kEllipsis, from);
    pieces.push_back(pattern.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + std::string(kEllipsis).size();
  }
  if (pieces.size() == 1) return text == pattern;
  if (text.compare(0, pieces.front().size(), pieces.front()) != 0) return false;
  size_t pos = pieces.front().size();
  for (size_t i = 1; i + 1 < pieces.size(); ++i) {
    pos = text.find(pieces[i], pos);
    if (pos == std::string::npos) return false;
    pos += pieces[i].size();
  }
  const std::string& last = pieces.back();
  return text.size() >= pos + last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The notebook the section describes: apartments 1 "Sea view" (4 + 2,
// defaults 2 and 1) and 2 "Garden studio" (2 + 0), period 1 "Summer"
// 06-01..09-30 at 120 and 80 euro a night, reservation 1 of Ana Horvat
// priced by the store, and the document settings filled in.
void make_notebook(const std::string& path) {
  auto c = db::open(path);
  ASSERT_TRUE(c.ok()) << c.error();
  ASSERT_TRUE(backup::ensure(*c).ok());
  store_fixture::exec(*c, R"sql(
    INSERT INTO apartments(id,name,adults,children,color,archived) VALUES
      (1,'Sea view',4,2,'sage',0),(2,'Garden studio',2,0,'blue',0);
    INSERT INTO apartment_defaults VALUES(1,2,1),(2,2,0);
    INSERT INTO pricing_periods VALUES(1,'Summer','06-01','09-30');
    INSERT INTO apartment_rates VALUES(1,1,12000),(2,1,8000);
    INSERT INTO document_settings(id,value) VALUES(1,'{"Owner name":"Iva Horvat","Property address":"Obala 1, Split"}');)sql");
  auto q = pricing::quote(*c, 1, "2026-07-01", "2026-07-05");
  ASSERT_TRUE(q.ok()) << q.error();
  Booking b;
  b.apartment_id = 1;
  b.guest = "Ana Horvat";
  b.email = "ana@example.com";
  b.source = "Direct";
  b.arrival = "2026-07-01";
  b.departure = "2026-07-05";
  b.adults = 2;
  b.children = 1;
  b.total_cents = q->total_cents;
  b.deposit_cents = *q->deposit_cents;
  b.currency = "EUR";
  b.pricing_snapshot = q->serialize();
  auto id = db::save_booking(*c, b);
  ASSERT_TRUE(id.ok()) << id.error();
  ASSERT_EQ(*id, 1);
}

struct Answer {
  std::string line;  // without its line feed
  Value value;
  bool ok() const { return value.is_object() && value.value("ok", false); }
};

class Session {
 public:
  Session() {
    fs::create_directories(folder_);
    make_notebook(db_);
  }

  const std::string& folder() const { return folder_; }

  // One request through the executable: one line and nothing else out, the
  // exit status agreeing with `ok`.
  Answer ask(const std::string& request) {
    const std::string in = dir_.file("request"), out = dir_.file("answer"), err = dir_.file("stderr");
    testing_support::write_file(in, request);
    const pid_t pid = testing_support::spawn_assistant(db_, in, out, err);
    int st = 0;
    EXPECT_EQ(waitpid(pid, &st, 0), pid);
    Answer a;
    a.line = testing_support::read_file(out);
    EXPECT_EQ(testing_support::read_file(err), "") << request;
    EXPECT_TRUE(!a.line.empty() && a.line.back() == '\n' && a.line.find('\n') == a.line.size() - 1)
        << request << "\n" << a.line;
    if (!a.line.empty() && a.line.back() == '\n') a.line.pop_back();
    auto v = json::parse(a.line);
    EXPECT_TRUE(v.ok()) << a.line;
    if (v) a.value = std::move(v).value();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == (a.ok() ? 0 : 1)) << request << "\n" << a.line;
    return a;
  }

  Value data_of(const std::string& request) {
    Answer a = ask(request);
    EXPECT_TRUE(a.ok()) << request << "\n" << a.line;
    return a.ok() ? a.value["data"] : Value();
  }

  // The value a placeholder of the README stands for, or a message.
  Result<Value> resolve(const std::string& name, const std::optional<int64_t>& number, const Value& before) {
    if (name == "get_booking" && number)
      return data_of("{\"action\":\"get_booking\",\"id\":" + std::to_string(*number) + "}");
    if (name == "apartment" && number) {
      for (const Value& a : data_of("{\"action\":\"list_apartments\"}"))
        if (a["id"] == Value(*number)) return a;
      return fail("no apartment " + std::to_string(*number));
    }
    if (name == "list_pricing" && !number) return data_of("{\"action\":\"list_pricing\"}");
    if (!number) {
      // A value of the answer just before, at its top or in its document.
      if (before.is_object() && before.contains(name)) return before[name];
      if (before.is_object() && before.contains("document") && before["document"].contains(name))
        return before["document"][name];
      return fail("no " + name + " in the answer before");
    }
    return fail("unknown placeholder <" + name + ">");
  }

  // The request with its placeholders and example paths filled in.
  Result<std::string> fill(std::string text, const Value& before) {
    static const std::regex placeholder("<([A-Za-z_]+)(?: ([0-9]+))?>");
    std::string out;
    std::smatch m;
    while (std::regex_search(text, m, placeholder)) {
      std::optional<int64_t> number;
      if (m[2].matched) number = std::stoll(m[2].str());
      auto value = resolve(m[1].str(), number, before);
      if (!value) return value.failure();
      out += m.prefix().str() + json::dump(*value);
      text = m.suffix().str();
    }
    out += text;
    replace_all(out, kExampleFolder, folder_);
    return out;
  }

  // A backup folder the request names and that is not there yet is the
  // archive of the last export_backup, extracted (as the README says).
  void extract_named_folder(const std::string& request) {
    auto v = json::parse(request);
    if (!v || !v->is_object() || !v->contains("folder") || !(*v)["folder"].is_string()) return;
    const std::string named = (*v)["folder"].get<std::string>();
    if (fs::exists(named) || last_archive_.empty()) return;
    fs::create_directories(named);
    backup_support::write_folder(named, backup_support::unzip(testing_support::read_file(last_archive_)));
  }

  void note(const std::string& request, const Answer& a) {
    auto v = json::parse(request);
    if (a.ok() && v && v->is_object() && (*v)["action"] == Value("export_backup"))
      last_archive_ = a.value["data"]["path"].get<std::string>();
  }

 private:
  TempDir dir_;
  std::string db_ = dir_.file("tidewell.sqlite");
  std::string folder_ = dir_.file("example");
  std::string last_archive_;
};

std::string action_of(const std::string& request) {
  auto v = json::parse(request);
  if (!v || !v->is_object() || !(*v)["action"].is_string()) return "";
  return (*v)["action"].get<std::string>();
}

TEST(AssistantReference, EveryExampleAnswersAsTheReadmeShows) {
  const auto lines = section_lines();
  ASSERT_FALSE(lines.empty()) << "README.md has no section \"" << kHeading << "\"";
  const auto all = examples(lines);

  Session session;
  std::set<std::string> answered_ok;
  Value before;  // the data of the answer just before
  for (const Example& e : all) {
    SCOPED_TRACE("README.md:" + std::to_string(e.line) + ": " + e.request);
    ASSERT_TRUE(e.answer) << "the example shows no answer";
    auto request = session.fill(e.request, before);
    ASSERT_TRUE(request.ok()) << request.error();
    session.extract_named_folder(*request);
    const Answer a = session.ask(*request);
    std::string expected = *e.answer;
    replace_all(expected, kExampleFolder, session.folder());
    EXPECT_TRUE(matches(expected, a.line)) << "answered " << a.line;
    session.note(*request, a);
    if (a.ok()) answered_ok.insert(action_of(*request));
    before = a.ok() ? a.value["data"] : Value();
  }

  // Each action the program offers is described and has an example that
  // goes through.
  const Value described = session.data_of("{\"action\":\"describe\"}");
  ASSERT_TRUE(described["actions"].is_array());
  std::string section;
  for (const auto& [n, line] : lines) section += line + "\n";
  for (const Value& name : described["actions"]) {
    const std::string action = name.get<std::string>();
    EXPECT_NE(section.find("**`" + action + "`**"), std::string::npos) << action << " is not described";
    EXPECT_TRUE(answered_ok.count(action)) << action << " has no example that answers ok";
  }
}

TEST(AssistantReference, AnswerPatternsMatchOnlyWhatTheyShow) {
  const std::string e = kEllipsis;
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"{\"ok\":true}", "{\"ok\":true}", true},
      {"{\"ok\":true}", "{\"ok\":true} ", false},
      {"{\"data\":" + e + ",\"ok\":true}", "{\"data\":[1,2],\"ok\":true}", true},
      {"{\"data\":" + e + ",\"ok\":true}", "{\"error\":\"x\",\"ok\":false}", false},
      {"{" + e + "\"id\":2," + e + "}", "{\"a\":1,\"id\":2,\"z\":3}", true},
      {"{" + e + "\"id\":2," + e + "}", "{\"a\":1,\"id\":22,\"z\":3}", false},
      {"[" + e + "]" + e + "]", "[1]]", true},
      {"ab" + e + "ba", "aba", false},
  };
  for (const auto& [pattern, text, expected] : cases) EXPECT_EQ(matches(pattern, text), expected) << pattern << " " << text;
}

}  // namespace
