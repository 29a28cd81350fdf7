// Real faults under the built executable: writes that fail part way (a file
// size limit, as `ulimit -f` sets it, with SIGXFSZ ignored so that a write
// past it fails with EFBIG), special files and an empty file named as the
// table, each ending in one error line and exit status 2, with nothing
// changed that the run did not mean to change; tables too large for 32-bit
// file positions, which are read and repaired whole; and a repair in place
// killed at any point, which its undo file takes back.

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/expected_output.h"
#include "support/index_builder.h"
#include "support/large_file.h"
#include "support/table_builder.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testing_dbf::build_table;
using testing_dbf::Bytes;
using testing_dbf::read_file;
using testing_dbf::run_tool;
using testing_dbf::TableSpec;
using testing_dbf::TempDir;
using testing_dbf::ToolResult;
using testing_dbf::write_file;

using testing_dbf::error_line;
using testing_dbf::kOpenError;
using testing_dbf::kReadError;
using testing_dbf::kSeekError;
using testing_dbf::kSizeError;
using testing_dbf::kWriteError;

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Standard error ends with `line`, and it is the only error line.
void expect_only_error_line(const ToolResult& r, const std::string& line) {
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(ends_with(r.err, line)) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\a'), 1) << r.err;
}

// ---- A write that fails part way ----

// 3000 records of 200 bytes: more than the streams' buffers hold, so records
// reach the file while the run goes on. Every 100th record (from record 0)
// has a control byte at byte 5.
constexpr uint16_t kRecordLength = 200;
constexpr std::size_t kRecords = 3000;
constexpr std::size_t kBadEvery = 100;
constexpr std::size_t kBadByte = 5;

TableSpec long_table() {
  TableSpec spec;
  spec.fields = {{"TEXT", 'C', kRecordLength - 1}};
  for (std::size_t i = 0; i < kRecords; ++i) {
    std::string record(1, ' ');
    record += std::string(kRecordLength - 1, 'a');
    if (i % kBadEvery == 0) record[kBadByte] = '\x01';
    spec.records.push_back(record);
  }
  return spec;
}

// The table as a completed clean run would leave it: the bad bytes blank.
Bytes repaired(const TableSpec& spec, Bytes bytes) {
  const uint32_t first = testing_dbf::first_record_offset(spec);
  for (std::size_t i = 0; i < spec.records.size(); i += kBadEvery) {
    bytes.at(first + i * kRecordLength + kBadByte) = ' ';
  }
  return bytes;
}

// A buffered write can fail in the stream positioning that writes it out, so
// either message may name the failure; the file and the object are certain.
void expect_failed_write(const ToolResult& r, const std::string& file) {
  const bool as_write = ends_with(r.err, error_line(kWriteError, file, "record"));
  const bool as_seek = ends_with(r.err, error_line(kSeekError, file, "record"));
  EXPECT_TRUE(as_write || as_seek) << r.err;
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\a'), 1) << r.err;
}

#define SKIP_WITHOUT_FILE_SIZE_LIMIT()                                                   \
  if (!testing_dbf::file_size_limit_available())                                         \
  GTEST_SKIP() << "this platform has no file size limit (as ulimit -f sets on POSIX) " \
                  "to make a write fail part way"

// The new file is written under a temporary name and gets its own only when
// complete: a write that fails leaves nothing under either name.
TEST(WriteFault, NewFileHittingTheSizeLimitLeavesNoFileAndItsInputUnchanged) {
  SKIP_WITHOUT_FILE_SIZE_LIMIT();
  TempDir dir;
  const TableSpec spec = long_table();
  const Bytes input = build_table(spec);
  write_file(dir / "t.dbf", input);
  constexpr long long kLimit = 100000;

  const ToolResult r = run_tool({"t.dbf", "/C", "/Oo.dbf"}, dir.path(), kLimit);

  expect_failed_write(r, "o.dbf");
  EXPECT_EQ(read_file(dir / "t.dbf"), input);
  EXPECT_EQ(testing_dbf::dir_entries(dir.path()), std::vector<std::string>{"t.dbf"});
}

// Where the limit's signal is not ignored, it ends the run at the failing
// write; the new file goes with it.
TEST(WriteFault, NewFileEndedByTheSizeLimitSignalLeavesNoFile) {
  SKIP_WITHOUT_FILE_SIZE_LIMIT();
#if !defined(_WIN32)
  TempDir dir;
  const Bytes input = build_table(long_table());
  write_file(dir / "t.dbf", input);
  testing_dbf::ToolSetup setup;
  setup.args = {"t.dbf", "/C", "/Oo.dbf"};
  setup.workdir = dir.path();
  setup.file_size_limit = 100000;
  setup.file_size_signal = true;

  const ToolResult r = run_tool(setup);

  EXPECT_EQ(r.signal, SIGXFSZ);
  EXPECT_EQ(read_file(dir / "t.dbf"), input);
  EXPECT_EQ(testing_dbf::dir_entries(dir.path()), std::vector<std::string>{"t.dbf"});
#endif
}

// In place the table is already at full size, so no write extends it. A limit
// below its size makes every write at an offset from the limit on fail, and
// the one that crosses it stop at it: the repairs below the limit are in the
// file (the last one cut at the limit), none beyond it, and the header, which
// is rewritten only at the end, is as it was.
TEST(WriteFault, InPlaceUpdateHittingTheSizeLimitKeepsOnlyCompletedRepairs) {
  SKIP_WITHOUT_FILE_SIZE_LIMIT();
  TempDir dir;
  const TableSpec spec = long_table();
  const Bytes input = build_table(spec);
  write_file(dir / "t.dbf", input);
  const uint32_t first = testing_dbf::first_record_offset(spec);
  // Inside record 1500, after its bad byte.
  const std::size_t limit = first + 1500 * kRecordLength + 100;
  ASSERT_LT(limit, input.size());

  const ToolResult r = run_tool({"t.dbf", "/C"}, dir.path(), static_cast<long long>(limit));

  expect_failed_write(r, "t.dbf");
  const Bytes expected_repairs = repaired(spec, input);
  Bytes expected = input;
  std::copy(expected_repairs.begin(), expected_repairs.begin() + static_cast<std::ptrdiff_t>(limit),
            expected.begin());
  EXPECT_EQ(read_file(dir / "t.dbf"), expected);
  EXPECT_NE(expected, input);
  EXPECT_NE(expected, expected_repairs);
}

// Beside an index, the run that stops part way names it before its error
// line: what was written before the error may have left it behind. The
// index itself is not touched.
TEST(WriteFault, InPlaceUpdateHittingTheSizeLimitNamesTheIndexes) {
  SKIP_WITHOUT_FILE_SIZE_LIMIT();
  TempDir dir;
  const TableSpec spec = long_table();
  const Bytes input = build_table(spec);
  write_file(dir / "t.dbf", input);
  testing_index::TagShape tag;
  tag.key = "TEXT";
  tag.records = testing_index::records_up_to(static_cast<uint32_t>(kRecords));
  tag.per_page = 20;
  const Bytes index = testing_index::build_ndx(tag).bytes;
  write_file(dir / "t.ndx", index);
  const uint32_t first = testing_dbf::first_record_offset(spec);
  const std::size_t limit = first + 1500 * kRecordLength + 100;

  const ToolResult r = run_tool({"t.dbf", "/C"}, dir.path(), static_cast<long long>(limit));

  expect_failed_write(r, "t.dbf");
  EXPECT_TRUE(ends_with(r.out,
                        "\t  index rebuild: index t.ndx: the repair ended part way (rebuild the "
                        "index)\n"))
      << r.out;
  EXPECT_EQ(read_file(dir / "t.ndx"), index);
}

// ---- Names that are not tables ----

#if defined(_WIN32)
constexpr const char* kDirectoryCheck = kOpenError;
#else
constexpr const char* kDirectoryCheck = kSizeError;
#endif

struct SpecialTable {
  const char* label;
  const char* name;
  const char* shown;  // the name in the error line
  // Made in the test's directory; returns false when this system cannot.
  bool (*make)(const fs::path& dir);
  const char* check_error;  // the message of each run: check, in place, new file
  const char* in_place_error;
  const char* new_file_error;
  const char* object;  // the same in every mode
};

bool make_directory(const fs::path& dir) {
  return fs::create_directory(dir / "d.dbf");
}

bool make_null_link(const fs::path& dir) {
#if defined(_WIN32)
  (void)dir;
  return false;  // Windows has no /dev/null to link to; its NUL is no file to link
#else
  std::error_code error;
  fs::create_symlink("/dev/null", dir / "null.dbf", error);
  return !error;
#endif
}

bool make_nothing(const fs::path&) {
  return true;
}

bool make_empty(const fs::path& dir) {
  write_file(dir / "empty.dbf", {});
  return true;
}

void PrintTo(const SpecialTable& t, std::ostream* os) {
  *os << t.label;
}

class SpecialFileAsTable : public ::testing::TestWithParam<SpecialTable> {};

// A directory opens for reading but has no size; opened for update it does not
// open at all. On Windows a directory cannot be opened as a file in any mode. /dev/null (reached through a link named like a table) and an
// empty file have no header to read. Named as it is, /dev/null has no
// extension, so the default one is added and no such file opens.
TEST_P(SpecialFileAsTable, GivesOneErrorLineInEveryMode) {
  const SpecialTable& t = GetParam();
  TempDir dir;
  if (!t.make(dir.path())) GTEST_SKIP() << "cannot make " << t.label << " on this platform";

  const ToolResult check = run_tool({t.name}, dir.path());
  expect_only_error_line(check, error_line(t.check_error, t.shown, t.object));
  EXPECT_EQ(check.out, testing_dbf::banner());

  const ToolResult in_place = run_tool({t.name, "/C"}, dir.path());
  expect_only_error_line(in_place, error_line(t.in_place_error, t.shown, t.object));

  const ToolResult to_new = run_tool({t.name, "/C", "/Oo.dbf"}, dir.path());
  expect_only_error_line(to_new, error_line(t.new_file_error, t.shown, t.object));
  EXPECT_FALSE(fs::exists(dir / "o.dbf"));
}

INSTANTIATE_TEST_SUITE_P(
    Names, SpecialFileAsTable,
    ::testing::Values(SpecialTable{"directory", "d.dbf", "d.dbf", make_directory, kDirectoryCheck,
                                   kOpenError, kDirectoryCheck, ""},
                      SpecialTable{"dev_null", "null.dbf", "null.dbf", make_null_link, kReadError,
                                   kReadError, kReadError, "dbf header info"},
                      SpecialTable{"dev_null_by_name", "/dev/null", "/dev/null.dbf", make_nothing,
                                   kOpenError, kOpenError, kOpenError, ""},
                      SpecialTable{"empty_file", "empty.dbf", "empty.dbf", make_empty, kReadError,
                                   kReadError, kReadError, "dbf header info"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// ---- Tables beyond 32-bit file positions ----

struct HugeSize {
  const char* label;
  uintmax_t size;
};

void PrintTo(const HugeSize& h, std::ostream* os) {
  *os << h.label;
}

class HugeTable : public ::testing::TestWithParam<HugeSize> {};

// The report `out` with the size of the table t.dbf as its small file shows
// it replaced by `size` in each of its summaries, and the note that dBASE
// and FoxPro do not open it after the first: all in which a large file's
// report differs.
std::string with_size(std::string out, std::uintmax_t small, std::uintmax_t size) {
  const std::string name = "DBF name: t.dbf\n";
  const std::string from = "DBF size: " + std::to_string(small) + " bytes";
  const std::string to = "DBF size: " + std::to_string(size) + " bytes";
  for (std::size_t at = out.find(name); at != std::string::npos; at = out.find(name, at + 1)) {
    const std::size_t line = out.find(from, at);
    if (line != std::string::npos) out.replace(line, from.size(), to);
  }
  const std::string last = "production MDX: NO \n";
  const std::size_t first_end = out.find(last);
  if (first_end != std::string::npos) out.insert(first_end + last.size(), testing_dbf::kLargeFileNote);
  return out;
}

// A sparse file with a healthy header and two records, then its end-of-file
// byte and zeros: it is read at its whole size (never cut to 32 bits), its
// report is that of the same two records in a small file, a repair in place
// changes only what the small file's repair changes (no block past the
// header's is written), and a new table holds the two records alone.
TEST_P(HugeTable, IsCheckedAndRepairedAsTheSameRecordsInASmallFile) {
  TempDir small_dir;
  TempDir dir;
  const fs::path table = dir / "t.dbf";
  TableSpec spec;
  spec.fields = {{"NAME", 'C', 10}};
  spec.records = {" Ada", "\x01Bob"};
  const Bytes small = build_table(spec);
  write_file(table, small);
  if (const std::string why = testing_dbf::make_sparse(table, GetParam().size); !why.empty()) {
    GTEST_SKIP() << why;
  }
  testing_dbf::sync_file(table);
  const long long allocated = testing_dbf::allocated_bytes(table);
  ASSERT_GE(allocated, 0);

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"t.dbf"}, {"t.dbf", "/C", "/Oo.dbf"}, {"t.dbf", "/C"}}) {
    SCOPED_TRACE(args.back());
    write_file(small_dir / "t.dbf", small);
    const ToolResult expected = run_tool(args, small_dir.path());
    const ToolResult r = run_tool(args, dir.path());
    EXPECT_EQ(r.status, expected.status);
    EXPECT_EQ(r.out, with_size(expected.out, small.size(), GetParam().size));
    EXPECT_EQ(r.err, expected.err);
    EXPECT_EQ(fs::file_size(table), GetParam().size);
    testing_dbf::sync_file(table);
    EXPECT_EQ(testing_dbf::allocated_bytes(table), allocated);
    EXPECT_EQ(fs::exists(dir / "o.dbf"), fs::exists(small_dir / "o.dbf"));
    if (fs::exists(small_dir / "o.dbf")) {
      EXPECT_EQ(read_file(dir / "o.dbf"), read_file(small_dir / "o.dbf"));
      fs::remove(dir / "o.dbf");
      fs::remove(small_dir / "o.dbf");
    }
    const Bytes repaired = read_file(small_dir / "t.dbf");
    Bytes start(repaired.size());
    std::ifstream in(table, std::ios::binary);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(start.data()),
                        static_cast<std::streamsize>(start.size())));
    EXPECT_EQ(start, repaired);
  }
}

// 2^31 is the first size a signed 32-bit position cannot hold; 2^32 + 1000
// would pass as 1000 bytes if the size were cut to 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Sizes, HugeTable,
    ::testing::Values(HugeSize{"two_gib", uintmax_t{1} << 31},
                      HugeSize{"four_gib_and_1000", (uintmax_t{1} << 32) + 1000}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

}  // namespace

// ---- A repair in place killed at any point ----

#if !defined(_WIN32)

namespace {

// 200,000 records of 100 bytes, one in 997 with a control byte: a run long
// enough to be killed inside its survey, its entry's commit or its writes,
// with little to tell (the record lines stay within what a pipe holds).
Bytes kill_table() {
  TableSpec spec;
  spec.fields = {{"TEXT", 'C', 99}};
  const std::string clean = " " + std::string(99, 'k');
  std::string bad = clean;
  bad[40] = '\x02';
  for (std::size_t i = 0; i < 200000; ++i) spec.records.push_back(i % 997 == 5 ? bad : clean);
  return build_table(spec);
}

// Runs `args` in `dir` and kills it with SIGKILL after `delay` (when it has
// not ended by then).
ToolResult killed_after(const fs::path& dir, const std::vector<std::string>& args,
                        std::chrono::microseconds delay) {
  testing_dbf::ToolSetup setup;
  setup.args = args;
  setup.workdir = dir;
  setup.time_limit_seconds = 120;
  testing_dbf::RunningTool tool(setup);
  std::this_thread::sleep_for(delay);
  tool.send(SIGKILL);
  return tool.finish();
}

std::chrono::microseconds time_of(const fs::path& dir, const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  const ToolResult r = run_tool(args, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

}  // namespace

// SIGKILL ends a run where it stands, with nothing cleaned up. Either the
// run had not given its undo file its name yet, and the table is as it was
// (a temporary undo file it left goes with the next repair), or /U /C gives
// the table back exactly; a restore killed in turn completes when run again.
TEST(KillFault, RepairInPlaceKilledAnywhereIsUndoneExactly) {
  const Bytes original = kill_table();
  TempDir timing;
  write_file(timing / "t.dbf", original);
  const auto repair_time = time_of(timing.path(), {"t.dbf", "/C"});
  const auto restore_time = time_of(timing.path(), {"t.dbf", "/U", "/C"});
  ASSERT_EQ(read_file(timing / "t.dbf"), original);

  constexpr int kKills = 24;
  for (int k = 0; k < kKills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    TempDir dir;
    write_file(dir / "t.dbf", original);
    // From the start of the run to a little past its end.
    const ToolResult r = killed_after(dir.path(), {"t.dbf", "/C"}, repair_time * k / (kKills - 4));
    EXPECT_TRUE(r.signal == SIGKILL || r.status == 0) << r.status << " " << r.err;

    if (!fs::exists(dir / "t.dbf.undo")) {
      EXPECT_EQ(read_file(dir / "t.dbf"), original) << "written before its undo file was named";
      const ToolResult next = run_tool({"t.dbf", "/C"}, dir.path());
      EXPECT_EQ(next.status, 0) << next.err;
      EXPECT_EQ(testing_dbf::dir_entries(dir.path()),
                (std::vector<std::string>{"t.dbf", "t.dbf.undo"}));
    }
    // The restore, killed at some point of its own, then run to its end.
    killed_after(dir.path(), {"t.dbf", "/U", "/C"}, restore_time * (k % 6) / 4);
    if (fs::exists(dir / "t.dbf.undo")) {
      const ToolResult undone = run_tool({"t.dbf", "/U", "/C"}, dir.path());
      EXPECT_EQ(undone.status, 0) << undone.err;
    }
    EXPECT_EQ(read_file(dir / "t.dbf"), original);
    EXPECT_EQ(testing_dbf::dir_entries(dir.path()), std::vector<std::string>{"t.dbf"});
  }
}

#endif
