#include "undo/undo_restore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/stream_position.h"
#include "undo/undo_reader.h"
#include "undo/undo_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace undo_test;

constexpr std::size_t kTableSize = 5000;

class UndoRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_dbf::write_file(dir_ / "t.dbf", pattern(kTableSize, 1));
    before_ = snapshot(dir_.path());
  }

  std::string table() const { return (dir_ / "t.dbf").string(); }
  std::string undo() const { return (dir_ / "t.dbf.undo").string(); }

  testing_dbf::TempDir dir_;
  Snapshot before_;
};

// The writes of a repair in place: the header at the start, records in the
// middle (two close together, one crossing a piece boundary), the last
// record blank-filled past the end and the end-of-file byte after it.
std::vector<Change> table_repair() {
  Bytes tail(40, ' ');
  tail.back() = 0x1A;
  return {{"t.dbf", true,
           {{0, pattern(32, 9)},
            {600, text("repaired")},
            {640, text("also")},
            {1020, pattern(10, 4)},
            {kTableSize - 15, tail}}}};
}

TEST_F(UndoRestoreTest, RestoresEveryRegionAndTheSizeForEachWayOfHashingTheRest) {
  for (const Rest rest : {Rest::kFedInPieces, Rest::kFedAtTheEnd, Rest::kReadByWriter}) {
    SCOPED_TRACE(static_cast<int>(rest));
    ASSERT_TRUE(repair(dir_.path(), table_repair(), rest).ok());
    ASSERT_NE(snapshot(dir_.path()).files.front().second, before_.files.front().second);
    EXPECT_EQ(fs::file_size(dir_ / "t.dbf"), kTableSize + 25);

    const UndoResult result = undo_restore(table());
    EXPECT_TRUE(result.ok()) << static_cast<int>(result.code) << " " << result.file;
    // Byte for byte as before, and the undo file gone with its last entry.
    EXPECT_EQ(snapshot(dir_.path()), before_);
  }
}

// A repair with /F: the memo file's next free block and its end marker
// appended, and a memo file the repair created, which the restore removes.
TEST_F(UndoRestoreTest, RestoresTheMemoFileAndRemovesOneTheRepairCreated) {
  testing_dbf::write_file(dir_ / "t.dbt", pattern(1024, 2));
  before_ = snapshot(dir_.path());
  std::vector<Change> changes = table_repair();
  changes.push_back({"t.dbt", false, {{0, pattern(4, 5)}, {1024, text("\x1A\x1A")}}});
  changes.push_back({"t.fpt", false, {{0, pattern(512, 6)}}});
  ASSERT_TRUE(repair(dir_.path(), changes, Rest::kReadByWriter).ok());
  ASSERT_TRUE(fs::exists(dir_ / "t.fpt"));
  EXPECT_EQ(fs::file_size(dir_ / "t.dbt"), 1026U);

  const UndoPlan plan = undo_plan(table());
  ASSERT_TRUE(plan.check.ok());
  ASSERT_EQ(plan.files.size(), 3U);
  EXPECT_TRUE(plan.files[0].table);
  EXPECT_EQ(plan.files[1].size_before, 1024);
  EXPECT_EQ(plan.files[1].size_after, 1026);
  EXPECT_EQ(plan.files[1].size_now, 1026);
  EXPECT_TRUE(plan.files[2].created);
  EXPECT_TRUE(plan.files[2].exists);

  ASSERT_TRUE(undo_restore(table()).ok());
  EXPECT_EQ(snapshot(dir_.path()), before_);
}

TEST_F(UndoRestoreTest, TwoRepairsAreUndoneNewestFirst) {
  ASSERT_TRUE(repair(dir_.path(), table_repair()).ok());
  const Snapshot between = snapshot(dir_.path());
  const std::vector<Change> second{
      {"t.dbf", true, {{0, pattern(32, 11)}, {3000, text("second")}, {kTableSize + 25, text("!")}}}};
  ASSERT_TRUE(repair(dir_.path(), second).ok());

  uint32_t entries = 0;
  EXPECT_TRUE(undo_probe(table(), &entries).ok());
  EXPECT_EQ(entries, 2U);
  EXPECT_EQ(undo_plan(table()).entries, 2U);

  ASSERT_TRUE(undo_restore(table()).ok());
  EXPECT_EQ(snapshot(dir_.path()), between);
  ASSERT_TRUE(undo_restore(table()).ok());
  EXPECT_EQ(snapshot(dir_.path()), before_);
  EXPECT_EQ(undo_restore(table()).code, UndoCode::kNone);
  EXPECT_EQ(undo_plan(table()).check.code, UndoCode::kNone);
}

// A restore cut short after any of its steps (with one entry left to keep
// and a created file to remove) completes when it is run again.
TEST_F(UndoRestoreTest, RestoreCutShortAfterAnyStepCompletesWhenRunAgain) {
  testing_dbf::write_file(dir_ / "t.dbt", pattern(1024, 2));
  ASSERT_TRUE(repair(dir_.path(), {{"t.dbf", true, {{0, pattern(32, 3)}}}}).ok());
  const Snapshot first = snapshot(dir_.path());
  std::vector<Change> changes = table_repair();
  changes.push_back({"t.dbt", false, {{0, pattern(4, 5)}, {1024, text("\x1A\x1A")}}});
  changes.push_back({"t.fpt", false, {{0, pattern(512, 6)}}});
  ASSERT_TRUE(record(dir_.path(), changes).ok());
  do_writes(dir_.path(), changes);
  const Snapshot repaired = snapshot(dir_.path());

  bool completed = false;
  for (int64_t steps = 0; !completed; ++steps) {
    SCOPED_TRACE(steps);
    ASSERT_LT(steps, 50);
    const UndoResult cut = undo_restore(table(), steps);
    completed = cut.ok();
    if (!completed) {
      ASSERT_EQ(cut.code, UndoCode::kStopped);
      const UndoResult again = undo_restore(table());
      ASSERT_TRUE(again.ok()) << static_cast<int>(again.code) << " " << again.file << " " << again.offset;
    }
    EXPECT_EQ(snapshot(dir_.path()), first);
    // Back to the repaired state for the next cut.
    ASSERT_TRUE(record(dir_.path(), changes).ok());
    do_writes(dir_.path(), changes);
    ASSERT_EQ(snapshot(dir_.path()), repaired);
  }
}

// A repair killed part way leaves some of its writes done: the restore
// takes every mix of written and unwritten regions, and the first pieces of
// a long region written without the rest (a write torn at a page).
TEST_F(UndoRestoreTest, RepairCutShortIsUndoneFromAnyPointOfItsWrites) {
  std::vector<Change> changes = table_repair();
  changes.front().writes.insert(changes.front().writes.begin() + 4, {2048, pattern(1536, 8)});
  const int writes = static_cast<int>(changes.front().writes.size());
  for (int done = 0; done <= writes; ++done) {
    SCOPED_TRACE(done);
    ASSERT_TRUE(record(dir_.path(), changes).ok());
    do_writes(dir_.path(), changes, done);
    ASSERT_TRUE(undo_restore(table()).ok());
    EXPECT_EQ(snapshot(dir_.path()), before_);
  }
  ASSERT_TRUE(record(dir_.path(), changes).ok());
  std::vector<Change> torn = changes;
  torn.front().writes = {{2048, pattern(1024, 8)}};  // two of its three pieces
  do_writes(dir_.path(), torn);
  ASSERT_TRUE(undo_restore(table()).ok());
  EXPECT_EQ(snapshot(dir_.path()), before_);
}

struct Tamper {
  const char* what;
  int64_t offset;     // where a byte is set (from the end when negative)
  uint8_t value;
  std::size_t append;
};

// After the repair the table changed once more: the restore refuses and
// changes nothing, the undo file included.
TEST_F(UndoRestoreTest, TableChangedSinceTheRepairIsRefusedAndLeftAlone) {
  const Tamper cases[] = {
      {"a byte outside the regions", 100, 0xEE, 0},
      {"a byte inside a region to a third value", 603, '?', 0},
      {"a byte of the grown end to a third value", -3, '?', 0},
      {"bytes appended", -1, 0, 3},
  };
  for (const Tamper& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(repair(dir_.path(), table_repair()).ok());
    Bytes bytes = testing_dbf::read_file(dir_ / "t.dbf");
    if (c.append > 0) {
      bytes.insert(bytes.end(), c.append, 'x');
    } else {
      const int64_t at = c.offset < 0 ? static_cast<int64_t>(bytes.size()) + c.offset : c.offset;
      bytes[static_cast<std::size_t>(at)] = c.value;
    }
    testing_dbf::write_file(dir_ / "t.dbf", bytes);
    const Snapshot changed = snapshot(dir_.path());

    EXPECT_EQ(undo_plan(table()).check.code, UndoCode::kChanged);
    const UndoResult result = undo_restore(table());
    EXPECT_EQ(result.code, UndoCode::kChanged);
    EXPECT_EQ(result.file, table());
    EXPECT_EQ(snapshot(dir_.path()), changed);
    fs::remove(dir_ / "t.dbf.undo");
    testing_dbf::write_file(dir_ / "t.dbf", before_.files.front().second);
  }
}

TEST_F(UndoRestoreTest, MissingMemoFileIsRefused) {
  testing_dbf::write_file(dir_ / "t.dbt", pattern(1024, 2));
  ASSERT_TRUE(repair(dir_.path(), {{"t.dbf", true, {{0, pattern(32, 3)}}},
                                   {"t.dbt", false, {{0, pattern(4, 5)}}}})
                  .ok());
  fs::remove(dir_ / "t.dbt");
  const Snapshot changed = snapshot(dir_.path());
  const UndoResult result = undo_restore(table());
  EXPECT_EQ(result.code, UndoCode::kChanged);
  EXPECT_EQ(result.file, (dir_ / "t.dbt").string());
  EXPECT_EQ(snapshot(dir_.path()), changed);
}

TEST_F(UndoRestoreTest, DryRunNamesTheFilesAndJoinsAdjacentRegions) {
  std::vector<Change> changes = table_repair();
  // A long region handed over in three adjacent pieces is one region.
  changes.front().writes.insert(changes.front().writes.begin() + 4,
                                {{2000, pattern(100, 1)}, {2100, pattern(50, 2)}, {2150, pattern(5, 3)}});
  ASSERT_TRUE(repair(dir_.path(), changes).ok());
  const Snapshot repaired = snapshot(dir_.path());
  const UndoPlan plan = undo_plan(table());
  EXPECT_TRUE(plan.check.ok());
  EXPECT_EQ(plan.entries, 1U);
  EXPECT_EQ(plan.written_at, 1700000000);
  ASSERT_EQ(plan.files.size(), 1U);
  EXPECT_EQ(plan.files[0].name, table());
  EXPECT_EQ(plan.files[0].size_before, static_cast<int64_t>(kTableSize));
  EXPECT_EQ(plan.files[0].size_after, static_cast<int64_t>(kTableSize + 25));
  EXPECT_EQ(plan.files[0].size_now, static_cast<int64_t>(kTableSize + 25));
  EXPECT_EQ(plan.files[0].region_count, 8U);
  const std::vector<std::pair<int64_t, int64_t>> expected{
      {0, 32}, {600, 8}, {640, 4}, {1020, 10}, {2000, 155}, {kTableSize - 15, 40}};
  ASSERT_EQ(plan.regions.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(plan.regions[i].offset, expected[i].first);
    EXPECT_EQ(plan.regions[i].length, expected[i].second);
  }
  // A dry run writes nothing.
  EXPECT_EQ(snapshot(dir_.path()), repaired);
}

// Offsets past 4 GiB (a sparse table, where the file system makes one):
// regions there, the file grown from there, restored exactly.
TEST(UndoLargeFileTest, RegionsPastFourGibibytesAreRestored) {
  testing_dbf::TempDir dir;
  const fs::path table = dir / "big.dbf";
  constexpr int64_t kSize = (int64_t{1} << 32) + 1000;
  testing_dbf::write_file(table, pattern(1000, 3));
  std::error_code error;
  fs::resize_file(table, static_cast<std::uintmax_t>(kSize), error);
  if (error) GTEST_SKIP() << "no file of 4 GiB here: " << error.message();
  const std::vector<Change> changes{{"big.dbf", true,
                                     {{0, pattern(32, 4)},
                                      {(int64_t{1} << 32) - 100, pattern(300, 5)},
                                      {kSize - 10, pattern(50, 6)}}}};
  ASSERT_TRUE(repair(dir.path(), changes, Rest::kReadByWriter).ok());
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(table)), kSize + 40);
  const UndoPlan plan = undo_plan(table.string());
  ASSERT_TRUE(plan.check.ok());
  ASSERT_EQ(plan.regions.size(), 3U);
  EXPECT_EQ(plan.regions[1].offset, (int64_t{1} << 32) - 100);
  ASSERT_TRUE(undo_restore(table.string()).ok());
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(table)), kSize);
  EXPECT_EQ(testing_dbf::dir_entries(dir.path()), std::vector<std::string>{"big.dbf"});
  // Only the bytes the regions covered are looked at: the rest was checked
  // by its hash before the restore wrote anything.
  std::FILE* stream = std::fopen(table.string().c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  Bytes bytes(300);
  ASSERT_EQ(stream_seek(stream, (int64_t{1} << 32) - 100, SEEK_SET), 0);
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), stream), bytes.size());
  EXPECT_EQ(bytes, Bytes(300, 0));
  ASSERT_EQ(stream_seek(stream, 0, SEEK_SET), 0);
  bytes.resize(32);
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), stream), bytes.size());
  const Bytes head = pattern(1000, 3);
  EXPECT_EQ(bytes, Bytes(head.begin(), head.begin() + 32));
  std::fclose(stream);
}

// The writes a repair in place makes on a file of `size` bytes, round
// `salt`: its first bytes (the header prefix, the memo file's next free
// block) changed, for a table a run in its middle too, and bytes appended.
std::vector<Write> writes_on(const Bytes& old, bool table, unsigned salt) {
  const auto size = static_cast<int64_t>(old.size());
  std::vector<Write> writes;
  const int64_t head = std::min<int64_t>(size, table ? 32 : 4);
  if (head > 0) {
    Bytes changed(old.begin(), old.begin() + head);
    for (uint8_t& b : changed) b = static_cast<uint8_t>(b ^ (0x55 + salt));
    writes.push_back({0, changed});
  }
  const int64_t middle = std::max<int64_t>(head, size / 2);
  const int64_t length = std::min<int64_t>(700, size - middle);
  if (table && length > 0) writes.push_back({middle, pattern(static_cast<std::size_t>(length), salt)});
  writes.push_back({size, table ? text("\x1A") : text("\x1A\x1A")});
  return writes;
}

// Every table of the corpus and the memo file beside it, repaired twice
// and restored twice, is byte for byte as it was.
TEST(UndoCorpusTest, TwoRepairsOfEveryCorpusTableAreUndoneExactly) {
  SKIP_WITHOUT_CORPUS();
  const fs::path corpus = testing_dbf::corpus_dir();
  int round = 0;
  for (const fs::path& path : testing_dbf::corpus_tables()) {
    const std::string relative = fs::relative(path, corpus).generic_string();
    SCOPED_TRACE(relative);
    testing_dbf::TempDir dir;
    const fs::path table = testing_dbf::copy_corpus_table(relative, dir.path());
    const Snapshot original = snapshot(dir.path());
    for (unsigned salt = 1; salt <= 2; ++salt) {
      std::vector<Change> changes{{table.filename().string(), true, {}}};
      for (const auto& [name, bytes] : snapshot(dir.path()).files) {
        if (name.ends_with(".undo")) continue;
        if (name != changes.front().name) changes.push_back({name, false, {}});
      }
      for (Change& c : changes) c.writes = writes_on(testing_dbf::read_file(dir / c.name), c.table, salt);
      const Rest rest = static_cast<Rest>(round++ % 3);
      const UndoResult result = repair(dir.path(), changes, rest);
      ASSERT_TRUE(result.ok()) << static_cast<int>(result.code) << " " << result.file;
    }
    for (int undo = 0; undo < 2; ++undo) {
      const UndoResult result = undo_restore(table.string());
      ASSERT_TRUE(result.ok()) << static_cast<int>(result.code) << " " << result.file << " "
                               << result.offset;
    }
    EXPECT_EQ(snapshot(dir.path()), original);
  }
}

}  // namespace
