// The rest hash taken in segments: worked out here from its definition, it
// must match whatever way the bytes come, whole segments hashed elsewhere
// included; and a writer that hands segments over whole gives an entry that
// restores, or refuses, as one fed byte by byte.

#include "undo/undo_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "undo/undo_restore.h"
#include "undo/undo_test_support.h"
#include "undo/undo_writer.h"

namespace {

using namespace undo_format;
using undo_test::Bytes;

// Regions as [first, past) of the file.
using Spans = std::vector<std::pair<int64_t, int64_t>>;

// Regions are half-open, so {100, 150} covers 100 to 149 and two regions that touch share no byte.
bool in_a_region(const Spans& regions, int64_t at) {
  return std::any_of(regions.begin(), regions.end(),
                     [at](const auto& r) { return at >= r.first && at < r.second; });
}

// The segments of a file, as the format states them.
Spans segments_of(int64_t size, int64_t first_end, int64_t length) {
  // Worked out apart from RestHash, so that a mistake in its segment arithmetic cannot hide in the
  // expected value too. For size 20000, first end 161 and length 4096 the ends are 161, 4257,
  // 8353, 12449, 16545 and 20000, the last one cut at the size.
  Spans segments;
  int64_t end = length == 0 ? size : std::min(first_end, size);
  // The first segment is listed even when it is empty: a first end of 0 gives [0, 0) ahead of [0,
  // 4096), and the hash of no bytes still counts in the outer hash.
  segments.emplace_back(0, end);
  while (length > 0 && end < size) {
    const int64_t start = end;
    end = std::min(start + length, size);
    segments.emplace_back(start, end);
  }
  return segments;
}

Bytes rest_of(const Bytes& file, const Spans& regions, int64_t from, int64_t to) {
  Bytes rest;
  for (int64_t at = from; at < to; ++at) {
    if (!in_a_region(regions, at)) rest.push_back(file[static_cast<std::size_t>(at)]);
  }
  return rest;
}

// Two levels, as the format has them: a hash for each segment's bytes outside the regions, then
// one hash over those values.
uint64_t reference(const Bytes& file, const Spans& regions, int64_t first_end, int64_t length) {
  Bytes hashes;
  for (const auto& [from, to] : segments_of(static_cast<int64_t>(file.size()), first_end, length)) {
    const Bytes rest = rest_of(file, regions, from, to);
    // A segment that lies wholly in a region has no rest bytes but still adds its hash of nothing;
    // leaving it out would shift the hashes after it and change the result.
    const uint64_t h = hash64(rest.data(), rest.size(), kSegmentSeed);
    // Lowest byte first by shifting, so the outer hash sees the same 8 bytes on a processor of
    // either byte order.
    for (int i = 0; i < 8; ++i) hashes.push_back(static_cast<uint8_t>(h >> (8 * i)));
  }
  return hash64(hashes.data(), hashes.size(), kRestSeed);
}

struct Layout {
  const char* label;
  int64_t size;
  int64_t first_end;
  int64_t length;
  Spans regions;
};

// GoogleTest finds this by the argument's type and prints the label in a failure, instead of a
// dump of the struct's bytes.
void PrintTo(const Layout& l, std::ostream* os) { *os << l.label; }

// The regions are placed against the segment ends. In "blocks", with ends at 161 and 4257, one
// region starts just where the second segment does, one is that segment's last byte and one runs
// to the end of the file; {4200, 4300} lies across the end at 4257, and {4257, 8353} is exactly
// the third segment.
const Layout kLayouts[] = {
    {"one_segment", 20000, 0, 0, {{100, 150}, {9000, 9100}}},
    {"blocks", 20000, 161, 4096, {{161, 300}, {4256, 4257}, {19990, 20000}}},
    {"a_region_over_a_segment_end", 20000, 161, 4096, {{4200, 4300}}},
    {"a_segment_wholly_a_region", 20000, 161, 4096, {{4257, 8353}}},
    {"first_segment_empty", 9000, 0, 4096, {}},
    {"first_segment_past_the_end", 3000, 8000, 4096, {{10, 20}}},
    {"empty_file", 0, 0, 0, {}},
};

class RestHashTest : public ::testing::TestWithParam<Layout> {};

// Fed in pieces of any size, one byte at a time or whole; with each segment
// hashed elsewhere and handed over, or every other one: the same value.
TEST_P(RestHashTest, MatchesItsDefinitionHoweverTheBytesCome) {
  const Layout& l = GetParam();
  const Bytes file = undo_test::pattern(static_cast<std::size_t>(l.size), 3);
  const uint64_t expected = reference(file, l.regions, l.first_end, l.length);
  ASSERT_TRUE(valid_segments(l.size, l.first_end, l.length));

  // The last size is more than the file holds, so only regions cut the bytes: in "blocks" one call
  // then covers 4257 to 19990 and add() has to split it at 8353, 12449 and 16545 itself. The empty
  // file makes no call at all, and its digest must still count one empty segment.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, file.size() + 1}) {
    SCOPED_TRACE(piece);
    RestHash rest(l.size, l.first_end, l.length);
    for (int64_t at = 0; at < l.size;) {
      if (in_a_region(l.regions, at)) {
        ++at;
        continue;
      }
      int64_t end = at;
      while (end < l.size && !in_a_region(l.regions, end) &&
             end - at < static_cast<int64_t>(piece)) {
        ++end;
      }
      ASSERT_TRUE(rest.add(at, file.data() + at, static_cast<std::size_t>(end - at)));
      at = end;
    }
    EXPECT_EQ(rest.digest(), expected);
  }

  // With 1 every segment is handed over whole; with 2 the first, third and so on are, and those
  // between are fed byte by byte, so add_segment() has to close a segment that add() left open.
  for (const int every : {1, 2}) {
    SCOPED_TRACE(every);
    RestHash rest(l.size, l.first_end, l.length);
    int k = 0;
    for (const auto& [from, to] : segments_of(l.size, l.first_end, l.length)) {
      const Bytes bytes = rest_of(file, l.regions, from, to);
      if (k++ % every == 0) {
        ASSERT_TRUE(rest.add_segment(from, to, hash64(bytes.data(), bytes.size(), kSegmentSeed)));
        continue;
      }
      for (int64_t at = from; at < to; ++at) {
        if (!in_a_region(l.regions, at)) {
          ASSERT_TRUE(rest.add(at, file.data() + at, 1));
        }
      }
    }
    EXPECT_EQ(rest.digest(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RestHashTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& p) { return std::string(p.param.label); });

TEST(RestHash, RefusesBytesAndSegmentsOutOfOrder) {
  const Bytes file = undo_test::pattern(20000, 1);
  // The segments are [0, 100), [100, 4196), [4196, 8292), [8292, 12388), [12388, 16484) and
  // [16484, 20000). The calls below share this one state and depend on their order: a refused call
  // must leave it as it was for the next one to get the answer expected.
  RestHash rest(20000, 100, 4096);
  ASSERT_TRUE(rest.add(0, file.data(), 50));
  EXPECT_FALSE(rest.add_segment(0, 100, 1)) << "bytes of it were added";
  EXPECT_FALSE(rest.add_segment(50, 100, 1)) << "not where a segment starts";
  EXPECT_FALSE(rest.add(10, file.data(), 5)) << "before the last bytes";
  EXPECT_FALSE(rest.add(19990, file.data(), 20)) << "past the size";
  EXPECT_FALSE(rest.add_segment(100, 4000, 1)) << "not where the segment ends";
  EXPECT_TRUE(rest.add_segment(100, 4196, 1)) << "the rest of the first lies in regions";
  EXPECT_TRUE(rest.add_segment(8292, 12388, 2)) << "the one between was empty";
  // Offset 8000 lies in a segment already passed over as empty; taking the one that ends at 12388
  // settled everything before it.
  EXPECT_FALSE(rest.add(8000, file.data(), 1));
  EXPECT_FALSE(rest.add_segment(16484, 20580, 3)) << "past the size";
  EXPECT_TRUE(rest.add_segment(16484, 20000, 3)) << "the last one, cut at the size";
  EXPECT_FALSE(rest.add(19999, file.data(), 1)) << "after the last segment";
}

TEST(RestHash, ValidSegments) {
  EXPECT_TRUE(valid_segments(100, 0, 0));
  EXPECT_FALSE(valid_segments(100, 50, 0)) << "one segment has no first end";
  // A first end past the file's size is allowed, as the segment is cut at the size.
  EXPECT_TRUE(valid_segments(100, 500, kMinSegment));
  EXPECT_FALSE(valid_segments(100, 0, kMinSegment - 1));
  EXPECT_FALSE(valid_segments(100, -1, kMinSegment));
  EXPECT_FALSE(valid_segments(100, 0, kMaxOffset));
}

// A writer that hands the table's segments over whole, regions first: the
// entry restores the table; one with a segment hash that is not its bytes'
// is refused as a change, and nothing is written.
TEST(RestSegmentsEntry, RestoresAndRefusesAsOneFedByteByByte) {
  for (const bool wrong : {false, true}) {
    SCOPED_TRACE(wrong);
    testing_dbf::TempDir dir;
    const std::string table = (dir / "t.dbf").string();
    const Bytes original = undo_test::pattern(20000, 5);
    testing_dbf::write_file(table, original);
    const Spans regions{{200, 210}, {5000, 5100}, {19000, 19500}};

    UndoWriter writer;
    ASSERT_TRUE(writer.begin(table, 1).ok());
    const int t = writer.add_file(table, true, 20000);
    ASSERT_TRUE(writer.set_rest_segments(t, 161, 4096));
    Bytes repaired = original;
    for (const auto& [from, to] : regions) {
      const Bytes bytes = undo_test::pattern(static_cast<std::size_t>(to - from), 11);
      std::copy(bytes.begin(), bytes.end(), repaired.begin() + from);
      ASSERT_TRUE(writer.add_region(t, from, original.data() + from,
                                    static_cast<std::size_t>(to - from), bytes.data(), bytes.size()));
    }
    // Six segments. The first is fed as bytes and the four in the middle as hashes; the last,
    // [16545, 20000), is given in neither form before hash_rest_of() is called.
    const Spans segments = segments_of(20000, 161, 4096);
    ASSERT_TRUE(writer.feed_rest(t, 0, original.data(), 161));
    for (std::size_t k = 1; k + 1 < segments.size(); ++k) {
      const auto [from, to] = segments[k];
      const Bytes rest = rest_of(original, regions, from, to);
      // The wrong run flips one bit in the hash of segment 3, [8353, 12449), which holds no
      // region. The regions' own bytes stay right, so the rest hash alone can give the mismatch
      // away.
      const uint64_t h = hash64(rest.data(), rest.size(), kSegmentSeed) ^ (wrong && k == 3 ? 1 : 0);
      ASSERT_TRUE(writer.feed_rest_segment(t, to, h));
    }
    ASSERT_TRUE(writer.hash_rest_of(t));
    ASSERT_TRUE(writer.commit().ok());
    // The table keeps its original bytes until the entry is committed; the repaired ones go in
    // only now, so the restore starts from a finished repair.
    testing_dbf::write_file(table, repaired);

    const UndoResult restored = undo_restore(table);
    if (wrong) {
      EXPECT_EQ(restored.code, UndoCode::kChanged);
      EXPECT_EQ(testing_dbf::read_file(table), repaired);
    } else {
      EXPECT_TRUE(restored.ok()) << static_cast<int>(restored.code);
      EXPECT_EQ(testing_dbf::read_file(table), original);
    }
  }
}

}  // namespace
