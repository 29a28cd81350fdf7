// Memo files through the built executable: every real pair carried into a new
// table memo for memo, the check of /D on healthy and damaged pairs, the
// repairs of a clean run in place and into a new pair, and what is refused.
// Damaged pairs are made from corpus copies; the corpus is never written.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/expected_output.h"
#include "support/memo_reader.h"
#include "support/table_builder.h"
#include "support/table_model.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testing_dbf::Bytes;
using testing_dbf::MemoValue;
using testing_dbf::read_file;
using testing_dbf::run_tool;
using testing_dbf::TempDir;
using testing_dbf::ToolResult;
using testing_dbf::write_file;

constexpr char kLabel[] = "\t   header check: ";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> findings_of(const std::string& out) {
  std::vector<std::string> findings;
  for (const std::string& line : lines_of(out)) {
    if (line.starts_with(kLabel)) findings.push_back(line.substr(sizeof kLabel - 1));
  }
  return findings;
}

std::vector<std::string> memo_findings(const std::string& out) {
  std::vector<std::string> found;
  for (const std::string& f : findings_of(out)) {
    if (f.find("memo") != std::string::npos) found.push_back(f);
  }
  return found;
}

bool has_line(const std::string& out, const std::string& line) {
  const std::vector<std::string> lines = lines_of(out);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The memo each record shows, by record and field; empty memos left out.
std::map<std::pair<std::size_t, std::string>, std::optional<Bytes>> shown(
    const fs::path& table, const fs::path& memo) {
  std::map<std::pair<std::size_t, std::string>, std::optional<Bytes>> values;
  for (const MemoValue& v : testing_dbf::memo_values(read_file(table), read_file(memo))) {
    if (v.block != 0) values[{v.record, v.field}] = v.bytes;
  }
  return values;
}

fs::path memo_beside(const fs::path& table) {
  const std::optional<fs::path> memo = testing_dbf::memo_file_beside(table);
  return memo.value_or(fs::path());
}

// ---- Every real pair ----

struct RealPair {
  std::string relative;  // of the table, in the corpus
  fs::path memo;
};

std::vector<RealPair> real_pairs() {
  std::vector<RealPair> pairs;
  const fs::path corpus = testing_dbf::corpus_dir();
  for (const fs::path& table : testing_dbf::corpus_tables()) {
    const std::optional<fs::path> memo = testing_dbf::memo_file_beside(table);
    if (!memo) continue;
    if (testing_dbf::memo_layout_of(read_file(table).at(0)) == testing_dbf::MemoLayout::kNone) {
      continue;  // dBASE 7: its header is not repaired
    }
    pairs.push_back({fs::relative(table, corpus).string(), *memo});
  }
  return pairs;
}

TEST(MemoRealPairs, CheckCleanAndCarriedIntoANewTableMemoForMemo) {
  SKIP_WITHOUT_CORPUS();
  const std::vector<RealPair> pairs = real_pairs();
  EXPECT_GE(pairs.size(), 23u);
  for (const RealPair& pair : pairs) {
    SCOPED_TRACE(pair.relative);
    const TempDir dir;
    const fs::path table = testing_dbf::copy_corpus_table(pair.relative, dir.path());
    const fs::path memo = memo_beside(table);
    const Bytes table_before = read_file(table);
    const Bytes memo_before = read_file(memo);
    const std::string name = table.filename().string();

    const ToolResult check = run_tool({name, "/D"}, dir.path());
    EXPECT_NE(check.status, 2) << check.err;
    EXPECT_EQ(memo_findings(check.out), std::vector<std::string>{});

    const ToolResult copy = run_tool({name, "/C", "/Onew.dbf"}, dir.path());
    ASSERT_EQ(copy.status, 0) << copy.err;
    EXPECT_EQ(read_file(table), table_before);
    EXPECT_EQ(read_file(memo), memo_before);
    // Named after the new table, its extension in the letter case of the input's.
    const fs::path new_memo = dir / ("new" + memo.extension().string());
    ASSERT_TRUE(fs::exists(new_memo));
    EXPECT_EQ(memo_beside(dir / "new.dbf"), new_memo);
    EXPECT_EQ(shown(dir / "new.dbf", new_memo), shown(table, memo));
    EXPECT_EQ(memo_findings(run_tool({"new.dbf", "/D"}, dir.path()).out),
              std::vector<std::string>{});
    // No temporary file is left: the pair and the new pair, nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
  }
}

// A new pair appears whole or not at all: a run that fails while writing it,
// or is ended by a signal, leaves neither the new table nor its memo file.
TEST(MemoNewPair, AFailedOrSignalledRunLeavesNoPartOfIt) {
  SKIP_WITHOUT_CORPUS();
  if (!testing_dbf::file_size_limit_available()) {
    GTEST_SKIP() << "this platform has no file size limit (as ulimit -f sets on POSIX) "
                    "to make a write fail part way";
  }
#if defined(_WIN32)
  const std::vector<bool> signals{false};  // and no signals to end a run with
#else
  const std::vector<bool> signals{false, true};
#endif
  for (const bool signalled : signals) {
    SCOPED_TRACE(signalled ? "SIGXFSZ" : "EFBIG");
    const TempDir dir;
    testing_dbf::copy_corpus_table("infused_dbf/dbase_83.dbf", dir.path());
    testing_dbf::ToolSetup setup;
    setup.args = {"dbase_83.dbf", "/C", "/Onew.dbf"};
    setup.workdir = dir.path();
    setup.file_size_limit = 30000;  // the memo file (40387 bytes) and the table go past it
    setup.file_size_signal = signalled;
    const ToolResult r = run_tool(setup);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  }
}

// ---- Damaged pairs made from corpus copies ----

struct DamagedPair {
  const char* label;
  const char* table;  // in the corpus
  // Damages the copies; gives the memos that must survive any repair (by
  // record and field), the rest being lost already.
  void (*damage)(const fs::path& table, const fs::path& memo);
  const char* finding;  // one of the findings /D gives, exactly
  const char* repair;   // one of the lines /C in place gives, exactly
  // In place the damage stays as it is, and the run says so: no repair, and
  // /D names it still.
  bool kept_in_place = false;
};

// Record `record` (from 1), field `field` of the table at `path`.
std::size_t pointer_offset(const Bytes& table, std::size_t record, const std::string& field) {
  const std::optional<testing_dbf::Layout> layout = testing_dbf::parse_layout(table);
  for (const testing_dbf::MemoField& f : testing_dbf::memo_fields(table)) {
    if (f.name == field) return layout->record_at(record - 1) + f.offset;
  }
  ADD_FAILURE() << "no memo field " << field;
  return 0;
}

void set_pointer(const fs::path& path, std::size_t record, const std::string& field,
                 const std::string& text) {
  Bytes table = read_file(path);
  const std::size_t at = pointer_offset(table, record, field);
  std::copy(text.begin(), text.end(), table.begin() + static_cast<std::ptrdiff_t>(at));
  write_file(path, table);
}

std::string pointer_text(const fs::path& path, std::size_t record, const std::string& field) {
  const Bytes table = read_file(path);
  const std::size_t at = pointer_offset(table, record, field);
  return std::string(table.begin() + static_cast<std::ptrdiff_t>(at),
                     table.begin() + static_cast<std::ptrdiff_t>(at + 10));
}

const DamagedPair kDamaged[] = {
    {"PointerPastTheEnd", "infused_dbf/dbase_83.dbf",
     [](const fs::path& t, const fs::path&) { set_pointer(t, 3, "DESC", "      9999"); },
     "memo pointer of record 3 field DESC: block 9999 lies at or past the end of dbase_83.dbt "
     "(79 blocks) (repair: /C)",
     "\tmemo pointer of record 3 field DESC cleared: block 9999 lies at or past the end of "
     "dbase_83.dbt (79 blocks)."},
    {"PointerNotANumber", "yellowfeather_DbfDataReader/INNAKLKVT20180904.dbf",
     [](const fs::path& t, const fs::path&) { set_pointer(t, 1, "REASON", "00000x0064"); },
     "memo pointer of record 1 field REASON: not a block number (repair: /C)",
     "\tmemo pointer of record 1 field REASON cleared: not a block number."},
    {"MemoFileCutInHalf", "infused_dbf/dbase_83.dbf",
     [](const fs::path&, const fs::path& m) {
       Bytes memo = read_file(m);
       memo.resize(memo.size() / 2);
       write_file(m, memo);
     },
     "memo file dbase_83.dbt: next free block 79 lies beyond its end at block 40 (repair: /C)",
     "\tmemo file dbase_83.dbt: next free block 79 set to 40."},
    {"NextFreeBlockZeroed", "infused_dbf/dbase_8b.dbf",
     [](const fs::path&, const fs::path& m) {
       Bytes memo = read_file(m);
       testing_dbf::put32(memo, 0, 0);
       write_file(m, memo);
     },
     "memo file dbase_8b.dbt: next free block 0 lies in its header, below its first data block 1 "
     "(repair: /C)",
     "\tmemo file dbase_8b.dbt: next free block 0 set to 10."},
    {"TwoRecordsOnOneBlock", "infused_dbf/dbase_83.dbf",
     [](const fs::path& t, const fs::path&) { set_pointer(t, 5, "DESC", pointer_text(t, 2, "DESC")); },
     nullptr, nullptr, true},
    {"Dbase4BlockHeaderBroken", "infused_dbf/dbase_8b.dbf",
     [](const fs::path& t, const fs::path& m) {
       const uint64_t block = *testing_dbf::memo_block(
           read_file(t).data() + pointer_offset(read_file(t), 1, "MEMO"), 10);
       Bytes memo = read_file(m);
       memo[block * 512] = 0;
       write_file(m, memo);
     },
     "memo pointer of record 1 field MEMO: block 1 does not start with FF FF 08 00 (repair: /C)",
     "\tmemo pointer of record 1 field MEMO cleared: block 1 does not start with FF FF 08 00."},
    {"FoxProLengthPastTheEnd", "infused_dbf/dbase_f5.dbf", nullptr, nullptr, nullptr},
};

// The first record, field and block of a non-empty memo pointer of `table`.
MemoValue first_memo(const fs::path& table, const fs::path& memo, std::size_t skip = 0) {
  for (const MemoValue& v : testing_dbf::memo_values(read_file(table), read_file(memo))) {
    if (v.block != 0 && skip-- == 0) return v;
  }
  ADD_FAILURE() << "no memo in " << table;
  return {};
}

class MemoDamaged : public ::testing::TestWithParam<DamagedPair> {
 protected:
  void SetUp() override {
    if (!testing_dbf::corpus_present()) GTEST_SKIP() << "corpus not found";
    table_ = testing_dbf::copy_corpus_table(GetParam().table, dir_.path());
    memo_ = memo_beside(table_);
    good_ = shown(table_, memo_);
    damage();
    // What survives: every memo that still reads the same as before the damage.
    const auto now = shown(table_, memo_);
    for (auto it = good_.begin(); it != good_.end();) {
      const auto same = now.find(it->first);
      it = same != now.end() && same->second == it->second ? std::next(it) : good_.erase(it);
    }
    table_before_ = read_file(table_);
    memo_before_ = read_file(memo_);
  }

  void damage() {
    const DamagedPair& c = GetParam();
    if (c.damage != nullptr) {
      c.damage(table_, memo_);
      finding_ = c.finding != nullptr ? c.finding : "";
      repair_ = c.repair != nullptr ? c.repair : "";
      return;
    }
    // FoxPro: the length of the second memo's block runs past the end.
    const MemoValue v = first_memo(table_, memo_, 1);
    Bytes memo = read_file(memo_);
    const std::size_t at = static_cast<std::size_t>(v.block * 64 + 4);
    memo[at] = 0x7F;
    write_file(memo_, memo);
    const std::string where = "record " + std::to_string(v.record) + " field " + v.field;
    const std::string length = std::to_string(testing_dbf::get32(Bytes{memo[at + 3], memo[at + 2],
                                                                       memo[at + 1], memo[at]}, 0));
    finding_ = "memo pointer of " + where + ": block " + std::to_string(v.block) +
               " gives a length of " + length + ", past the end of dbase_f5.fpt (repair: /C)";
    repair_ = "\tmemo pointer of " + where + " cleared: block " + std::to_string(v.block) +
              " gives a length of " + length + ", past the end of dbase_f5.fpt.";
  }

  // The pair in `dir` after a repair: every surviving memo reads the same, /D is clean.
  void expect_repaired(const fs::path& table, const fs::path& memo) {
    const auto now = shown(table, memo);
    for (const auto& [where, bytes] : good_) {
      SCOPED_TRACE("record " + std::to_string(where.first) + " " + where.second);
      const auto it = now.find(where);
      ASSERT_NE(it, now.end());
      EXPECT_EQ(it->second, bytes);
    }
    const ToolResult check = run_tool({table.filename().string(), "/D"}, dir_.path());
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(memo_findings(check.out), std::vector<std::string>{});
  }

  TempDir dir_;
  fs::path table_;
  fs::path memo_;
  std::map<std::pair<std::size_t, std::string>, std::optional<Bytes>> good_;
  Bytes table_before_;
  Bytes memo_before_;
  std::string finding_;
  std::string repair_;
};

TEST_P(MemoDamaged, CheckedReadOnlyThenRepairedInPlaceAndIntoANewPair) {
  const std::string name = table_.filename().string();
  const ToolResult check = run_tool({name, "/D"}, dir_.path());
  EXPECT_EQ(check.status, 1) << check.out;
  const std::vector<std::string> found = memo_findings(check.out);
  EXPECT_FALSE(found.empty());
  if (!finding_.empty()) {
    EXPECT_NE(std::find(found.begin(), found.end(), finding_), found.end()) << check.out;
  }
  EXPECT_LE(found.size(), 10u);
  EXPECT_EQ(read_file(table_), table_before_);
  EXPECT_EQ(read_file(memo_), memo_before_);
  EXPECT_EQ(run_tool({name}, dir_.path()).status, 0);
  EXPECT_EQ(read_file(memo_), memo_before_);

  const ToolResult copy = run_tool({name, "/C", "/Onew.dbf"}, dir_.path());
  ASSERT_EQ(copy.status, 0) << copy.err;
  EXPECT_EQ(read_file(table_), table_before_);
  EXPECT_EQ(read_file(memo_), memo_before_);
  EXPECT_NE(copy.out.find("\t   memo repairs: "), std::string::npos) << copy.out;
  expect_repaired(dir_ / "new.dbf", dir_ / ("new" + memo_.extension().string()));

  const ToolResult in_place = run_tool({name, "/C"}, dir_.path());
  ASSERT_EQ(in_place.status, 0) << in_place.err;
  if (GetParam().kept_in_place) {
    EXPECT_EQ(in_place.out.find("\t   memo repairs: "), std::string::npos) << in_place.out;
    EXPECT_EQ(read_file(memo_), memo_before_);
    EXPECT_EQ(memo_findings(run_tool({name, "/D"}, dir_.path()).out), found);
    return;
  }
  if (!repair_.empty()) {
    EXPECT_TRUE(has_line(in_place.out, repair_)) << in_place.out;
  }
  EXPECT_NE(in_place.out.find("\t   memo repairs: "), std::string::npos) << in_place.out;
  expect_repaired(table_, memo_);
  // In place the memo file changes in its header and, after a cut text, at its end only.
  const Bytes memo_after = read_file(memo_);
  ASSERT_GE(memo_after.size(), memo_before_.size());
  EXPECT_TRUE(std::equal(memo_before_.begin() + 4, memo_before_.end(), memo_after.begin() + 4));
}

INSTANTIATE_TEST_SUITE_P(Memo, MemoDamaged, ::testing::ValuesIn(kDamaged),
                         [](const auto& param_info) { return std::string(param_info.param.label); });

// Two records on one block: which of them owns it the files cannot tell, so
// in place neither pointer is cleared and the line says so; a new pair gives
// the later one its own copy, so that it still reads what it read before.
TEST(MemoSharedBlock, InPlaceKeptIntoANewPairCopied) {
  SKIP_WITHOUT_CORPUS();
  const TempDir dir;
  const fs::path table = testing_dbf::copy_corpus_table("infused_dbf/dbase_83.dbf", dir.path());
  const fs::path memo = memo_beside(table);
  const std::string block = pointer_text(table, 2, "DESC");
  set_pointer(table, 5, "DESC", block);
  const auto before = shown(table, memo);
  const std::string number = block.substr(block.find_first_not_of(' '));
  const ToolResult check = run_tool({"dbase_83.dbf", "/D"}, dir.path());
  EXPECT_EQ(memo_findings(check.out),
            std::vector<std::string>{"memo pointer of record 5 field DESC: block " + number +
                                     " is also record 2's (repair: /C with /O gives it a copy "
                                     "of its own)"});

  const ToolResult copy = run_tool({"dbase_83.dbf", "/C", "/Onew.dbf"}, dir.path());
  ASSERT_EQ(copy.status, 0);
  EXPECT_TRUE(has_line(copy.out, "\tmemo of record 5 field DESC copied: block " + number +
                                     " is also record 2's, now a copy of its own."));
  EXPECT_EQ(shown(dir / "new.dbf", dir / "new.dbt"), before);
  EXPECT_NE(pointer_text(dir / "new.dbf", 5, "DESC"), pointer_text(dir / "new.dbf", 2, "DESC"));

  const ToolResult in_place = run_tool({"dbase_83.dbf", "/C"}, dir.path());
  ASSERT_EQ(in_place.status, 0);
  EXPECT_TRUE(has_line(in_place.out,
                       "\tmemo pointer of record 5 field DESC kept: block " + number +
                           " is also record 2's, and which of the two owns it is not sure: "
                           "neither pointer cleared (/C with /O gives each a copy)."))
      << in_place.out;
  EXPECT_EQ(pointer_text(table, 5, "DESC"), block);
  EXPECT_EQ(pointer_text(table, 2, "DESC"), block);
}

// The pointer of record 1 damaged into the block of record 9, whose memo it
// is: record 1 claims the block first. Clearing the later claimant would
// take record 9's own memo from it; in place neither is cleared.
TEST(MemoSharedBlock, TheFirstClaimantMayBeTheDamagedOne) {
  SKIP_WITHOUT_CORPUS();
  const TempDir dir;
  const fs::path table = testing_dbf::copy_corpus_table("infused_dbf/dbase_8b.dbf", dir.path());
  const fs::path memo = memo_beside(table);
  const auto before = shown(table, memo);
  const std::string ninth = pointer_text(table, 9, "MEMO");
  set_pointer(table, 1, "MEMO", ninth);
  const Bytes memo_bytes = read_file(memo);
  ASSERT_EQ(run_tool({"dbase_8b.dbf", "/C"}, dir.path()).status, 0);
  EXPECT_EQ(pointer_text(table, 9, "MEMO"), ninth);
  EXPECT_EQ(shown(table, memo).at({9, "MEMO"}), before.at({9, "MEMO"}));
  EXPECT_EQ(read_file(memo), memo_bytes);
}

// ---- A memo file through a text-mode transfer ----

Bytes lf_to_crlf(const Bytes& b) {
  Bytes out;
  for (const uint8_t byte : b) {
    if (byte == 0x0A) out.push_back(0x0D);
    out.push_back(byte);
  }
  return out;
}

Bytes crlf_to_lf(const Bytes& b) {
  Bytes out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] == 0x0D && i + 1 < b.size() && b[i + 1] == 0x0A) continue;
    out.push_back(b[i]);
  }
  return out;
}

struct Transferred {
  const char* label;
  const char* table;  // in the corpus, with its memo file
  Bytes (*transfer)(const Bytes&);
  const char* mapping;  // as the line names it
  // Undone exactly: a new pair reads the memo file as it was. Else the file
  // held bytes 0x0A of its own, and no run reads it.
  bool exact;
};

const Transferred kTransferred[] = {
    {"Dbase4BackToLineFeeds", "yellowfeather_DbfDataReader/client.dbf", crlf_to_lf,
     "every 0x0D 0x0A became 0x0A", true},
    {"Dbase3BackToLineFeeds", "infused_dbf/dbase_83.dbf", crlf_to_lf, "every 0x0D 0x0A became 0x0A",
     true},
    {"Dbase3ToCarriageReturns", "infused_dbf/dbase_83.dbf", lf_to_crlf,
     "every 0x0A became 0x0D 0x0A", true},
    {"FoxProToCarriageReturns", "infused_dbf/dbase_f5.dbf", lf_to_crlf,
     "every 0x0A became 0x0D 0x0A", true},
    // dbase_f5.fpt holds 0x0A bytes of its own (in a length, among others).
    {"FoxProBackToLineFeeds", "infused_dbf/dbase_f5.dbf", crlf_to_lf, "every 0x0D 0x0A became 0x0A",
     false},
};

class MemoTransferred : public ::testing::TestWithParam<Transferred> {};

// The pointers whose memos moved with the transfer are never cleared: /D
// names the transfer instead of each pointer, in place every clean run is
// refused, and a new pair reads the memo file as it was, memo for memo; or,
// where the transfer cannot be undone exactly, no run reads it.
TEST_P(MemoTransferred, NamedAndReadAsItWasOrRefused) {
  SKIP_WITHOUT_CORPUS();
  const Transferred& c = GetParam();
  const TempDir dir;
  const fs::path table = testing_dbf::copy_corpus_table(c.table, dir.path());
  const fs::path memo = memo_beside(table);
  const auto original = shown(table, memo);
  write_file(memo, c.transfer(read_file(memo)));
  const Bytes table_before = read_file(table);
  const Bytes memo_before = read_file(memo);
  const std::string name = table.filename().string();
  const std::string memo_name = memo.filename().string();

  const ToolResult check = run_tool({name, "/D"}, dir.path());
  const std::vector<std::string> found = memo_findings(check.out);
  ASSERT_EQ(found.size(), 1u) << check.out;
  EXPECT_TRUE(found[0].starts_with("memo file " + memo_name + " passed through a text-mode "
                                   "transfer (" + c.mapping + "): "))
      << found[0];
  EXPECT_TRUE(found[0].ends_with(c.exact ? "(repair: /C with /O)"
                                         : "(copy the memo file again, in binary mode)"))
      << found[0];
  EXPECT_EQ(check.out.find("(repair: /C)"), std::string::npos) << check.out;

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{name, "/C"}, std::vector<std::string>{name, "/F", "/C"}}) {
    const ToolResult r = run_tool(args, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("memo file " + memo_name + " passed through a text-mode transfer"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(table), table_before);
    EXPECT_EQ(read_file(memo), memo_before);
  }

  const ToolResult copy = run_tool({name, "/C", "/Onew.dbf"}, dir.path());
  EXPECT_EQ(read_file(table), table_before);
  EXPECT_EQ(read_file(memo), memo_before);
  if (!c.exact) {
    EXPECT_EQ(copy.status, 2);
    EXPECT_FALSE(fs::exists(dir / "new.dbf"));
    return;
  }
  ASSERT_EQ(copy.status, 0) << copy.err;
  EXPECT_TRUE(has_line(copy.out, "\tmemo file " + memo_name + ": text-mode transfer (" + c.mapping +
                                     ") undone at " +
                                     std::to_string(std::count(memo_before.begin(),
                                                               memo_before.end(), 0x0A)) +
                                     " places, its memos read as they were."))
      << copy.out;
  EXPECT_EQ(copy.out.find("cleared"), std::string::npos) << copy.out;
  EXPECT_EQ(shown(dir / "new.dbf", dir / ("new" + memo.extension().string())), original);
}

INSTANTIATE_TEST_SUITE_P(Memo, MemoTransferred, ::testing::ValuesIn(kTransferred),
                         [](const auto& p) { return std::string(p.param.label); });

// A sound memo file with a damaged pointer is no transfer, whatever mapping
// its bytes agree with: the view would move every sound pointer.
TEST(MemoTransferred, ADamagedPointerInASoundFileIsNoTransfer) {
  SKIP_WITHOUT_CORPUS();
  for (const char* source : {"yellowfeather_DbfDataReader/client.dbf", "infused_dbf/dbase_f5.dbf",
                             "infused_dbf/dbase_83.dbf"}) {
    SCOPED_TRACE(source);
    const TempDir dir;
    const fs::path table = testing_dbf::copy_corpus_table(source, dir.path());
    const auto values = testing_dbf::memo_values(read_file(table), read_file(memo_beside(table)));
    const auto first = std::find_if(values.begin(), values.end(),
                                    [](const MemoValue& v) { return v.block != 0; });
    ASSERT_NE(first, values.end());
    set_pointer(table, first->record, first->field, "      9999");
    const ToolResult check = run_tool({table.filename().string(), "/D"}, dir.path());
    EXPECT_EQ(check.out.find("text-mode transfer"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("block 9999 lies at or past the end"), std::string::npos)
        << check.out;
  }
}

// A cut dBASE III text keeps its bytes and gets its end marker.
TEST(MemoCutText, KeptAndEnded) {
  SKIP_WITHOUT_CORPUS();
  const TempDir dir;
  const fs::path table = testing_dbf::copy_corpus_table("infused_dbf/dbase_83.dbf", dir.path());
  const fs::path memo = memo_beside(table);
  Bytes bytes = read_file(memo);
  bytes.resize(bytes.size() - 100);  // into the last text, its end marker gone
  write_file(memo, bytes);
  const ToolResult check = run_tool({"dbase_83.dbf", "/D"}, dir.path());
  const std::vector<std::string> found = memo_findings(check.out);
  ASSERT_EQ(found.size(), 1u) << check.out;
  EXPECT_NE(found[0].find("runs to the end of dbase_83.dbt without its end marker 0x1A "
                          "(repair: /C ends it, keeping the text)"),
            std::string::npos);
  const auto before = shown(table, memo);
  ASSERT_EQ(run_tool({"dbase_83.dbf", "/C"}, dir.path()).status, 0);
  EXPECT_EQ(shown(table, memo), before);
  const Bytes after = read_file(memo);
  ASSERT_EQ(after.size(), bytes.size() + 2);
  EXPECT_EQ(after[after.size() - 1], 0x1A);
  EXPECT_EQ(after[after.size() - 2], 0x1A);
}

// ---- Refused before anything is written ----

struct RefusedCase {
  const char* table;
  std::vector<std::string> switches;
  const char* reason;
};

TEST(MemoRefused, LayoutsWithoutTheMemoKindAndATakenMemoName) {
  SKIP_WITHOUT_CORPUS();
  const RefusedCase cases[] = {
      {"infused_dbf/dbase_83.dbf", {"/2"},
       "memo fields, but the new layout keeps no memo file (run without the layout switch)"},
      {"infused_dbf/dbase_83.dbf", {"/4"},
       "memo fields, but the new layout keeps another kind of memo file (run without the layout "
       "switch)"},
      {"infused_dbf/dbase_8b.dbf", {"/3"},
       "memo fields, but the new layout keeps another kind of memo file (run without the layout "
       "switch)"},
      {"infused_dbf/dbase_f5.dbf", {"/4"},
       "memo fields, but the new layout keeps another kind of memo file (run without the layout "
       "switch)"},
      {"yortus_DBFFile/vfp9_30_memo.dbf", {"/7"},
       "4-byte memo pointers, but the new layout keeps only 10-digit ones (run without the layout "
       "switch)"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.switches[0]);
    const TempDir dir;
    const fs::path table = testing_dbf::copy_corpus_table(c.table, dir.path());
    const Bytes memo_before = read_file(memo_beside(table));
    std::vector<std::string> args{table.filename().string(), "/C", "/Onew.dbf"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    const ToolResult r = run_tool(args, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, testing_dbf::error_line(testing_dbf::kParamError, "", c.reason));
    EXPECT_FALSE(fs::exists(dir / "new.dbf"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    EXPECT_EQ(read_file(memo_beside(table)), memo_before);
  }

  // A record length that disagrees with the fields leaves the pointers' place
  // unsure: no new pair, which could not carry the memos (the header check of
  // the clean run may refuse it first).
  {
    const TempDir dir;
    const fs::path table = testing_dbf::copy_corpus_table("infused_dbf/dbase_83.dbf", dir.path());
    Bytes bytes = read_file(table);
    testing_dbf::put16(bytes, 10, testing_dbf::get16(bytes, 10) + 1);
    write_file(table, bytes);
    const Bytes memo_before = read_file(memo_beside(table));
    const ToolResult r = run_tool({"dbase_83.dbf", "/C", "/Onew.dbf"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(testing_dbf::kParamError), std::string::npos) << r.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    EXPECT_EQ(read_file(memo_beside(table)), memo_before);
  }

  // The same layout converts: dBASE III into dBASE III.
  const TempDir dir;
  testing_dbf::copy_corpus_table("infused_dbf/dbase_83.dbf", dir.path());
  EXPECT_EQ(run_tool({"dbase_83.dbf", "/C", "/Onew.dbf", "/3"}, dir.path()).status, 0);
  EXPECT_TRUE(fs::exists(dir / "new.dbt"));

  // A memo file of the new table's name in any letter case is never overwritten.
  const TempDir taken;
  testing_dbf::copy_corpus_table("infused_dbf/dbase_83.dbf", taken.path());
  write_file(taken / "NEW.DBT", Bytes{1, 2, 3});
  const ToolResult r = run_tool({"dbase_83.dbf", "/C", "/Onew.dbf"}, taken.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, testing_dbf::error_line("Error file exists", "new.dbt", "create"));
  EXPECT_FALSE(fs::exists(taken / "new.dbf"));
  EXPECT_EQ(read_file(taken / "NEW.DBT"), (Bytes{1, 2, 3}));
}

TEST(MemoRefused, AnUnusableHeaderRefusesANewPairButNotTheRepairInPlace) {
  SKIP_WITHOUT_CORPUS();
  const TempDir dir;
  const fs::path table = testing_dbf::copy_corpus_table("infused_dbf/dbase_8b.dbf", dir.path());
  Bytes memo = read_file(memo_beside(table));
  testing_dbf::put16(memo, 20, 0);
  write_file(memo_beside(table), memo);
  const ToolResult check = run_tool({"dbase_8b.dbf", "/D"}, dir.path());
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(memo_findings(check.out),
            std::vector<std::string>{"memo file dbase_8b.dbt: block size 0 in its header: memos "
                                     "not checked (repair: none; /C with /O refused)"});
  const ToolResult copy = run_tool({"dbase_8b.dbf", "/C", "/Onew.dbf"}, dir.path());
  EXPECT_EQ(copy.status, 2);
  EXPECT_EQ(copy.err, testing_dbf::error_line(testing_dbf::kParamError, "",
                                              "memo file header unusable (repair in place: /C "
                                              "without /O)"));
  EXPECT_FALSE(fs::exists(dir / "new.dbf"));
  const Bytes table_before = read_file(table);
  EXPECT_EQ(run_tool({"dbase_8b.dbf", "/C"}, dir.path()).status, 0);
  EXPECT_EQ(read_file(memo_beside(table)), memo);
}

// ---- The production index flag ----

TEST(ProductionIndexFlag, ReportedOnlyWithoutTheIndexFile) {
  SKIP_WITHOUT_CORPUS();
  const TempDir dir;
  testing_dbf::copy_corpus_table("yellowfeather_DbfDataReader/client.dbf", dir.path());
  const std::string line =
      "production index flag set, but no index file client.mdx beside the table (repair: /F)";
  std::vector<std::string> found = findings_of(run_tool({"client.dbf", "/D"}, dir.path()).out);
  EXPECT_NE(std::find(found.begin(), found.end(), line), found.end());
  write_file(dir / "CLIENT.MDX", Bytes{});
  found = findings_of(run_tool({"client.dbf", "/D"}, dir.path()).out);
  EXPECT_EQ(std::find(found.begin(), found.end(), line), found.end());

  // FoxPro: the flag's bit 0, its index a .cdx.
  const TempDir fox;
  testing_dbf::copy_corpus_table("infused_dbf/calls.dbf", fox.path());
  EXPECT_EQ(findings_of(run_tool({"calls.dbf", "/D"}, fox.path()).out),
            std::vector<std::string>{"production index flag set, but no index file calls.cdx "
                                     "beside the table (repair: /F)"});
  // Bit 1 alone says the table has a memo file: no index.
  const TempDir memo_bit;
  testing_dbf::copy_corpus_table("yortus_DBFFile/vfp9_30_memo.dbf", memo_bit.path());
  EXPECT_EQ(findings_of(run_tool({"vfp9_30_memo.dbf", "/D"}, memo_bit.path()).out),
            std::vector<std::string>{"header consistent with the file"});
}

}  // namespace
