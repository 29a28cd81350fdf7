#include "memo/memo_kind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/corpus.h"
#include "support/table_builder.h"

namespace {

using testing_dbf::Bytes;

DbfByteReader reader_of(const Bytes& file) {
  return [&file](int64_t offset, uint8_t* out, std::size_t count) -> std::size_t {
    if (offset < 0 || static_cast<uint64_t>(offset) >= file.size()) return 0;
    const auto at = static_cast<std::size_t>(offset);
    const std::size_t n = std::min(count, file.size() - at);
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), n, out);
    return n;
  };
}

MemoKind kind_of(const Bytes& file) {
  return memo_kind_by_content(reader_of(file), static_cast<int64_t>(file.size()));
}

// A header block and one memo block of `block` bytes after it.
Bytes memo_file(uint32_t block, std::initializer_list<uint8_t> head,
                std::initializer_list<std::pair<std::size_t, uint8_t>> header_bytes) {
  Bytes b(512, 0);
  for (const auto& [at, byte] : header_bytes) b[at] = byte;
  Bytes data(std::max<uint32_t>(block, 16), ' ');
  std::copy(head.begin(), head.end(), data.begin());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(MemoKind, ByTheBytesOfEachLayout) {
  using enum MemoKind;
  struct Case {
    const char* name;
    Bytes file;
    MemoKind kind;
  };
  const Case cases[] = {
      {"dBASE III text", memo_file(512, {'T', 'e', 'x', 't', 0x1A, 0x1A}, {{0, 2}}), dbt3},
      // A block size at offset 20 alone does not make a dBASE IV file: its
      // memos start with FF FF 08 00.
      {"dBASE III with a block size", memo_file(512, {'T', 'e', 'x', 't'}, {{0, 2}, {21, 2}}),
       dbt3},
      {"dBASE IV", memo_file(512, {0xFF, 0xFF, 0x08, 0x00, 12, 0, 0, 0}, {{0, 2}, {21, 2}}), dbt4},
      {"FoxPro text", memo_file(64, {0, 0, 0, 1, 0, 0, 0, 4}, {{3, 9}, {7, 64}}), fpt},
      {"FoxPro picture", memo_file(64, {0, 0, 0, 0, 0, 0, 0, 4}, {{3, 9}, {7, 64}}), fpt},
      {"FoxPro blocks of 1 byte", memo_file(1, {0, 0, 0, 1, 0, 0, 0, 1}, {{2, 2}, {7, 1}}), fpt},
      // Neither a FoxPro memo (no type beyond 2) nor a dBASE III file (its
      // next free block, read little-endian, lies far past the file's end).
      {"FoxPro with a type beyond 2", memo_file(64, {0, 0, 0, 9}, {{3, 9}, {7, 64}}), none},
      {"a block of 0xFF", Bytes(1024, 0xFF), none},
      // Empty memo files: the header alone.
      {"empty dBASE III", Bytes(512, 0), dbt3},
      {"empty dBASE IV",
       [] {
         Bytes b(512, 0);
         b[21] = 2;
         return b;
       }(),
       dbt4},
      {"empty FoxPro",
       [] {
         Bytes b(512, 0);
         b[7] = 64;
         return b;
       }(),
       fpt},
      {"shorter than a header", Bytes(511, 0), none},
      {"nothing", Bytes{}, none},
  };
  for (const Case& c : cases) EXPECT_EQ(kind_of(c.file), c.kind) << c.name;
}

// dBASE IV marks every memo's first block: a damaged head on the first one
// leaves the layout to the blocks after it. A file of no memo is judged by
// its header alone, and says so.
TEST(MemoKind, AMemoShowsTheLayoutAndADamagedFirstHeadDoesNotHideIt) {
  Bytes dbase4 = memo_file(512, {0x00, 0xFF, 0x08, 0x00, 12, 0, 0, 0}, {{0, 3}, {21, 2}});
  Bytes second(512, ' ');
  const uint8_t mark[] = {0xFF, 0xFF, 0x08, 0x00, 12, 0, 0, 0};
  std::copy(std::begin(mark), std::end(mark), second.begin());
  dbase4.insert(dbase4.end(), second.begin(), second.end());
  bool from_a_memo = false;
  EXPECT_EQ(memo_kind_by_content(reader_of(dbase4), static_cast<int64_t>(dbase4.size()),
                                 &from_a_memo),
            MemoKind::dbt4);
  EXPECT_TRUE(from_a_memo);

  Bytes empty(512, 0);
  empty[21] = 2;
  EXPECT_EQ(memo_kind_by_content(reader_of(empty), static_cast<int64_t>(empty.size()),
                                 &from_a_memo),
            MemoKind::dbt4);
  EXPECT_FALSE(from_a_memo);
  const Bytes text = memo_file(512, {'T', 'e', 'x', 't', 0x1A, 0x1A}, {{0, 2}});
  EXPECT_EQ(memo_kind_by_content(reader_of(text), static_cast<int64_t>(text.size()), &from_a_memo),
            MemoKind::dbt3);
  EXPECT_TRUE(from_a_memo);
}

TEST(MemoKind, RealMemoFiles) {
  SKIP_WITHOUT_CORPUS();
  using enum MemoKind;
  const std::pair<const char*, MemoKind> files[] = {
      {"infused_dbf/dbase_83.dbt", dbt3},
      {"yellowfeather_DbfDataReader/INNAKLKVT20180904.dbt", dbt3},
      {"incubus_DBD-XBase/test.dbt", dbt3},
      {"infused_dbf/dbase_8b.dbt", dbt4},
      {"yellowfeather_DbfDataReader/client.dbt", dbt4},
      {"infused_dbf/dbase_f5.fpt", fpt},
      {"yortus_DBFFile/vfp9_memo_bs1.fpt", fpt},
      {"olemb_dbfread/memotest.FPT", fpt},
  };
  for (const auto& [name, kind] : files) {
    EXPECT_EQ(memo_file_kind_by_content(testing_dbf::corpus_file(name).string()), kind) << name;
  }
  EXPECT_EQ(memo_file_kind_by_content("no such memo file.dbt"), none);
}

}  // namespace
