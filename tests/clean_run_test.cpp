// End-to-end tests of the clean run (/C): what reaches the table in place or
// the new /O file, byte for byte, what the report says, and what is refused
// before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/expected_output.h"
#include "support/table_builder.h"
#include "support/table_model.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testing_dbf::built_layout;
using testing_dbf::Bytes;
using testing_dbf::Date;
using testing_dbf::error_line;
using testing_dbf::kParamError;
using testing_dbf::Layout;
using testing_dbf::layout_summary;
using testing_dbf::make_record;
using testing_dbf::RecordLine;
using testing_dbf::same_bytes;
using testing_dbf::Summary;
using testing_dbf::summary_text;
using testing_dbf::TableSpec;
using testing_dbf::TempDir;
using testing_dbf::TestField;
using testing_dbf::ToolResult;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// ---- The header a rewrite leaves ----

// The year byte of `file`'s header in the layout of `version`.
uint8_t year_byte(const Bytes& file, uint8_t version) {
  return file[testing_dbf::header_form(version).v2 ? 5 : 1];
}

// The header `h` over `file`'s own, dated `today` in the year convention of
// `kept_year`; everything after the terminator stays as it is, and so do the
// prefix bytes no value of `h` stands for (the reserved ones, the code page,
// byte 28 with its flags) and, where `h` has the layout of `file`'s own
// header, the descriptor bytes no value of a field stands for.
void rewrite_header(Bytes& file, Layout h, const Date& today, uint8_t kept_year) {
  h.date = testing_dbf::in_year_convention(today, kept_year);
  testing_dbf::HeaderBytes how;
  how.keep_prefix = true;
  how.keep_descriptors =
      testing_dbf::header_form(file[0]).v2 == testing_dbf::header_form(h.version).v2;
  testing_dbf::write_header(file, h, how);
}

// The same over the header `file` holds, whose year byte decides.
void rewrite_header(Bytes& file, const Layout& h, const Date& today) {
  rewrite_header(file, h, today, year_byte(file, h.version));
}

// A file as the /O run creates it: a fresh header, the records, and the
// end-of-file byte after the last one.
// `record_length`: when given, that of long character fields kept whole.
Bytes new_file(uint8_t version, const std::vector<TestField>& fields,
               const std::vector<std::string>& records, const Date& d,
               std::optional<uint16_t> record_length = std::nullopt) {
  TableSpec out;
  out.version = version;
  out.fields = fields;
  out.records = records;
  out.date = d;
  out.record_length = record_length;
  out.end_of_file = !records.empty();
  return testing_dbf::build_table(out);
}

// ---- The report ----

// The whole standard output of a clean run that got to its end.
std::string clean_output(const Summary& before, const std::vector<RecordLine>& lines,
                         const Summary& after) {
  return testing_dbf::clean_report(summary_text(before), testing_dbf::record_lines(lines, true),
                                   summary_text(after), testing_dbf::total_errors(lines));
}

// ... in place, with the line of its undo file.
std::string in_place_output(const Summary& s, const std::vector<RecordLine>& lines) {
  return testing_dbf::in_place_report(summary_text(s), testing_dbf::record_lines(lines, true),
                                      summary_text(s), testing_dbf::total_errors(lines), s.name);
}

// ---- Tables ----

// Three fields, the first with a name of the full 10 characters; four records,
// the third one deleted; a date that is not today's.
TableSpec people(uint8_t version = 0x03, bool memo = false) {
  TableSpec s;
  s.version = version;
  s.fields = {{"CUSTOMERNM", 'C', 10}, {"CITY", 'C', 8}, {"AGE", 'N', 3}};
  if (memo) s.fields.push_back({"NOTES", 'M', 10});
  s.records = {make_record(s, {"Ann", "Oslo", " 31", "         1"}),
               make_record(s, {"Bob", "Lima", " 42"}),
               make_record(s, {"Cleo", "Rome", " 27", "         2"}, '*'),
               make_record(s, {"Dan", "Kyiv", " 55"})};
  s.date = {99, 12, 31};
  return s;
}

// Fills the header bytes that no value of the layout stands for with noise:
// the unused prefix and descriptor bytes, which a rewrite keeps, byte 10 of
// a 10-character name, which it clears, and the bytes between the terminator
// and the header's end.
void add_header_noise(Bytes& file, const TableSpec& spec) {
  const testing_dbf::HeaderForm form = testing_dbf::header_form(spec.version);
  if (!form.v2) {
    for (std::size_t i = 12; i < form.prefix; ++i) {
      if (i != testing_dbf::kMdxAt) file[i] = static_cast<uint8_t>(0xA0 + i);
    }
  }
  for (std::size_t f = 0; f < spec.fields.size(); ++f) {
    const std::size_t at = form.descriptor_at(f);
    if (spec.fields[f].name.size() == 10) file[at + 10] = 'Z';
    if (form.v2) {
      file[at + 13] = 0x55;
      file[at + 14] = 0x56;
    } else {
      for (std::size_t i = 12; i < 16; ++i) file[at + i] = 0x55;
      for (std::size_t i = 18; i < 31; ++i) file[at + i] = static_cast<uint8_t>(0x60 + i);
    }
  }
  const std::size_t end = built_layout(spec).header_length;
  for (std::size_t i = testing_dbf::header_bytes(spec.version, spec.fields.size()); i < end; ++i)
    file[i] = 0xEE;
}

void replace_record(Bytes& file, const Layout& h, std::size_t i, const std::string& rec) {
  std::copy(rec.begin(), rec.end(), file.begin() + static_cast<std::ptrdiff_t>(h.record_at(i)));
}

// ---- The fixture ----

class CleanRun : public ::testing::Test {
 protected:
  void put(const std::string& name, const Bytes& bytes) const {
    testing_dbf::write_file(dir_ / name, bytes);
  }
  // The table built from `spec`, written as `name`.
  Bytes put_table(const TableSpec& spec, const std::string& name = "t.dbf") const {
    const Bytes bytes = testing_dbf::build_table(spec);
    put(name, bytes);
    return bytes;
  }
  Bytes get(const std::string& name) const { return testing_dbf::read_file(dir_ / name); }
  bool exists(const std::string& name) const { return fs::exists(dir_ / name); }

  // The date is taken as the run ends, which is when the header was written.
  ToolResult run(const std::vector<std::string>& args) {
    ToolResult result = testing_dbf::run_tool(args, dir_.path());
    date_ = testing_dbf::today();
    return result;
  }
  ToolResult run(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  }

  // An in-place run on `name` that got to its end: `records` (the input with
  // its records as the run leaves them) under the header `h` written today,
  // and a report of `h` before and after.
  // `kept_year`: the year byte of the header rewritten, when not `records`' own.
  void expect_in_place(const ToolResult& r, const std::string& name, Bytes records,
                       const Layout& h, const std::vector<RecordLine>& lines,
                       std::optional<uint8_t> kept_year = std::nullopt) const {
    const Summary s = layout_summary(name, h, records.size());
    rewrite_header(records, h, date_, kept_year.value_or(year_byte(records, h.version)));
    EXPECT_TRUE(same_bytes(get(name), records));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, in_place_output(s, lines));
  }

  // A run from t.dbf into out.dbf that got to its end: t.dbf as it was,
  // out.dbf as `expected`, and a report of `in` before and `out` after.
  void expect_new_file(const ToolResult& r, const Bytes& input, const Layout& in,
                       const Bytes& expected, const Layout& out,
                       const std::vector<RecordLine>& lines) const {
    EXPECT_TRUE(same_bytes(get("t.dbf"), input));
    EXPECT_TRUE(same_bytes(get("out.dbf"), expected));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, clean_output(layout_summary("t.dbf", in, input.size()), lines,
                                  layout_summary("out.dbf", out, expected.size())));
  }

  // A refused run: exit status 2, the one error line, and t.dbf as it was.
  void expect_refused(const ToolResult& r, const Bytes& input, const std::string& error) const {
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, error);
    EXPECT_TRUE(same_bytes(get("t.dbf"), input));
  }

  // The date a new file made from `input` gets: its input's year convention.
  Date new_date(const TableSpec& input) const {
    return testing_dbf::in_year_convention(date_, input.date[0]);
  }

  TempDir dir_;
  Date date_;
};

// ---- In place ----

struct InPlaceCase {
  const char* label;
  TableSpec spec;
};

class CleanInPlaceOnCleanTable : public CleanRun,
                                 public ::testing::WithParamInterface<InPlaceCase> {};

TEST_P(CleanInPlaceOnCleanTable, RewritesTheHeaderAndNoRecord) {
  const TableSpec& spec = GetParam().spec;
  Bytes input = testing_dbf::build_table(spec);
  add_header_noise(input, spec);
  put("t.dbf", input);

  const ToolResult r = run({"t.dbf", "/C"});

  expect_in_place(r, "t.dbf", input, built_layout(spec), {});
}

InPlaceCase with_padding_and_index(uint8_t mdx_byte) {
  TableSpec s = people(0x8B, true);
  const uint16_t own = testing_dbf::layout_header_length(s.version, s.fields.size());
  s.header_length = static_cast<uint16_t>(own + 7);
  s.production_mdx = mdx_byte;
  s.fields[0].index_flag = 1;
  s.end_of_file = false;
  return {mdx_byte == 0 ? "dBase4NoIndex" : "dBase4WithIndex", s};
}

InPlaceCase no_records() {
  TableSpec s = people();
  s.records.clear();
  return {"NoRecords", s};
}

INSTANTIATE_TEST_SUITE_P(
    Tables, CleanInPlaceOnCleanTable,
    ::testing::Values(InPlaceCase{"dBase3", people()}, with_padding_and_index(0),
                      with_padding_and_index(0x07), InPlaceCase{"dBase2", people(0x02)},
                      no_records()),
    [](const auto& p) { return std::string(p.param.label); });

// Records 2 and 4 to 6 hold bad bytes; the table has no end-of-file byte, so
// that writing the last record is seen to add none.
TableSpec damaged_people() {
  TableSpec s = people();
  s.records[1] = make_record(s, {"B\tb", "Li\x01" "a", " 42"});
  s.records.push_back(make_record(s, {"Eve", "Baku", " 38"}, '\x1a'));
  s.records.push_back(make_record(s, {"Finn", "Bern", " 61"}));
  s.records.push_back(make_record(s, {"Gus\x1f", "Riga", " 19"}, '*'));
  s.end_of_file = false;
  return s;
}

// The damaged records as a clean run leaves them.
std::vector<std::string> repaired_people() {
  const TableSpec s = damaged_people();
  std::vector<std::string> records = s.records;
  records[1] = make_record(s, {"B b", "Li a", " 42"});
  records[4] = make_record(s, {"Eve", "Baku", " 38"});
  records[6] = make_record(s, {"Gus ", "Riga", " 19"}, '*');
  return records;
}

const std::vector<RecordLine> kDamagedPeopleLines = {{2, 2}, {5, 1, 'Y'}, {7, 1}};

// `file` with its records from `first` up to `last` (not included) as
// repaired_people() has them.
Bytes with_repaired_people(Bytes file, const Layout& h, std::size_t first,
                           std::size_t last = SIZE_MAX) {
  const std::vector<std::string> repaired = repaired_people();
  for (std::size_t i = first; i < std::min(last, repaired.size()); ++i) {
    replace_record(file, h, i, repaired[i]);
  }
  return file;
}

// A clean run over damaged_people(): the switches that choose the records it
// scans, [first, last), and the lines it reports for them.
struct ScanCase {
  const char* label;
  std::vector<std::string> switches;
  std::size_t first;
  std::size_t last;
  std::vector<RecordLine> lines;
};

const ScanCase kScanCases[] = {
    {"EveryRecord", {}, 0, 7, kDamagedPeopleLines},
    {"FromAStartRecord", {"/J3"}, 2, 7, {{5, 1, 'Y'}, {7, 1}}},
    {"WithACount", {"/R3"}, 0, 3, {{2, 2}}},
};

// In place, only the repaired records are written: those before the start
// record and beyond the count stay as they were, and a count is written.
class CleanInPlaceScan : public CleanRun, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(CleanInPlaceScan, WritesOnlyTheRepairedRecords) {
  const ScanCase& c = GetParam();
  const TableSpec spec = damaged_people();
  const Bytes input = put_table(spec);

  const ToolResult r = run({"t.dbf", "/C"}, c.switches);

  Layout h = built_layout(spec);
  h.count = static_cast<uint32_t>(c.last);
  expect_in_place(r, "t.dbf", with_repaired_people(input, h, c.first, c.last), h, c.lines);
}

INSTANTIATE_TEST_SUITE_P(Scans, CleanInPlaceScan, ::testing::ValuesIn(kScanCases),
                         [](const auto& p) { return std::string(p.param.label); });

// The version a run writes for a table of `version`, with or without memo fields.
struct VersionCase {
  const char* label;
  uint8_t version;  // of the input
  bool memo;
  std::vector<std::string> switches;
  uint8_t written;
};

// Without /O: /V decides together with the memo fields, the switches for a
// new file's format have no effect.
class CleanInPlaceVersion : public CleanRun,
                            public ::testing::WithParamInterface<VersionCase> {};

TEST_P(CleanInPlaceVersion, WritesTheVersionInEffect) {
  const VersionCase& c = GetParam();
  const TableSpec spec = people(c.version, c.memo);
  const Bytes input = put_table(spec);

  const ToolResult r = run({"t.dbf", "/C"}, c.switches);

  Layout h = built_layout(spec);
  h.version = c.written;
  expect_in_place(r, "t.dbf", input, h, {});
}

INSTANTIATE_TEST_SUITE_P(
    Switches, CleanInPlaceVersion,
    ::testing::Values(VersionCase{"Make2", 0x83, true, {"/2"}, 0x83},
                      VersionCase{"Make3", 0x03, true, {"/3"}, 0x03},
                      VersionCase{"Make4", 0x03, true, {"/4"}, 0x03},
                      VersionCase{"Make7", 0x8B, true, {"/7"}, 0x8B},
                      VersionCase{"Make3And4", 0x8B, false, {"/3", "/4"}, 0x8B},
                      VersionCase{"Read3Memo", 0x03, true, {"/V3"}, 0x83},
                      VersionCase{"Read4Memo", 0x03, true, {"/V4"}, 0x8B},
                      VersionCase{"Read7Memo", 0x03, true, {"/V7"}, 0xF5},
                      VersionCase{"Read3NoMemo", 0x83, false, {"/V3"}, 0x03},
                      VersionCase{"Read3Make2", 0x03, true, {"/V3", "/2"}, 0x83}),
    [](const auto& p) { return std::string(p.param.label); });

// A damaged header is replaced by a healthy twin's: its descriptors (with
// the bytes no value of a field stands for), header and record length, with
// the count worked out from the file's size.
TEST_F(CleanRun, InPlaceWithAHeaderFileWritesTheTwinsHeader) {
  TableSpec twin = people(0x03);
  twin.records.clear();
  Bytes twin_bytes = testing_dbf::build_table(twin);
  add_header_noise(twin_bytes, twin);
  twin_bytes[29] = 0x57;  // its code page, which the rewrite keeps with its reserved bytes
  put("good.dbf", twin_bytes);

  TableSpec spec = damaged_people();
  spec.end_of_file = true;  // the guess truncates the extra byte away
  Bytes input = testing_dbf::build_table(spec);
  // The prefix all 0xFF (header length 65535: beyond reading); the first
  // descriptor's name and length, gone.
  const testing_dbf::HeaderForm form = testing_dbf::header_form(spec.version);
  std::fill_n(input.begin(), form.prefix, uint8_t{0xFF});
  input[form.descriptor_at(0)] = 0;
  input[form.descriptor_at(0) + form.length_at] = 0;
  for (std::size_t f = 0; f < spec.fields.size(); ++f) input[form.descriptor_at(f) + 20] = 0x99;
  put("bad.dbf", input);

  const ToolResult r = run({"bad.dbf", "/C", "/Hgood.dbf"});

  Layout h = built_layout(twin);
  h.count = static_cast<uint32_t>(spec.records.size());
  Bytes expected = with_repaired_people(input, h, 0);
  std::copy(twin_bytes.begin() + 12, twin_bytes.begin() + 32, expected.begin() + 12);
  testing_dbf::copy_unset_descriptor_bytes(expected, twin_bytes, twin.version, twin.fields.size());
  expect_in_place(r, "bad.dbf", expected, h, kDamagedPeopleLines, twin.date[0]);
}

// ---- Into a new file ----

// Into a new file, the scanned records are copied, repaired, under a fresh
// header of the table's own format.
class CleanIntoNewFileScan : public CleanRun, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(CleanIntoNewFileScan, CopiesTheScannedRecordsRepaired) {
  const ScanCase& c = GetParam();
  const TableSpec spec = damaged_people();
  const Bytes input = put_table(spec);

  const ToolResult r = run({"t.dbf", "/C", "/Oout.dbf"}, c.switches);

  const std::vector<std::string> all = repaired_people();
  const std::vector<std::string> copied(all.begin() + static_cast<std::ptrdiff_t>(c.first),
                                        all.begin() + static_cast<std::ptrdiff_t>(c.last));
  const Bytes expected = new_file(0x03, spec.fields, copied, new_date(spec));
  Layout in = built_layout(spec);
  in.count = static_cast<uint32_t>(c.last);  // a count given with /R is the one shown
  Layout out_h = built_layout(spec);
  out_h.header_length = testing_dbf::layout_header_length(0x03, spec.fields.size());
  out_h.count = static_cast<uint32_t>(copied.size());
  expect_new_file(r, input, in, expected, out_h, c.lines);
}

INSTANTIATE_TEST_SUITE_P(Scans, CleanIntoNewFileScan, ::testing::ValuesIn(kScanCases),
                         [](const auto& p) { return std::string(p.param.label); });

// No record scanned: the new file is its header alone, without end-of-file byte.
struct EmptyScanCase {
  const char* label;
  std::size_t records;
  std::vector<std::string> switches;
};

class CleanIntoNewFileWithoutRecords : public CleanRun,
                                       public ::testing::WithParamInterface<EmptyScanCase> {};

TEST_P(CleanIntoNewFileWithoutRecords, WritesTheHeaderOnly) {
  TableSpec spec = people();
  spec.records.resize(GetParam().records);
  const Bytes input = put_table(spec);

  const ToolResult r = run({"t.dbf", "/C", "/Oout.dbf"}, GetParam().switches);

  const Bytes expected = new_file(0x03, spec.fields, {}, new_date(spec));
  EXPECT_EQ(expected.size(), 129u);
  Layout out_h = built_layout(spec);
  out_h.count = 0;
  expect_new_file(r, input, built_layout(spec), expected, out_h, {});
}

INSTANTIATE_TEST_SUITE_P(
    Scans, CleanIntoNewFileWithoutRecords,
    ::testing::Values(EmptyScanCase{"NoRecords", 0, {}},
                      EmptyScanCase{"StartJustBeyondTheLast", 3, {"/J4"}}),
    [](const auto& p) { return std::string(p.param.label); });

// The new file's version: /3 before /4 before /7 before /2, each with the
// memo variant when a memo field is there; without any, the input's.
class CleanIntoNewFileVersion : public CleanRun,
                                public ::testing::WithParamInterface<VersionCase> {};

TEST_P(CleanIntoNewFileVersion, CreatesTheChosenFormat) {
  const VersionCase& c = GetParam();
  const TableSpec spec = people(c.version, c.memo);
  const Bytes input = put_table(spec);

  const ToolResult r = run({"t.dbf", "/C", "/Oout.dbf"}, c.switches);

  const Bytes expected = new_file(c.written, spec.fields, spec.records, new_date(spec));
  Layout out_h = built_layout(spec);
  out_h.version = c.written;
  out_h.header_length = testing_dbf::layout_header_length(c.written, spec.fields.size());
  expect_new_file(r, input, built_layout(spec), expected, out_h, {});
}

INSTANTIATE_TEST_SUITE_P(
    Switches, CleanIntoNewFileVersion,
    ::testing::Values(VersionCase{"Make3", 0x8B, false, {"/3"}, 0x03},
                      VersionCase{"Make4", 0x83, false, {"/4"}, 0x03},
                      VersionCase{"Make7", 0x83, false, {"/7"}, 0x03},
                      VersionCase{"Make2", 0x03, false, {"/2"}, 0x02},
                      VersionCase{"Make3And4Memo", 0x03, true, {"/3", "/4"}, 0x83},
                      VersionCase{"Make4And3Memo", 0x03, true, {"/4", "/3"}, 0x83},
                      VersionCase{"Make3And4", 0x8B, false, {"/3", "/4"}, 0x03},
                      VersionCase{"Make7And2Memo", 0x03, true, {"/7", "/2"}, 0xF5},
                      VersionCase{"KeepMemo", 0x8B, true, {}, 0x8B},
                      VersionCase{"Keep", 0x03, false, {}, 0x03},
                      VersionCase{"Read3Memo", 0x03, true, {"/V3"}, 0x83},
                      VersionCase{"Read7Memo", 0x03, true, {"/V7"}, 0xF5},
                      VersionCase{"FromDbase2To3", 0x02, false, {"/3"}, 0x03},
                      VersionCase{"KeepDbase2", 0x02, false, {}, 0x02}),
    [](const auto& p) { return std::string(p.param.label); });

// Memo fields go only into a layout that keeps their kind of memo file:
// dBASE III and dBASE IV memo files differ, and dBASE II has none. The
// version the new file would have had is in `written`.
class CleanIntoNewFileVersionRefused : public CleanRun,
                                       public ::testing::WithParamInterface<VersionCase> {};

TEST_P(CleanIntoNewFileVersionRefused, BeforeWritingAnything) {
  const VersionCase& c = GetParam();
  const Bytes input = put_table(people(c.version, c.memo));
  const ToolResult r = run({"t.dbf", "/C", "/Oout.dbf"}, c.switches);
  const std::string reason =
      c.written == 0x02 ? "memo fields, but the new layout keeps no memo file (run without the "
                          "layout switch)"
                        : "memo fields, but the new layout keeps another kind of memo file (run "
                          "without the layout switch)";
  expect_refused(r, input, error_line(kParamError, "", reason));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.dbf"));
}

INSTANTIATE_TEST_SUITE_P(
    Switches, CleanIntoNewFileVersionRefused,
    ::testing::Values(VersionCase{"Make3Memo", 0x8B, true, {"/3"}, 0x83},
                      VersionCase{"Make4Memo", 0x83, true, {"/4"}, 0x8B},
                      VersionCase{"Make7Memo", 0x83, true, {"/7"}, 0xF5},
                      VersionCase{"Make2Memo", 0x83, true, {"/2"}, 0x02},
                      VersionCase{"Read4MemoMake3", 0x03, true, {"/V4", "/3"}, 0x83}),
    [](const auto& p) { return std::string(p.param.label); });

// A new file is exactly its header: 521 bytes in the dBASE II layout, with
// zeros after the terminator; 32 per field plus 33 in the other.
struct NewHeaderCase {
  const char* label;
  std::size_t fields;
  std::vector<std::string> switches;
  std::size_t size;
  std::size_t terminator;
};

class CleanIntoNewFileHeader : public CleanRun,
                               public ::testing::WithParamInterface<NewHeaderCase> {};

TEST_P(CleanIntoNewFileHeader, IsTheHeaderAlone) {
  const NewHeaderCase& c = GetParam();
  TableSpec spec;
  for (std::size_t i = 0; i < c.fields; ++i) {
    spec.fields.push_back({"FIELD" + std::to_string(i), 'C', static_cast<uint8_t>(i + 1)});
  }
  put_table(spec);

  const ToolResult r = run({"t.dbf", "/C", "/Oout.dbf"}, c.switches);

  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes out = get("out.dbf");
  ASSERT_EQ(out.size(), c.size);
  EXPECT_EQ(out[c.terminator], 0x0D);
  EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(c.terminator) + 1, out.end(),
                          [](uint8_t b) { return b == 0; }));
  const uint8_t version = c.size == 521 ? 0x02 : 0x03;
  EXPECT_TRUE(same_bytes(out, new_file(version, spec.fields, {}, new_date(spec))));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CleanIntoNewFileHeader,
    ::testing::Values(NewHeaderCase{"Dbase2FiveFields", 5, {"/2"}, 521, 88},
                      NewHeaderCase{"Dbase2NoField", 0, {"/2"}, 521, 8},
                      NewHeaderCase{"Dbase2AllSlots", 32, {"/2"}, 521, 520},
                      NewHeaderCase{"Dbase3FiveFields", 5, {}, 193, 192},
                      NewHeaderCase{"Dbase3NoField", 0, {}, 33, 32}),
    [](const auto& p) { return std::string(p.param.label); });

// The input's records hold more or fewer bytes than one plus the field sum.
struct RecordLengthCase {
  const char* label;
  uint16_t record_length;
};

class CleanIntoNewFileRecordLength : public CleanRun,
                                     public ::testing::WithParamInterface<RecordLengthCase> {};

TEST_P(CleanIntoNewFileRecordLength, CutsOrFillsWithBlanks) {
  TableSpec spec = people();
  spec.record_length = GetParam().record_length;
  for (std::string& rec : spec.records) rec += "tail-bytes";
  const Bytes input = put_table(spec);

  const ToolResult r = run({"t.dbf", "/C", "/Oout.dbf"});

  // build_table cuts or pads with blanks exactly as the copy must.
  std::vector<std::string> copied;
  for (const std::string& rec : spec.records) copied.push_back(rec.substr(0, *spec.record_length));
  const Bytes expected = new_file(0x03, spec.fields, copied, new_date(spec));
  Layout out_h = built_layout(spec);
  out_h.record_length = 22;
  expect_new_file(r, input, built_layout(spec), expected, out_h, {});
}

INSTANTIATE_TEST_SUITE_P(Lengths, CleanIntoNewFileRecordLength,
                         ::testing::Values(RecordLengthCase{"Shorter", 16}),
                         [](const auto& p) { return std::string(p.param.label); });

// Records longer than their fields hold bytes no field describes: a copy
// laid out by the fields would leave them out, so it is refused; in place
// they stay where they are.
TEST_F(CleanRun, IntoANewFileRefusesRecordsLongerThanTheirFields) {
  TableSpec spec = people();
  spec.record_length = 30;
  for (std::string& rec : spec.records) rec += "tail-bytes";
  const Bytes input = put_table(spec);

  const ToolResult r = run({"t.dbf", "/C", "/Oout.dbf"});

  expect_refused(r, input,
                 error_line(kParamError, "",
                            "fields cover 22 of the 30 bytes of a record: a new table would leave "
                            "out the rest (repair: /H with a healthy twin table)"));
  EXPECT_FALSE(exists("out.dbf"));
  const ToolResult in_place = run({"t.dbf", "/C"});
  EXPECT_EQ(in_place.status, 0) << in_place.err;
}

TEST_F(CleanRun, IntoAnExistingFileIsRefusedAndTouchesNothing) {
  const TableSpec spec = damaged_people();
  const Bytes input = put_table(spec);
  const Bytes precious = bytes_of("not a table, and it stays");
  put("out.dbf", precious);

  const ToolResult r = run({"t.dbf", "/C", "/Oout.dbf"});

  expect_refused(r, input, error_line("Error file exists", "out.dbf", "create"));
  EXPECT_EQ(r.out, testing_dbf::banner() +
                       summary_text(layout_summary("t.dbf", built_layout(spec), input.size())));
  EXPECT_TRUE(same_bytes(get("out.dbf"), precious));
}

// The largest record a 16-bit record length holds: field lengths adding up to 65534.
TEST_F(CleanRun, IntoANewFileTakesTheLongestRecord) {
  TableSpec spec;
  for (int i = 0; i < 257; ++i) spec.fields.push_back({"F" + std::to_string(i), 'C', 255});
  spec.fields.back().length = 254;
  put_table(spec);

  const ToolResult r = run({"t.dbf", "/C", "/Oout.dbf"});

  EXPECT_EQ(r.status, 0) << r.err;
  const Bytes expected = new_file(0x03, spec.fields, {}, new_date(spec));
  EXPECT_EQ(testing_dbf::get16(expected, 10), 65535u);
  EXPECT_TRUE(same_bytes(get("out.dbf"), expected));
}

// One C field of one byte, `count` records.
TableSpec one_byte_records(std::size_t count) {
  TableSpec spec;
  spec.fields = {{"C", 'C', 1}};
  spec.records.assign(count, " x");
  return spec;
}

// dBASE II holds 65535 records: a copy from the second record of 65536 fits.
TEST_F(CleanRun, IntoDbase2TakesUpTo65535Records) {
  const TableSpec spec = one_byte_records(65536);
  put_table(spec);

  const ToolResult r = run({"t.dbf", "/C", "/Oout.dbf", "/2", "/J2"});

  EXPECT_EQ(r.status, 0) << r.err;
  const Bytes expected =
      new_file(0x02, spec.fields, std::vector<std::string>(65535, " x"), new_date(spec));
  EXPECT_TRUE(same_bytes(get("out.dbf"), expected));
}

// ---- Refusals: nothing written, one error line, exit status 2 ----

struct RefusalCase {
  const char* label;
  TableSpec spec;
  std::vector<std::string> switches;
  std::string object;
  std::string file = "";
};

class CleanRefusal : public CleanRun, public ::testing::WithParamInterface<RefusalCase> {};

// The summary the refused run prints, read from the input as the run reads it.
Summary summary_before_refusal(const RefusalCase& c, const Bytes& input) {
  const Layout h = c.spec.version == 2 ? built_layout(c.spec) : *testing_dbf::parse_prefix(input);
  Summary s = layout_summary("t.dbf", h, input.size());
  if (c.spec.version != 2) s.fields = std::max(h.descriptor_room, -1);
  for (const std::string& sw : c.switches) {
    if (sw.rfind("/R", 0) == 0) s.records = static_cast<uint32_t>(std::stoul(sw.substr(2)));
  }
  return s;
}

TEST_P(CleanRefusal, LeavesEverythingAsItWas) {
  const RefusalCase& c = GetParam();
  const Bytes input = put_table(c.spec);

  const ToolResult r = run({"t.dbf", "/C"}, c.switches);

  expect_refused(r, input, error_line(kParamError, c.file, c.object));
  EXPECT_EQ(r.out, testing_dbf::banner() + summary_text(summary_before_refusal(c, input)));
  EXPECT_FALSE(exists("out.dbf"));
}

TableSpec with_fields(std::size_t count, uint8_t length) {
  TableSpec s;
  for (std::size_t i = 0; i < count; ++i) {
    s.fields.push_back({"F" + std::to_string(i), 'C', length});
  }
  return s;
}

TableSpec with_count(uint32_t count) {
  TableSpec s = people();
  s.record_count = count;
  return s;
}

// Records start at `length`; below 32 they overlap the prefix, so they are
// made long enough for the prefix to be read.
TableSpec with_header_length(uint16_t length, std::size_t fields) {
  TableSpec s = people();
  s.fields.resize(fields);
  if (length < 32) s.record_length = 10;
  s.records = {make_record(s, {"Ann"}), make_record(s, {"Bob"})};
  s.header_length = length;
  return s;
}

TableSpec with_version(uint8_t version) { return people(version); }

// A tab in the first record, which a run that went on would repair before
// it reached the end of the file.
TableSpec damaged_with_count(uint32_t count) {
  TableSpec s = with_count(count);
  s.records[0][2] = '\t';
  return s;
}

TableSpec too_long_record() {
  TableSpec s = with_fields(257, 255);
  s.record_length = 100;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanRefusal,
    ::testing::Values(
        RefusalCase{"StartBeyondCount", people(), {"/J6"}, "start record beyond the record count"},
        RefusalCase{"StartBeyondCountIntoNewFile", people(), {"/J6", "/Oout.dbf"},
                    "start record beyond the record count"},
        RefusalCase{"NegativeCount", with_count(0x80000000u), {}, "record count below 0"},
        RefusalCase{"NegativeCountIntoNewFile", with_count(0xFFFFFFFFu), {"/Oout.dbf"},
                    "record count below 0"},
        RefusalCase{"CountBeyondTheFile", damaged_with_count(5), {},
                    "record count beyond the file (repair: /R?)"},
        RefusalCase{"CountBeyondTheFileIntoNewFile", damaged_with_count(6), {"/Oout.dbf"},
                    "record count beyond the file (repair: /R?)"},
        RefusalCase{"GivenCountBeyondTheFile", damaged_with_count(4), {"/R5"},
                    "record count beyond the file (repair: /R?)"},
        RefusalCase{"GivenCountBeyondTheFileFromALaterStart", damaged_with_count(4),
                    {"/R9", "/J3"}, "record count beyond the file (repair: /R?)"},
        RefusalCase{"GivenCountBeyondTheFileWithNothingToScan", damaged_with_count(4),
                    {"/R9", "/J10"}, "record count beyond the file (repair: /R?)"},
        RefusalCase{"Dbase2FieldsIntoNewFile", with_fields(33, 2), {"/Oout.dbf", "/2"},
                    "too many fields for dBASE II"},
        RefusalCase{"Dbase2RecordsInPlace", people(0x02), {"/R65536"},
                    "too many records for dBASE II"},
        RefusalCase{"Dbase2RecordsIntoNewFile", people(), {"/R65536", "/Oout.dbf", "/2"},
                    "too many records for dBASE II"},
        RefusalCase{"TerminatorOnTheFirstRecord", with_header_length(128, 3), {},
                    "header too short for its fields (repair: /C with /O)"},
        RefusalCase{"NoRoomForTheTerminator", with_header_length(32, 0), {},
                    "header too short for its fields (repair: /C with /O)"},
        RefusalCase{"HeaderShorterThanThePrefix", with_header_length(20, 0), {},
                    "header too short for its fields"},
        RefusalCase{"Dbase7", with_version(0x8C), {}, "dBASE 7 header"},
        RefusalCase{"Dbase7Level4", with_version(0x04), {}, "dBASE 7 header"},
        RefusalCase{"Dbase7IntoNewFile", with_version(0x8C), {"/Oout.dbf", "/3"},
                    "dBASE 7 header"},
        RefusalCase{"RecordTooLong", too_long_record(), {"/Oout.dbf"}, "record too long",
                    "out.dbf"}),
    [](const auto& p) { return std::string(p.param.label); });

// A memo file named as the table reads as a table only through a twin's
// header or /V2; a clean run in place would blank its line ends and write
// a table header over its own. A check run and a new file leave it alone.
TEST_F(CleanRun, RefusesToRepairAMemoFileInPlace) {
  const Bytes table = put_table(people(0x83, true));
  Bytes memo(1024, 0);
  memo[0] = 2;  // next free block
  const std::string text = "first line\r\nsecond\x1a\x1a";
  std::copy(text.begin(), text.end(), memo.begin() + 512);
  for (const auto& [name, switches] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"t.dbt", {"/Ht.dbf"}}, {"T.DBT", {"/V2"}}, {"t.fpt", {"/Ht.dbf", "/R?"}}}) {
    SCOPED_TRACE(name);
    put(name, memo);
    const ToolResult r = run({name, "/C"}, switches);
    expect_refused(r, table, error_line(kParamError, "", "memo file, not a table (name its .dbf)"));
    EXPECT_TRUE(same_bytes(get(name), memo));
    EXPECT_EQ(run({name}, switches).status, 0);
    EXPECT_TRUE(same_bytes(get(name), memo));
    fs::remove(dir_ / name);
  }
}

// A twin whose header alone is longer than the table's file leaves no count
// to work out: /R? is no way on there.
TEST_F(CleanRun, RefusesATwinHeaderLongerThanTheFile) {
  const Bytes input = put_table(damaged_with_count(4));
  put_table(with_fields(20, 10), "twin.dbf");

  for (const std::vector<std::string>& mode :
       std::vector<std::vector<std::string>>{{}, {"/Oout.dbf"}}) {
    const ToolResult r = run({"t.dbf", "/C", "/Htwin.dbf"}, mode);
    expect_refused(r, input, error_line(kParamError, "", "header longer than the file"));
    EXPECT_FALSE(exists("out.dbf"));
  }
}

TEST_F(CleanRun, IntoDbase2RefusesMoreThan65535Records) {
  const Bytes input = put_table(one_byte_records(65536));

  const ToolResult r = run({"t.dbf", "/C", "/Oout.dbf", "/2"});

  expect_refused(r, input, error_line(kParamError, "", "too many records for dBASE II"));
  EXPECT_FALSE(exists("out.dbf"));
}

// ---- Property over the real tables ----

std::string record_text(const Bytes& file, const Layout& l, std::size_t i) {
  const auto begin = file.begin() + static_cast<std::ptrdiff_t>(l.record_at(i));
  return std::string(begin, begin + l.record_length);
}

// Bad bytes at random places of C fields in random records.
void add_bad_bytes(Bytes& file, const Layout& l, std::mt19937& rng) {
  std::vector<std::size_t> places;
  const std::vector<bool> skip = testing_dbf::left_alone(l);
  for (const testing_dbf::Field& f : l.fields) {
    if (f.type != 'C') continue;
    for (std::size_t p = f.offset; p < f.offset + f.size && p < l.record_length; ++p) {
      if (!skip[p]) places.push_back(p);
    }
  }
  if (places.empty() || l.count == 0) return;
  std::uniform_int_distribution<uint32_t> record(0, l.count - 1);
  std::uniform_int_distribution<std::size_t> place(0, places.size() - 1);
  std::uniform_int_distribution<int> bad(0, 0x1F);
  for (int k = 0; k < 8; ++k) {
    const std::size_t at = l.header_length + record(rng) * std::size_t{l.record_length} + places[place(rng)];
    file[at] = static_cast<uint8_t>(bad(rng));
  }
}

Bytes repaired_in_place(const Bytes& input, const Layout& l, const Date& d) {
  Bytes expected = input;
  testing_dbf::repair_records(expected, l);
  rewrite_header(expected, l, d);
  return expected;
}

bool has_backlink(uint8_t version) { return version >= 0x30 && version <= 0x32; }

// What a new file of its input's layout keeps of its input's header: the
// descriptor bytes no value of a field stands for, the code page, the flags
// of byte 28 but the index bit, and the backlink area after the terminator
// (its input's bytes there, zeros where it has none).
Bytes with_kept_header_bytes(Bytes made, const Bytes& input, const Layout& l) {
  testing_dbf::copy_unset_descriptor_bytes(made, input, l.version, l.fields.size());
  if (l.version == 2) return made;
  made[testing_dbf::kMdxAt] = static_cast<uint8_t>(input[testing_dbf::kMdxAt] & ~1);
  made[29] = input[29];
  if (!has_backlink(l.version)) return made;
  const std::size_t end = 32 * l.fields.size() + 33;
  Bytes backlink(263, 0);
  for (std::size_t i = 0; i < backlink.size() && end + i < l.header_length; ++i) {
    backlink[i] = input[end + i];
  }
  made.insert(made.begin() + static_cast<std::ptrdiff_t>(end), backlink.begin(), backlink.end());
  testing_dbf::put16(made, 8, static_cast<uint32_t>(end + backlink.size()));
  return made;
}

Bytes repaired_copy(const Bytes& input, const Layout& l, const Date& d) {
  const Bytes scrubbed = repaired_in_place(input, l, d);
  std::vector<std::string> records;
  for (std::size_t i = 0; i < l.count; ++i) records.push_back(record_text(scrubbed, l, i));
  const std::vector<TestField> fields(l.fields.begin(), l.fields.end());
  const Date made = testing_dbf::in_year_convention(d, year_byte(input, l.version));
  std::size_t record_length = 1;
  for (const testing_dbf::Field& f : l.fields) record_length += f.size;
  const Bytes made_file =
      new_file(l.version, fields, records, made, static_cast<uint16_t>(record_length));
  return with_kept_header_bytes(made_file, input, l);
}

bool refused(const ToolResult& r) {
  return r.status == 2 && r.err.find(kParamError) != std::string::npos;
}

void expect_clean_check(const TempDir& dir, const std::string& name) {
  const ToolResult r = testing_dbf::run_tool({name}, dir.path());
  EXPECT_EQ(r.status, 0) << name;
  EXPECT_EQ(r.out.find("total errors"), std::string::npos) << name << "\n" << r.out;
}

TEST(CleanRunOnRealTables, RepairsOnlyTheBadBytes) {
  const std::vector<fs::path> tables = testing_dbf::corpus_tables();
  if (tables.empty()) GTEST_SKIP() << "no corpus beside the project";
  std::mt19937 rng(20240517);
  int exercised = 0;
  for (const fs::path& table : tables) {
    SCOPED_TRACE(table.string());
    TempDir dir;
    const Bytes original = testing_dbf::read_file(table);
    testing_dbf::write_file(dir / "in.dbf", original);
    if (testing_dbf::run_tool({"in.dbf"}, dir.path()).status != 0) continue;
    const std::optional<Layout> layout = testing_dbf::parse_layout(original);
    ASSERT_TRUE(layout.has_value());
    Bytes damaged = original;
    add_bad_bytes(damaged, *layout, rng);

    testing_dbf::write_file(dir / "in.dbf", damaged);
    const ToolResult in_place = testing_dbf::run_tool({"in.dbf", "/C"}, dir.path());
    if (refused(in_place)) continue;
    ASSERT_EQ(in_place.status, 0) << in_place.err;
    EXPECT_TRUE(same_bytes(testing_dbf::read_file(dir / "in.dbf"),
                           repaired_in_place(damaged, *layout, testing_dbf::today())));
    expect_clean_check(dir, "in.dbf");

    testing_dbf::write_file(dir / "in.dbf", damaged);
    const ToolResult copy = testing_dbf::run_tool({"in.dbf", "/C", "/Oout.dbf"}, dir.path());
    // A copy that would leave bytes of the records out is refused, writing nothing.
    if (refused(copy)) {
      EXPECT_FALSE(fs::exists(dir / "out.dbf"));
      EXPECT_TRUE(same_bytes(testing_dbf::read_file(dir / "in.dbf"), damaged));
      continue;
    }
    ASSERT_EQ(copy.status, 0) << copy.err;
    EXPECT_TRUE(same_bytes(testing_dbf::read_file(dir / "in.dbf"), damaged));
    EXPECT_TRUE(same_bytes(testing_dbf::read_file(dir / "out.dbf"),
                           repaired_copy(damaged, *layout, testing_dbf::today())));
    expect_clean_check(dir, "out.dbf");
    ++exercised;
  }
  EXPECT_GT(exercised, 0);
}

}  // namespace
