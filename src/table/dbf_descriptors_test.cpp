#include "table/dbf_descriptors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <string>

#include "support/table_builder.h"
#include "table/dbf_record_flags.h"
#include "table/dbf_table.h"

namespace {

using testing_dbf::Bytes;
using testing_dbf::TableSpec;

// Ten fields of 10 bytes: descriptors from 32 to 352, the terminator at 352.
TableSpec ten_fields() {
  TableSpec spec;
  for (int i = 0; i < 10; ++i) spec.fields.push_back({"FIELD" + std::to_string(i), 'C', 10});
  return spec;
}

struct SpanCase {
  const char* label;
  std::function<void(Bytes&)> damage;
  uint16_t header_length;  // 0: the built one
  uint32_t last_end;
  int16_t overwritten;
};

const SpanCase kSpanCases[] = {
    {"healthy", [](Bytes&) {}, 0, 352, 0},
    {"two descriptors zeroed", [](Bytes& h) { std::fill(h.begin() + 32, h.begin() + 96, 0); }, 0,
     352, 2},
    {"the last two zeroed", [](Bytes& h) { std::fill(h.begin() + 288, h.begin() + 352, 0); }, 0,
     288, 0},
    {"a name of ten characters without its zero byte", [](Bytes& h) { h[32 + 10] = 'Z'; }, 0, 352,
     0},
    {"a stated length that holds six descriptors", [](Bytes&) {}, 32 * 7 + 1, 224, 0},
    {"a zeroed header length bounds nothing", [](Bytes&) {}, 0xFFFF, 352, 0},
};

class DescriptorSpan : public ::testing::TestWithParam<SpanCase> {};

TEST_P(DescriptorSpan, EndsAtTheLastDescriptorAndCountsTheOverwritten) {
  const SpanCase& c = GetParam();
  Bytes header = testing_dbf::build_table(ten_fields());
  c.damage(header);
  const uint16_t length = c.header_length == 0xFFFF ? 0 : c.header_length != 0 ? c.header_length : 353;
  const DbfDescriptorSpan span = dbf_descriptor_span(header, 0x03, length);
  EXPECT_EQ(span.last_end, c.last_end);
  EXPECT_EQ(span.overwritten, c.overwritten);
}

INSTANTIATE_TEST_SUITE_P(Headers, DescriptorSpan, ::testing::ValuesIn(kSpanCases),
                         [](const auto& p) {
                           std::string name;
                           for (const char ch : std::string(p.param.label)) {
                             name += std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
                           }
                           return name;
                         });

TEST(DescriptorSpan, NoneForDbase2AndDbase7AndEmptyBytes) {
  const Bytes header = testing_dbf::build_table(ten_fields());
  EXPECT_EQ(dbf_descriptor_span(header, 0x02, 353).last_end, 0u);
  EXPECT_EQ(dbf_descriptor_span(header, 0x8C, 353).last_end, 0u);
  EXPECT_EQ(dbf_descriptor_span({}, 0x03, 353).last_end, 0u);
  // A header cut inside a descriptor reads no slot past its bytes.
  const Bytes cut(header.begin(), header.begin() + 100);
  EXPECT_EQ(dbf_descriptor_span(cut, 0x03, 353).last_end, 96u);
}

// A byte inserted into the descriptors (a text-mode transfer's 0x0D before a
// 0x0A) moves the rest off their slots: they are still found.
TEST(DescriptorBetween, FindsDescriptorsOnAndOffTheirSlots) {
  Bytes header = testing_dbf::build_table(ten_fields());
  EXPECT_TRUE(dbf_descriptor_between(header, 320, 352));
  EXPECT_FALSE(dbf_descriptor_between(header, 321, 352));
  EXPECT_FALSE(dbf_descriptor_between(header, 352, header.size()));
  header.insert(header.begin() + 200, 0x0D);
  EXPECT_TRUE(dbf_descriptor_between(header, 321, 400));
  EXPECT_FALSE(dbf_descriptor_between(header, 322, 400));
  EXPECT_FALSE(dbf_descriptor_between(header, 0, 10));
  EXPECT_FALSE(dbf_descriptor_between(header, 340, 9999));  // to beyond the bytes is cut
}

// The records past a count whose flags are blank or '*': the ones a reader
// that reads to the end-of-file byte shows.
TEST(FlaggedRecords, CountsFromARecordUpToTheFirstThatIsNone) {
  testing_dbf::TempDir dir;
  TableSpec spec;
  spec.fields = {{"TEXT", 'C', 4}};
  spec.records = {" aaaa", "*bbbb", " cccc", " dddd", "\x01" "eeee", " ffff"};
  spec.record_count = 2;
  const std::string path = (dir / "t.dbf").string();
  testing_dbf::write_file(path, testing_dbf::build_table(spec));
  DbfTable* table = dbf_new();
  ASSERT_EQ(dbf_open(table, path.c_str(), 0), 0);
  EXPECT_EQ(dbf_flagged_records_from(table, 0), 4);
  EXPECT_EQ(dbf_flagged_records_from(table, 2), 2);
  EXPECT_EQ(dbf_flagged_records_from(table, 4), 0);
  EXPECT_EQ(dbf_flagged_records_from(table, 5), 1);
  EXPECT_EQ(dbf_flagged_records_from(table, 6), 0);  // the end-of-file byte is no record
  EXPECT_EQ(dbf_flagged_records_from(table, -1), 0);
  EXPECT_EQ(dbf_flagged_records_from(table, 1000), 0);
  // Wherever they stand: five of the first six, four of the first four.
  EXPECT_EQ(dbf_flagged_records(table, 6), 5);
  EXPECT_EQ(dbf_flagged_records(table, 4), 4);
  EXPECT_EQ(dbf_flagged_records(table, 100), 5);
  EXPECT_EQ(dbf_flagged_records(table, 0), 0);
  dbf_close(table);
  dbf_free(table);
}

}  // namespace
