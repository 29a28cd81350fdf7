// The undo file of a repair in place, through the built executable: every
// repair that writes leaves an entry from which /U /C puts every file back
// byte for byte, two repairs are undone newest first, /U tells what it would
// restore, and whatever would make a restore or a repair unsafe (a file
// changed since the repair, an undo file damaged or not ours, a disk that
// fills while the entry is written) is refused with one line and changes
// nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/corpus.h"
#include "support/expected_output.h"
#include "support/table_builder.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testing_dbf::Bytes;
using testing_dbf::error_line;
using testing_dbf::make_record;
using testing_dbf::read_file;
using testing_dbf::TableSpec;
using testing_dbf::TempDir;
using testing_dbf::ToolResult;
using testing_dbf::write_file;

constexpr int kRefused = 2;

// Every file in a folder, by name, with its bytes (folders in it by name alone).
using Files = std::vector<std::pair<std::string, Bytes>>;

Files files_in(const fs::path& dir) {
  Files files;
  for (const std::string& name : testing_dbf::dir_entries(dir)) {
    files.emplace_back(name, fs::is_directory(dir / name) ? Bytes{} : read_file(dir / name));
  }
  return files;
}

ToolResult run(const fs::path& dir, const std::vector<std::string>& args) {
  return testing_dbf::run_tool(args, dir);
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// `text` without the line a repair in place tells of its undo file.
std::string without_undo_line(const std::string& text, const std::string& table) {
  const std::string line = testing_dbf::undo_line(table);
  const std::size_t at = text.find(line);
  return at == std::string::npos ? text : text.substr(0, at) + text.substr(at + line.size());
}

// ---- Tables with damage of every kind a repair in place mends ----

// A dBASE III memo file of `texts`, each in blocks of its own and ended by
// 1A 1A, the last one cut (no end marker) unless `end_last`; its header says
// `next_free`.
Bytes dbase3_memo(const std::vector<std::string>& texts, bool end_last, uint32_t next_free) {
  Bytes file(512, 0);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Bytes block(texts[i].begin(), texts[i].end());
    if (end_last || i + 1 < texts.size()) {
      block.push_back(0x1A);
      block.push_back(0x1A);
      block.resize((block.size() + 511) / 512 * 512, 0);
    }
    file.insert(file.end(), block.begin(), block.end());
  }
  testing_dbf::put32(file, 0, next_free);
  return file;
}

TableSpec people(uint8_t version = 0x03) {
  TableSpec spec;
  spec.version = version;
  spec.fields = {{"NAME", 'C', 10, 0, 0}, {"CITY", 'C', 8, 0, 0}, {"AGE", 'N', 3, 0, 0}};
  return spec;
}

// `count` records, every `every`-th (from record `first_bad`) holding a
// control byte, and every `every`-th after it a byte from 0x80 up.
TableSpec many_records(std::size_t count, std::size_t every, std::size_t first_bad = 0) {
  TableSpec spec = people();
  for (std::size_t i = 0; i < count; ++i) {
    std::string record = make_record(spec, {"NAME" + std::to_string(i % 997), "CITY", "42"});
    if (i % every == first_bad % every) record[3] = '\x07';
    if (i % every == (first_bad + 1) % every) record[12] = static_cast<char>(0xE9);
    spec.records.push_back(record);
  }
  return spec;
}

struct Fixture {
  const char* label;
  std::vector<std::string> switches;  // of the repair, /C among them
  Files (*make)();
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.label; }

Files one(const TableSpec& spec) { return {{"t.dbf", testing_dbf::build_table(spec)}}; }

Files control_bytes() {
  TableSpec spec = people();
  spec.records = {make_record(spec, {"ADA", "PARIS", "36"}),
                  make_record(spec, {"B\x01OB", "RO\x02ME", "41"}),
                  "\x1a" + make_record(spec, {"CY", "OSLO", "9"}).substr(1),
                  make_record(spec, {"DI", "LIMA", "2\x03"})};
  return one(spec);
}

// More than a block of records, damaged at its edges, in runs and alone.
Files across_blocks() { return one(many_records(60000, 1500, 6990)); }
Files damage_in_runs() {
  TableSpec spec = many_records(20000, 1000000);
  for (std::size_t i = 5000; i < 5300; ++i) spec.records[i][4] = '\x0B';
  return one(spec);
}
Files high_bytes() { return one(many_records(3000, 70)); }
// More repaired records than the survey keeps a list of (2^18): the writing
// pass checks every block again.
Files every_record() {
  TableSpec spec;
  spec.fields = {{"C", 'C', 1, 0, 0}};
  spec.records.assign(280000, " \x01");
  return one(spec);
}
Files dbase2() {
  TableSpec spec = people(0x02);
  spec.records = {make_record(spec, {"ADA", "PA\x05RIS", "36"}), make_record(spec, {"BOB", "ROME", "41"})};
  return one(spec);
}
Files zero_records() {
  TableSpec spec = many_records(400, 90);
  spec.records[17] = std::string(spec.records[17].size(), '\0');
  spec.records[18] = std::string(spec.records[18].size(), '\0');
  return one(spec);
}
// /F: a header count too low, a last record cut short, no end-of-file byte.
Files cut_last_record() {
  TableSpec spec = many_records(50, 7);
  spec.record_count = 30;
  spec.end_of_file = false;
  Bytes table = testing_dbf::build_table(spec);
  table.resize(table.size() - 9);
  return {{"t.dbf", table}};
}
Files memo_pair() {
  TableSpec spec = people(0x83);
  spec.fields.push_back({"NOTES", 'M', 10, 0, 0});
  spec.records = {make_record(spec, {"ADA", "PARIS", "36", "         1"}),
                  make_record(spec, {"BOB", "ROME", "41", "      9999"}),
                  make_record(spec, {"CY", "OS\x01LO", "9", "         1"}),
                  make_record(spec, {"DI", "LIMA", "22", "         2"})};
  return {{"t.dbf", testing_dbf::build_table(spec)},
          {"t.dbt", dbase3_memo({"first", std::string(700, 'x')}, false, 1)}};
}
// /F finds the memo file gone and, told by /M it is lost for good, makes an empty one.
Files lost_memo() {
  TableSpec spec = people(0x83);
  spec.fields.push_back({"NOTES", 'M', 10, 0, 0});
  spec.records = {make_record(spec, {"ADA", "PARIS", "36", "         1"}),
                  make_record(spec, {"BOB", "ROME", "41", "         3"})};
  return one(spec);
}
Files healthy() {
  TableSpec spec = people();
  spec.records = {make_record(spec, {"ADA", "PARIS", "36"})};
  spec.date = {99, 1, 1};
  return one(spec);
}

const Fixture kFixtures[] = {
    {"control_bytes", {"/C"}, control_bytes},
    {"across_blocks", {"/C"}, across_blocks},
    {"across_blocks_high_bytes", {"/C", "/X"}, across_blocks},
    {"damage_in_runs", {"/C"}, damage_in_runs},
    {"every_record", {"/C"}, every_record},
    {"from_a_start_record", {"/C", "/J1200"}, high_bytes},
    {"high_bytes", {"/C", "/X"}, high_bytes},
    {"read_as_another_version", {"/C", "/V4"}, control_bytes},
    {"dbase2", {"/C"}, dbase2},
    {"zero_records_named", {"/C", "/D"}, zero_records},
    {"zero_records_marked", {"/F", "/C"}, zero_records},
    {"cut_last_record", {"/F", "/C"}, cut_last_record},
    {"memo_pair", {"/C"}, memo_pair},
    {"memo_pair_header_fix", {"/F", "/C"}, memo_pair},
    {"lost_memo_file", {"/F", "/C", "/M"}, lost_memo},
    {"healthy_table", {"/C"}, healthy},
};

class UndoFixture : public ::testing::TestWithParam<Fixture> {};

// The repair writes its entry and tells so; /U names it (exit 1); /U /C
// puts every file back, removes what the repair created and the undo file
// with its last entry. A repair without its undo file (/N) writes the very
// same files and tells the same, but for the undo line.
TEST_P(UndoFixture, RepairThenUndoGivesEveryFileBack) {
  const Fixture& f = GetParam();
  TempDir dir;
  TempDir plain;
  for (const auto& [name, bytes] : f.make()) {
    write_file(dir / name, bytes);
    write_file(plain / name, bytes);
  }
  const Files before = files_in(dir.path());

  const ToolResult repair = run(dir.path(), with({"t.dbf"}, f.switches));
  ASSERT_TRUE(repair.status == 0 || repair.status == 1) << repair.err;  // 1: /D found something
  EXPECT_NE(repair.out.find(testing_dbf::undo_line("t.dbf")), std::string::npos);
  ASSERT_TRUE(fs::exists(dir / "t.dbf.undo"));
  const Files repaired = files_in(dir.path());

  const ToolResult without = run(plain.path(), with(with({"t.dbf"}, f.switches), {"/N"}));
  EXPECT_EQ(without.status, repair.status);
  EXPECT_EQ(without.out, without_undo_line(repair.out, "t.dbf"));
  EXPECT_EQ(without.err, repair.err);
  Files repaired_without_undo = repaired;
  std::erase_if(repaired_without_undo, [](const auto& file) { return file.first == "t.dbf.undo"; });
  EXPECT_EQ(files_in(plain.path()), repaired_without_undo);

  const ToolResult told = run(dir.path(), {"t.dbf", "/U"});
  EXPECT_EQ(told.status, 1) << told.err;
  EXPECT_NE(told.out.find("\t      undo file: t.dbf.undo\n"), std::string::npos) << told.out;
  EXPECT_EQ(files_in(dir.path()), repaired) << "a dry run writes nothing";

  const ToolResult undone = run(dir.path(), {"t.dbf", "/U", "/C"});
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(undone.err, "");
  EXPECT_EQ(files_in(dir.path()), before);

  const ToolResult again = run(dir.path(), {"t.dbf", "/U"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, testing_dbf::banner() +
                           "\t      undo file: t.dbf.undo: none, nothing to restore\n");
}

INSTANTIATE_TEST_SUITE_P(Damage, UndoFixture, ::testing::ValuesIn(kFixtures),
                         [](const auto& p) { return std::string(p.param.label); });

// ---- The corpus ----

// Every corpus table with its memo file, repaired in place as it stands and
// with /F: either the repair wrote its entry and /U /C gives every file
// back, or it wrote nothing at all.
TEST(UndoCorpus, EveryTableAndMemoPairComesBack) {
  SKIP_WITHOUT_CORPUS();
  int restored = 0;
  for (const fs::path& table : testing_dbf::corpus_tables()) {
    const std::string relative = fs::relative(table, testing_dbf::corpus_dir()).generic_string();
    for (const std::vector<std::string>& switches :
         {std::vector<std::string>{"/C"}, std::vector<std::string>{"/F", "/C"}}) {
      SCOPED_TRACE(relative + " " + switches.front());
      TempDir dir;
      const fs::path copy = testing_dbf::copy_corpus_table(relative, dir.path());
      const std::string name = copy.filename().string();
      const Files before = files_in(dir.path());
      const ToolResult repair = run(dir.path(), with({name}, switches));
      if (!fs::exists(dir / (name + ".undo"))) {
        EXPECT_EQ(files_in(dir.path()), before) << "written without an undo file: " << repair.err;
        continue;
      }
      const ToolResult undone = run(dir.path(), {name, "/U", "/C"});
      EXPECT_EQ(undone.status, 0) << undone.out << undone.err;
      EXPECT_EQ(files_in(dir.path()), before);
      ++restored;
    }
  }
  EXPECT_GT(restored, 100);
}

// The undo file lies in the table's own folder, whatever path names the
// table, and the memo file it names is the one beside the table.
TEST(UndoPlace, BesideTheTableWhateverPathNamesIt) {
  TempDir dir;
  fs::create_directories(dir / "data" / "more");
  for (const auto& [name, bytes] : memo_pair()) write_file(dir / "data" / name, bytes);
  write_file(dir / "data" / "more" / "t.dbt", Bytes(600, 'm'));  // another table's memo file
  const Files before = files_in(dir / "data");
  const Bytes other = read_file(dir / "data" / "more" / "t.dbt");

  const ToolResult repair = run(dir.path(), {"data/more/../t.dbf", "/C"});
  ASSERT_EQ(repair.status, 0) << repair.err;
  EXPECT_NE(repair.out.find(testing_dbf::undo_line("data/more/../t.dbf")), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "data" / "t.dbf.undo"));
  EXPECT_NE(read_file(dir / "data" / "t.dbt"), before[2].second) << "the memo file mended";

  const ToolResult undone = run(dir / "data", {"./t.dbf", "/U", "/C"});
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(files_in(dir / "data"), before);
  EXPECT_EQ(read_file(dir / "data" / "more" / "t.dbt"), other);
}

// ---- Two repairs, undone newest first ----

TEST(UndoTwice, TwoRepairsAreUndoneNewestFirst) {
  TempDir dir;
  write_file(dir / "t.dbf", testing_dbf::build_table(many_records(3000, 70)));
  const Files original = files_in(dir.path());

  ASSERT_EQ(run(dir.path(), {"t.dbf", "/C"}).status, 0);  // the control bytes
  Files first = files_in(dir.path());
  ASSERT_EQ(run(dir.path(), {"t.dbf", "/C", "/X"}).status, 0);  // then the high bytes
  const Files second = files_in(dir.path());
  EXPECT_NE(read_file(dir / "t.dbf"), first.back().second);

  const ToolResult told = run(dir.path(), {"t.dbf", "/U"});
  EXPECT_EQ(told.status, 1);
  EXPECT_NE(told.out.find("\t   undo entries: 2, "), std::string::npos) << told.out;

  const ToolResult newest = run(dir.path(), {"t.dbf", "/U", "/C"});
  EXPECT_EQ(newest.status, 0) << newest.err;
  EXPECT_NE(newest.out.find("done, 1 older entry left in the undo file"), std::string::npos);
  EXPECT_EQ(files_in(dir.path()), first) << "the first repair's table and its entry";

  const ToolResult oldest = run(dir.path(), {"t.dbf", "/U", "/C"});
  EXPECT_EQ(oldest.status, 0) << oldest.err;
  EXPECT_EQ(files_in(dir.path()), original);
  (void)second;
}

// ---- What /U tells ----

TEST(UndoDryRun, TellsTheEntryRegionByRegion) {
  TempDir dir;
  write_file(dir / "t.dbf", control_bytes().front().second);
  ASSERT_EQ(run(dir.path(), {"t.dbf", "/C"}).status, 0);

  const ToolResult r = run(dir.path(), {"t.dbf", "/U"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  std::istringstream lines(r.out.substr(testing_dbf::banner().size()));
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 6u) << r.out;
  EXPECT_EQ(got[0], "\t      undo file: t.dbf.undo");
  EXPECT_TRUE(got[1].starts_with("\t   undo entries: 1, the newest written 2")) << got[1];
  EXPECT_TRUE(got[1].ends_with(" UTC")) << got[1];
  // The header (129 bytes: 3 fields), then records 2 to 4, next to each other.
  EXPECT_EQ(got[2], "\t   undo restore: t.dbf: back to 218 bytes (now 218), 2 regions of 195 bytes");
  EXPECT_EQ(got[3], "\t   undo restore: t.dbf: 129 bytes at offset 0");
  EXPECT_EQ(got[4], "\t   undo restore: t.dbf: 66 bytes at offset 151");
  EXPECT_EQ(got[5], "\t   undo restore: nothing written without /C");
}

TEST(UndoDryRun, NamesAMemoFileTheRepairCreated) {
  TempDir dir;
  write_file(dir / "t.dbf", lost_memo().front().second);
  ASSERT_EQ(run(dir.path(), {"t.dbf", "/F", "/C", "/M"}).status, 0);
  ASSERT_TRUE(fs::exists(dir / "t.dbt"));
  const ToolResult r = run(dir.path(), {"t.dbf", "/U"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\t   undo restore: t.dbt: created by the repair, removed\n"),
            std::string::npos)
      << r.out;
}

// ---- Refusals ----

struct Change {
  const char* label;
  void (*apply)(const fs::path& table);
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.label; }

void flip(const fs::path& file, std::size_t at) {
  Bytes bytes = read_file(file);
  bytes.at(at) ^= 0x20;
  write_file(file, bytes);
}

const Change kChanges[] = {
    {"a_byte_outside_the_repair", [](const fs::path& t) { flip(t, 129 + 22 * 0 + 3); }},
    {"a_repaired_byte_to_a_third_value", [](const fs::path& t) { flip(t, 129 + 22 * 1 + 2); }},
    {"a_header_byte", [](const fs::path& t) { flip(t, 20); }},
    {"appended", [](const fs::path& t) {
       Bytes bytes = read_file(t);
       bytes.push_back(' ');
       write_file(t, bytes);
     }},
    {"cut", [](const fs::path& t) {
       Bytes bytes = read_file(t);
       bytes.pop_back();
       write_file(t, bytes);
     }},
    {"removed", [](const fs::path& t) { fs::remove(t); }},
};

class UndoAfterAChange : public ::testing::TestWithParam<Change> {};

// A table changed since the repair is never written over: /U and /U /C give
// the one line (exit 2) and every file stays as it is.
TEST_P(UndoAfterAChange, IsRefusedAndChangesNothing) {
  TempDir dir;
  write_file(dir / "t.dbf", control_bytes().front().second);
  ASSERT_EQ(run(dir.path(), {"t.dbf", "/C"}).status, 0);
  GetParam().apply(dir / "t.dbf");
  const Files changed = files_in(dir.path());
  const std::string line = error_line("Error must stop", "t.dbf", "changed since the repair");

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"t.dbf", "/U"}, std::vector<std::string>{"t.dbf", "/U", "/C"}}) {
    SCOPED_TRACE(args.back());
    const ToolResult r = run(dir.path(), args);
    EXPECT_EQ(r.status, kRefused);
    EXPECT_EQ(r.err, line);
    EXPECT_EQ(files_in(dir.path()), changed);
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, UndoAfterAChange, ::testing::ValuesIn(kChanges),
                         [](const auto& p) { return std::string(p.param.label); });

// An undo file that is damaged, or not an undo file at all, is neither
// restored from nor written over: a repair in place refuses before it writes
// anything, naming it and the way on.
TEST(UndoFileRefused, DamagedOrForeignUndoFileStopsTheRepairAndTheRestore) {
  struct Case {
    const char* label;
    Bytes (*undo)(const Bytes& real);
    const char* undo_refusal;
    const char* repair_refusal;
  };
  const Case cases[] = {
      {"damaged",
       [](const Bytes& real) {
         Bytes b = real;
         b.at(b.size() / 2) ^= 0x01;
         return b;
       },
       "undo file damaged", "undo file damaged (repair: /C with /O, or move it away)"},
      {"cut",
       [](const Bytes& real) { return Bytes(real.begin(), real.end() - 3); },
       "undo file damaged", "undo file damaged (repair: /C with /O, or move it away)"},
      {"foreign", [](const Bytes&) { return Bytes(300, 'z'); }, "not an undo file",
       "not an undo file (repair: /C with /O, or move it away)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    write_file(dir / "t.dbf", control_bytes().front().second);
    ASSERT_EQ(run(dir.path(), {"t.dbf", "/C"}).status, 0);
    write_file(dir / "t.dbf.undo", c.undo(read_file(dir / "t.dbf.undo")));
    Bytes damaged_again = read_file(dir / "t.dbf");
    damaged_again.at(129 + 3) = 0x01;  // something for a repair to do
    write_file(dir / "t.dbf", damaged_again);
    const Files files = files_in(dir.path());

    const ToolResult undo = run(dir.path(), {"t.dbf", "/U", "/C"});
    EXPECT_EQ(undo.status, kRefused);
    EXPECT_EQ(undo.err, error_line("Error must stop", "t.dbf.undo", c.undo_refusal));
    const ToolResult told = run(dir.path(), {"t.dbf", "/U"});
    EXPECT_EQ(told.status, kRefused);
    EXPECT_EQ(told.err, undo.err);

    const ToolResult repair = run(dir.path(), {"t.dbf", "/C"});
    EXPECT_EQ(repair.status, kRefused);
    EXPECT_EQ(repair.err, error_line("Error must stop", "t.dbf.undo", c.repair_refusal));
    EXPECT_EQ(files_in(dir.path()), files);

    // The way on it names: a repair into a new file.
    EXPECT_EQ(run(dir.path(), {"t.dbf", "/C", "/Onew.dbf"}).status, 0);
  }
}

// A disk that fills while the entry is written: the repair stops before its
// first write, with no undo file and no temporary file left.
TEST(UndoFileRefused, DiskFullWhileTheEntryIsWrittenLeavesTheTableAlone) {
  if (!testing_dbf::file_size_limit_available()) GTEST_SKIP() << "no file size limit here";
  TempDir dir;
  // Repaired records of some 200 KiB in all: their entry cannot stay below the limit.
  const Bytes table = testing_dbf::build_table(many_records(20000, 2));
  write_file(dir / "t.dbf", table);
  ASSERT_GT(table.size(), 100000u);
  const ToolResult r = testing_dbf::run_tool({"t.dbf", "/C"}, dir.path(), 100000);
  EXPECT_EQ(r.status, kRefused);
  EXPECT_EQ(r.err, error_line("Error in writing to file", "t.dbf.undo", "undo file"));
  EXPECT_EQ(testing_dbf::dir_entries(dir.path()), std::vector<std::string>{"t.dbf"});
  EXPECT_EQ(read_file(dir / "t.dbf"), table);
}

TEST(UndoFileRefused, NothingToRestoreAndOtherSwitches) {
  TempDir dir;
  write_file(dir / "t.dbf", control_bytes().front().second);
  const Files files = files_in(dir.path());
  const ToolResult none = run(dir.path(), {"t.dbf", "/U", "/C"});
  EXPECT_EQ(none.status, kRefused);
  EXPECT_EQ(none.err, error_line("Error in finding file", "t.dbf.undo", "undo file"));
  EXPECT_EQ(none.out, testing_dbf::banner());

  ASSERT_EQ(run(dir.path(), {"t.dbf", "/C"}).status, 0);
  const Files repaired = files_in(dir.path());
  for (const char* other : {"/Onew.dbf", "/X", "/N", "/F", "/D", "/M", "/R5", "/J2", "/3", "/S", "/S1M"}) {
    SCOPED_TRACE(other);
    const ToolResult r = run(dir.path(), {"t.dbf", "/U", "/C", other});
    EXPECT_EQ(r.status, kRefused);
    EXPECT_EQ(r.err, error_line("Error in parameter passed", "", "/U takes no switch but /C"));
    EXPECT_EQ(files_in(dir.path()), repaired);
  }
  // Without an extension the table is found as a repair finds it.
  EXPECT_EQ(run(dir.path(), {"t", "/U", "/C"}).status, 0);
  EXPECT_EQ(files_in(dir.path()), files);
}

// ---- Runs that write no undo file ----

TEST(UndoNotWritten, ChecksNewFilesAndRefusedRunsLeaveNone) {
  TempDir dir;
  write_file(dir / "t.dbf", control_bytes().front().second);
  write_file(dir / "count.dbf", [] {
    TableSpec spec = people();
    spec.records = {make_record(spec, {"ADA", "PARIS", "36"})};
    spec.record_count = 9;
    return testing_dbf::build_table(spec);
  }());
  EXPECT_EQ(run(dir.path(), {"t.dbf"}).status, 0);
  EXPECT_EQ(run(dir.path(), {"t.dbf", "/C", "/Onew.dbf"}).status, 0);
  EXPECT_EQ(run(dir.path(), {"count.dbf", "/C"}).status, kRefused);
  EXPECT_EQ(run(dir.path(), {"t.dbf", "/C", "/N"}).status, 0);
  EXPECT_EQ(testing_dbf::dir_entries(dir.path()),
            (std::vector<std::string>{"count.dbf", "new.dbf", "t.dbf"}));
}

// What a killed run left of its temporary undo file goes with the next repair.
TEST(UndoNotWritten, ALeftoverTemporaryFileGoesWithTheNextRepair) {
  TempDir dir;
  write_file(dir / "t.dbf", control_bytes().front().second);
  write_file(dir / "t.dbf.undo.4242.tmp", Bytes(100, 'x'));
  write_file(dir / "other.dbf.undo.4242.tmp", Bytes(100, 'x'));
  EXPECT_EQ(run(dir.path(), {"t.dbf", "/C"}).status, 0);
  EXPECT_EQ(testing_dbf::dir_entries(dir.path()),
            (std::vector<std::string>{"other.dbf.undo.4242.tmp", "t.dbf", "t.dbf.undo"}));
}

}  // namespace
