/*
 * Holds the check and repair of a record buffer to results worked out in other ways. Hand-written
 * rows give each record with the bytes, count and eof flag expected, and the lock rows run through
 * both scrub_record and scrub_record_planned. Random records then go through both entry points and
 * through a plain byte-by-byte reading of the rule, and the outcomes must be equal. The last tests
 * tie the fault list to the repair and sort zero bytes in number fields from damage. The random
 * tests draw from one seeded generator, so the order of draws decides the records.
 */
#include "scrub/scrub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies by iterator, so zero bytes inside the string are kept and the length stays that of the
// std::string.
Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// [begin, end) in positions relative to the record start; may reach outside it.
struct Span {
  long begin;
  long end;
};

// An empty or reversed span holds no position: for {3, 1} p would have to be at least 3 and below
// 1. That matches scrub_plan, which drops such ranges, and overlapping spans need no merging.
bool in_any(const std::vector<Span>& spans, long p) {
  for (const Span& s : spans)
    if (s.begin <= p && p < s.end) return true;
  return false;
}

// The rule read literally, one byte and one branch at a time, last byte first.
int reference_scrub(Bytes& record, bool check_high, bool& eof, const std::vector<Span>& skipped) {
  // Cleared even when the flag is good, as the real check does; the callers start it at true, so a
  // stale value would show up in the comparison.
  eof = false;
  int count = 0;
  // Judged without asking in_any: a skipped range that covers byte 0 does not exempt the deletion
  // flag.
  if (record[0] != ' ' && record[0] != '*') {
    count = 1;
    // Must read the byte before the next statement blanks it.
    eof = record[0] == 0x1A;
    record[0] = ' ';
  }
  // The signed index lets a one-byte record start at 0 and end the loop at once. Running backwards
  // gives the same result because each byte is judged by its own value alone.
  for (long p = static_cast<long>(record.size()) - 1; p >= 1; --p) {
    if (in_any(skipped, p)) continue;
    uint8_t& b = record[static_cast<std::size_t>(p)];
    // Compares the value directly where the real check uses one wrapped subtraction. There 0x1F
    // becomes 0xFF, past the limit 0xE0, and 0x7F becomes 0x5F, which just reaches the limit for
    // high bytes; 0x7E stays good under both rules.
    if (b < 0x20 || (check_high && b >= 0x7F)) {
      b = ' ';
      ++count;
    }
  }
  return count;
}

// Ranges are carried over uncut, even reversed or past the record end. The reference only asks
// about positions inside the record, so it tests the cutting in scrub_plan without repeating it.
std::vector<Span> spans_of(const std::vector<SkipRange>& skips) {
  std::vector<Span> spans;
  for (const SkipRange& s : skips) spans.push_back({s.begin, s.end});
  return spans;
}

// ---------------------------------------------------------------------------
// scrub_record over a table of records.

// The record sits inside a frame of guard bytes, all of them bad, so that lock
// pointers may point before or past the record and any write outside it shows.
constexpr std::size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0x01;

// One row for both scrub_record and the planned check; `expected` is the whole record afterwards,
// untouched bytes included.
struct RecordCase {
  const char* name;
  std::string record;
  bool check_high;
  std::optional<long> lock_start;  // relative to the record; nullopt: none
  // Handed over even when lock_start is nullopt, so a row can show that an end without a start
  // skips nothing.
  long lock_end;
  // The flag repair and the field repairs together: seven zero bytes count 7, one for the flag and
  // six for the fields.
  int expected_count;
  std::string expected;
  bool expected_eof;
};

// Built by count because a plain literal would end at its first zero byte. It has to stand before
// kRecordCases, which copies it during initialization in order of definition.
const std::string k40Nul(40, '\0');

// Literals are split after some hex escapes because an escape takes in every hex digit that
// follows: "\x1A" "ab" would otherwise read as one overlong escape. Records with zero bytes need
// an explicit length for the same reason as k40Nul.
const RecordCase kRecordCases[] = {
    {"SpacesActive", "     ", false, std::nullopt, 0, 0, "     ", false},
    {"SpacesDeleted", "*    ", true, std::nullopt, 0, 0, "*    ", false},
    {"LengthOneActive", " ", true, std::nullopt, 0, 0, " ", false},
    {"LengthOneEof", "\x1A", false, std::nullopt, 0, 1, " ", true},
    {"LengthOneWithLock", std::string(1, '\0'), false, 0, 1, 1, " ", false},
    {"FlagEof", "\x1A" "ab\x01", false, std::nullopt, 0, 2, " ab ", true},
    {"FlagNul", std::string("\0abc", 4), false, std::nullopt, 0, 1, " abc", false},
    {"FlagLetter", "Xabc", false, std::nullopt, 0, 1, " abc", false},
    {"DeletedWithTab", "*ab\tc", false, std::nullopt, 0, 1, "*ab c", false},
    {"AllNul", std::string(7, '\0'), false, std::nullopt, 0, 7, "       ", false},
    {"AllNulLong", k40Nul, false, std::nullopt, 0, 40, std::string(40, ' '), false},
    {"EofByteInFieldIsControl", " a\x1A" "b", false, std::nullopt, 0, 1, " a b", false},
    {"HighLeftWithoutCheckHigh", " \x7F\xE9\x7E\xFF\x80", false, std::nullopt, 0, 0,
     " \x7F\xE9\x7E\xFF\x80", false},
    {"HighRepairedWithCheckHigh", " \x7F\xE9\x7E\xFF\x80", true, std::nullopt, 0, 4, "   ~  ",
     false},
    {"BoundsOfControl", " \x1F\x20\x21", false, std::nullopt, 0, 1, "   !", false},
    {"BadInLockLeftAlone", " ab\x01\x02" "cd", false, 3, 5, 0, " ab\x01\x02" "cd", false},
    {"ByteAtLockEndJudged", " a\x01\x02\x03\x04" "d", false, 3, 5, 2, " a \x02\x03 d", false},
    {"LockFieldLast", " \x01" "a\x02\x03", false, 3, 5, 1, "  a\x02\x03", false},
    {"NoLockStartIgnoresLockEnd", " \x01\x02", false, std::nullopt, 3, 2, "   ", false},
    {"EmptyLockRange", " \x01\x02", false, 2, 2, 2, "   ", false},
    {"ReversedLockRange", " \x01\x02\x03", false, 3, 1, 3, "    ", false},
    {"LockOverFlagStillJudgesFlag", std::string("\0\x01\x02", 3), false, 0, 2, 2,
     std::string(" \x01 ", 3), false},
    {"LockFromBeforeRecord", " \x01\x02\x03", false, -8, 2, 2, " \x01  ", false},
    {"LockPastRecordEnd", " \x01\x02\x03", false, 2, 12, 1, "  \x02\x03", false},
    {"LockWhollyBeforeRecord", " \x01\x02", false, -10, -2, 2, "   ", false},
    {"LockWhollyAfterRecord", " \x01\x02", false, 5, 9, 2, "   ", false},
    // 40 bytes: field bytes 1..39 are judged in blocks at 1, 17 and 24, the last
    // one overlapping the second.
    {"OverlappedTailCountedOnce", " " + std::string(28, 'a') + "\x01" + std::string(9, 'b') + "\x02",
     false, std::nullopt, 0, 2, " " + std::string(28, 'a') + " " + std::string(9, 'b') + " ", false},
    {"LockInsideLongRecord",
     " \x01" + std::string(10, 'a') + std::string(20, '\x02') + std::string(5, 'b') + "\x03\x04",
     false, 12, 32, 3,
     "  " + std::string(10, 'a') + std::string(20, '\x02') + std::string(5, 'b') + "  ", false},
};

// An empty fixture; its one instantiation runs each row through both tests below.
class ScrubRecordTable : public ::testing::TestWithParam<RecordCase> {};

// Runs the record in the middle of the frame and compares the frame as a whole, so one comparison
// covers the repaired bytes, the skipped ones and the guards.
TEST_P(ScrubRecordTable, RepairsCountsAndFlagsEof) {
  const RecordCase& c = GetParam();
  const std::size_t length = c.record.size();
  Bytes frame(kGuard + length + kGuard, kGuardByte);
  std::copy(c.record.begin(), c.record.end(), frame.begin() + kGuard);
  uint8_t* record = frame.data() + kGuard;
  // The rows' offsets reach from -10 to 8 bytes past the record, all within the 16 guard bytes. A
  // new row must stay within kGuard on either side, or the pointer arithmetic leaves the frame and
  // is undefined.
  const uint8_t* lock_start = c.lock_start ? record + *c.lock_start : nullptr;
  const uint8_t* lock_end = record + c.lock_end;

  // Starts as the opposite of the expected value, so a call that does not write the flag fails.
  bool eof = !c.expected_eof;
  const int count = scrub_record(record, static_cast<uint16_t>(length), c.check_high, &eof,
                                 lock_start, lock_end);

  EXPECT_EQ(count, c.expected_count);
  EXPECT_EQ(eof, c.expected_eof);
  Bytes expected_frame(kGuard + length + kGuard, kGuardByte);
  std::copy(c.expected.begin(), c.expected.end(), expected_frame.begin() + kGuard);
  EXPECT_EQ(frame, expected_frame);
}

// The lock range given to the planned check as its one skipped range (cut at
// 0, where a range cannot start) gives the same result.
TEST_P(ScrubRecordTable, PlanWithLockAsRangeAgrees) {
  const RecordCase& c = GetParam();
  std::vector<SkipRange> skips;
  // Without a lock start no range is added and lock_end is ignored, as scrub_record does.
  if (c.lock_start) {
    // The cut at 0 has to come before the cast: -8 as uint16_t would be 65528 and the range would
    // be dropped as reversed. With it, {-8, 2} becomes {0, 2}, and {-10, -2} becomes {0, 0}, which
    // skips nothing.
    skips.push_back({static_cast<uint16_t>(std::max(0L, *c.lock_start)),
                     static_cast<uint16_t>(std::max(0L, c.lock_end))});
  }
  Bytes record = bytes_of(c.record);
  const ScrubPlan plan = scrub_plan(static_cast<uint16_t>(record.size()), skips);
  bool eof = !c.expected_eof;
  EXPECT_EQ(scrub_record_planned(record.data(), plan, c.check_high, &eof), c.expected_count);
  EXPECT_EQ(eof, c.expected_eof);
  EXPECT_EQ(record, bytes_of(c.expected));
}

// The row names become parts of the test names, so GoogleTest needs them unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, ScrubRecordTable, ::testing::ValuesIn(kRecordCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// scrub_plan and scrub_record_planned.

struct PlanCase {
  const char* name;
  std::string record;
  bool check_high;
  std::vector<SkipRange> skips;
  // True only if some range still covers a field byte after cutting; {0, 1}, {3, 9}, {2, 2} and
  // {2, 1} on a three-byte record leave it false.
  bool expected_skips_any;
  int expected_count;
  std::string expected;
};

// In SeveralRanges the ranges {2, 3} and {4, 6} spare bytes 2, 4 and 5, so bytes 1, 3, 6 and 7 are
// blanked and the count is 4. The long row keeps 1 to 9 and 20 to 32 and repairs 10 to 14 and 33
// to 39, which makes 5 + 7 = 12.
const PlanCase kPlanCases[] = {
    {"NoRanges", "\x01\x01\x02", false, {}, false, 3, "   "},
    {"SeveralRanges", " \x01\x02\x03\x04\x05\x06\x07", false, {{2, 3}, {4, 6}}, true, 4,
     "  \x02 \x04\x05  "},
    {"TouchingRanges", " \x01\x02\x03\x04\x05\x06", false, {{2, 4}, {4, 6}}, true, 2,
     "  \x02\x03\x04\x05 "},
    {"OverlappingRanges", " \x01\x02\x03\x04\x05\x06", false, {{2, 5}, {3, 6}}, true, 2,
     "  \x02\x03\x04\x05 "},
    {"RangeAtEnd", " \x01\x02\x03", false, {{2, 4}}, true, 1, "  \x02\x03"},
    {"RangeCutToRecordEnd", " \x01\x02\x03", false, {{3, 60000}}, true, 2, "   \x03"},
    {"RangeOverFlagStillJudgesFlag", std::string("\0\x01\x02", 3), false, {{0, 2}}, true, 2,
     std::string(" \x01 ", 3)},
    {"RangesOutsideFieldsSkipNothing", " \x01\x02", false, {{0, 1}, {3, 9}, {2, 2}, {2, 1}},
     false, 2, "   "},
    {"LockBetweenBinaryFields", " \x01\x02\x03\x04\x05\x06\x07", false, {{1, 3}, {3, 5}, {5, 7}},
     true, 1, " \x01\x02\x03\x04\x05\x06 "},
    {"HighInsideRangeLeftAlone", " \xE9\x7F\xE9", true, {{1, 3}}, true, 1, " \xE9\x7F "},
    {"EofFlagWithRanges", "\x1A\x01\x02", false, {{1, 2}}, true, 2, " \x01 "},
    // Every field binary: the flag alone is judged, whatever the fields hold.
    {"OnlyTheFlagJudged", std::string("\x1A\x01\0\xE9\x1F", 5), true, {{1, 3}, {3, 5}}, true, 1,
     std::string(" \x01\0\xE9\x1F", 5)},
    {"OnlyTheFlagJudgedAndItIsGood", std::string("*\x01\0", 3), true, {{1, 3}}, true, 0,
     std::string("*\x01\0", 3)},
    {"LongRecordRangesAcrossBlocks",
     " " + std::string(14, '\x01') + std::string(10, 'a') + std::string(15, '\x02'), false,
     {{1, 10}, {20, 33}}, true, 12,
     " " + std::string(9, '\x01') + std::string(5, ' ') + std::string(10, 'a') +
         std::string(8, '\x02') + std::string(7, ' ')},
};

class ScrubPlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ScrubPlanTable, SkipsRangesOnly) {
  const PlanCase& c = GetParam();
  Bytes record = bytes_of(c.record);
  const ScrubPlan plan = scrub_plan(static_cast<uint16_t>(record.size()), c.skips);
  // This member decides whether the mask is read at all: were it false with ranges set, the check
  // would judge every field byte.
  EXPECT_EQ(plan.skips_any, c.expected_skips_any);
  // The check stops at the shorter of the record length and the mask, so a short mask would leave
  // the last bytes unjudged.
  ASSERT_EQ(plan.judged.size(), record.size());

  bool eof = false;
  EXPECT_EQ(scrub_record_planned(record.data(), plan, c.check_high, &eof), c.expected_count);
  EXPECT_EQ(record, bytes_of(c.expected));
  // Can be derived from the input because the flag is judged whatever the ranges cover.
  EXPECT_EQ(eof, c.record[0] == '\x1A');
}

INSTANTIATE_TEST_SUITE_P(Cases, ScrubPlanTable, ::testing::ValuesIn(kPlanCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A plan made for no record judges nothing and touches no byte.
TEST(ScrubPlanned, EmptyPlanTouchesNothing) {
  // The default plan has length 0 and an empty mask, so the check returns before it looks at the
  // flag, though byte 0 here would otherwise be repaired.
  Bytes record = bytes_of(std::string("\x1A\x01", 2));
  // Starts true because the eof flag must be cleared even on that early return.
  bool eof = true;
  EXPECT_EQ(scrub_record_planned(record.data(), ScrubPlan{}, true, &eof), 0);
  EXPECT_FALSE(eof);
  EXPECT_EQ(record, bytes_of(std::string("\x1A\x01", 2)));
}

// ---------------------------------------------------------------------------
// Randomised agreement with the reference.

class RandomRecords {
 public:
  // A fixed seed repeats the same records from run to run with one standard library; the standard
  // does not fix how the distributions map the engine's output, so another library may draw
  // others.
  explicit RandomRecords(uint32_t seed) : rng_(seed) {}

  // Records with a density of bad bytes from none to all, bad values from
  // both classes, and every kind of deletion flag.
  Bytes record(std::size_t length) {
    // At 0.002 a record of 300 bytes holds about 0.6 bad bytes on average, so many have none or a
    // single one, which a fault in one block position cannot hide behind.
    static constexpr double kDensities[] = {0.0, 0.002, 0.05, 0.5, 1.0};
    const double density = kDensities[pick(0, 4)];
    std::bernoulli_distribution bad(density);
    Bytes r(length);
    // The good values 0x20 to 0x7E are good with and without check_high, so one record serves both
    // settings.
    for (uint8_t& b : r) b = bad(rng_) ? bad_byte() : static_cast<uint8_t>(pick(0x20, 0x7E));
    static constexpr uint8_t kFlags[] = {' ', ' ', '*', 0x1A, 0x00, 'A', 0xE9};
    // Overwrites whatever was drawn for byte 0, so `length` must be at least 1. Three of the seven
    // entries are good flags.
    r[0] = kFlags[pick(0, 6)];
    return r;
  }

  // Up to four ranges, some reversed, some reaching past either end.
  std::vector<SkipRange> skips(std::size_t length) {
    std::vector<SkipRange> s(static_cast<std::size_t>(pick(0, 4)));
    for (SkipRange& r : s) r = {position(length), position(length)};
    // About half the ranges come out reversed and three in four of those are swapped, so roughly
    // one in eight stays reversed and must skip nothing.
    for (SkipRange& r : s)
      if (pick(0, 3) != 0 && r.begin > r.end) std::swap(r.begin, r.end);
    return s;
  }

  // Reaches up to three past the record end, and 0 covers the flag. The cast holds for lengths up
  // to 65532; beyond that the largest positions would wrap.
  uint16_t position(std::size_t length) {
    return static_cast<uint16_t>(pick(0, static_cast<int>(length) + 3));
  }

  // Both ends are included. Each draw advances the shared engine, so adding or moving one changes
  // every later record of the test.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

 private:
  uint8_t bad_byte() {
    // Control and high values are equally likely; without check_high the high ones must be left
    // alone, so they test that side of the rule too.
    return static_cast<uint8_t>(pick(0, 1) == 0 ? pick(0x00, 0x1F) : pick(0x7F, 0xFF));
  }

  std::mt19937 rng_;
};

// Everything a check produces, compared member by member, so one EXPECT_EQ covers count, eof flag
// and bytes.
struct Outcome {
  int count;
  bool eof;
  Bytes record;
  bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. The cast
// prints each byte as a number, not as a character.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "count " << o.count << ", eof " << o.eof << ", bytes";
  for (const uint8_t b : o.record) *os << ' ' << static_cast<int>(b);
}

// Takes the record by value and repairs the copy, so the caller can hand the same record to the
// next check.
Outcome by_reference(Bytes record, bool check_high, const std::vector<Span>& skipped) {
  bool eof = true;
  const int count = reference_scrub(record, check_high, eof, skipped);
  return {count, eof, record};
}

// Each record goes into its own exact-size allocation, so the sanitizer build
// sees any read or write past its end.
Outcome by_plan(Bytes record, bool check_high, const std::vector<SkipRange>& skips) {
  const ScrubPlan plan = scrub_plan(static_cast<uint16_t>(record.size()), skips);
  bool eof = true;
  const int count = scrub_record_planned(record.data(), plan, check_high, &eof);
  return {count, eof, record};
}

Outcome by_lock(Bytes record, bool check_high, std::optional<Span> lock) {
  bool eof = true;
  // The pointers are taken from this function's own copy, the buffer that is checked. There are no
  // guard bytes here, so the span must lie within [0, length].
  const uint8_t* start = lock ? record.data() + lock->begin : nullptr;
  const uint8_t* end = lock ? record.data() + lock->end : nullptr;
  const int count = scrub_record(record.data(), static_cast<uint16_t>(record.size()), check_high,
                                 &eof, start, end);
  return {count, eof, record};
}

TEST(ScrubRandomised, AgreesWithReference) {
  RandomRecords random(20240611);
  for (int trial = 0; trial < 20000; ++trial) {
    // Lengths up to 16 take the byte-by-byte path and longer ones the block path. Length 17 gives
    // exactly one block of field bytes, and 34 gives two blocks with one byte left over.
    const auto length = static_cast<std::size_t>(random.pick(1, 300));
    const Bytes record = random.record(length);
    const std::vector<SkipRange> skips = random.skips(length);
    // Lock pointers stay inside [buffer, buffer + length], one past the end included.
    std::optional<Span> lock;
    if (random.pick(0, 2) != 0) {
      // The braces fix the order of the two draws. The start may lie after the end, and such a
      // lock must skip nothing.
      lock = Span{random.pick(0, static_cast<int>(length)), random.pick(0, static_cast<int>(length))};
    }
    for (const bool check_high : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "trial " << trial << ", length " << length
                                        << ", check_high " << check_high);
      EXPECT_EQ(by_plan(record, check_high, skips), by_reference(record, check_high, spans_of(skips)));
      const std::vector<Span> lock_spans = lock ? std::vector<Span>{*lock} : std::vector<Span>{};
      EXPECT_EQ(by_lock(record, check_high, lock), by_reference(record, check_high, lock_spans));
      // EXPECT_EQ does not end the test, so this stops after the first round that fails instead of
      // reporting one fault over thousands of trials.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// What a report names of a record is exactly what the repair changes: the
// faults listed are the bytes scrub_record_planned replaces, at their places
// and with their values, and the record is left as it was.
TEST(ScrubFaults, NameExactlyTheBytesTheRepairReplaces) {
  RandomRecords random(20260101);
  for (int trial = 0; trial < 5000; ++trial) {
    const auto length = static_cast<std::size_t>(random.pick(1, 200));
    const Bytes record = random.record(length);
    const ScrubPlan plan = scrub_plan(static_cast<uint16_t>(length), random.skips(length));
    for (const bool check_high : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "trial " << trial << ", check_high " << check_high);
      std::vector<ByteFaultAt> faults;
      const Bytes before = record;
      scrub_record_faults(record.data(), plan, check_high, faults);
      ASSERT_EQ(record, before);
      Bytes repaired = record;
      bool eof = false;
      const int count = scrub_record_planned(repaired.data(), plan, check_high, &eof);
      // The count includes the flag repair, just as the list includes a flag fault at 0.
      ASSERT_EQ(faults.size(), static_cast<std::size_t>(count));
      std::vector<std::size_t> changed;
      for (std::size_t i = 0; i < length; ++i) {
        // A replaced byte was never a blank: it changed.
        if (repaired[i] != record[i]) changed.push_back(i);
      }
      std::vector<std::size_t> named;
      for (const ByteFaultAt& fault : faults) {
        named.push_back(fault.at);
        EXPECT_EQ(fault.value, record[fault.at]);
        EXPECT_EQ(fault.fault == ByteFault::kFlag, fault.at == 0);
      }
      // Both lists run upward from byte 0, so equality also proves the order of the faults and
      // that no byte is named twice.
      EXPECT_EQ(named, changed);
    }
  }
}

// Zero bytes that pad a number at either end are notes; a zero byte inside
// the digits, any other control byte, and zero bytes outside number fields
// are damage.
TEST(ScrubFaults, ZeroBytesPaddingANumberAreTheirOwnKind) {
  struct Case {
    const char* name;
    std::string record;
    std::vector<ByteFault> expected;
  };
  using F = ByteFault;
  // Joined in as a std::string because a zero byte inside a literal would cut the text short.
  const std::string z(1, '\0');
  // Byte 0 is the flag; bytes 1 to 6 a number field, 7 to 9 a character field.
  const std::vector<Case> cases = {
      {"trailing zeros", " 12" + z + z + z + z + "abc", {F::kNumberPadding, F::kNumberPadding,
                                                      F::kNumberPadding, F::kNumberPadding}},
      {"leading zeros", " " + z + z + "  12abc", {F::kNumberPadding, F::kNumberPadding}},
      {"all zeros", " " + z + z + z + z + z + z + "abc", std::vector<F>(6, F::kNumberPadding)},
      {"zero inside the digits", "   1" + z + "2 abc", {F::kControl}},
      {"another control byte", "  \x01  12abc", {F::kControl}},
      {"zero in a character field", "     12a" + z + "c", {F::kControl}},
      {"bad flag", "\x1a    12abc", {F::kFlag}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds each row to the layout above; a byte too many or too few would shift the number field
    // and test something else.
    ASSERT_EQ(c.record.size(), 10U);
    ScrubPlan plan = scrub_plan(10, {});
    // scrub_plan leaves the number ranges empty, so they are set here. They change only the kind
    // given to a zero byte, not which bytes are judged.
    plan.numbers = {SkipRange{1, 7}};
    const Bytes record = bytes_of(c.record);
    std::vector<ByteFaultAt> faults;
    // A zero byte counts as padding when only zero bytes lie between it and one end of the field.
    // In "   1", zero, "2 abc" the zero at byte 4 has a digit on both sides, so it is a control
    // fault; in a field of six zeros each one pads.
    scrub_record_faults(record.data(), plan, false, faults);
    std::vector<ByteFault> kinds;
    for (const ByteFaultAt& fault : faults) kinds.push_back(fault.fault);
    EXPECT_EQ(kinds, c.expected);
  }
  EXPECT_EQ(byte_fault_severity(ByteFault::kNumberPadding), Severity::kNote);
  for (const ByteFault fault : {ByteFault::kFlag, ByteFault::kControl, ByteFault::kHigh}) {
    EXPECT_EQ(byte_fault_severity(fault), Severity::kDamage);
  }
}

}  // namespace
