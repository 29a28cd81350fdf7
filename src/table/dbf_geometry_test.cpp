#include "table/dbf_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/table_builder.h"
#include "table/dbf_text_view.h"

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
    // A writer's pad byte after the terminator, and the header length slipped
    // past it: the count's records would swallow the end-of-file byte.
    {"pad_byte_and_header_length_slipped",
     [] {
       TableSpec spec = customers();
       spec.header_length = 162;
       return patched([](Bytes& b) { testing_dbf::put16(b, 8, 163); },
                      testing_dbf::build_table(spec));
     },
     162, 39, Misplacement::kRecordsElsewhere, 5, 357},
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

// ---- The judge's weighing ----

// The judgement as plain data: every candidate weighed, the best first, the
// one acted on, and why it leads.
TEST(Judge, WeighsCandidatesAndActsOnAClearLead) {
  const Judged j = judge(with_header_length(162));
  ASSERT_FALSE(j.geometry.consistent);
  ASSERT_GE(j.geometry.candidates.size(), 2u);
  EXPECT_EQ(j.geometry.chosen, 0);
  EXPECT_EQ(j.geometry.refusal, DbfRefusal::kNone);
  const DbfCandidate& best = j.geometry.candidates[0];
  EXPECT_EQ(best.start, 161u);
  EXPECT_EQ(best.start_from, StartFrom::kAfterTerminator);
  EXPECT_EQ(best.flags_good, best.flags_seen);
  EXPECT_TRUE(best.size_fits);
  EXPECT_TRUE(best.end_marked);
  EXPECT_EQ(best.score, 100);
  EXPECT_GE(best.score - j.geometry.candidates[1].score, kJudgeMargin);
  for (std::size_t i = 1; i < j.geometry.candidates.size(); ++i) {
    EXPECT_LE(j.geometry.candidates[i].score, j.geometry.candidates[i - 1].score);
  }
  // A header whose numbers explain the file is not weighed at all.
  const Judged healthy = judge(customers_file());
  EXPECT_TRUE(healthy.geometry.consistent);
  EXPECT_TRUE(healthy.geometry.candidates.empty());
  EXPECT_EQ(healthy.geometry.chosen, -1);
}

// The header of an older version of the table, one field fewer: consistent
// in itself, but no reading of the file clearly explains its records.
TEST(Judge, RefusesWhereNoCandidateLeads) {
  TableSpec shape = customers(0x03, 40);
  Bytes file = testing_dbf::build_table(shape);
  const std::size_t last = 32 + 3 * 32;
  file[last] = 0x0D;
  testing_dbf::put16(file, 8, 129);
  testing_dbf::put16(file, 10, 31);
  const Judged j = judge(file);
  EXPECT_EQ(j.geometry.refusal, DbfRefusal::kUnexplained);
  EXPECT_EQ(j.geometry.chosen, -1);
  EXPECT_FALSE(j.geometry.candidates.empty());
}

TEST(Judge, ZeroedAndCutDescriptorsAreNamed) {
  TableSpec shape = customers(0x03, 5);
  Bytes zeroed = testing_dbf::build_table(shape);
  std::fill_n(zeroed.begin() + 64, 64, uint8_t{0});  // descriptors 2 and 3
  const Judged z = judge(zeroed);
  EXPECT_EQ(z.geometry.refusal, DbfRefusal::kDamagedDescriptors);
  EXPECT_TRUE(z.geometry.damaged_zeroed);
  EXPECT_EQ(z.geometry.damaged_first, 2);
  EXPECT_EQ(z.geometry.damaged_last, 3);
  EXPECT_EQ(z.geometry.field_count, 4);

  Bytes cut = testing_dbf::build_table(shape);
  cut.resize(32 + 32 + 20);
  const Judged c = judge(cut);
  EXPECT_TRUE(c.geometry.cut_in_header);
  EXPECT_EQ(c.geometry.refusal, DbfRefusal::kCutInHeader);
}

// A field of length 10 is a 0x0A in its descriptor: through a transfer that
// made it 0x0D 0x0A the descriptors no longer read, through the view they do.
TEST(Judge, TextModeTransferReadThroughAView) {
  const Bytes original = customers_file();
  Bytes file;
  for (const uint8_t b : original) {
    if (b == 0x0A) file.push_back(0x0D);
    file.push_back(b);
  }
  ASSERT_GT(file.size(), original.size());
  std::shared_ptr<const DbfTextView> view;
  const auto size = static_cast<int64_t>(file.size());
  const DbfGeometry g = dbf_judge_geometry(file, 0, size, reader_of(file), &view);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(g.transfer, DbfTransfer::kLfToCrLf);
  EXPECT_EQ(g.transfer_places, file.size() - original.size());
  EXPECT_EQ(g.misplaced, Misplacement::kTextTransfer);
  EXPECT_EQ(g.field_count, 4);
  EXPECT_EQ(g.records_start, 161u);
  EXPECT_EQ(g.record_length, 39u);
  const DbfByteReader through = dbf_view_reader(view, reader_of(file));
  const DbfRecordSpan span = dbf_count_records(161, 39, 5, view->size(), through);
  EXPECT_EQ(span.record_count, 5u);
  EXPECT_EQ(span.eof_offset, 356);
  // Without a view to weigh, the judge does not read the file as it was.
  EXPECT_EQ(dbf_judge_geometry(file, 0, size, reader_of(file)).transfer, DbfTransfer::kNone);
}

// The other way: a 0x0D 0x0A in a record became 0x0A. A 0x0A in the header
// (a field of length 10) is no pair a transfer made, so a table with one
// is never read as one that lost its 0x0D bytes.
TEST(Judge, LineFeedsPutBackOnlyAfterTheDescriptors) {
  TableSpec shape;
  shape.fields = {{"NAME", 'C', 12, 0, 0}, {"NOTE", 'C', 20, 0, 0}};
  for (int i = 0; i < 20; ++i) {
    shape.records.push_back(testing_dbf::make_record(shape, {"NAME" + std::to_string(i), "two\r\nlines"}));
  }
  const Bytes original = testing_dbf::build_table(shape);
  Bytes file;
  for (std::size_t i = 0; i < original.size(); ++i) {
    if (original[i] == 0x0D && i + 1 < original.size() && original[i + 1] == 0x0A) continue;
    file.push_back(original[i]);
  }
  ASSERT_EQ(original.size() - file.size(), 20u);
  std::shared_ptr<const DbfTextView> view;
  const DbfGeometry g = dbf_judge_geometry(file, 0, static_cast<int64_t>(file.size()),
                                           reader_of(file), &view);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(g.transfer, DbfTransfer::kCrLfToLf);
  EXPECT_EQ(g.transfer_places, 20u);
  EXPECT_EQ(g.records_start, testing_dbf::get16(original, 8));

  // customers.dbf has a field of length 10: its descriptor holds a 0x0A.
  Bytes slipped = with_header_length(162);
  const DbfGeometry plain = dbf_judge_geometry(slipped, 0, static_cast<int64_t>(slipped.size()),
                                               reader_of(slipped), &view);
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(plain.transfer, DbfTransfer::kNone);
  EXPECT_EQ(plain.records_start, 161u);
}

TEST(Judge, SecondTableEndsTheCount) {
  Bytes first = customers_file();
  first.pop_back();
  const Bytes second = testing_dbf::build_table(customers(0x03, 2));
  Bytes joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  // The first table's count lost too: the count runs up to the second header.
  testing_dbf::put32(joined, 4, 0);
  const Judged j = judge(joined);
  EXPECT_EQ(j.geometry.records_start, 161u);
  EXPECT_EQ(j.span.record_count, 5u);
  EXPECT_EQ(j.span.joined_offset, 356);
  EXPECT_EQ(j.span.joined_version, 0x03);
  EXPECT_EQ(j.span.eof_offset, -1);
  EXPECT_TRUE(dbf_table_header_at(reader_of(joined), 356, static_cast<int64_t>(joined.size())));
  EXPECT_FALSE(dbf_table_header_at(reader_of(joined), 161, static_cast<int64_t>(joined.size())));

  // With the first one's end-of-file byte between, the second follows it.
  Bytes after = customers_file();
  after.insert(after.end(), second.begin(), second.end());
  const Judged k = judge(after);
  EXPECT_EQ(k.span.record_count, 5u);
  EXPECT_EQ(k.span.eof_offset, 356);
  EXPECT_EQ(k.span.joined_offset, 357);
}

// Megabytes of 0x1A padding, more than a block of the backward walk: none
// of it is counted as records.
TEST(Judge, PaddingBeyondABlockIsNoRecords) {
  Bytes file = testing_dbf::build_table(customers(0x03, 300));
  testing_dbf::put32(file, 4, 0);
  file.insert(file.end(), std::size_t{3} << 20, 0x1A);
  const Judged j = judge(file);
  EXPECT_EQ(j.span.record_count, 300u);
  EXPECT_EQ(j.span.eof_offset, 161 + 300 * 39);
}

// A cut table without its end-of-file byte: a 0x1A in a deletion flag that
// records follow is a damaged flag, not the end of the records.
TEST(Judge, EndOfFileByteInAFlagWithRecordsAfterIt) {
  Bytes file = testing_dbf::build_table(customers(0x03, 150));
  testing_dbf::put32(file, 4, 200);
  file.resize(161 + 150 * 39 - 10);
  file[161 + 29 * 39] = 0x1A;
  const Judged j = judge(file);
  EXPECT_EQ(j.span.record_count, 150u);
  EXPECT_EQ(j.span.eof_offset, -1);
  EXPECT_EQ(j.span.partial_bytes, 29u);
}

// A header of one field fewer over a small table, the header length kept:
// records of the stated length do not end where the file does; too few
// records for a stride. The header's count ends at the end-of-file byte only
// with the records the file holds, longer than the fields: the judge names
// the older header and acts on nothing. Only a twin gives the field back.
TEST(Judge, OlderHeaderOverASmallTableIsNamedAndActedOnByNothing) {
  Bytes file = customers_file();
  file[32 + 3 * 32] = 0x0D;
  std::fill(file.begin() + 32 + 3 * 32 + 1, file.begin() + 161, uint8_t{0});
  testing_dbf::put16(file, 10, 31);
  testing_dbf::put32(file, 4, 5);
  const Judged j = judge(file);
  EXPECT_FALSE(j.geometry.consistent);
  EXPECT_EQ(j.geometry.chosen, -1);
  EXPECT_EQ(j.geometry.refusal, DbfRefusal::kFieldsShort);
  ASSERT_FALSE(j.geometry.candidates.empty());
  EXPECT_EQ(j.geometry.candidates.front().length, 39u);
  EXPECT_EQ(j.geometry.candidates.front().length_from, LengthFrom::kCountToEnd);
}

// A count too small over records that all begin with a flag: a length that
// is a multiple of the stated one is the count too small, not an older header.
TEST(Judge, CountTooSmallIsNoOlderHeader) {
  Bytes file = testing_dbf::build_table(customers(0x03, 6));
  testing_dbf::put32(file, 4, 2);
  const Judged j = judge(file);
  EXPECT_NE(j.geometry.refusal, DbfRefusal::kFieldsShort);
  for (const DbfCandidate& c : j.geometry.candidates) {
    EXPECT_NE(c.length_from, LengthFrom::kCountToEnd) << c.length;
  }
}

// A 0x1A in record 3's flag, and a stray 0x00 after the last record where
// the end-of-file byte belongs: records follow the 0x1A, and the stray byte
// is no partial sixth record.
TEST(Judge, StrayByteAfterTheRecordsIsNoRecord) {
  Bytes file = customers_file();
  file.back() = 0x00;
  file[161 + 2 * 39] = 0x1A;
  const Judged j = judge(file);
  EXPECT_EQ(j.span.record_count, 5u);
  EXPECT_EQ(j.span.eof_offset, -1);
  EXPECT_EQ(j.span.partial_bytes, 0u);
  EXPECT_EQ(j.span.other_bytes, 1u);
}

// A zeroed prefix of a Visual FoxPro table: no version to tell of the
// backlink, which the judge weighs all the same.
TEST(Judge, BacklinkWeighedWithoutAVersionByte) {
  TableSpec shape = customers(0x30, 40);
  shape.header_length = 161 + 263;
  Bytes file = testing_dbf::build_table(shape);
  std::fill_n(file.begin(), 32, uint8_t{0});
  const Judged j = judge(file);
  EXPECT_EQ(j.geometry.records_start, 424u);
  EXPECT_EQ(j.geometry.record_length, 39u);
  EXPECT_EQ(j.geometry.candidates[0].start_from, StartFrom::kAfterBacklink);
  EXPECT_EQ(j.span.record_count, 40u);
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
