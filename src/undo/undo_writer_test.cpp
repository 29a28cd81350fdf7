/*
 * Runs the undo writer, the reader and the restore on a small table in a temporary folder, and
 * judges a refusal by the code returned and by the folder, which must be as it was. Damage is made
 * by writing changed bytes over the undo file, misuse by calling the writer directly in a wrong
 * order, and a full disk by a file size limit in a forked child. The fixture gives each test its
 * own folder and table; the cases looped inside one test share that folder, so a case that left
 * something behind would disturb the next.
 */
#include "undo/undo_writer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "undo/undo_reader.h"
#include "undo/undo_restore.h"
#include "undo/undo_test_support.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace undo_test;

class UndoWriterTest : public ::testing::Test {
 protected:
  // The tests lean on this size of 700: 698 + 4 and 701 run past the end, 700 is where a region
  // that grows the file starts, and 710 leaves a gap of ten bytes.
  void SetUp() override { testing_dbf::write_file(dir_ / "t.dbf", pattern(700, 1)); }

  std::string table() const { return (dir_ / "t.dbf").string(); }
  fs::path undo() const { return dir_ / "t.dbf.undo"; }

  // A small undo file of one entry, for the damage below.
  Bytes small_undo_file() {
    // One region rewrites bytes in place, the other starts at the table's size, so the entry also
    // covers a file that grows. EXPECT and not ASSERT, which cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(repair(dir_.path(), {{"t.dbf", true, {{0, pattern(8, 2)}, {700, text("\x1A")}}}})
                    .ok());
    return testing_dbf::read_file(undo());
  }

  testing_dbf::TempDir dir_;
};

// Which of the three codes comes back may depend on the byte that is hit, so the damage test takes
// them as one. Success and kUnreadable do not count.
bool refused_as_bad(UndoCode code) {
  return code == UndoCode::kDamaged || code == UndoCode::kForeign ||
         code == UndoCode::kNewerVersion;
}

// Whatever byte of an undo file is changed, and wherever it is cut short,
// the reader, a restore and a further repair all refuse it, and none of them
// changes it or the table.
TEST_F(UndoWriterTest, DamagedUndoFileIsRefusedWhereverItIsDamaged) {
  const Bytes intact = small_undo_file();
  const Snapshot repaired = snapshot(dir_.path());
  const std::vector<Change> next{{"t.dbf", true, {{1, text("x")}}}};
  // The snapshot is taken with the damage in place, so the one comparison at the end covers all
  // four calls.
  const auto all_refuse = [&](const char* what, std::size_t at) {
    SCOPED_TRACE(testing::Message() << what << " at " << at);
    const Snapshot damaged = snapshot(dir_.path());
    UndoIndex index;
    EXPECT_TRUE(refused_as_bad(undo_read_index(undo().string(), index).code));
    EXPECT_TRUE(refused_as_bad(undo_plan(table()).check.code));
    const UndoResult restore = undo_restore(table());
    EXPECT_TRUE(refused_as_bad(restore.code));
    EXPECT_EQ(restore.file, undo().string());
    EXPECT_TRUE(refused_as_bad(record(dir_.path(), next).code));
    EXPECT_EQ(snapshot(dir_.path()), damaged);
  };
  // Each round starts from a fresh copy, so exactly one byte is wrong at a time; XOR with 1
  // changes a byte whatever its value.
  for (std::size_t at = 0; at < intact.size(); ++at) {
    Bytes flipped = intact;
    flipped[at] ^= 0x01;
    testing_dbf::write_file(undo(), flipped);
    all_refuse("flipped", at);
  }
  // The lengths run from 0 to one byte short of the whole. At n = 0 the undo file is there but
  // empty, which must be refused and not taken for a missing one.
  for (std::size_t n = 0; n < intact.size(); ++n) {
    testing_dbf::write_file(undo(), Bytes(intact.begin(), intact.begin() + static_cast<std::ptrdiff_t>(n)));
    all_refuse("cut", n);
  }
  // Put back whole, it restores.
  testing_dbf::write_file(undo(), intact);
  // The folder equals its state after the first repair, so the table came through all the refused
  // calls unchanged.
  EXPECT_EQ(snapshot(dir_.path()), repaired);
  EXPECT_TRUE(undo_restore(table()).ok());
}

TEST_F(UndoWriterTest, ForeignFileUnderTheUndoNameIsNeverOverwritten) {
  struct Case {
    const char* what;
    Bytes bytes;
    UndoCode code;
  };
  Bytes later = small_undo_file();
  later[16] = 2;  // version 2, its header checksum made right
  // The sum over the first 24 bytes is stored in bytes 24 to 31, lowest byte first:
  // 0x0102030405060708 would put 0x08 at 24 and 0x01 at 31. With a stale sum the file could be
  // refused as damaged, and the version check would go untested.
  const uint64_t sum = hash64(later.data(), 24, undo_format::kHeaderSeed);
  for (std::size_t i = 0; i < 8; ++i) later[24 + i] = static_cast<uint8_t>(sum >> (8 * i));
  const std::vector<Case> cases{
      {"a text", text("notes of the user\n"), UndoCode::kForeign},
      {"a table", testing_dbf::read_file(dir_ / "t.dbf"), UndoCode::kForeign},
      {"an empty file", {}, UndoCode::kForeign},
      {"a later version's undo file", later, UndoCode::kNewerVersion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_dbf::write_file(undo(), c.bytes);
    const Snapshot before = snapshot(dir_.path());
    EXPECT_EQ(undo_probe(table()).code, c.code);
    const UndoResult result = record(dir_.path(), {{"t.dbf", true, {{0, text("x")}}}});
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.file, undo().string());
    EXPECT_EQ(undo_restore(table()).code, c.code);
    EXPECT_EQ(snapshot(dir_.path()), before);
  }
}

TEST_F(UndoWriterTest, UndoNameTakenByAFolderIsRefused) {
  fs::create_directory(undo());
  EXPECT_EQ(record(dir_.path(), {{"t.dbf", true, {{0, text("x")}}}}).code, UndoCode::kUnreadable);
  EXPECT_TRUE(fs::is_directory(undo()));
  // The two names show that no temporary file was left beside the folder.
  EXPECT_EQ(testing_dbf::dir_entries(dir_.path()), (std::vector<std::string>{"t.dbf", "t.dbf.undo"}));
}

// What a killed run left of its temporary undo file goes at the next run on
// the table; names that only look alike stay.
TEST_F(UndoWriterTest, NextRunRemovesWhatAKilledRunLeftOfItsTemporaryFile) {
  // The first two are temporary names of this table, with one number or two before .tmp. The
  // others miss by one thing each: a letter for the number, a further ending, another table, no
  // .undo part.
  for (const char* name : {"t.dbf.undo.123.tmp", "t.dbf.undo.77.2.tmp", "t.dbf.undo.x.tmp",
                           "t.dbf.undo.12.tmp.old", "u.dbf.undo.5.tmp", "t.dbf.5.tmp"}) {
    testing_dbf::write_file(dir_ / name, text("left"));
  }
  ASSERT_TRUE(repair(dir_.path(), {{"t.dbf", true, {{0, text("x")}}}}).ok());
  EXPECT_EQ(testing_dbf::dir_entries(dir_.path()),
            (std::vector<std::string>{"t.dbf", "t.dbf.5.tmp", "t.dbf.undo", "t.dbf.undo.12.tmp.old",
                                      "t.dbf.undo.x.tmp", "u.dbf.undo.5.tmp"}));
  // A restore clears such leftovers too, not only a repair.
  testing_dbf::write_file(dir_ / "t.dbf.undo.9.tmp", text("left"));
  ASSERT_TRUE(undo_restore(table()).ok());
  EXPECT_FALSE(fs::exists(dir_ / "t.dbf.undo.9.tmp"));
}

// Calls against the writer's order are the caller's fault: the entry is
// refused, nothing is written and no temporary file stays.
TEST_F(UndoWriterTest, CallsOutOfOrderAreRefusedAndWriteNothing) {
  const Bytes old = testing_dbf::read_file(dir_ / "t.dbf");
  struct Case {
    const char* what;
    void (*calls)(UndoWriter&, int, const Bytes&);
    // True lets the loop below complete the rest hash. Otherwise a writer that overlooked the
    // fault would still give kMisuse, for the missing rest, and the case would prove nothing.
    bool rest_read_after = true;
  };
  const Case cases[] = {
      {"regions out of order",
       [](UndoWriter& w, int f, const Bytes& b) {
         w.add_region(f, 100, b.data() + 100, 4, "abcd", 4);
         w.add_region(f, 50, b.data() + 50, 4, "abcd", 4);
       }},
      {"overlapping regions",
       [](UndoWriter& w, int f, const Bytes& b) {
         // [100, 104) and [102, 106) share two bytes.
         w.add_region(f, 100, b.data() + 100, 4, "abcd", 4);
         w.add_region(f, 102, b.data() + 102, 4, "abcd", 4);
       }},
      {"a region in bytes the rest hash already has",
       [](UndoWriter& w, int f, const Bytes& b) {
         // Bytes 0 to 199 go into the rest hash first, so the region at 100 comes too late to be
         // skipped.
         w.feed_rest(f, 0, b.data(), 200);
         w.add_region(f, 100, b.data() + 100, 4, "abcd", 4);
       }},
      {"too few original bytes",
       [](UndoWriter& w, int f, const Bytes& b) { w.add_region(f, 100, b.data() + 100, 3, "abcd", 4); }},
      {"original bytes past the file's end",
       [](UndoWriter& w, int f, const Bytes& b) { w.add_region(f, 698, b.data() + 698, 4, "abcd", 4); }},
      {"a gap in what the file grows by",
       [](UndoWriter& w, int f, const Bytes&) { w.add_region(f, 710, nullptr, 0, "abcd", 4); }},
      {"rest bytes not where the last ended",
       [](UndoWriter& w, int f, const Bytes& b) { w.feed_rest(f, 1, b.data() + 1, 10); }},
      {"rest bytes past the file's size",
       [](UndoWriter& w, int f, const Bytes& b) { w.feed_rest(f, 0, b.data(), 701); }},
      {"a file after a region",
       [](UndoWriter& w, int f, const Bytes& b) {
         w.add_region(f, 0, b.data(), 1, "a", 1);
         w.add_file("t.dbt", false, 0);
       }},
      {"the rest never fed",
       [](UndoWriter& w, int f, const Bytes& b) { w.add_region(f, 0, b.data(), 1, "a", 1); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UndoWriter writer;
    ASSERT_TRUE(writer.begin(table(), 0).ok());
    const int f = writer.add_file(table(), true, static_cast<int64_t>(old.size()));
    ASSERT_EQ(f, 0);
    c.calls(writer, f, old);
    if (c.rest_read_after && writer.failure().ok()) writer.hash_rest_of(f);
    EXPECT_EQ(writer.commit().code, UndoCode::kMisuse);
    // The writer is still alive here, so the temporary file is gone without the help of its
    // destructor.
    EXPECT_EQ(testing_dbf::dir_entries(dir_.path()), std::vector<std::string>{"t.dbf"});
  }
  UndoWriter two_tables;
  ASSERT_TRUE(two_tables.begin(table(), 0).ok());
  EXPECT_EQ(two_tables.add_file(table(), true, 700), 0);
  // An entry has one table, so a second file given as the table is refused, and the failure sticks
  // until commit().
  EXPECT_EQ(two_tables.add_file("u.dbf", true, 700), -1);
  EXPECT_EQ(two_tables.commit().code, UndoCode::kMisuse);
  UndoWriter created_table;
  ASSERT_TRUE(created_table.begin(table(), 0).ok());
  EXPECT_EQ(created_table.add_file(table(), true, -1), -1);
  EXPECT_EQ(created_table.commit().code, UndoCode::kMisuse);
  UndoWriter folder_part;
  ASSERT_TRUE(folder_part.begin(table(), 0).ok());
  // A path that ends in a slash has no file name to keep.
  EXPECT_EQ(folder_part.add_file(dir_.path().string() + "/", false, 0), -1);
  EXPECT_EQ(folder_part.commit().code, UndoCode::kMisuse);
  EXPECT_EQ(testing_dbf::dir_entries(dir_.path()), std::vector<std::string>{"t.dbf"});
}

TEST_F(UndoWriterTest, TurnedOffItWritesNothing) {
  UndoWriter writer;
  writer.turn_off();
  EXPECT_TRUE(writer.is_off());
  // No begin() came before: a writer that is off needs none, and still gives a usable file number.
  const int f = writer.add_file(table(), true, 700);
  EXPECT_GE(f, 0);
  EXPECT_TRUE(writer.add_region(f, 0, "a", 1, "b", 1));
  EXPECT_TRUE(writer.hash_rest_of(f));
  EXPECT_TRUE(writer.commit().ok());
  EXPECT_EQ(testing_dbf::dir_entries(dir_.path()), std::vector<std::string>{"t.dbf"});
  // Nor does a writer dropped before its commit leave anything.
  {
    // The inner scope ends before the folder is looked at, so the destructor has run by then.
    UndoWriter dropped;
    ASSERT_TRUE(dropped.begin(table(), 0).ok());
    const int g = dropped.add_file(table(), true, 700);
    dropped.add_region(g, 0, "a", 1, "b", 1);
  }
  EXPECT_EQ(testing_dbf::dir_entries(dir_.path()), std::vector<std::string>{"t.dbf"});
}

// A disk that fills while the undo file is written (a file size limit, as
// `ulimit -f` sets it, with SIGXFSZ ignored): the repair is refused, the
// undo file and the table stay as they were and no temporary file is left.
TEST_F(UndoWriterTest, DiskThatFillsWhileTheUndoFileIsWrittenLeavesEverythingAsItWas) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no file size limit to fill a disk with";
#else
  testing_dbf::write_file(dir_ / "t.dbf", pattern(300000, 1));
  // This first entry gives the failing runs an undo file that they must leave alone.
  ASSERT_TRUE(repair(dir_.path(), {{"t.dbf", true, {{0, pattern(32, 2)}}}}).ok());
  const Snapshot before = snapshot(dir_.path());
  // Earlier entries are copied into the temporary file first, so the limit is the old size plus
  // the room left for the new entry.
  const auto old_size = static_cast<rlim_t>(fs::file_size(undo()));
  // Regions of 200000 bytes: the limit falls in them, in the stream's
  // buffer at the commit, and in the entry's last bytes.
  for (const rlim_t room : {rlim_t{1000}, rlim_t{150000}, rlim_t{200000}, rlim_t{200100}}) {
    SCOPED_TRACE(room);
    // The limit and the ignored signal are set in a child, so that the test process itself keeps
    // writing without them.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // By default the signal would end the child; ignored, it lets the write fail with an error
      // the writer can report.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{old_size + room, old_size + room};
      setrlimit(RLIMIT_FSIZE, &limit);
      const UndoResult result =
          record(dir_.path(), {{"t.dbf", true, {{0, pattern(200000, 3)}}}});
      // _exit() stops the child here, so it neither runs exit handlers nor goes on with the
      // parent's test. The verdict travels as the exit status.
      _exit(result.code == UndoCode::kWriteFailed && result.file == undo().string() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(snapshot(dir_.path()), before);
  }
  // Room enough, and the second entry is written.
  ASSERT_TRUE(record(dir_.path(), {{"t.dbf", true, {{0, pattern(200000, 3)}}}}).ok());
  // One entry from the repair above and one from this run: the four failed runs added none.
  uint32_t entries = 0;
  EXPECT_TRUE(undo_probe(table(), &entries).ok());
  EXPECT_EQ(entries, 2U);
#endif
}

}  // namespace
