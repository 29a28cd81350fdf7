// End-to-end tests of the record scan on tables of many blocks (the scan
// reads about 1 MiB of records at a time): repairs written in place round
// the blocks' edges and in a partial last block, and writes that fail part
// way, with what they leave behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/expected_output.h"
#include "support/table_builder.h"
#include "support/table_model.h"
#include "support/tool_runner.h"

namespace {

using testing_dbf::Bytes;
using testing_dbf::Layout;
using testing_dbf::RecordLine;
using testing_dbf::TableSpec;
using testing_dbf::TempDir;
using testing_dbf::ToolResult;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr uint16_t kRecordLength = 150;
constexpr uint32_t kRecords = 16000;  // two whole blocks of records and a partial one

TableSpec wide_table() {
  TableSpec spec;
  spec.fields = {{"NAME", 'C', 40}, {"STREET", 'C', 40}, {"CITY", 'C', 40}, {"NOTE", 'C', 29}};
  for (uint32_t i = 0; i < kRecords; ++i) {
    const std::string n = std::to_string(i);
    spec.records.push_back(
        testing_dbf::make_record(spec, {"NAME " + n, "STREET " + n, "CITY", "NOTE " + n}));
  }
  return spec;
}

// Records round every MiB of the file and round every MiB of records from
// the first one scanned, the first and the last records, and a dense stretch.
std::set<uint32_t> damaged_records(const Layout& l, uint32_t start) {
  std::set<uint32_t> picked = {start, start + 1, kRecords - 2, kRecords - 1};
  for (std::size_t edge = kMiB; edge < l.records_end(); edge += kMiB) {
    const auto in_file = static_cast<uint32_t>((edge - l.header_length) / l.record_length);
    const auto by_count = static_cast<uint32_t>(start + edge / l.record_length);
    for (uint32_t r : {in_file - 1, in_file, in_file + 1, by_count - 1, by_count, by_count + 1}) {
      if (r >= start && r < kRecords) picked.insert(r);
    }
  }
  for (uint32_t r = 9000; r < 9400; r += 3) picked.insert(r);
  return picked;
}

// One kind of damage after another: control bytes in fields, bad deletion
// flags, an end-of-file byte over a flag.
void damage(Bytes& file, const Layout& l, const std::set<uint32_t>& records) {
  static constexpr uint8_t kBad[] = {0x00, 0x09, 0x1A, 0x1F};
  std::size_t k = 0;
  for (uint32_t r : records) {
    const std::size_t at = l.record_at(r);
    if (k % 5 == 1) {
      file[at] = k % 2 == 0 ? 0x1A : 'Q';
    } else {
      file[at + 1 + (k * 37) % (l.record_length - 1)] = kBad[k % 4];
    }
    if (k % 7 == 3) file[at + l.record_length - 1] = 0x00;
    ++k;
  }
}

std::vector<long long> progress_from(uint32_t start, uint32_t end) {
  std::vector<long long> lines;
  for (uint32_t i = start; i < end; ++i) {
    if ((i + 1) % 50 == 0) lines.push_back(static_cast<long>(i + 1));
  }
  return lines;
}

// The record lines of the scan's records [start, end).
std::vector<RecordLine> lines_of(const std::vector<RecordLine>& all, uint32_t start, uint32_t end) {
  std::vector<RecordLine> kept;
  for (const RecordLine& line : all) {
    if (line.record > static_cast<long>(start) && line.record <= static_cast<long>(end)) {
      kept.push_back(line);
    }
  }
  return kept;
}

class BlockScan : public ::testing::Test {
 protected:
  void SetUp() override {
    original_ = testing_dbf::build_table(wide_table());
    layout_ = testing_dbf::built_layout(wide_table());
  }
  Bytes damaged_table(uint32_t start) const {
    Bytes file = original_;
    damage(file, layout_, damaged_records(layout_, start));
    return file;
  }

  TempDir dir_;
  Bytes original_;
  Layout layout_;
};

class BlockScanInPlace : public BlockScan, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(BlockScanInPlace, RepairsRoundBlockEdgesAndInThePartialLastBlock) {
  const uint32_t start = GetParam();
  const Bytes damaged = damaged_table(start);
  testing_dbf::write_file(dir_ / "t.dbf", damaged);
  std::vector<std::string> args = {"t.dbf", "/C"};
  if (start > 0) args.push_back("/J" + std::to_string(start + 1));
  const ToolResult r = testing_dbf::run_tool(args, dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;

  // Only the scanned records are repaired; the header gets today's date.
  Bytes expected = damaged;
  Bytes scanned(expected.begin() + static_cast<std::ptrdiff_t>(layout_.record_at(start)),
                expected.begin() + static_cast<std::ptrdiff_t>(layout_.records_end()));
  Layout rest = layout_;
  rest.header_length = 0;
  rest.count = kRecords - start;
  const std::vector<RecordLine> lines = testing_dbf::repair_records(scanned, rest);
  std::copy(scanned.begin(), scanned.end(),
            expected.begin() + static_cast<std::ptrdiff_t>(layout_.record_at(start)));
  const Bytes written = testing_dbf::read_file(dir_ / "t.dbf");
  EXPECT_TRUE(testing_dbf::same_range(written, expected, layout_.header_length, expected.size()));
  ASSERT_EQ(written.size(), expected.size());
  const testing_dbf::Date today = testing_dbf::today();
  EXPECT_EQ(written[1], today[0]);
  EXPECT_EQ(testing_dbf::get32(written, 4), kRecords);

  std::vector<RecordLine> numbered;
  for (RecordLine line : lines) {
    line.record += static_cast<long>(start);
    numbered.push_back(line);
  }
  ASSERT_EQ(numbered.size(), damaged_records(layout_, start).size());
  const std::string report =
      testing_dbf::kHeadings + testing_dbf::record_lines(numbered, true) + "\n";
  EXPECT_NE(r.out.find(report), std::string::npos) << r.out;
  EXPECT_EQ(r.err, testing_dbf::completed_err(progress_from(start, kRecords)));
}

INSTANTIATE_TEST_SUITE_P(FromTheFirstAndALaterRecord, BlockScanInPlace,
                         ::testing::Values(0u, 1234u), [](const auto& p) {
                           return "from_record_" + std::to_string(p.param + 1);
                         });

// The first damaged record that does not lie wholly before `limit`.
long failing_record(const Layout& l, const std::set<uint32_t>& damaged, std::size_t limit) {
  for (uint32_t r : damaged) {
    if (l.record_at(r + 1) > limit) return static_cast<long>(r + 1);
  }
  return 0;
}

#define SKIP_WITHOUT_FILE_SIZE_LIMIT()                      \
  if (!testing_dbf::file_size_limit_available())            \
  GTEST_SKIP() << "this platform has no file size limit (as " \
                  "ulimit -f sets on POSIX) to stop a write part way"

TEST_F(BlockScan, InPlaceWriteStoppedByAFileSizeLimit) {
  SKIP_WITHOUT_FILE_SIZE_LIMIT();
  const Bytes damaged = damaged_table(0);
  testing_dbf::write_file(dir_ / "t.dbf", damaged);
  Bytes repaired = damaged;
  const std::vector<RecordLine> lines = testing_dbf::repair_records(repaired, layout_);
  // In the second block, in the middle of a damaged record.
  const std::set<uint32_t> picked = damaged_records(layout_, 0);
  const uint32_t cut_in = *picked.upper_bound(static_cast<uint32_t>(kMiB / kRecordLength) + 5);
  const std::size_t limit = layout_.record_at(cut_in) + 70;

  const ToolResult r = testing_dbf::run_tool({"t.dbf", "/C"}, dir_.path(), static_cast<long long>(limit));
  EXPECT_EQ(r.status, 2);
  // Repairs up to the limit, partial in the record it cuts; no header rewrite.
  Bytes expected = damaged;
  std::copy_n(repaired.begin(), limit, expected.begin());
  EXPECT_TRUE(testing_dbf::same_bytes(testing_dbf::read_file(dir_ / "t.dbf"), expected));

  // Every record before the failing one reported and fixed; the failing one
  // reported, then the error.
  const long failing = failing_record(layout_, picked, limit);
  ASSERT_EQ(failing, static_cast<long>(cut_in) + 1);
  const std::vector<RecordLine> before = lines_of(lines, 0, static_cast<uint32_t>(failing - 1));
  const std::string tail = testing_dbf::kHeadings + testing_dbf::record_lines(before, true) +
                           testing_dbf::record_line(lines.at(before.size()));
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  const std::string error = testing_dbf::error_line(testing_dbf::kSeekError, "t.dbf", "record");
  EXPECT_EQ(r.err, testing_dbf::scan_err(progress_from(0, static_cast<uint32_t>(failing))) + error);
}

TEST_F(BlockScan, NewFileWriteStoppedByAFileSizeLimit) {
  SKIP_WITHOUT_FILE_SIZE_LIMIT();
  const Bytes damaged = damaged_table(0);
  testing_dbf::write_file(dir_ / "t.dbf", damaged);
  const ToolResult whole = testing_dbf::run_tool({"t.dbf", "/C", "/Ofull.dbf"}, dir_.path());
  ASSERT_EQ(whole.status, 0) << whole.err;

  const std::size_t limit = kMiB + kMiB / 2 + 33;
  const ToolResult r =
      testing_dbf::run_tool({"t.dbf", "/C", "/Onew.dbf"}, dir_.path(), static_cast<long long>(limit));
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(testing_dbf::same_bytes(testing_dbf::read_file(dir_ / "t.dbf"), damaged));
  // A new file appears complete or not at all: nothing is left of it.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"full.dbf", "t.dbf"}));

  // What was reported is the start of the whole run's report, and takes in
  // every damaged record that reached the file.
  EXPECT_EQ(whole.out.substr(0, r.out.size()), r.out);
  Bytes repaired = damaged;
  const std::vector<RecordLine> lines = testing_dbf::repair_records(repaired, layout_);
  const auto reached = static_cast<uint32_t>((limit - layout_.header_length) / kRecordLength);
  const std::string fixed = testing_dbf::record_lines(lines_of(lines, 0, reached), true);
  EXPECT_NE(r.out.find(testing_dbf::kHeadings + fixed), std::string::npos);
  const std::string error = testing_dbf::error_line(testing_dbf::kWriteError, "new.dbf", "record");
  ASSERT_GE(r.err.size(), error.size());
  EXPECT_EQ(r.err.substr(r.err.size() - error.size()), error);
}

}  // namespace
