// The memo pass in place: what it says it will mend before it mends, and a
// pass judged again from the start after a restart.

#include "memo/memo_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/errors.h"
#include "support/file_slots.h"
#include "support/table_builder.h"

namespace {

namespace fs = std::filesystem;
using testing_dbf::Bytes;
using testing_dbf::TableSpec;
using testing_dbf::TempDir;

// Lays the texts out as memo blocks behind a zeroed 512-byte header, so the first text starts at
// block 1. With `end_last` false the last text gets neither its end marks nor padding, and the
// file stops at its last character: "one" and 600 characters give 512 + 512 + 600 = 1624 bytes.
Bytes blocks(const std::vector<std::string>& texts, bool end_last, std::size_t size = 512) {
  Bytes file(512, 0);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Bytes block(texts[i].begin(), texts[i].end());
    if (end_last || i + 1 < texts.size()) {
      block.push_back(0x1A);
      block.push_back(0x1A);
      // Rounds up to whole blocks, end marks included: "one" is 5 bytes with them and fills 512,
      // while a 510-character text fits exactly and gains no padding.
      block.resize((block.size() + size - 1) / size * size, 0);
    }
    file.insert(file.end(), block.begin(), block.end());
  }
  return file;
}

// A dBASE III memo file whose header says `next_free`.
Bytes dbase3(const std::vector<std::string>& texts, bool end_last, uint32_t next_free) {
  // `next_free` goes in as given, whether or not it fits the blocks, so a case can state a header
  // that fails.
  Bytes file = blocks(texts, end_last);
  testing_dbf::put32(file, 0, next_free);
  return file;
}

// A FoxPro memo file of 64-byte blocks (big-endian header fields).
Bytes foxpro(const std::vector<std::string>& texts, uint32_t next_free) {
  // The 512-byte header spans eight 64-byte blocks, so the first text is block 8 and, when that
  // text is short, the second is block 9.
  Bytes file(512, 0);
  file[7] = 64;
  for (const std::string& text : texts) {
    // Eight bytes precede the text: the type 1, then the length. Only the lowest length byte is
    // filled, so a text must stay under 256 bytes.
    Bytes block{0, 0, 0, 1, 0, 0, 0, static_cast<uint8_t>(text.size())};
    block.insert(block.end(), text.begin(), text.end());
    block.resize((block.size() + 63) / 64 * 64, 0);
    file.insert(file.end(), block.begin(), block.end());
  }
  for (int i = 0; i < 4; ++i) file[static_cast<std::size_t>(i)] = static_cast<uint8_t>(next_free >> (24 - 8 * i));
  return file;
}

// One memo file with the pointers into it. The pointers are written as the ten-character field
// holds them, digits right-aligned.
struct MendCase {
  const char* label;
  uint8_t version;
  MemoKind kind;
  const char* extension;
  Bytes memo;
  std::vector<std::string> pointers;  // one record each
  std::size_t writes;                 // what memo_pass_mends gives
};

// googletest calls this to show a parameter, giving the label instead of a dump of the object's
// bytes.
void PrintTo(const MendCase& c, std::ostream* os) { *os << c.label; }

class MemoMends : public ::testing::TestWithParam<MendCase> {};

// The mends given beforehand are the bytes the close writes, all of them; a
// restarted pass judges the records as the first time round.
TEST_P(MemoMends, AreWhatTheCloseWrites) {
  const MendCase& c = GetParam();
  // Taken before anything is opened, so the comparison at the end shows whether the pass and the
  // table gave back every stream.
  const int16_t streams = fs_open_count();
  TempDir dir;
  TableSpec spec;
  spec.version = c.version;
  spec.fields = {{"NAME", 'C', 5, 0, 0}, {"NOTE", 'M', 10, 0, 0}};
  for (const std::string& pointer : c.pointers) {
    spec.records.push_back(testing_dbf::make_record(spec, {"x", pointer}));
  }
  const fs::path table = dir / "t.dbf";
  const fs::path memo = dir / (std::string("t") + c.extension);
  testing_dbf::write_file(table, testing_dbf::build_table(spec));
  testing_dbf::write_file(memo, c.memo);

  DbfTable* t = dbf_new();
  ASSERT_EQ(dbf_open(t, table.string().c_str(), 0), 0);
  MemoPass pass;
  ASSERT_EQ(memo_pass_open(&pass, t, memo.string().c_str(), c.kind, MemoPassMode::kRepairInPlace),
            0);
  // Judges a copy of each record, since the pass clears failing pointers in the buffer it is
  // given; the second round must meet the original pointers again. Each result joins the record's
  // bytes after judging with the running count of events, so a difference in either shows up.
  const auto judge_all = [&] {
    std::vector<std::string> records;
    std::vector<MemoEvent> events;
    for (std::size_t i = 0; i < spec.records.size(); ++i) {
      std::string record = spec.records[i];
      int32_t changed = 0;
      EXPECT_EQ(memo_pass_record(&pass, reinterpret_cast<uint8_t*>(record.data()),
                                 static_cast<uint16_t>(record.size()), static_cast<int64_t>(i) + 1,
                                 &events, &changed),
                0);
      records.push_back(record + std::to_string(events.size()));
    }
    return records;
  };
  const std::vector<std::string> first = judge_all();
  const std::vector<MemoWrite> first_mends = memo_pass_mends(pass);
  // Block claims from the first round have to go, or the second could find its blocks already
  // claimed.
  ASSERT_TRUE(memo_pass_restart(&pass));
  EXPECT_EQ(judge_all(), first);
  const std::vector<MemoWrite> mends = memo_pass_mends(pass);
  ASSERT_EQ(mends.size(), c.writes);
  ASSERT_EQ(first_mends.size(), mends.size());
  // Starts from the original file and takes only the announced writes, so any other byte the close
  // changes fails the comparison.
  Bytes expected = c.memo;
  // Below zero, so that a first write at offset 0, the header's, still counts as ascending.
  int64_t last = -1;
  for (std::size_t i = 0; i < mends.size(); ++i) {
    EXPECT_EQ(first_mends[i].offset, mends[i].offset);
    EXPECT_EQ(first_mends[i].bytes, mends[i].bytes);
    EXPECT_GT(mends[i].offset, last) << "in ascending order";
    last = mends[i].offset;
    const auto at = static_cast<std::size_t>(mends[i].offset);
    // A write may reach past the end: the end of the cut 600-character text goes at offset 1624,
    // where the file stops.
    if (expected.size() < at + mends[i].bytes.size()) expected.resize(at + mends[i].bytes.size());
    std::copy(mends[i].bytes.begin(), mends[i].bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
  }

  ASSERT_EQ(memo_pass_close(&pass), 0) << err_object();
  EXPECT_EQ(testing_dbf::read_file(memo), expected);
  dbf_close(t);
  dbf_free(t);
  EXPECT_EQ(fs_open_count(), streams);
}

// Two short dBASE texts fill blocks 1 and 2, so 3 is sound and 2 is in use. The 1000 characters
// with their end marks take 1002 bytes, blocks 2 and 3; a next free block of 0 lies in the header,
// so both mends are due. Pointer 9999 fails but is cleared in the record, leaving the memo file
// with no write. The FoxPro file ends at byte 640, block 10, far below 99.
INSTANTIATE_TEST_SUITE_P(
    Files, MemoMends,
    ::testing::Values(
        MendCase{"sound", 0x83, MemoKind::dbt3, ".dbt", dbase3({"one", "two"}, true, 3),
                 {"         1", "         2"}, 0},
        MendCase{"next_free_in_use", 0x83, MemoKind::dbt3, ".dbt", dbase3({"one", "two"}, true, 2),
                 {"         1", "         2"}, 1},
        MendCase{"cut_text", 0x83, MemoKind::dbt3, ".dbt",
                 dbase3({"one", std::string(600, 'c')}, false, 4), {"         1", "         2"}, 1},
        MendCase{"cut_text_and_next_free", 0x83, MemoKind::dbt3, ".dbt",
                 dbase3({"one", std::string(1000, 'c')}, false, 0), {"         1", "         2"}, 2},
        MendCase{"bad_pointer_only", 0x83, MemoKind::dbt3, ".dbt", dbase3({"one"}, true, 2),
                 {"         1", "      9999"}, 0},
        MendCase{"foxpro_beyond_the_end", 0xF5, MemoKind::fpt, ".fpt", foxpro({"one", "two"}, 99),
                 {"         8", "         9"}, 1}),
    [](const auto& p) { return std::string(p.param.label); });

// A pass that copied a memo into its new memo file cannot begin again.
TEST(MemoRestart, IsRefusedOnceAMemoWasCopied) {
  TempDir dir;
  TableSpec spec;
  spec.version = 0x83;
  spec.fields = {{"NOTE", 'M', 10, 0, 0}};
  spec.records = {testing_dbf::make_record(spec, {"         1"})};
  testing_dbf::write_file(dir / "t.dbf", testing_dbf::build_table(spec));
  testing_dbf::write_file(dir / "t.dbt", dbase3({"one"}, true, 2));
  DbfTable* t = dbf_new();
  ASSERT_EQ(dbf_open(t, (dir / "t.dbf").string().c_str(), 0), 0);
  MemoPass pass;
  ASSERT_EQ(memo_pass_open(&pass, t, (dir / "t.dbt").string().c_str(), MemoKind::dbt3,
                           MemoPassMode::kRepairIntoNew),
            0);
  ASSERT_EQ(memo_pass_create(&pass, (dir / "o.dbt").string().c_str()), 0);
  // Creating the new file writes no memo yet, so there is nothing a restart would have to take
  // back.
  EXPECT_TRUE(memo_pass_restart(&pass)) << "nothing copied yet";
  std::string record = spec.records[0];
  std::vector<MemoEvent> events;
  int32_t changed = 0;
  ASSERT_EQ(memo_pass_record(&pass, reinterpret_cast<uint8_t*>(record.data()),
                             static_cast<uint16_t>(record.size()), 1, &events, &changed),
            0);
  EXPECT_FALSE(memo_pass_restart(&pass));
  memo_pass_abandon(&pass);
  dbf_close(t);
  dbf_free(t);
  // The new file was made under a temporary name and the pass was abandoned without a commit, so
  // the final name must not exist.
  EXPECT_FALSE(fs::exists(dir / "o.dbt"));
}

// The bytes of an empty memo file are those memo_create and memo_finish write.
TEST(MemoEmptyFileBytes, AreWhatAnEmptyNewMemoFileHolds) {
  for (const MemoKind kind : {MemoKind::dbt3, MemoKind::dbt4, MemoKind::fpt}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TempDir dir;
    const std::string name = (dir / "new.memo").string();
    const MemoFile empty = memo_empty_file(kind, name);
    MemoWriter out;
    ASSERT_EQ(memo_create(&out, name.c_str(), empty), 0);
    ASSERT_EQ(memo_finish(&out), 0);
    // The file bears `name` only after the commit, so it cannot be read back earlier.
    ASSERT_EQ(memo_commit(&out), 0);
    const std::vector<uint8_t> bytes = memo_empty_file_bytes(empty);
    EXPECT_EQ(testing_dbf::read_file(name), Bytes(bytes.begin(), bytes.end()));
    // An empty file is its header alone, the same 512 bytes for all three kinds.
    EXPECT_EQ(bytes.size(), 512u);
  }
}

}  // namespace
