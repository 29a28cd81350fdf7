#include "table/dbf_text_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/table_builder.h"

namespace {

using testing_dbf::Bytes;

Bytes bytes_of(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

DbfByteReader reader_of(const Bytes& file) {
  return [&file](int64_t offset, uint8_t* out, std::size_t count) -> std::size_t {
    if (offset < 0 || static_cast<uint64_t>(offset) >= file.size()) return 0;
    const auto at = static_cast<std::size_t>(offset);
    const std::size_t n = std::min(count, file.size() - at);
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), n, out);
    return n;
  };
}

// Everything the view shows, read in pieces of `piece` bytes.
Bytes read_all(const DbfTextView& view, const Bytes& file, std::size_t piece) {
  Bytes out;
  std::vector<uint8_t> buffer(piece);
  for (int64_t at = 0; at < view.size();) {
    const std::size_t got = view.read(reader_of(file), at, buffer.data(), piece);
    if (got == 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    at += static_cast<int64_t>(got);
  }
  return out;
}

struct Case {
  const char* name;
  DbfTransfer transfer;
  std::string file;      // as the transfer left it
  std::string original;  // what the view gives back; empty: no view
  std::size_t places;
};

const Case kCases[] = {
    {"LineFeedsBecamePairs", DbfTransfer::kLfToCrLf, "ab\r\ncd\r\n\r\nef", "ab\ncd\n\nef", 3},
    {"APairStaysAPair", DbfTransfer::kLfToCrLf, "a\r\r\nb", "a\r\nb", 1},
    {"PairAtTheStartAndEnd", DbfTransfer::kLfToCrLf, "\r\nx\r\n", "\nx\n", 2},
    {"BareLineFeedIsNoSuchTransfer", DbfTransfer::kLfToCrLf, "a\r\nb\nc", "", 0},
    {"NothingTouched", DbfTransfer::kLfToCrLf, "abc\rdef", "", 0},
    {"PairsBecameLineFeeds", DbfTransfer::kCrLfToLf, "ab\ncd\n\nef", "ab\r\ncd\r\n\r\nef", 3},
    {"LoneCarriageReturnsStay", DbfTransfer::kCrLfToLf, "a\rb\nc\r", "a\rb\r\nc\r", 1},
    {"APairIsNoSuchTransfer", DbfTransfer::kCrLfToLf, "a\nb\r\nc", "", 0},
    {"NoneIsNoView", DbfTransfer::kNone, "a\nb", "", 0},
};

class Views : public testing::TestWithParam<Case> {};

TEST_P(Views, GiveBackTheBytesBeforeTheTransfer) {
  const Case& c = GetParam();
  const Bytes file = bytes_of(c.file);
  const auto view =
      DbfTextView::build(c.transfer, static_cast<int64_t>(file.size()), reader_of(file));
  if (c.original.empty()) {
    EXPECT_EQ(view, nullptr);
    return;
  }
  ASSERT_NE(view, nullptr);
  const Bytes original = bytes_of(c.original);
  EXPECT_EQ(view->places(), c.places);
  EXPECT_EQ(view->size(), static_cast<int64_t>(original.size()));
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{64}}) {
    EXPECT_EQ(read_all(*view, file, piece), original) << piece;
  }
  // Every logical byte reads from the file offset the view names for it.
  for (int64_t at = 0; at < view->size(); ++at) {
    const int64_t from = view->file_offset(at);
    ASSERT_GE(from, 0);
    ASSERT_LT(from, static_cast<int64_t>(file.size()));
    const auto logical = original[static_cast<std::size_t>(at)];
    if (logical != 0x0D || c.transfer == DbfTransfer::kLfToCrLf) {
      EXPECT_EQ(file[static_cast<std::size_t>(from)], logical) << at;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Transfers, Views, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& p) {
                           return std::string(p.param.name);
                         });

// The file is untrusted: a reader that gives less than the size it was
// measured at, reads past the view's end and before its start all stay in bounds.
TEST(View, ReadsOnlyWhatTheFileGives) {
  const Bytes file = bytes_of("ab\r\ncd\r\nef");
  const auto view = DbfTextView::build(DbfTransfer::kLfToCrLf, 10, reader_of(file));
  ASSERT_NE(view, nullptr);
  std::vector<uint8_t> out(16, 0xEE);
  EXPECT_EQ(view->read(reader_of(file), 7, out.data(), out.size()), 1u);
  EXPECT_EQ(out[0], 'f');
  EXPECT_EQ(out[1], 0xEE);
  EXPECT_EQ(view->read(reader_of(file), 8, out.data(), out.size()), 0u);
  EXPECT_EQ(view->read(reader_of(file), -1, out.data(), out.size()), 0u);
  const Bytes shorter = bytes_of("ab\r\nc");
  EXPECT_EQ(view->read(reader_of(shorter), 0, out.data(), out.size()), 4u);
  // A file that cannot be read whole gives no view.
  EXPECT_EQ(DbfTextView::build(DbfTransfer::kLfToCrLf, 20, reader_of(file)), nullptr);
  // Nor does one that holds more places than a view keeps.
  EXPECT_EQ(DbfTextView::build(DbfTransfer::kLfToCrLf, 10, reader_of(file), 1), nullptr);
}

}  // namespace
