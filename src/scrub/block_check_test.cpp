/*
 * Tests the block-wide search for suspect records by holding it against the per-record check,
 * which serves as the reference. One helper lists the records that check repairs, another lists
 * those reached by repeated searches, and the two lists must match over random blocks of many
 * record lengths and skip ranges. Two further tests pin single byte values at the rules' limits
 * and a plan with no judged bytes.
 */
#include "scrub/block_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "scrub/scrub.h"

namespace {

// Where the record check repairs something, one record after another.
std::vector<std::size_t> repaired_records(std::vector<uint8_t> block, const ScrubPlan& plan,
                                          std::size_t count, bool check_high) {
  // `block` is a copy because the record check gets a writable pointer; the caller's bytes must
  // stay as they were for the next comparison.
  std::vector<std::size_t> found;
  for (std::size_t r = 0; r < count; ++r) {
    bool eof = false;
    if (scrub_record_planned(block.data() + r * plan.record_length, plan, check_high, &eof) != 0)
      found.push_back(r);
  }
  return found;
}

// The same records found by walking from one suspect to the next.
std::vector<std::size_t> suspect_records(const std::vector<uint8_t>& block,
                                         const BlockCheckPlan& check, std::size_t count,
                                         bool check_high) {
  std::vector<std::size_t> found;
  std::size_t from = 0;
  while (from < count) {
    const std::size_t length = check.record_length;
    // The search counts from the pointer it is given, so `from` is added back. With count 10 and
    // from 6, a search that finds nothing returns 4, giving 10, which ends the loop.
    const std::size_t next =
        from + first_suspect_record(check, block.data() + from * length, count - from, check_high);
    if (next >= count) break;
    found.push_back(next);
    from = next + 1;
  }
  return found;
}

// Mostly good records; now and then a byte from the edges of the rules
// (control bytes, 0x7F and up, flags other than ' ' and '*').
std::vector<uint8_t> random_block(std::mt19937& rng, std::size_t bytes, int bad_per_mille) {
  static constexpr uint8_t kEdges[] = {0x00, 0x09, 0x1A, 0x1F, 0x20, 0x21, 0x22, 0x28, 0x2A,
                                       0x41, 0x7E, 0x7F, 0x80, 0xE9, 0xFF};
  // Draws run from 0 to 999, so a rate of 0 never picks an edge byte and 20 picks one in about 2%
  // of bytes. Some edges, such as 0x41, are good field bytes.
  std::uniform_int_distribution<int> per_mille(0, 999);
  std::uniform_int_distribution<int> printable(0x20, 0x7E);
  std::uniform_int_distribution<std::size_t> edge(0, sizeof kEdges - 1);
  std::vector<uint8_t> block(bytes);
  for (uint8_t& b : block) {
    b = per_mille(rng) < bad_per_mille ? kEdges[edge(rng)] : static_cast<uint8_t>(printable(rng));
  }
  return block;
}

// Random printable bytes are rarely ' ' or '*', so without this almost every record would be
// suspect by its flag alone.
void blank_flags(std::vector<uint8_t>& block, std::size_t length) {
  for (std::size_t at = 0; at < block.size(); at += length) block[at] = ' ';
}

TEST(BlockCheckTest, FindsExactlyTheRecordsTheRecordCheckRepairs) {
  struct Case {
    uint16_t length;
    std::vector<SkipRange> skips;
  };
  // Lengths 15, 16 and 17 lie around the 16-byte vector, and 4000 exceeds the 2048-byte chunk,
  // leaving one record per chunk. Skipping {1, 4000} leaves only the flag judged; {1, 3999} leaves
  // the last byte judged too, as range ends are exclusive.
  const std::vector<Case> cases = {
      {1, {}},           {2, {}},           {15, {}},          {16, {}},
      {17, {{3, 9}}},    {20, {}},          {20, {{1, 20}}},   {33, {{0, 40}}},
      {150, {{10, 18}}}, {150, {{140, 150}, {1, 5}}},          {513, {{100, 104}}},
      {2000, {}},        {4000, {{1, 4000}}},                  {4000, {{1, 3999}}},
  };
  std::mt19937 rng(18);
  for (const Case& c : cases) {
    const ScrubPlan plan = scrub_plan(c.length, c.skips);
    const BlockCheckPlan check = block_check_plan(plan);
    for (int bad_per_mille : {0, 1, 20, 300}) {
      for (std::size_t count : {std::size_t{1}, std::size_t{7}, std::size_t{100}, std::size_t{1000}}) {
        std::vector<uint8_t> block = random_block(rng, count * c.length, bad_per_mille);
        if (bad_per_mille < 300) blank_flags(block, c.length);
        for (bool high : {false, true}) {
          SCOPED_TRACE(testing::Message() << "length " << c.length << ", " << bad_per_mille
                                          << " per mille bad, " << count << " records, high "
                                          << high);
          EXPECT_EQ(suspect_records(block, check, count, high),
                    repaired_records(block, plan, count, high));
        }
      }
    }
  }
}

TEST(BlockCheckTest, EachKindOfBadByteMakesItsRecordSuspect) {
  const ScrubPlan plan = scrub_plan(40, {{20, 30}});
  const BlockCheckPlan check = block_check_plan(plan);
  struct Case {
    std::size_t at;  // byte of record 5
    uint8_t value;
    bool high;
    bool suspect;
  };
  // '"' as a flag is a good field byte, so only the flag rule catches it. 0x7F lies 0x5F from a
  // blank, exactly the limit with `high` set; 0x7E lies one below.
  const Case cases[] = {
      {0, ' ', false, false},  {0, '*', false, false}, {0, 'A', false, true},
      {0, '"', false, true},   {0, 0x1A, false, true}, {0, 0xE9, false, true},
      {1, 0x1F, false, true},  {39, 0x00, false, true}, {19, 0x7F, false, false},
      {19, 0x7F, true, true},  {39, 0xE9, true, true}, {20, 0x00, true, false},
      {29, 0x0D, false, false}, {30, 0x0D, false, true}, {12, 0x7E, true, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> block(10 * 40, 'x');
    blank_flags(block, 40);
    block[5 * 40 + c.at] = c.value;
    SCOPED_TRACE(testing::Message() << "byte " << c.at << " = " << int{c.value});
    EXPECT_EQ(first_suspect_record(check, block.data(), 10, c.high), c.suspect ? 5u : 10u);
  }
}

TEST(BlockCheckTest, APlanThatJudgesNothingFindsNothing) {
  ScrubPlan plan = scrub_plan(8, {});
  // With no judged entries even the flag is ignored, so zero bytes that would otherwise fail yield
  // the full count.
  plan.judged.clear();
  const BlockCheckPlan check = block_check_plan(plan);
  const std::vector<uint8_t> block(8 * 4, 0x00);
  EXPECT_EQ(first_suspect_record(check, block.data(), 4, true), 4u);
  EXPECT_EQ(repaired_records(block, plan, 4, true), std::vector<std::size_t>{});
}

}  // namespace
