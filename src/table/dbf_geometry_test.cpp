#include "table/dbf_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/table_builder.h"

namespace {

using testing_dbf::Bytes;
using testing_dbf::corpus_file;
using testing_dbf::TableSpec;

// 4 fields, record length 39, header length 161: records from 161 to 356,
// the end-of-file byte at 356.
TableSpec customers(uint8_t version = 0x03, std::size_t records = 5) {
  return testing_dbf::customers_spec(records, version);
}

DbfByteReader reader_of(const Bytes& file) {
  return [&file](int64_t offset, uint8_t* out, std::size_t count) -> std::size_t {
    if (offset < 0 || static_cast<uint64_t>(offset) >= file.size()) return 0;
    const std::size_t at = static_cast<std::size_t>(offset);
    const std::size_t n = std::min(count, file.size() - at);
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), n, out);
    return n;
  };
}

struct Judged {
  DbfGeometry geometry;
  DbfRecordSpan span;
};

Judged judge(const Bytes& file, uint8_t forced_version = 0) {
  Judged j;
  const int64_t size = static_cast<int64_t>(file.size());
  j.geometry = dbf_judge_geometry(file, forced_version, size, reader_of(file));
  j.span = dbf_count_records(j.geometry.records_start, j.geometry.record_length,
                             j.geometry.stated_record_count, size, reader_of(file));
  return j;
}

struct GeometryCase {
  const char* name;
  std::function<Bytes()> make;
  uint32_t records_start;
  uint16_t record_length;
  Misplacement misplaced;
  uint32_t record_count;
  int64_t eof_offset;
  uint32_t partial_bytes = 0;
  int terminator = 0x0D;
  int16_t field_count = 4;
};

Bytes customers_file() {
  return testing_dbf::build_table(customers());
}

Bytes patched(std::function<void(Bytes&)> patch, Bytes file = customers_file()) {
  patch(file);
  return file;
}

Bytes with_header_length(uint16_t length) {
  return patched([length](Bytes& b) { testing_dbf::put16(b, 8, length); });
}

Bytes with_record_length(uint16_t length) {
  return patched([length](Bytes& b) { testing_dbf::put16(b, 10, length); });
}

const GeometryCase kCases[] = {
    {"healthy", customers_file, 161, 39, Misplacement::kNone, 5, 356},
    {"header_length_plus_1", [] { return with_header_length(162); }, 161, 39,
     Misplacement::kRecordsElsewhere, 5, 356},
    {"header_length_minus_32", [] { return with_header_length(129); }, 161, 39,
     Misplacement::kHeaderInsideDescriptors, 5, 356},
    {"header_length_plus_32", [] { return with_header_length(193); }, 161, 39,
     Misplacement::kRecordsElsewhere, 5, 356},
    {"header_length_0", [] { return with_header_length(0); }, 161, 39,
     Misplacement::kHeaderInsideDescriptors, 5, 356},
    {"record_length_plus_1", [] { return with_record_length(40); }, 161, 39,
     Misplacement::kRecordLength, 5, 356},
    {"record_length_minus_1", [] { return with_record_length(38); }, 161, 39,
     Misplacement::kRecordLength, 5, 356},
    // The count still says 5; a sixth record was being written, 20 of its bytes made it.
    {"crash_during_append",
     [] {
       Bytes b = customers_file();
       b.pop_back();
       const Bytes sixth(b.begin() + 161, b.begin() + 181);
       b.insert(b.end(), sixth.begin(), sixth.end());
       return b;
     },
     161, 39, Misplacement::kNone, 6, -1, 20},
    {"copy_cut_inside_a_record",
     [] {
       Bytes b = customers_file();
       b.resize(161 + 3 * 39 + 10);
       return b;
     },
     161, 39, Misplacement::kNone, 4, -1, 10},
    {"count_too_large", [] { return patched([](Bytes& b) { testing_dbf::put32(b, 4, 12); }); }, 161,
     39, Misplacement::kNone, 5, 356},
    {"count_short_with_end_of_file",
     [] { return patched([](Bytes& b) { testing_dbf::put32(b, 4, 3); }); }, 161, 39,
     Misplacement::kNone, 5, 356},
    // The stored count ends the records at a 0x1A: what follows is not records.
    {"bytes_after_end_of_file",
     [] { return patched([](Bytes& b) { b.insert(b.end(), 50, 'x'); }); }, 161, 39,
     Misplacement::kNone, 5, 356},
    // A 0x1A in record 2's flag is a damaged flag: the last one at a boundary ends the records.
    {"end_of_file_byte_in_a_flag",
     [] {
       return patched([](Bytes& b) {
         b[161 + 2 * 39] = 0x1A;
         testing_dbf::put32(b, 4, 9);
       });
     },
     161, 39, Misplacement::kNone, 5, 356},
    // A copy that filled its last disk block with 0x1A, and a lost count.
    {"end_of_file_padding",
     [] {
       return patched([](Bytes& b) {
         b.insert(b.end(), 3 * 39 + 7, 0x1A);
         testing_dbf::put32(b, 4, 0);
       });
     },
     161, 39, Misplacement::kNone, 5, 356},
    {"no_end_of_file_byte", [] { return patched([](Bytes& b) { b.pop_back(); }); }, 161, 39,
     Misplacement::kNone, 5, -1},
    {"terminator_0x0A", [] { return patched([](Bytes& b) { b[160] = 0x0A; }); }, 161, 39,
     Misplacement::kNone, 5, 356, 0, 0x0A},
    // Written without a terminator: the records follow the last descriptor.
    {"missing_terminator",
     [] {
       return patched([](Bytes& b) {
         b.erase(b.begin() + 160);
         testing_dbf::put16(b, 8, 160);
       });
     },
     160, 39, Misplacement::kNone, 5, 355, 0, ' '},
    {"unknown_version_byte", [] { return patched([](Bytes& b) { b[0] = 0x07; }); }, 161, 39,
     Misplacement::kNone, 5, 356},
    // The writer put 0x00 in every flag of an otherwise consistent table.
    {"zero_flags_everywhere",
     [] {
       return patched([](Bytes& b) {
         for (std::size_t k = 0; k < 5; ++k) b[161 + k * 39] = 0x00;
       });
     },
     161, 39, Misplacement::kNone, 5, 356},
    {"table_without_fields",
     [] {
       TableSpec spec;
       spec.records = {" ", " ", "*"};
       return testing_dbf::build_table(spec);
     },
     33, 1, Misplacement::kNone, 3, 36, 0, 0x0D, 0},
};

class GeometryCases : public testing::TestWithParam<GeometryCase> {};

TEST_P(GeometryCases, WorksOutTheRecordsFromTheFile) {
  const GeometryCase& c = GetParam();
  const Bytes file = c.make();
  const Judged j = judge(file);
  ASSERT_TRUE(j.geometry.judged);
  EXPECT_FALSE(j.geometry.no_descriptors);
  EXPECT_EQ(j.geometry.field_count, c.field_count);
  EXPECT_EQ(j.geometry.terminator, c.terminator);
  EXPECT_EQ(j.geometry.records_start, c.records_start);
  EXPECT_EQ(j.geometry.record_length, c.record_length);
  EXPECT_EQ(j.geometry.misplaced, c.misplaced);
  EXPECT_EQ(j.span.record_count, c.record_count);
  EXPECT_EQ(j.span.eof_offset, c.eof_offset);
  EXPECT_EQ(j.span.partial_bytes, c.partial_bytes);
}

INSTANTIATE_TEST_SUITE_P(Slips, GeometryCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<GeometryCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(Geometry, StatesWhatTheHeaderSays) {
  const Judged j = judge(with_header_length(162));
  EXPECT_EQ(j.geometry.version, 0x03);
  EXPECT_EQ(j.geometry.stated_header_length, 162);
  EXPECT_EQ(j.geometry.stated_record_length, 39);
  EXPECT_EQ(j.geometry.stated_record_count, 5u);
  EXPECT_EQ(j.geometry.descriptors_end, 160u);
  EXPECT_EQ(j.geometry.field_record_length, 39u);
}

TEST(Geometry, ZeroedHeaderHasNoDescriptors) {
  Bytes file = customers_file();
  std::fill(file.begin(), file.begin() + 161, uint8_t{0});
  EXPECT_TRUE(judge(file).geometry.no_descriptors);
  // Read as dBASE III (a /V switch), the version byte 0 is no excuse either.
  EXPECT_TRUE(judge(file, 3).geometry.no_descriptors);
}

// A block the disk lost: the geometry stands, and the records it covered hold
// nothing but zero bytes.
TEST(Geometry, ZeroedBlockLeavesTheGeometryAndShowsAsZeroRecords) {
  Bytes file = testing_dbf::build_table(customers(0x03, 300));
  std::fill(file.begin() + 4096, file.begin() + 8192, uint8_t{0});
  const Judged j = judge(file);
  EXPECT_EQ(j.geometry.misplaced, Misplacement::kNone);
  EXPECT_EQ(j.geometry.records_start, 161u);
  EXPECT_EQ(j.span.record_count, 300u);
  std::vector<int> zero_records;
  for (int k = 0; k < 300; ++k) {
    if (dbf_is_zero_record(file.data() + 161 + k * 39, 39)) zero_records.push_back(k);
  }
  // Records 101 to 204 lie wholly inside bytes 4096 to 8191.
  ASSERT_EQ(zero_records.size(), 104u);
  EXPECT_EQ(zero_records.front(), 101);
  EXPECT_EQ(zero_records.back(), 204);
  const uint8_t blank_record[3] = {' ', 0, 0};
  EXPECT_FALSE(dbf_is_zero_record(blank_record, 3));
  EXPECT_FALSE(dbf_is_zero_record(blank_record + 1, 0));
}

// Visual FoxPro keeps a 263-byte backlink between the terminator and the
// records; a stated length without it points into the backlink.
TEST(Geometry, HeaderLengthOffByTheBacklink) {
  TableSpec spec = customers(0x30);
  spec.header_length = 161 + 263;
  Bytes file = testing_dbf::build_table(spec);
  testing_dbf::put16(file, 8, 161);
  const Judged j = judge(file);
  EXPECT_EQ(j.geometry.records_start, 424u);
  EXPECT_EQ(j.geometry.misplaced, Misplacement::kRecordsElsewhere);
  EXPECT_EQ(j.span.record_count, 5u);
  EXPECT_EQ(j.span.eof_offset, 424 + 5 * 39);
  // Bytes between the terminator and a stated length that agrees are the header's own.
  testing_dbf::put16(file, 8, 424);
  EXPECT_EQ(judge(file).geometry.misplaced, Misplacement::kNone);
}

TEST(Geometry, DamagedDescriptorsBeforeAStatedTerminatorStillCount) {
  // A descriptor of length 0 and one of an unknown type, then the terminator
  // where the stated header length puts it.
  const Bytes file = patched([](Bytes& b) {
    b[32 + 32 + 16] = 0;
    b[32 + 64 + 11] = '7';
  });
  const Judged j = judge(file);
  EXPECT_EQ(j.geometry.field_count, 4);
  EXPECT_EQ(j.geometry.descriptors_end, 160u);
  EXPECT_EQ(j.geometry.records_start, 161u);
  EXPECT_EQ(j.geometry.misplaced, Misplacement::kNone);
}

TEST(Geometry, OverwrittenDescriptorsAndAHeaderLengthBeyondTheFile) {
  Bytes file = customers_file();
  for (std::size_t i = 0; i < 64; ++i) file[i] = static_cast<uint8_t>(0xC0 + i);
  const Judged j = judge(file);
  EXPECT_TRUE(j.geometry.damaged_descriptors);
  EXPECT_EQ(j.geometry.field_count, 4);
  EXPECT_FALSE(judge(customers_file()).geometry.damaged_descriptors);

  const Judged beyond = judge(with_header_length(4000));
  EXPECT_EQ(beyond.geometry.misplaced, Misplacement::kHeaderBeyondFile);
  EXPECT_EQ(beyond.geometry.records_start, 161u);
}

TEST(Geometry, DbaseTwoHeaderIsFixed) {
  TableSpec spec = customers(0x02);
  spec.record_count = 9;
  const Bytes file = testing_dbf::build_table(spec);
  const Judged j = judge(file);
  EXPECT_EQ(j.geometry.records_start, 521u);
  EXPECT_EQ(j.geometry.field_count, 4);
  EXPECT_EQ(j.geometry.descriptors_end, 8u + 4 * 16);
  EXPECT_EQ(j.span.record_count, 5u);
  EXPECT_EQ(j.span.eof_offset, 521 + 5 * 39);
}

TEST(Geometry, DbaseSevenIsNotJudged) {
  Bytes file = customers_file();
  file[0] = 0x8C;
  EXPECT_FALSE(judge(file).geometry.judged);
  EXPECT_TRUE(judge(file, 3).geometry.judged);
  EXPECT_FALSE(judge(Bytes{}).geometry.judged);
}

// Whatever the bytes, the judge reads only what the reader gives and never
// divides by a zero length.
TEST(Geometry, HostileHeadersStayInBounds) {
  for (std::size_t size : {1u, 8u, 31u, 32u, 33u, 60u, 161u}) {
    Bytes file = customers_file();
    file.resize(size);
    const Judged j = judge(file);
    EXPECT_TRUE(j.geometry.judged) << size;
  }
  Bytes ones(200, 0xFF);
  ones[0] = 0x03;
  EXPECT_TRUE(judge(ones).geometry.no_descriptors);
  const DbfRecordSpan none = dbf_count_records(161, 0, 5, 356, reader_of(customers_file()));
  EXPECT_EQ(none.record_count, 0u);
}

// The writer of this table put its one record 263 bytes after the
// terminator, counting the terminator in, and left the header length without
// the backlink.
TEST(GeometryCorpus, VisualFoxProBacklinkLeftOut) {
  SKIP_WITHOUT_CORPUS();
  const Bytes file =
      testing_dbf::read_file(corpus_file("albfernandez_javadbf/myfileafter-corrupted.dbf"));
  const Judged j = judge(file);
  EXPECT_EQ(j.geometry.stated_header_length, 705);
  EXPECT_EQ(j.geometry.records_start, 967u);
  EXPECT_EQ(j.geometry.misplaced, Misplacement::kRecordsElsewhere);
  EXPECT_EQ(j.span.record_count, 1u);
  EXPECT_EQ(j.span.eof_offset, 1129);
}

TEST(GeometryCorpus, TablesWithoutFieldsAreNoMissingHeader) {
  SKIP_WITHOUT_CORPUS();
  for (const char* name : {"GeospatialPython_pyshp/onlydbf.dbf", "infused_dbf/polygon.dbf"}) {
    const Judged j = judge(testing_dbf::read_file(corpus_file(name)));
    EXPECT_FALSE(j.geometry.no_descriptors) << name;
    EXPECT_EQ(j.geometry.field_count, 0) << name;
    EXPECT_EQ(j.geometry.records_start, 33u) << name;
  }
}

}  // namespace
