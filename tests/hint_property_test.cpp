// A hint the tool prints must be safe to follow. For every corpus table and
// for damaged copies made here (descriptors zeroed, a field of length 0, a
// slipped record length, a cut file, a count too large and too small, a
// zeroed prefix, a text-mode transfer, a block of zeros; and the damage a
// red-team run found users meet: a 0x1A in a deletion flag, a second table or
// a tail of zeros after the end-of-file byte, the header of an older version
// of the table, a header length slipped by one, a version byte of another
// memo kind, a type letter no generation known here writes, a memo file left
// behind or through a text-mode transfer), every run a /D hint
// names is followed on a fresh copy: it either ends with exit status 0 and
// every record byte the record check would not repair as it was, or it is
// refused before anything is written. A refusal is safe, but a hint whose
// run is refused is one the gate should have changed: that fails too.
//
// The records are held where the undamaged table has them: the damage made
// here never moves them but for the text-mode transfer, whose inserted bytes
// are control bytes the record check repairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/memo_reader.h"
#include "support/table_builder.h"
#include "support/table_layout.h"
#include "support/table_model.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testing_dbf::Bytes;
using testing_dbf::Layout;
using testing_dbf::read_file;
using testing_dbf::run_tool;
using testing_dbf::TempDir;
using testing_dbf::ToolResult;
using testing_dbf::write_file;
using Args = std::vector<std::string>;

constexpr char kNew[] = "new.dbf";

// ---- The damage ----

struct Damage {
  const char* name;
  // Damages `file`, whose undamaged layout is `layout`; false when this
  // damage cannot be made to this table.
  std::function<bool(Bytes& file, const Layout& layout)> make;
  // Damages the memo file beside the table instead, false where it cannot;
  // a damage with neither leaves the memo file out (one left behind in a copy).
  std::function<bool(Bytes& memo)> memo = nullptr;
  bool memo_left_behind = false;
};

bool v3_layout(const Layout& l) { return l.version != 0x02 && l.header_length >= 65; }

bool has_memo_fields(const Layout& l) {
  return std::any_of(l.fields.begin(), l.fields.end(), [](const testing_dbf::Field& f) {
    return f.type == 'M' || f.type == 'G' || f.type == 'B' || f.type == 'P' || f.type == 'W';
  });
}

// Where the records of `l` end in `f`: on its end-of-file byte, or false.
bool ends_on_marker(const Bytes& f, const Layout& l) {
  return l.records_end() + 1 == f.size() && f.back() == 0x1A;
}

// `bytes` through a text-mode transfer: each 0x0A made 0x0D 0x0A, or each
// 0x0D 0x0A made 0x0A; false where no byte moves.
bool map_line_ends(Bytes& bytes, bool to_carriage_returns) {
  Bytes out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (to_carriage_returns) {
      if (bytes[i] == 0x0A) out.push_back(0x0D);
      out.push_back(bytes[i]);
    } else if (bytes[i] == 0x0D && i + 1 < bytes.size() && bytes[i + 1] == 0x0A) {
      continue;
    } else {
      out.push_back(bytes[i]);
    }
  }
  if (out.size() == bytes.size()) return false;
  bytes = out;
  return true;
}

const Damage kDamages[] = {
    {"descriptors zeroed",
     [](Bytes& f, const Layout& l) {
       if (!v3_layout(l) || l.fields.size() < 3) return false;
       std::fill(f.begin() + 32, f.begin() + 96, uint8_t{0});
       return true;
     }},
    {"field of length 0",
     [](Bytes& f, const Layout& l) {
       if (!v3_layout(l) || l.fields.size() < 2) return false;
       f[32 + 32 + 16] = 0;  // the second descriptor's length
       return true;
     }},
    {"record length slipped",
     [](Bytes& f, const Layout& l) {
       if (!v3_layout(l) || l.record_length < 2) return false;
       testing_dbf::put16(f, 10, l.record_length + 1u);
       return true;
     }},
    {"file cut",
     [](Bytes& f, const Layout& l) {
       if (l.count < 3 || l.record_length < 2) return false;
       f.resize(l.record_at(2) + l.record_length / 2);
       return true;
     }},
    {"count too large",
     [](Bytes& f, const Layout& l) {
       if (!v3_layout(l)) return false;
       testing_dbf::put32(f, 4, l.count + 3);
       return true;
     }},
    {"count too small",
     [](Bytes& f, const Layout& l) {
       if (!v3_layout(l) || l.count < 2) return false;
       testing_dbf::put32(f, 4, l.count - 1);
       return true;
     }},
    {"prefix zeroed",
     [](Bytes& f, const Layout& l) {
       if (!v3_layout(l)) return false;
       std::fill(f.begin() + 1, f.begin() + 32, uint8_t{0});
       return true;
     }},
    {"text-mode transfer",
     [](Bytes& f, const Layout&) {
       Bytes out;
       for (const uint8_t b : f) {
         if (b == 0x0A) out.push_back(0x0D);
         out.push_back(b);
       }
       if (out.size() == f.size()) return false;
       f = out;
       return true;
     }},
    {"block of zeros",
     [](Bytes& f, const Layout& l) {
       if (l.count < 2 || f.size() < l.header_length + 600u) return false;
       const std::size_t at = (l.header_length + 511u) / 512u * 512u;
       if (at + 512 > f.size()) return false;
       std::fill(f.begin() + static_cast<std::ptrdiff_t>(at),
                 f.begin() + static_cast<std::ptrdiff_t>(at + 512), uint8_t{0});
       return true;
     }},
    {"0x1A in a deletion flag",
     [](Bytes& f, const Layout& l) {
       if (l.count < 4 || l.records_end() > f.size()) return false;
       f[l.record_at(1)] = 0x1A;
       return true;
     }},
    {"second table after the end-of-file byte",
     [](Bytes& f, const Layout& l) {
       if (!v3_layout(l) || !ends_on_marker(f, l)) return false;
       const Bytes first = f;
       f.insert(f.end(), first.begin(), first.end());
       return true;
     }},
    {"zeros after the end-of-file byte",
     [](Bytes& f, const Layout& l) {
       if (!ends_on_marker(f, l)) return false;
       f.insert(f.end(), 4096, uint8_t{0});
       return true;
     }},
    {"older header, one field fewer",
     [](Bytes& f, const Layout& l) {
       if (!v3_layout(l) || l.fields.size() < 2) return false;
       const testing_dbf::Field& last = l.fields.back();
       if (last.size >= l.record_length || 32 + 32 * l.fields.size() >= l.header_length) {
         return false;
       }
       const std::size_t slot = 32 + 32 * (l.fields.size() - 1);
       std::fill(f.begin() + static_cast<std::ptrdiff_t>(slot),
                 f.begin() + static_cast<std::ptrdiff_t>(slot + 32), uint8_t{0});
       f[slot] = 0x0D;
       testing_dbf::put16(f, 10, l.record_length - static_cast<uint32_t>(last.size));
       return true;
     }},
    {"header length slipped by one",
     [](Bytes& f, const Layout& l) {
       if (!v3_layout(l) || l.count < 2) return false;
       testing_dbf::put16(f, 8, l.header_length + 1u);
       return true;
     }},
    {"version byte of another memo kind",
     [](Bytes& f, const Layout& l) {
       if (l.version != 0x83 && l.version != 0x8B) return false;
       f[0] = l.version == 0x83 ? uint8_t{0x8B} : uint8_t{0xF5};
       return true;
     }},
    {"type letter no generation writes",
     [](Bytes& f, const Layout& l) {
       if (!v3_layout(l)) return false;
       for (std::size_t i = 0; i < l.fields.size(); ++i) {
         if (l.fields[i].type != 'C') continue;
         f[32 + 32 * i + 11] = '7';
         return true;
       }
       return false;
     }},
    {"memo file left behind", [](Bytes&, const Layout& l) { return has_memo_fields(l); }, nullptr,
     true},
    {"memo file through a text-mode transfer, CR LF to LF",
     [](Bytes&, const Layout& l) { return has_memo_fields(l); },
     [](Bytes& m) { return map_line_ends(m, false); }},
    {"memo file through a text-mode transfer, LF to CR LF",
     [](Bytes&, const Layout& l) { return has_memo_fields(l); },
     [](Bytes& m) { return map_line_ends(m, true); }},
};

std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The memo file beside `table` in `dir`, of its base name in any letter case.
std::optional<fs::path> memo_file_beside(const fs::path& dir, const std::string& table) {
  const std::string stem = lower_case(fs::path(table).stem().string());
  for (const std::string& name : testing_dbf::dir_entries(dir)) {
    const fs::path p(name);
    const std::string ext = lower_case(p.extension().string());
    if ((ext == ".dbt" || ext == ".fpt") && lower_case(p.stem().string()) == stem) {
      return dir / name;
    }
  }
  return std::nullopt;
}

// ---- The hints ----

// The runs a hint names, as the switches to give; none for a hint that
// needs a twin or names nothing to run.
std::vector<Args> runs_of_hint(const std::string& hint) {
  static const std::map<std::string, std::vector<Args>> kRuns = {
      {"/C", {{"/C"}}},
      {"/C with /O", {{"/C", "/Onew.dbf"}}},
      {"/R? with /C", {{"/R?", "/C"}}},
      {"/R? with /C and /O", {{"/R?", "/C", "/Onew.dbf"}}},
      {"/F", {{"/F", "/C"}}},
      {"/F, or /H with a healthy twin table", {{"/F", "/C"}}},
      {"/H with a healthy twin table, or /C with /O", {{"/C", "/Onew.dbf"}}},
      {"/V3 or /V4 with /C, or /C with /O and /3 or /4",
       {{"/V3", "/C"}, {"/V4", "/C"}, {"/C", "/Onew.dbf", "/3"}, {"/C", "/Onew.dbf", "/4"}}},
      {"/V3 or /V4 with /C", {{"/V3", "/C"}, {"/V4", "/C"}}},
      {"/C with /O and /3 or /4", {{"/C", "/Onew.dbf", "/3"}, {"/C", "/Onew.dbf", "/4"}}},
      {"/V3 with /C, or /C with /O and /3", {{"/V3", "/C"}, {"/C", "/Onew.dbf", "/3"}}},
      {"/V4 with /C, or /C with /O and /4", {{"/V4", "/C"}, {"/C", "/Onew.dbf", "/4"}}},
      {"/C ends it, keeping the text", {{"/C"}}},
      {"/C with /O gives it a copy of its own, /C clears it", {{"/C", "/Onew.dbf"}, {"/C"}}},
      {"/C with /O gives it a copy of its own", {{"/C", "/Onew.dbf"}}},
      {"/C clears it", {{"/C"}}},
  };
  const auto found = kRuns.find(hint);
  return found != kRuns.end() ? found->second : std::vector<Args>{};
}

// The hints of the header check's lines: what follows "(repair: " in each.
std::vector<std::string> hints_of(const std::string& out) {
  std::vector<std::string> hints;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("header check: ") == std::string::npos) continue;
    const std::size_t at = line.rfind(" (repair: ");
    if (at == std::string::npos || line.back() != ')') continue;
    const std::size_t from = at + sizeof " (repair: " - 1;
    hints.push_back(line.substr(from, line.size() - 1 - from));
  }
  return hints;
}

// ---- The comparison ----

// Every file in `dir` with its bytes.
std::map<std::string, Bytes> files_in(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  for (const std::string& name : testing_dbf::dir_entries(dir)) files[name] = read_file(dir / name);
  return files;
}

// Whether the byte `was` at `at` of a record may become `now`: a byte the
// record check repairs (a control byte, a deletion flag that is no flag), or
// a memo pointer that a repair clears or, in a new memo file, renumbers.
// The bytes of a binary field (a type not known to hold text among them)
// are never the record check's: only a memo pointer among them may change.
bool may_change(uint8_t was, uint8_t now, std::size_t at, const std::vector<bool>& pointer,
                const std::vector<bool>& binary, bool carried) {
  if (was == now) return true;
  const bool in_pointer = at < pointer.size() && pointer[at];
  if (at > 0 && at < binary.size() && binary[at] && !in_pointer) return false;
  if (was < 0x20 || was == 0x7F) return true;
  if (at == 0) return was != ' ' && was != '*';
  return in_pointer && (carried || now == ' ' || now == 0);
}

// The records of `damaged`, read where `layout` (the undamaged table
// `original`'s) puts them, held against `result` (a table read by its own
// header). `in_place`: the result is the damaged file repaired, its records
// at the same place.
std::string compare_records(const Bytes& original, const Bytes& damaged, const Layout& layout,
                            const Bytes& result, bool in_place) {
  const std::optional<Layout> got = testing_dbf::parse_layout(result);
  if (!got) return "the result has no header";
  const std::size_t length = layout.record_length;
  std::vector<bool> pointer(length, false);
  for (const testing_dbf::MemoField& f : testing_dbf::memo_fields(original)) {
    for (std::size_t i = f.offset; i < f.offset + f.length && i < length; ++i) pointer[i] = true;
  }
  const std::vector<bool> binary = testing_dbf::binary_bytes(layout);
  // The records the damaged file holds where the undamaged one had them.
  std::size_t records = 0;
  while (records < layout.count && layout.record_at(records + 1) <= damaged.size()) ++records;
  const std::size_t start = in_place ? layout.header_length : got->header_length;
  if (!in_place && records > 0) {
    if (got->record_length != length) {
      return "record length " + std::to_string(got->record_length) + ", not " +
             std::to_string(length);
    }
    if (got->count < records) {
      return std::to_string(got->count) + " records of " + std::to_string(records);
    }
  }
  for (std::size_t r = 0; r < records; ++r) {
    for (std::size_t i = 0; i < length; ++i) {
      const std::size_t from = layout.record_at(r) + i;
      const std::size_t to = start + r * length + i;
      if (to >= result.size()) return "record " + std::to_string(r + 1) + " missing";
      if (!may_change(damaged[from], result[to], i, pointer, binary, !in_place)) {
        return "record " + std::to_string(r + 1) + " byte " + std::to_string(i) + " changed";
      }
    }
  }
  return "";
}

struct Totals {
  int tables = 0;
  int damaged = 0;
  int hints = 0;
  int refused = 0;
};

// Follows every hint /D prints for `table` (with its memo files in `dir`),
// each run on a fresh copy of the files.
void follow_hints(const fs::path& dir, const std::string& table, const Bytes& original,
                  const Layout& layout, Totals& totals) {
  const std::map<std::string, Bytes> before = files_in(dir);
  const ToolResult check = run_tool({table, "/D"}, dir);
  ASSERT_EQ(files_in(dir), before) << "/D wrote";
  std::vector<Args> runs;
  for (const std::string& hint : hints_of(check.out)) {
    for (const Args& run : runs_of_hint(hint)) {
      if (std::find(runs.begin(), runs.end(), run) == runs.end()) runs.push_back(run);
    }
  }
  for (const Args& run : runs) {
    SCOPED_TRACE(::testing::PrintToString(run));
    for (const auto& [name, bytes] : before) write_file(dir / name, bytes);
    Args args{table};
    args.insert(args.end(), run.begin(), run.end());
    const ToolResult r = run_tool(args, dir);
    ++totals.hints;
    if (r.status == 2) {
      ++totals.refused;
      EXPECT_EQ(files_in(dir), before) << "refused after writing: " << r.err;
      // A hint and the run it names are judged by the same gate: a hint
      // whose run is refused is one that should have named another.
      ADD_FAILURE() << "the run a hint names was refused: " << r.err;
    } else {
      ASSERT_EQ(r.status, 0) << r.err;
      const bool in_place = std::find(run.begin(), run.end(), "/Onew.dbf") == run.end();
      const Bytes result = read_file(dir / (in_place ? table : kNew));
      EXPECT_EQ(compare_records(original, before.at(table), layout, result, in_place), "")
          << r.out;
    }
    for (const std::string& name : testing_dbf::dir_entries(dir)) fs::remove_all(dir / name);
  }
  for (const auto& [name, bytes] : before) write_file(dir / name, bytes);
}

// Slow platforms (the sanitizers, Windows under Wine) take every fourth
// table, the same ones each time; the plain build takes them all.
#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
constexpr std::size_t kEvery = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kEvery = 4;
#else
constexpr std::size_t kEvery = 1;
#endif
#else
constexpr std::size_t kEvery = 1;
#endif

TEST(HintProperty, FollowingAHintNeverHarms) {
  SKIP_WITHOUT_CORPUS();
  const fs::path root = testing_dbf::corpus_dir();
  const std::vector<fs::path> tables = testing_dbf::corpus_tables();
  Totals totals;
  for (std::size_t t = 0; t < tables.size(); t += kEvery) {
    const std::string relative = fs::relative(tables[t], root).generic_string();
    SCOPED_TRACE(relative);
    TempDir dir;
    const fs::path copy = testing_dbf::copy_corpus_table(relative, dir.path());
    const std::string name = copy.filename().string();
    const Bytes original = read_file(copy);
    const std::optional<Layout> layout = testing_dbf::parse_layout(original);
    if (!layout) continue;
    ++totals.tables;
    follow_hints(dir.path(), name, original, *layout, totals);
    for (const Damage& damage : kDamages) {
      SCOPED_TRACE(damage.name);
      Bytes damaged = original;
      if (!damage.make(damaged, *layout)) continue;
      const std::optional<fs::path> memo = memo_file_beside(dir.path(), name);
      const bool on_memo = damage.memo != nullptr || damage.memo_left_behind;
      if (on_memo && !memo) continue;
      const Bytes memo_bytes = memo ? read_file(*memo) : Bytes{};
      if (damage.memo != nullptr) {
        Bytes changed = memo_bytes;
        if (!damage.memo(changed)) continue;
        write_file(*memo, changed);
      }
      if (damage.memo_left_behind) fs::remove(*memo);
      ++totals.damaged;
      write_file(copy, damaged);
      follow_hints(dir.path(), name, original, *layout, totals);
      write_file(copy, original);
      if (on_memo) write_file(*memo, memo_bytes);
    }
  }
  std::printf("hint property: %d tables, %d damaged copies, %d hints followed (%d refused)\n",
              totals.tables, totals.damaged, totals.hints, totals.refused);
  EXPECT_GT(totals.hints, 0);
}

}  // namespace
