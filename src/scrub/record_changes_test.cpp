// What the record check changed over a run, as the scan notes it.

#include "scrub/record_changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scrub/scrub.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::vector<std::size_t> marked(const RecordChanges& changes) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < changes.offsets().size(); ++i) {
    if (changes.offsets()[i] != 0) at.push_back(i);
  }
  return at;
}

// The offsets the record check repaired in any record, and the records
// whose flag it repaired; records it left alone add nothing.
TEST(RecordChanges, MarkTheOffsetsTheRecordCheckChangedInAnyRecord) {
  const std::vector<std::string> records{
      std::string(" ab\x01" "de\x02") + "g",   // bytes 3 and 6
      std::string("\x00" "abcdefg", 8),        // the flag
      "*abcdefg",                              // nothing
      std::string(" a\x1b" "cdefg"),           // byte 2
  };
  RecordChanges changes(8);
  const ScrubPlan plan = scrub_plan(8, {});
  for (std::size_t r = 0; r < records.size(); ++r) {
    Bytes record = bytes_of(records[r]);
    const Bytes before = record;
    bool eof = false;
    if (scrub_record_planned(record.data(), plan, false, &eof) != 0) {
      changes.note(static_cast<int64_t>(r) + 1, before.data(), record.data());
    }
  }
  EXPECT_EQ(marked(changes), (std::vector<std::size_t>{2, 3, 6}));
  EXPECT_EQ(changes.deletion_changed(), std::vector<int64_t>{2});
}

// A flag changed by another repair than the record check's (a record of
// zero bytes marked deleted) counts the same; a made tail is marked whole,
// cut to the record, and never marks the flag.
TEST(RecordChanges, CountAFlagMarkedDeletedAndTheBytesOfABlankFilledTail) {
  RecordChanges changes(6);
  const Bytes zero(6, 0);
  const Bytes marked_deleted = bytes_of("*     ");
  changes.note(5, zero.data(), marked_deleted.data());
  EXPECT_EQ(changes.deletion_changed(), std::vector<int64_t>{5});
  EXPECT_EQ(marked(changes), (std::vector<std::size_t>{1, 2, 3, 4, 5}));

  RecordChanges tail(6);
  tail.note_made(4, 99);
  EXPECT_EQ(marked(tail), (std::vector<std::size_t>{4, 5}));
  tail.note_made(0, 1);
  EXPECT_EQ(marked(tail), (std::vector<std::size_t>{4, 5}));
  EXPECT_TRUE(tail.deletion_changed().empty());
}

}  // namespace
