// The memo file library over the corpus's real pairs (read where they lie)
// and small memo files made here with one fault each.

#include "memo/memo_file.h"
#include "memo/memo_kind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/errors.h"
#include "support/file_slots.h"
#include "support/memo_reader.h"
#include "support/table_builder.h"

namespace {

namespace fs = std::filesystem;
using testing_dbf::Bytes;
using testing_dbf::TempDir;

// Checks how memo pointers are read and written, how a memo's extent is judged, and how memos are
// copied into a new file. The pointer, block claim and next-free tests work on values built in
// place. The rest use a fixture holding one open memo file: a test opens it, judges block numbers
// into extents, then may hand an extent to a writer that goes through create, copy, finish and
// commit, or abandon. Expected bytes come from small builders or from the test support's own memo
// reader, so the library is not checked against itself. The function here maps that reader's
// layouts to the library's kinds, with none for a layout it does not list.
MemoKind kind_of(testing_dbf::MemoLayout layout) {
  switch (layout) {
    case testing_dbf::MemoLayout::kDbase3: return MemoKind::dbt3;
    case testing_dbf::MemoLayout::kDbase4: return MemoKind::dbt4;
    case testing_dbf::MemoLayout::kFoxPro: return MemoKind::fpt;
    default: return MemoKind::none;
  }
}

// Closes the memo file at scope end, and checks no stream was left open.
class MemoTest : public ::testing::Test {
 protected:
  // The count is taken before a test opens anything, so the check at the end measures streams the
  // test itself left open, whatever was open before.
  void SetUp() override { streams_ = fs_open_count(); }
  void TearDown() override {
    // The close has to come before the count. Several tests have already closed memo_ by then, so
    // a second close must do no harm.
    memo_close(&memo_);
    EXPECT_EQ(fs_open_count(), streams_);
  }
  void open(const fs::path& file, MemoKind kind, int update = 0) {
    // A failed ASSERT returns from this helper, not from the test that called it, so the test's
    // next lines still run.
    ASSERT_EQ(memo_open(&memo_, file.string().c_str(), kind, update), 0) << err_object();
  }
  MemoExtent judge(const MemoPointer& pointer) {
    MemoExtent extent;
    // A bad pointer is not a failed call: memo_extent returns 0 and puts what it found in the
    // verdict. A nonzero return would mean the judging itself did not work.
    EXPECT_EQ(memo_extent(memo_, pointer, &extent), 0);
    return extent;
  }
  MemoExtent judge_block(uint64_t block) {
    // Fields not set here keep MemoPointer's defaults, so the verdict depends on the block number.
    MemoPointer pointer;
    pointer.present = true;
    pointer.block = block;
    return judge(pointer);
  }

  MemoFile memo_;
  int16_t streams_ = 0;
};

// ---- Pointers ----

struct PointerCase {
  const char* text;
  bool present;
  bool number;
  uint64_t block;
  bool zero_padded;
};

// The kind a memo file's bytes bear out, whatever its name: a header alone
// by its block size and next free block.
TEST(MemoKindOfFile, TellsFoxProFromDbaseByTheHeader) {
  const TempDir dir;
  Bytes dbase(1024, 0);
  dbase[0] = 2;  // little-endian next free block 2: the file's end
  // Both size fields are zero in the bytes above, so the block at 512 decides: it lacks dBASE IV's
  // mark and next free block 2 ends at 1024, within reach of the file. Here the block size of 64
  // puts the first data block at 512, where four zero bytes read as type 0, a FoxPro picture.
  Bytes foxpro(1024, 0);
  foxpro[3] = 16;  // big-endian next free block 16 of 64 bytes
  foxpro[7] = 64;
  // Both size fields read as 65535, which puts a first data block past these 1024 bytes. The block
  // at 512 has no dBASE IV mark, and the next free block lies far past the end, so no layout is
  // left.
  Bytes neither(1024, 0xFF);
  const struct {
    const char* name;
    const Bytes* bytes;
    MemoKind kind;
  } kCases[] = {{"a.dbt", &dbase, MemoKind::dbt3}, {"b.dbt", &foxpro, MemoKind::fpt},
                {"c.fpt", &dbase, MemoKind::dbt3}, {"d.fpt", &neither, MemoKind::none}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing_dbf::write_file(dir / c.name, *c.bytes);
    EXPECT_EQ(memo_file_kind_by_content((dir / c.name).string()), c.kind);
  }
  // Ten bytes cannot hold the 512-byte header, and a file that cannot be opened gives the same
  // answer instead of an error.
  testing_dbf::write_file(dir / "short.dbt", Bytes(10, 0));
  EXPECT_EQ(memo_file_kind_by_content((dir / "short.dbt").string()), MemoKind::none);
  EXPECT_EQ(memo_file_kind_by_content((dir / "missing.dbt").string()), MemoKind::none);
}

TEST(MemoPointerText, ReadsTheWaysWritersStoreBlockNumbers) {
  const PointerCase cases[] = {
      {"         3", true, true, 3, false},
      {"0000000064", true, true, 64, true},
      {"      9999", true, true, 9999, false},
      {"          ", false, true, 0, false},
      {"0000000000", false, true, 0, true},
      {"12        ", true, true, 12, false},  // left-justified: still the number
      {"  12x4    ", true, false, 0, false},
      {"   -12    ", true, false, 0, false},
      {"  1 2     ", true, false, 0, false},
  };
  for (const PointerCase& c : cases) {
    SCOPED_TRACE(c.text);
    const MemoPointer p = memo_read_pointer(reinterpret_cast<const uint8_t*>(c.text), 10);
    EXPECT_EQ(p.present, c.present);
    EXPECT_EQ(p.number, c.number);
    // A block number means something when the text parsed as a number, and the padding style when
    // a block is also present. The last column is therefore not compared for blank, all-zero or
    // malformed fields.
    if (c.number) {
      EXPECT_EQ(p.block, c.block);
    }
    if (c.present && c.number) {
      EXPECT_EQ(p.zero_padded, c.zero_padded);
    }
  }
  // A field of NUL bytes counts as no memo, as blanks and all zeros do.
  const uint8_t nul[10] = {};
  EXPECT_FALSE(memo_read_pointer(nul, 10).present);
  const char* huge = "99999999999999999999999";  // past 64 bits
  // A value of 23 digits does not fit 64 bits, whose largest has 20. It must be reported as no
  // number, not wrapped round to some other block.
  EXPECT_FALSE(memo_read_pointer(reinterpret_cast<const uint8_t*>(huge), 23).number);
}

TEST(MemoPointerText, WritesInTheStyleItFoundAndRefusesWhatDoesNotFit) {
  uint8_t field[10];
  // The pointers read here serve as style samples: the writer takes the block from its own
  // argument and the padding from the pointer passed last.
  const MemoPointer blanks = memo_read_pointer(reinterpret_cast<const uint8_t*>("         3"), 10);
  const MemoPointer zeros = memo_read_pointer(reinterpret_cast<const uint8_t*>("0000000064"), 10);
  ASSERT_TRUE(memo_write_pointer(field, 10, 417, blanks));
  EXPECT_EQ(std::string(field, field + 10), "       417");
  ASSERT_TRUE(memo_write_pointer(field, 10, 417, zeros));
  EXPECT_EQ(std::string(field, field + 10), "0000000417");
  // Ten thousand million has 11 digits and the field 10, so the write is refused instead of
  // storing a shortened number that names another block.
  EXPECT_FALSE(memo_write_pointer(field, 10, 10000000000ULL, blanks));
  memo_clear_pointer(field, 10);
  EXPECT_EQ(std::string(field, field + 10), "          ");
}

TEST(MemoPointerBinary, IsALittleEndianBlockNumber) {
  // The width chooses the form: 4 bytes are binary, 10 are text. The low byte comes first, so
  // 0x0B2D is 11 * 256 + 45 = 2861.
  uint8_t field[4] = {0x2D, 0x0B, 0, 0};
  const MemoPointer p = memo_read_pointer(field, 4);
  EXPECT_TRUE(p.present);
  EXPECT_EQ(p.block, 2861u);
  ASSERT_TRUE(memo_write_pointer(field, 4, 0x01020304, p));
  EXPECT_EQ(std::vector<uint8_t>(field, field + 4), (std::vector<uint8_t>{4, 3, 2, 1}));
  // This is 2 to the power of 32, one more than four bytes can hold.
  EXPECT_FALSE(memo_write_pointer(field, 4, 0x100000000ULL, p));
  memo_clear_pointer(field, 4);
  EXPECT_FALSE(memo_read_pointer(field, 4).present);
}

TEST(MemoBlockClaimsTest, NamesTheFirstRecordOnABlock) {
  MemoBlockClaims claims;
  // Zero means the block was free until now. Otherwise the result is the record that claimed it
  // first, so block 8 still answers 1 to record 7, although record 5 asked in between.
  EXPECT_EQ(claims.claim(8, 1), 0);
  EXPECT_EQ(claims.claim(9, 2), 0);
  EXPECT_EQ(claims.claim(8, 5), 1);
  EXPECT_EQ(claims.claim(8, 7), 1);
}

// ---- The corpus pairs ----

struct Pair {
  fs::path table;
  fs::path memo;
  MemoKind kind;
};

std::vector<Pair> corpus_pairs() {
  std::vector<Pair> pairs;
  for (const fs::path& table : testing_dbf::corpus_tables()) {
    const std::optional<fs::path> memo = testing_dbf::memo_file_beside(table);
    if (!memo) continue;
    const Bytes head = testing_dbf::read_file(table);
    // The first byte of the table chooses the memo layout. Pairs whose layout has no kind here are
    // left out, as are tables with no memo file beside them.
    const MemoKind kind = kind_of(testing_dbf::memo_layout_of(head.at(0)));
    if (kind != MemoKind::none) pairs.push_back({table, *memo, kind});
  }
  return pairs;
}

// Every pointer of every healthy pair is good, no two share a block, and the
// header's next free block is the sound one; a copy of every memo into a new
// file reads back the same, in sequential blocks.
TEST_F(MemoTest, EveryCorpusPairIsHealthyAndCopiesMemoForMemo) {
  SKIP_WITHOUT_CORPUS();
  const std::vector<Pair> pairs = corpus_pairs();
  // A lower bound on the pairs found keeps the loop below from passing because it had nothing to
  // check.
  EXPECT_GE(pairs.size(), 23u);
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.table.string());
    const Bytes table = testing_dbf::read_file(pair.table);
    const Bytes old_memo = testing_dbf::read_file(pair.memo);
    open(pair.memo, pair.kind);
    ASSERT_EQ(memo_.state, MemoHeaderState::kGood);

    const TempDir dir;
    const fs::path copy = dir / "copy.memo";
    MemoWriter out;
    // The open source file is the model for the new one, which takes over its block size, as the
    // reread at the end confirms.
    ASSERT_EQ(memo_create(&out, copy.string().c_str(), memo_), 0);
    MemoBlockClaims claims;
    uint64_t used_end = 0;
    std::vector<std::pair<uint64_t, uint64_t>> moved;  // old block, new block
    const std::vector<testing_dbf::MemoValue> values = testing_dbf::memo_values(table, old_memo);
    for (const testing_dbf::MemoValue& value : values) {
      // Block 0 stands for a record without a memo.
      if (value.block == 0) continue;
      SCOPED_TRACE("record " + std::to_string(value.record) + " " + value.field);
      const MemoExtent extent = judge_block(value.block);
      EXPECT_EQ(extent.verdict, MemoVerdict::kGood);
      EXPECT_EQ(claims.claim(value.block, static_cast<int64_t>(value.record)), 0);
      // end_block is one past the memo's last block, so the largest one is the lowest next free
      // block that covers them all.
      used_end = std::max(used_end, extent.end_block);
      uint64_t new_block = 0;
      ASSERT_EQ(memo_copy(&out, memo_, extent, &new_block), 0);
      moved.emplace_back(value.block, new_block);
    }
    EXPECT_EQ(memo_sound_next_free(memo_, used_end), memo_.next_free);
    // This count includes the header's blocks, so it serves below both as the file's size in
    // blocks and as the next free block its header must hold.
    const uint64_t written = out.next_block;
    ASSERT_EQ(memo_finish(&out), 0);
    EXPECT_FALSE(fs::exists(copy));  // only its temporary file, until the commit
    ASSERT_EQ(memo_commit(&out), 0);

    const Bytes new_memo = testing_dbf::read_file(copy);
    const auto layout = testing_dbf::memo_layout_of(table.at(0));
    EXPECT_EQ(new_memo.size(), written * memo_.block_size);
    if (!moved.empty()) {
      EXPECT_EQ(moved.front().second, memo_.first_block);
    }
    uint64_t least = memo_.first_block;  // sequential: each after the one before
    for (const auto& [from, to] : moved) {
      EXPECT_GE(to, least);
      const std::optional<Bytes> before = testing_dbf::memo_at(old_memo, layout, from);
      const std::optional<Bytes> after = testing_dbf::memo_at(new_memo, layout, to);
      // Without this check two failed reads would compare equal as empty optionals and the copy
      // would seem to match.
      ASSERT_TRUE(before.has_value());
      EXPECT_EQ(after, before) << "block " << from << " -> " << to;
      least = to + 1;
    }
    MemoFile reread;
    ASSERT_EQ(memo_open(&reread, copy.string().c_str(), pair.kind, 0), 0);
    EXPECT_EQ(reread.next_free, written);
    EXPECT_EQ(reread.block_size, memo_.block_size);
    memo_close(&reread);
    // The next pair opens into the same memo_, so this one must be closed first.
    memo_close(&memo_);
  }
}

// ---- Memo files with one fault each ----

Bytes dbase3_memo(const std::vector<std::string>& texts, bool terminate_last = true) {
  Bytes file(512, 0);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Bytes block(texts[i].begin(), texts[i].end());
    // With terminate_last false the last text gets neither end marker nor padding, so the file
    // stops in the middle of a block.
    if (terminate_last || i + 1 < texts.size()) {
      block.push_back(0x1A);
      block.push_back(0x1A);
      // Rounds up to whole blocks: 5 bytes and two markers fill 512, while 700 and two need 1024.
      block.resize((block.size() + 511) / 512 * 512, 0);
    }
    file.insert(file.end(), block.begin(), block.end());
  }
  // A partly filled last block counts as a whole one. The 2057 bytes of the cut file below give
  // next free block 5.
  testing_dbf::put32(file, 0, static_cast<uint32_t>((file.size() + 511) / 512));
  return file;
}

// FoxPro: big-endian next free block and block size; blocks of `size`.
Bytes foxpro_memo(uint16_t size, const std::vector<std::string>& texts) {
  Bytes file(512, 0);
  file[6] = static_cast<uint8_t>(size >> 8);
  file[7] = static_cast<uint8_t>(size);
  for (const std::string& text : texts) {
    // Big-endian type 1, text, then a four-byte length of which the two low bytes are filled in,
    // so texts must stay under 65536 bytes.
    Bytes block{0, 0, 0, 1, 0, 0, 0, 0};
    block[6] = static_cast<uint8_t>(text.size() >> 8);
    block[7] = static_cast<uint8_t>(text.size());
    block.insert(block.end(), text.begin(), text.end());
    block.resize((block.size() + size - 1) / size * size, 0);
    file.insert(file.end(), block.begin(), block.end());
  }
  // The division is exact when `size` divides the 512-byte header, since the memos are padded to
  // whole blocks. Sizes 1, 64 and 512 all do.
  const auto next = static_cast<uint32_t>(file.size() / size);
  file[2] = static_cast<uint8_t>(next >> 8);
  file[3] = static_cast<uint8_t>(next);
  return file;
}

Bytes dbase4_memo(const std::vector<std::string>& texts) {
  Bytes file(512, 0);
  testing_dbf::put16(file, 20, 512);
  for (const std::string& text : texts) {
    Bytes block{0xFF, 0xFF, 0x08, 0x00, 0, 0, 0, 0};
    // The stored length counts the 8 bytes of the block's own head, so "one" is stored as 11.
    testing_dbf::put32(block, 4, static_cast<uint32_t>(text.size() + 8));
    block.insert(block.end(), text.begin(), text.end());
    block.resize((block.size() + 511) / 512 * 512, 0);
    file.insert(file.end(), block.begin(), block.end());
  }
  testing_dbf::put32(file, 0, static_cast<uint32_t>(file.size() / 512));
  return file;
}

TEST_F(MemoTest, Dbase3JudgesBoundsAndKeepsACutText) {
  const TempDir dir;
  // Block 1 holds "first", blocks 2 and 3 the 700 bytes, and block 4 the 9 bytes at which the file
  // ends.
  Bytes file = dbase3_memo({"first", std::string(700, 'x'), "cut short"}, false);
  testing_dbf::write_file(dir / "t.dbt", file);
  open(dir / "t.dbt", MemoKind::dbt3);
  EXPECT_EQ(memo_.first_block, 1u);
  EXPECT_EQ(memo_.next_free, 5u);

  const MemoExtent first = judge_block(1);
  EXPECT_EQ(first.verdict, MemoVerdict::kGood);
  // For dBASE III the extent counts the text without its end markers. The kinds with block heads
  // count the 8 head bytes as well.
  EXPECT_EQ(first.bytes, 5);
  EXPECT_EQ(first.end_block, 2u);
  const MemoExtent long_text = judge_block(2);
  EXPECT_EQ(long_text.verdict, MemoVerdict::kGood);
  EXPECT_EQ(long_text.end_block, 4u);
  const MemoExtent cut = judge_block(4);
  EXPECT_EQ(cut.verdict, MemoVerdict::kCut);
  EXPECT_EQ(cut.bytes, 9);
  // A cut text can still be read, so its pointer must not be among those a repair clears.
  EXPECT_FALSE(memo_verdict_clears(cut.verdict));
  EXPECT_EQ(judge_block(5).verdict, MemoVerdict::kPastEnd);
  EXPECT_EQ(judge_block(9999).verdict, MemoVerdict::kPastEnd);
  EXPECT_EQ(judge_block(0).verdict, MemoVerdict::kBelowFirst);
  MemoPointer not_number;
  not_number.present = true;
  not_number.number = false;
  EXPECT_EQ(judge(not_number).verdict, MemoVerdict::kNotNumber);

  // A cut text is copied with the end marker it lacked.
  MemoWriter out;
  ASSERT_EQ(memo_create(&out, (dir / "n.dbt").string().c_str(), memo_), 0);
  uint64_t block = 0;
  // The cut memo goes first to show that new blocks follow the order of copying, not the order in
  // the old file.
  ASSERT_EQ(memo_copy(&out, memo_, cut, &block), 0);
  EXPECT_EQ(block, 1u);
  ASSERT_EQ(memo_copy(&out, memo_, first, &block), 0);
  EXPECT_EQ(block, 2u);
  ASSERT_EQ(memo_finish(&out), 0);
  ASSERT_EQ(memo_commit(&out), 0);
  const Bytes copy = testing_dbf::read_file(dir / "n.dbt");
  ASSERT_EQ(copy.size(), 3u * 512);
  EXPECT_EQ(testing_dbf::get32(copy, 0), 3u);
  EXPECT_EQ(std::string(copy.begin() + 512, copy.begin() + 523), "cut short\x1A\x1A");
  EXPECT_EQ(std::string(copy.begin() + 1024, copy.begin() + 1031), "first\x1A\x1A");

  // The header repair in place: the next free block, and the cut text's end.
  memo_close(&memo_);
  open(dir / "t.dbt", MemoKind::dbt3, 1);
  // The marker goes right after the last text byte with no padding, so the file grows by two
  // bytes. The 7 is stored as given, and the comparison below shows that no other byte changed.
  ASSERT_EQ(memo_append_end_marker(&memo_), 0);
  ASSERT_EQ(memo_write_next_free(&memo_, 7), 0);
  memo_close(&memo_);
  file.push_back(0x1A);
  file.push_back(0x1A);
  testing_dbf::put32(file, 0, 7);
  EXPECT_EQ(testing_dbf::read_file(dir / "t.dbt"), file);
}

TEST_F(MemoTest, Dbase4JudgesItsBlockHeaders) {
  const TempDir dir;
  Bytes file = dbase4_memo({"one", "two", std::string(600, 'y'), "four"});
  file[512 * 2] = 0x00;                           // block 2: broken start
  testing_dbf::put32(file, 512 * 4 + 4, 4);       // block 5: a length below its own header
  testing_dbf::put32(file, 512 * 5 + 4, 90000);   // block 6: a length past the end
  testing_dbf::put16(file, 20, 512);
  testing_dbf::write_file(dir / "t.dbt", file);
  open(dir / "t.dbt", MemoKind::dbt4);
  EXPECT_EQ(memo_.block_size, 512u);
  EXPECT_EQ(judge_block(1).verdict, MemoVerdict::kGood);
  // 8 bytes of head and 3 of text.
  EXPECT_EQ(judge_block(1).bytes, 11);
  EXPECT_EQ(judge_block(2).verdict, MemoVerdict::kWrongBlockHeader);
  EXPECT_EQ(judge_block(3).verdict, MemoVerdict::kGood);
  // 608 bytes with the head take two blocks, 3 and 4.
  EXPECT_EQ(judge_block(3).end_block, 5u);
  EXPECT_EQ(judge_block(4).verdict, MemoVerdict::kWrongBlockHeader);  // inside block 3's text
  EXPECT_EQ(judge_block(6).verdict, MemoVerdict::kPastEnd);
  EXPECT_EQ(judge_block(0).verdict, MemoVerdict::kBelowFirst);

  memo_close(&memo_);
  testing_dbf::put16(file, 20, 0);
  testing_dbf::write_file(dir / "t.dbt", file);
  // Opening still succeeds with a block size of zero; the fault shows in the state, which a caller
  // has to look at before judging blocks.
  open(dir / "t.dbt", MemoKind::dbt4);
  EXPECT_EQ(memo_.state, MemoHeaderState::kZeroBlockSize);
}

TEST_F(MemoTest, FoxProJudgesTypesAndLengthsInAnyBlockSize) {
  const TempDir dir;
  for (const uint16_t size : {uint16_t{1}, uint16_t{64}, uint16_t{512}}) {
    SCOPED_TRACE(size);
    Bytes file = foxpro_memo(size, {"alpha", "beta"});
    // The first block at or after byte 512 is 512, 8 or 1 for sizes 1, 64 and 512. "alpha" takes
    // 13 bytes with its head, so the second memo starts at block 525, 9 or 2.
    const uint32_t first = (512u + size - 1u) / size;
    const uint32_t second = first + (8u + 5u + size - 1u) / size;
    testing_dbf::write_file(dir / "t.fpt", file);
    open(dir / "t.fpt", MemoKind::fpt);
    EXPECT_EQ(memo_.first_block, first);
    EXPECT_EQ(judge_block(first).verdict, MemoVerdict::kGood);
    EXPECT_EQ(judge_block(first).bytes, 13);
    EXPECT_EQ(judge_block(second).verdict, MemoVerdict::kGood);
    EXPECT_EQ(judge_block(first - 1).verdict, MemoVerdict::kBelowFirst);
    memo_close(&memo_);

    file[second * size + 3] = 7;  // no type of FoxPro's
    // This is the second byte of the big-endian length, so the memo now claims over 15 million
    // bytes.
    file[first * size + 5] = 0xF0;  // a length past the end
    testing_dbf::write_file(dir / "t.fpt", file);
    open(dir / "t.fpt", MemoKind::fpt);
    EXPECT_EQ(judge_block(first).verdict, MemoVerdict::kLengthPastEnd);
    const MemoExtent wrong = judge_block(second);
    EXPECT_EQ(wrong.verdict, MemoVerdict::kWrongBlockHeader);
    EXPECT_EQ(wrong.found_type, 7u);
    memo_close(&memo_);
  }
}

TEST_F(MemoTest, AHeaderTooShortOrAMissingFileIsSaidSo) {
  const TempDir dir;
  testing_dbf::write_file(dir / "t.fpt", Bytes{0, 0, 0});
  open(dir / "t.fpt", MemoKind::fpt);
  EXPECT_EQ(memo_.state, MemoHeaderState::kTooShort);
  memo_close(&memo_);
  MemoFile missing;
  // A missing file does fail the open, unlike the short one above, and leaves slot at -1 with no
  // stream to close.
  EXPECT_EQ(memo_open(&missing, (dir / "none.fpt").string().c_str(), MemoKind::fpt, 0),
            ERR_OPEN);
  EXPECT_EQ(missing.slot, -1);
}

TEST_F(MemoTest, ANewMemoFileAppearsOnlyAtItsCommitAndNeverOverAnother) {
  const TempDir dir;
  testing_dbf::write_file(dir / "t.dbt", dbase3_memo({"text"}));
  open(dir / "t.dbt", MemoKind::dbt3);
  testing_dbf::write_file(dir / "taken.dbt", Bytes{1, 2, 3});
  MemoWriter out;
  EXPECT_EQ(memo_create(&out, (dir / "taken.dbt").string().c_str(), memo_), ERR_EXISTS);
  EXPECT_EQ(testing_dbf::read_file(dir / "taken.dbt"), (Bytes{1, 2, 3}));

  // The same writer is used again after the refused create, so that failure must leave nothing
  // behind in it.
  ASSERT_EQ(memo_create(&out, (dir / "n.dbt").string().c_str(), memo_), 0);
  uint64_t block = 0;
  ASSERT_EQ(memo_copy(&out, memo_, judge_block(1), &block), 0);
  ASSERT_EQ(memo_finish(&out), 0);
  memo_abandon(&out);  // a failure elsewhere: the unfinished pair must not appear
  const auto files = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
  // The two files are t.dbt and taken.dbt: the writer's temporary file has to be gone too, even
  // though finish had succeeded.
  EXPECT_EQ(files, 2);
  EXPECT_FALSE(fs::exists(dir / "n.dbt"));
}

TEST(MemoSoundNextFree, CoversTheBlocksInUseAndTheFileEnd) {
  MemoFile memo;
  memo.block_size = 64;
  memo.first_block = 8;
  // 20 whole blocks and 3 bytes round up to 21. Blocks in use up to 30 raise the answer to 30, and
  // a file of 100 bytes, 2 blocks, still gives the first data block, 8.
  memo.size = 64 * 20 + 3;
  EXPECT_EQ(memo_sound_next_free(memo, 0), 21u);
  EXPECT_EQ(memo_sound_next_free(memo, 30), 30u);
  memo.size = 100;
  EXPECT_EQ(memo_sound_next_free(memo, 0), 8u);
}

}  // namespace
