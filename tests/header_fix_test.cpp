// The header's geometry, driven through the built executable: the clean
// run's refusal of a header that misplaces its records, and /F, the header
// worked out from the file, as a dry run, in place and into a new file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/corpus.h"
#include "support/memo_reader.h"
#include "support/expected_output.h"
#include "support/table_builder.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testing_dbf::Bytes;
using testing_dbf::error_line;
using testing_dbf::kParamError;
using testing_dbf::TableSpec;
using testing_dbf::TempDir;
using testing_dbf::ToolResult;

constexpr char kRepairLabel[] = "\t  header repair: ";
constexpr char kInside[] =
    "header length inside the field descriptors (repair: /F, or /H with a healthy twin table)";
constexpr char kElsewhere[] =
    "records start elsewhere than the header length says (repair: /F, or /H with a healthy twin "
    "table)";
constexpr char kLength[] =
    "record length disagrees with the fields and the file size (repair: /F, or /H with a healthy "
    "twin table)";

// 4 fields, record length 39, header length 161, terminator at 160.
constexpr uint32_t kStart = 161;
constexpr uint32_t kLengthOf = 39;

Bytes healthy(std::size_t records = 5) {
  return testing_dbf::build_table(testing_dbf::customers_spec(records));
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t count) {
  from = std::min(from, b.size());
  count = std::min(count, b.size() - from);
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// The records of a file as its own header places them.
Bytes stored_records(const Bytes& b) {
  const uint32_t start = testing_dbf::get16(b, 8);
  const uint32_t length = testing_dbf::get16(b, 10);
  return slice(b, start, std::size_t{length} * testing_dbf::get32(b, 4));
}

std::vector<std::string> repair_lines(const std::string& out) {
  std::vector<std::string> lines;
  for (std::size_t at = out.find(kRepairLabel); at != std::string::npos;
       at = out.find(kRepairLabel, at + 1)) {
    const std::size_t begin = at + sizeof kRepairLabel - 1;
    lines.push_back(out.substr(begin, out.find('\n', begin) - begin));
  }
  return lines;
}

class HeaderFix : public ::testing::Test {
 protected:
  void put(const Bytes& bytes, const std::string& name = "t.dbf") const {
    testing_dbf::write_file(dir_ / name, bytes);
  }
  Bytes get(const std::string& name = "t.dbf") const { return testing_dbf::read_file(dir_ / name); }
  bool exists(const std::string& name) const { return fs::exists(dir_ / name); }
  ToolResult run(const std::vector<std::string>& args) const {
    return testing_dbf::run_tool(args, dir_.path());
  }
  // A fresh copy of `input` as t.dbf, then the run.
  ToolResult run_on(const Bytes& input, const std::vector<std::string>& args) const {
    fs::remove(dir_ / "out.dbf");
    put(input);
    return run(args);
  }

  TempDir dir_;
};

// ---- The slips: refused by a clean run, mended by /F ----

struct Slip {
  const char* label;
  std::function<void(Bytes&)> damage;
  const char* refusal;
};

class Slips : public HeaderFix, public ::testing::WithParamInterface<Slip> {};

TEST_P(Slips, RefusedByACleanRunAndMendedByF) {
  const Bytes good = healthy();
  Bytes input = good;
  GetParam().damage(input);
  const std::string refusal = error_line(kParamError, "", GetParam().refusal);

  for (const auto& args : {std::vector<std::string>{"t.dbf", "/C"},
                           std::vector<std::string>{"t.dbf", "/C", "/Oout.dbf"}}) {
    SCOPED_TRACE(args.back());
    const ToolResult r = run_on(input, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, refusal);
    EXPECT_EQ(get(), input);
    EXPECT_FALSE(exists("out.dbf"));
  }

  const ToolResult dry = run_on(input, {"t.dbf", "/F"});
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(get(), input);
  EXPECT_FALSE(repair_lines(dry.out).empty());

  // The header check points to /F, never to the /C that would be refused.
  // (Its record scan reads the stated count and may run into the end of the file.)
  const ToolResult check = run_on(input, {"t.dbf", "/D"});
  EXPECT_NE(check.status, 0);
  EXPECT_NE(check.out.find("(repair: /F"), std::string::npos) << check.out;
  for (std::size_t at = check.out.find("header check: "); at != std::string::npos;
       at = check.out.find("header check: ", at + 1)) {
    const std::string line = check.out.substr(at, check.out.find('\n', at) - at);
    EXPECT_EQ(line.find("/C"), std::string::npos) << line;
  }

  // In place the records stay where they are; the header comes to agree with them.
  const ToolResult in_place = run_on(input, {"t.dbf", "/F", "/C"});
  EXPECT_EQ(in_place.status, 0) << in_place.err;
  const Bytes mended = get();
  EXPECT_EQ(testing_dbf::get16(mended, 8), kStart);
  EXPECT_EQ(testing_dbf::get16(mended, 10), kLengthOf);
  EXPECT_EQ(testing_dbf::get32(mended, 4), 5u);
  EXPECT_EQ(slice(mended, 32, mended.size()), slice(good, 32, good.size()));

  const ToolResult copy = run_on(input, {"t.dbf", "/F", "/C", "/Oout.dbf"});
  EXPECT_EQ(copy.status, 0) << copy.err;
  EXPECT_EQ(get(), input);
  EXPECT_EQ(stored_records(get("out.dbf")), stored_records(good));
}

INSTANTIATE_TEST_SUITE_P(
    HeaderSlips, Slips,
    ::testing::Values(Slip{"HeaderLengthPlus1",
                           [](Bytes& b) { testing_dbf::put16(b, 8, kStart + 1); }, kElsewhere},
                      Slip{"HeaderLengthMinus32",
                           [](Bytes& b) { testing_dbf::put16(b, 8, kStart - 32); }, kInside},
                      Slip{"HeaderLengthPlus32",
                           [](Bytes& b) { testing_dbf::put16(b, 8, kStart + 32); }, kElsewhere},
                      Slip{"HeaderLength0", [](Bytes& b) { testing_dbf::put16(b, 8, 0); }, kInside},
                      Slip{"RecordLengthPlus1",
                           [](Bytes& b) { testing_dbf::put16(b, 10, kLengthOf + 1); }, kLength},
                      Slip{"RecordLengthMinus1",
                           [](Bytes& b) { testing_dbf::put16(b, 10, kLengthOf - 1); }, kLength}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(HeaderFix, DryRunTellsTheChangesAndTheWorkedOutHeader) {
  Bytes input = healthy();
  testing_dbf::put16(input, 8, kStart + 1);
  const ToolResult r = run_on(input, {"t.dbf", "/F"});
  EXPECT_NE(r.out.find("\t    header size: 161 bytes\n"), std::string::npos);
  EXPECT_EQ(repair_lines(r.out),
            (std::vector<std::string>{"header length 162 -> 161", "nothing written without /C"}));

  const ToolResult agrees = run_on(healthy(), {"t.dbf", "/F"});
  EXPECT_EQ(agrees.status, 0);
  EXPECT_EQ(repair_lines(agrees.out), std::vector<std::string>{"header agrees with the file"});
  EXPECT_EQ(get(), healthy());
}

// ---- Other damage /F works out ----

struct Damage {
  const char* label;
  std::function<Bytes()> make;
  // What the records hold once mended: a partial one blank-filled, zero
  // records marked deleted.
  std::function<Bytes()> records;
  std::vector<std::string> lines;
  bool in_place = true;  // false: the worked-out header needs more room than the file has
};

// Today as the repair lines show a date.
std::string today_text() {
  const testing_dbf::Date d = testing_dbf::today();
  return std::to_string(1900 + d[0]) + "-" + (d[1] < 10 ? "0" : "") + std::to_string(d[1]) + "-" +
         (d[2] < 10 ? "0" : "") + std::to_string(d[2]);
}

Bytes cut_to(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

Bytes padded(Bytes b, std::size_t size) {
  b.resize(size, ' ');
  return b;
}

Bytes appended_sixth() {
  Bytes b = healthy();
  b.pop_back();
  const Bytes part = slice(b, kStart, 20);
  b.insert(b.end(), part.begin(), part.end());
  return b;
}

const Damage kDamages[] = {
    {"CrashDuringAppend",
     appended_sixth,
     [] { return padded(slice(appended_sixth(), kStart, 6 * kLengthOf), 6 * kLengthOf); },
     {"record count 5 -> 6", "partial last record 6 (20 of 39 bytes) -> blank-filled",
      "end-of-file byte 0x1A -> added at offset 395"}},
    {"CopyCutInsideARecord",
     [] { return cut_to(healthy(), kStart + 3 * kLengthOf + 10); },
     [] { return padded(slice(healthy(), kStart, 3 * kLengthOf + 10), 4 * kLengthOf); },
     {"record count 5 -> 4", "partial last record 4 (10 of 39 bytes) -> blank-filled",
      "end-of-file byte 0x1A -> added at offset 317"}},
    {"TerminatorFrom0x0A",
     [] {
       Bytes b = healthy();
       b[kStart - 1] = 0x0A;
       return b;
     },
     [] { return slice(healthy(), kStart, 5 * kLengthOf); },
     {"header terminator at offset 160 0x0A -> 0x0D"}},
    {"UnknownVersionByte",
     [] {
       Bytes b = healthy();
       b[0] = 0x07;
       return b;
     },
     [] { return slice(healthy(), kStart, 5 * kLengthOf); },
     {"version byte 0x07 -> 0x03"}},
    {"ImpossibleDate",
     [] {
       Bytes b = healthy();
       b[2] = 13;
       return b;
     },
     [] { return slice(healthy(), kStart, 5 * kLengthOf); },
     {"last update 2024-13-17 -> " + today_text()}},
    // Written without a terminator: the records follow the last descriptor.
    {"MissingTerminator",
     [] {
       Bytes b = healthy();
       b.erase(b.begin() + kStart - 1);
       testing_dbf::put16(b, 8, kStart - 1);
       return b;
     },
     [] { return slice(healthy(), kStart, 5 * kLengthOf); },
     {"header terminator at offset 160 0x20 -> 0x0D"},
     false},
};

class Damages : public HeaderFix, public ::testing::WithParamInterface<Damage> {};

TEST_P(Damages, FKeepsEveryRecord) {
  const Damage& d = GetParam();
  const Bytes input = d.make();
  const Bytes records = d.records();

  const ToolResult dry = run_on(input, {"t.dbf", "/F"});
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(get(), input);
  const std::vector<std::string> lines = repair_lines(dry.out);
  std::vector<std::string> want = d.lines;
  want.push_back("nothing written without /C");
  EXPECT_EQ(lines, want);

  const ToolResult copy = run_on(input, {"t.dbf", "/F", "/C", "/Oout.dbf"});
  EXPECT_EQ(copy.status, 0) << copy.err;
  EXPECT_EQ(get(), input);
  const Bytes out = get("out.dbf");
  EXPECT_EQ(stored_records(out), records);
  EXPECT_EQ(out.back(), 0x1A);
  EXPECT_EQ(out[kStart - 1], 0x0D);

  const ToolResult in_place = run_on(input, {"t.dbf", "/F", "/C"});
  if (!d.in_place) {
    EXPECT_EQ(in_place.status, 2);
    EXPECT_EQ(in_place.err,
              error_line(kParamError, "", "header too short for its fields (repair: /C with /O)"));
    EXPECT_EQ(get(), input);
    return;
  }
  EXPECT_EQ(in_place.status, 0) << in_place.err;
  const Bytes mended = get();
  EXPECT_EQ(stored_records(mended), records);
  EXPECT_EQ(mended.size(), kStart + records.size() + 1);
  // The summary after the repair gives the size the table has now.
  const std::size_t last_size = in_place.out.rfind("DBF size: ");
  EXPECT_NE(last_size, std::string::npos);
  EXPECT_EQ(in_place.out.find("DBF size: " + std::to_string(mended.size()) + " bytes\n", last_size),
            last_size)
      << in_place.out;
  EXPECT_EQ(mended.back(), 0x1A);
  EXPECT_EQ(mended[kStart - 1], 0x0D);
  EXPECT_EQ(mended[0], 0x03);
  EXPECT_GE(mended[2], 1);
  EXPECT_LE(mended[2], 12);
}

INSTANTIATE_TEST_SUITE_P(Cases, Damages, ::testing::ValuesIn(kDamages),
                         [](const auto& p) { return std::string(p.param.label); });

// A block the disk lost: the records wholly inside it are marked deleted
// instead of becoming blank records in use; the rest keep their bytes, the
// record check blanking the zeros of those it cut.
TEST_F(HeaderFix, ZeroedBlockBecomesDeletedRecords) {
  Bytes input = healthy(300);
  std::fill(input.begin() + 4096, input.begin() + 8192, uint8_t{0});
  Bytes expected = slice(input, kStart, 300 * kLengthOf);
  for (std::size_t k = 0; k < 300; ++k) {
    const auto first = expected.begin() + static_cast<std::ptrdiff_t>(k * kLengthOf);
    const bool zero = std::all_of(first, first + kLengthOf, [](uint8_t b) { return b == 0; });
    std::replace(first, first + kLengthOf, uint8_t{0}, uint8_t{' '});
    if (zero) *first = '*';
  }
  const ToolResult dry = run_on(input, {"t.dbf", "/F"});
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(get(), input);
  EXPECT_EQ(repair_lines(dry.out),
            (std::vector<std::string>{
                "header agrees with the file",
                "records 102 to 205 hold nothing but zero bytes -> to be marked deleted"}));

  for (const auto& args : {std::vector<std::string>{"t.dbf", "/F", "/C", "/Oout.dbf"},
                           std::vector<std::string>{"t.dbf", "/F", "/C"}}) {
    const ToolResult r = run_on(input, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(stored_records(get(args.size() == 4 ? "out.dbf" : "t.dbf")), expected);
    EXPECT_NE(r.out.find("records 102 to 205 hold nothing but zero bytes -> marked deleted"),
              std::string::npos);
  }
}

// In place the records end at the end-of-file byte; what follows it stays.
TEST_F(HeaderFix, BytesAfterTheEndOfFileByteAreLeftAlone) {
  Bytes input = healthy();
  testing_dbf::put32(input, 4, 12);
  input.insert(input.end(), 50, 'x');
  const ToolResult r = run_on(input, {"t.dbf", "/F", "/C"});
  EXPECT_EQ(r.status, 0) << r.err;
  const Bytes mended = get();
  EXPECT_EQ(testing_dbf::get32(mended, 4), 5u);
  EXPECT_EQ(slice(mended, 32, mended.size()), slice(input, 32, input.size()));
  EXPECT_EQ(repair_lines(r.out), std::vector<std::string>{"record count 12 -> 5"});
}

// A 0x1A in record 3's deletion flag, and a writer's 0x00 where the
// end-of-file byte belongs: records 4 and 5 follow the 0x1A, so it is a
// damaged flag, and the lone byte after them is no sixth record.
TEST_F(HeaderFix, EndOfFileByteInAFlagBeforeRecordsAndAStrayByteAfterThem) {
  Bytes input = healthy();
  input.back() = 0x00;
  input[kStart + 2 * kLengthOf] = 0x1A;
  const Bytes records = slice(healthy(), kStart, 5 * kLengthOf);

  const ToolResult dry = run_on(input, {"t.dbf", "/F"});
  EXPECT_EQ(repair_lines(dry.out), std::vector<std::string>{"header agrees with the file"});
  EXPECT_EQ(get(), input);

  const ToolResult copy = run_on(input, {"t.dbf", "/F", "/C", "/Oout.dbf"});
  ASSERT_EQ(copy.status, 0) << copy.err;
  EXPECT_EQ(stored_records(get("out.dbf")), records);
  EXPECT_EQ(get("out.dbf").back(), 0x1A);

  const ToolResult in_place = run_on(input, {"t.dbf", "/F", "/C"});
  ASSERT_EQ(in_place.status, 0) << in_place.err;
  const Bytes mended = get();
  EXPECT_EQ(testing_dbf::get32(mended, 4), 5u);
  // The flag blanked, the stray byte left where it was.
  Bytes expected = records;
  expected.push_back(0x00);
  EXPECT_EQ(slice(mended, kStart, mended.size()), expected);
}

TEST_F(HeaderFix, GivenCountAndTwinHeaderStand) {
  const Bytes good = healthy();
  Bytes input = good;
  testing_dbf::put32(input, 4, 9);
  const ToolResult counted = run_on(input, {"t.dbf", "/F", "/R3", "/C", "/Oout.dbf"});
  EXPECT_EQ(counted.status, 0) << counted.err;
  EXPECT_EQ(stored_records(get("out.dbf")), slice(good, kStart, 3 * kLengthOf));

  // The twin's descriptors stand; the count comes from the table's own file.
  put(healthy(2), "twin.dbf");
  std::fill(input.begin() + 32, input.begin() + kStart - 1, uint8_t{0});
  const ToolResult twin = run_on(input, {"t.dbf", "/F", "/Htwin.dbf", "/C", "/Oout.dbf"});
  EXPECT_EQ(twin.status, 0) << twin.err;
  EXPECT_EQ(stored_records(get("out.dbf")), slice(good, kStart, 5 * kLengthOf));
}

TEST_F(HeaderFix, ZeroedHeaderNamesTheTwin) {
  Bytes input = healthy();
  std::fill(input.begin(), input.begin() + kStart, uint8_t{0});
  const ToolResult r = run_on(input, {"t.dbf", "/F", "/C"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, error_line(kParamError, "",
                              "no field descriptors in the header (repair: /H with a healthy "
                              "twin table)"));
  EXPECT_EQ(get(), input);
}

// Overwritten descriptors cannot be worked out: their fields are unknown.
TEST_F(HeaderFix, OverwrittenDescriptorsNameTheTwin) {
  const fs::path examples = fs::path(HDRMEDIC_SOURCE_DIR) / "examples";
  const Bytes input = testing_dbf::read_file(examples / "badheader.dbf");
  const ToolResult r = run_on(input, {"t.dbf", "/F", "/C"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, error_line(kParamError, "",
                              "damaged field descriptors in the header (repair: /H with a "
                              "healthy twin table)"));
  EXPECT_EQ(get(), input);
  put(testing_dbf::read_file(examples / "customers.dbf"), "twin.dbf");
  const ToolResult twin = run_on(input, {"t.dbf", "/F", "/Htwin.dbf", "/C", "/Oout.dbf"});
  EXPECT_EQ(twin.status, 0) << twin.err;
  EXPECT_EQ(stored_records(get("out.dbf")), slice(input, kStart, 5 * kLengthOf));
}

TEST_F(HeaderFix, DbaseTwoWorksOutTheRecordsOnly) {
  TableSpec spec = testing_dbf::customers_spec(5, 0x02);
  spec.record_count = 8;
  spec.end_of_file = false;
  const Bytes input = testing_dbf::build_table(spec);
  const ToolResult r = run_on(input, {"t.dbf", "/F", "/C"});
  EXPECT_EQ(r.status, 0) << r.err;
  const Bytes mended = get();
  EXPECT_EQ(testing_dbf::get16(mended, 1), 5u);
  EXPECT_EQ(slice(mended, 521, mended.size()), [&] {
    Bytes tail = slice(input, 521, input.size());
    tail.push_back(0x1A);
    return tail;
  }());
  EXPECT_EQ(repair_lines(r.out),
            (std::vector<std::string>{"record count 8 -> 5",
                                      "end-of-file byte 0x1A -> added at offset 716"}));
}

// A header rewrite keeps the year's convention, /F's as /C's: two digits
// when the stored year byte is below 100, else the years since 1900.
TEST_F(HeaderFix, ImpossibleDateBecomesTodayInTheYearConvention) {
  for (const uint8_t year : {uint8_t{95}, uint8_t{124}}) {
    SCOPED_TRACE(unsigned{year});
    Bytes input = healthy();
    input[1] = year;
    input[2] = 13;
    const testing_dbf::Date expected = testing_dbf::in_year_convention(testing_dbf::today(), year);
    for (const auto& args : {std::vector<std::string>{"t.dbf", "/C"},
                             std::vector<std::string>{"t.dbf", "/F", "/C"},
                             std::vector<std::string>{"t.dbf", "/F", "/C", "/Oout.dbf"}}) {
      SCOPED_TRACE(args.back());
      const ToolResult r = run_on(input, args);
      EXPECT_EQ(r.status, 0) << r.err;
      const Bytes out = get(args.size() == 4 ? "out.dbf" : "t.dbf");
      EXPECT_EQ(testing_dbf::Date({out[1], out[2], out[3]}), expected);
    }
  }
}

// A dBASE II header is 521 bytes: a file that ends inside it has descriptors
// to read only in part, and /F refuses it before anything is read as a field.
TEST_F(HeaderFix, DbaseTwoCutInsideItsHeaderIsRefused) {
  const Bytes whole = testing_dbf::build_table(testing_dbf::customers_spec(5, 0x02));
  // Inside the prefix, inside a descriptor, on the terminator, after it.
  for (const std::size_t size : {std::size_t{20}, std::size_t{8 + 16 + 5}, std::size_t{8 + 4 * 16 + 1},
                                 std::size_t{300}}) {
    SCOPED_TRACE(size);
    const Bytes input = cut_to(whole, size);
    for (const auto& args : {std::vector<std::string>{"t.dbf", "/F"},
                             std::vector<std::string>{"t.dbf", "/F", "/C"},
                             std::vector<std::string>{"t.dbf", "/F", "/C", "/Oout.dbf"}}) {
      const ToolResult r = run_on(input, args);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 2);
      if (size > 8) {
        EXPECT_EQ(r.err, error_line(kParamError, "",
                                    "table file ends inside its header (repair: /H with a "
                                    "healthy twin table)"));
      }
      EXPECT_EQ(get(), input);
      EXPECT_FALSE(exists("out.dbf"));
    }
  }
}

// A file of no bytes has no header to judge: /F says so and names a twin,
// not a dBASE 7 header it does not have.
TEST_F(HeaderFix, AnEmptyFileEndsInsideItsHeader) {
  for (const auto& args : {std::vector<std::string>{"t.dbf", "/F"},
                           std::vector<std::string>{"t.dbf", "/F", "/C"},
                           std::vector<std::string>{"t.dbf", "/F", "/C", "/Oout.dbf"}}) {
    SCOPED_TRACE(args.back());
    const ToolResult r = run_on({}, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, error_line(kParamError, "",
                                "table file ends inside its header (repair: /H with a healthy "
                                "twin table)"));
    EXPECT_EQ(get(), Bytes{});
    EXPECT_FALSE(exists("out.dbf"));
  }
}

// ---- Real tables ----

// The clean run refuses these two and no other corpus table.
TEST_F(HeaderFix, CorpusTablesRefusedByTheCleanRun) {
  SKIP_WITHOUT_CORPUS();
  const fs::path root = testing_dbf::corpus_dir();
  const std::vector<std::string> refused = {"albfernandez_javadbf/myfileafter-corrupted.dbf",
                                            "tmontaigu_dbase-rs/stations_with_deleted.dbf"};
  for (const fs::path& table : testing_dbf::corpus_tables()) {
    const std::string relative = fs::relative(table, root).generic_string();
    SCOPED_TRACE(relative);
    fs::remove(dir_ / "out.dbf");
    const fs::path copy = testing_dbf::copy_corpus_table(relative, dir_.path());
    const ToolResult r = run({copy.filename().string(), "/C", "/Oout.dbf"});
    const bool named = r.err.find("(repair: /F") != std::string::npos;
    EXPECT_EQ(named, std::find(refused.begin(), refused.end(), relative) != refused.end()) << r.err;
    fs::remove(copy);
  }
}

std::vector<std::string> header_findings(const std::string& out) {
  constexpr std::string_view kCheck = "\t   header check: ";
  std::vector<std::string> found;
  for (std::size_t at = out.find(kCheck); at != std::string::npos; at = out.find(kCheck, at + 1)) {
    const std::size_t begin = at + kCheck.size();
    const std::string finding = out.substr(begin, out.find('\n', begin) - begin);
    for (const char* kind : {"record count", "end-of-file", "header terminator", "header length",
                             "unknown version", "last update", "the deletion flags"}) {
      if (finding.starts_with(kind) || finding.find(std::string(" ") + kind) != std::string::npos) {
        found.push_back(finding);
        break;
      }
    }
  }
  return found;
}

// The number after `label` in a report (its first), or 0 when there is none.
long summary_number(const std::string& out, const std::string& label) {
  const std::size_t at = out.find(label);
  return at == std::string::npos ? 0 : std::stol(out.substr(at + label.size()));
}

// How many bytes of the records of `out` differ from the records of `input`
// where the worked-out header of `report` (its first summary) puts them; a
// record the input ends inside counts as blank-filled. The memo pointers are
// left out: a new pair gives its memos fresh blocks.
long changed_record_bytes(const Bytes& input, const std::string& report, const Bytes& out) {
  const auto start = static_cast<std::size_t>(summary_number(report, "header size: "));
  const auto length = static_cast<std::size_t>(summary_number(report, "record size: "));
  const std::size_t out_start = testing_dbf::get16(out, 8);
  const std::size_t out_length = testing_dbf::get16(out, 10);
  std::vector<bool> pointer(out_length, false);
  for (const testing_dbf::MemoField& f : testing_dbf::memo_fields(out)) {
    for (std::size_t i = f.offset; i < f.offset + f.length && i < out_length; ++i) pointer[i] = true;
  }
  long changed = 0;
  for (std::size_t k = 0; k < testing_dbf::get32(out, 4); ++k) {
    for (std::size_t i = 0; i < std::min(length, out_length); ++i) {
      if (pointer[i]) continue;
      const std::size_t from = start + k * length + i;
      const uint8_t was = from < input.size() ? input[from] : ' ';
      if (out.at(out_start + k * out_length + i) != was) ++changed;
    }
  }
  return changed;
}

// Every real table with a finding about its count, end-of-file byte,
// terminator, header length, version or date comes out of /F /C /O with none
// and its records unchanged but for the record check's repairs; and a dry
// run of /F writes nothing.
TEST_F(HeaderFix, CorpusTablesComeOutWithAHeaderThatAgrees) {
  SKIP_WITHOUT_CORPUS();
  const fs::path root = testing_dbf::corpus_dir();
  int mended = 0;
  for (const fs::path& table : testing_dbf::corpus_tables()) {
    const std::string relative = fs::relative(table, root).generic_string();
    SCOPED_TRACE(relative);
    const fs::path copy = testing_dbf::copy_corpus_table(relative, dir_.path());
    const std::string name = copy.filename().string();
    const Bytes before = testing_dbf::read_file(copy);
    run({name, "/F"});
    EXPECT_EQ(testing_dbf::read_file(copy), before);
    if (!header_findings(run({name, "/D"}).out).empty()) {
      fs::remove(dir_ / "out.dbf");
      const ToolResult fixed = run({name, "/F", "/C", "/Oout.dbf"});
      // A copy that would leave bytes of the records out, or whose fields
      // disagree with the records, is refused for a healthy twin, writing nothing.
      if (fixed.status == 2 &&
          fixed.err.find("(repair: /H with a healthy twin table)") != std::string::npos) {
        EXPECT_FALSE(fs::exists(dir_ / "out.dbf"));
        EXPECT_EQ(testing_dbf::read_file(copy), before);
        for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
        continue;
      }
      EXPECT_EQ(fixed.status, 0) << fixed.err;
      EXPECT_EQ(header_findings(run({"out.dbf", "/D"}).out), std::vector<std::string>{});
      if (before[0] != 0x02) {
        EXPECT_LE(changed_record_bytes(before, fixed.out, get("out.dbf")),
                  summary_number(fixed.out, "total fixed: "));
      }
      ++mended;
    }
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
  }
  EXPECT_GT(mended, 20);
}

// A hint must be safe to follow: every real table whose header check names
// /F is repaired by /F into a new file, and the repaired table has no
// finding that names /F again.
TEST_F(HeaderFix, HeaderCheckNamesFOnlyWhereFRepairs) {
  SKIP_WITHOUT_CORPUS();
  const fs::path root = testing_dbf::corpus_dir();
  int named = 0;
  for (const fs::path& table : testing_dbf::corpus_tables()) {
    const std::string relative = fs::relative(table, root).generic_string();
    SCOPED_TRACE(relative);
    const fs::path copy = testing_dbf::copy_corpus_table(relative, dir_.path());
    const std::string name = copy.filename().string();
    if (run({name, "/D"}).out.find("(repair: /F") != std::string::npos) {
      ++named;
      const ToolResult fixed = run({name, "/F", "/C", "/Oout.dbf"});
      EXPECT_EQ(fixed.status, 0) << fixed.err;
      if (fixed.status == 0) {
        EXPECT_EQ(run({"out.dbf", "/D"}).out.find("(repair: /F"), std::string::npos);
      }
    }
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
  }
  EXPECT_GT(named, 0);
}

TEST_F(HeaderFix, ZeroFlagsOfAConsistentTableAreCleanedAsBefore) {
  SKIP_WITHOUT_CORPUS();
  const fs::path copy = testing_dbf::copy_corpus_table("infused_dbf/mazovia.dbf", dir_.path());
  const Bytes before = testing_dbf::read_file(copy);
  const ToolResult r = run({copy.filename().string(), "/C"});
  EXPECT_EQ(r.status, 0) << r.err;
  const Bytes after = testing_dbf::read_file(copy);
  for (const std::size_t flag : {360u, 378u}) {
    EXPECT_EQ(before[flag], 0x00);
    EXPECT_EQ(after[flag], ' ');
  }
}

TEST_F(HeaderFix, BacklinkLeftOutOfTheHeaderLength) {
  SKIP_WITHOUT_CORPUS();
  const fs::path copy =
      testing_dbf::copy_corpus_table("albfernandez_javadbf/myfileafter-corrupted.dbf", dir_.path());
  const Bytes input = testing_dbf::read_file(copy);
  const std::string name = copy.filename().string();
  const ToolResult r = run({name, "/F", "/C", "/Oout.dbf"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(repair_lines(r.out), std::vector<std::string>{"header length 705 -> 967"});
  EXPECT_EQ(stored_records(get("out.dbf")), slice(input, 967, 162));
  EXPECT_EQ(testing_dbf::read_file(copy), input);
}

// ---- A memo file that is missing ----

struct LostMemo {
  const char* table;      // in the corpus; copied without its memo file
  const char* memo;       // the name the new memo file gets beside the copy
  const char* extension;  // in the repair line
};

// The empty memo file of each layout: the next free block is the first data
// block, and the block size (dBASE IV 512, FoxPro 64) stands where the layout
// keeps it.
Bytes empty_memo_file(const std::string& name, uint8_t version) {
  Bytes memo(512, 0);
  switch (testing_dbf::memo_layout_of(version)) {
    case testing_dbf::MemoLayout::kFoxPro:
      memo[3] = 8;
      memo[7] = 64;
      break;
    case testing_dbf::MemoLayout::kDbase4:
      memo[0] = 1;
      memo[21] = 2;
      break;
    default:
      memo[0] = 1;
  }
  EXPECT_TRUE(name.ends_with(".dbt") || name.ends_with(".DBT") || name.ends_with(".fpt") ||
              name.ends_with(".FPT"));
  return memo;
}

// The table with every memo pointer cleared: blanks, or zero in a 4-byte
// field; `cleared` counts the pointers that held a block.
Bytes without_pointers(const Bytes& table, int* cleared) {
  Bytes out = table;
  const uint32_t start = testing_dbf::get16(table, 8);
  const uint32_t length = testing_dbf::get16(table, 10);
  const uint32_t count = testing_dbf::get32(table, 4);
  *cleared = 0;
  for (const testing_dbf::MemoField& f : testing_dbf::memo_fields(table)) {
    for (uint32_t r = 0; r < count; ++r) {
      const std::size_t at = start + std::size_t{r} * length + f.offset;
      if (at + f.length > out.size()) break;
      if (testing_dbf::memo_block(&out[at], f.length).value_or(1) != 0) ++*cleared;
      std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(at), f.length,
                  static_cast<uint8_t>(f.length == 4 ? 0 : ' '));
    }
  }
  return out;
}

// A table without the bytes a clean run writes anew: the date of the last
// update (today's) and the reserved bytes 12-31, which a new table does not
// take over.
Bytes but_date_and_reserved(Bytes table) {
  std::fill_n(table.begin() + 1, 3, uint8_t{0});
  std::fill_n(table.begin() + 12, 20, uint8_t{0});
  return table;
}

bool memo_finding(const std::string& out) {
  return out.find("header check: memo") != std::string::npos;
}

class LostMemos : public HeaderFix, public ::testing::WithParamInterface<LostMemo> {};

// A memo file that stayed behind in a copy is the common case: /D names no
// run for it, and /F keeps every pointer, saying how many it keeps; the
// pair a copy makes keeps them too, and finds its memos once the memo file
// is back.
TEST_P(LostMemos, KeptWithoutTheChoiceToClearThem) {
  SKIP_WITHOUT_CORPUS();
  const LostMemo& c = GetParam();
  const fs::path copy = testing_dbf::copy_corpus_table(c.table, dir_.path(), false);
  const std::string name = copy.filename().string();
  const Bytes input = testing_dbf::read_file(copy);
  int cleared = 0;
  without_pointers(input, &cleared);
  const std::string note = "memo file none -> none: " + std::to_string(cleared) +
                           " memo pointers kept (with /M: an empty " + c.extension +
                           ", the pointers cleared)";
  const ToolResult check = run({name, "/D"});
  EXPECT_NE(check.out.find("beside the table (repair: put the memo file back beside the table)"),
            std::string::npos)
      << check.out;

  const ToolResult dry = run({name, "/F"});
  EXPECT_EQ(repair_lines(dry.out), (std::vector<std::string>{note, "nothing written without /C"}));
  const ToolResult in_place = run({name, "/F", "/C"});
  EXPECT_EQ(in_place.status, 0) << in_place.err;
  EXPECT_EQ(repair_lines(in_place.out), std::vector<std::string>{note});
  EXPECT_EQ(slice(testing_dbf::read_file(copy), 4, input.size()), slice(input, 4, input.size()));
  const ToolResult into_new = run({name, "/F", "/C", "/Oout.dbf"});
  EXPECT_EQ(into_new.status, 0) << into_new.err;
  EXPECT_EQ(slice(get("out.dbf"), 32, input.size()), slice(input, 32, input.size()));
  // The repair in place wrote its undo file; nothing else is left behind.
  std::vector<std::string> files{name, name + ".undo", "out.dbf"};
  std::sort(files.begin(), files.end());
  EXPECT_EQ(testing_dbf::dir_entries(dir_.path()), files);
}

// /F with /M creates the missing memo file empty and clears the pointers
// into it, saying how many: a dry run only tells, /C does it in place, /C
// /O in the new pair; the pair then has no memo finding.
TEST_P(LostMemos, CreatedEmptyWithThePointersCleared) {
  SKIP_WITHOUT_CORPUS();
  const LostMemo& c = GetParam();
  const fs::path copy = testing_dbf::copy_corpus_table(c.table, dir_.path(), false);
  const std::string name = copy.filename().string();
  const Bytes input = testing_dbf::read_file(copy);
  int cleared = 0;
  const Bytes expected = without_pointers(input, &cleared);
  ASSERT_GT(cleared, 0);
  const Bytes memo = empty_memo_file(c.memo, input[0]);
  const std::string line = std::string("memo file none -> an empty ") + c.extension + ", " +
                           std::to_string(cleared) + " memo pointers cleared";
  EXPECT_TRUE(memo_finding(run({name, "/D"}).out));

  const ToolResult dry = run({name, "/F", "/M"});
  EXPECT_EQ(dry.status, 1) << dry.err;
  EXPECT_EQ(repair_lines(dry.out), (std::vector<std::string>{line, "nothing written without /C"}));
  EXPECT_EQ(testing_dbf::read_file(copy), input);
  EXPECT_FALSE(exists(c.memo));

  const ToolResult into_new = run({name, "/F", "/M", "/C", "/Oout.dbf"});
  EXPECT_EQ(into_new.status, 0) << into_new.err;
  EXPECT_EQ(repair_lines(into_new.out), std::vector<std::string>{line});
  EXPECT_EQ(testing_dbf::read_file(copy), input);
  EXPECT_FALSE(exists(c.memo));
  EXPECT_EQ(but_date_and_reserved(get("out.dbf")), but_date_and_reserved(expected));
  const std::string new_memo = fs::path(c.memo).extension().string();
  EXPECT_EQ(get("out" + new_memo), memo);
  EXPECT_NE(into_new.out.find("memo repairs: " + std::to_string(cleared)), std::string::npos);
  EXPECT_FALSE(memo_finding(run({"out.dbf", "/D"}).out));

  const ToolResult in_place = run({name, "/F", "/C", "/M"});
  EXPECT_EQ(in_place.status, 0) << in_place.err;
  const Bytes written = testing_dbf::read_file(copy);
  EXPECT_EQ(slice(written, 4, written.size()), slice(expected, 4, expected.size()));
  EXPECT_EQ(written[0], expected[0]);
  EXPECT_EQ(get(c.memo), memo);
  EXPECT_NE(in_place.out.find(std::string("cleared: no memo file, ") + c.memo + " created empty"),
            std::string::npos);
  EXPECT_NE(in_place.out.find("memo repairs: " + std::to_string(cleared)), std::string::npos);
  const ToolResult after = run({name, "/D"});
  EXPECT_FALSE(memo_finding(after.out)) << after.out;
  EXPECT_EQ(repair_lines(run({name, "/F"}).out),
            std::vector<std::string>{"header agrees with the file"});
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, LostMemos,
    ::testing::Values(LostMemo{"infused_dbf/dbase_83.dbf", "dbase_83.dbt", ".dbt"},
                      LostMemo{"infused_dbf/dbase_8b.dbf", "dbase_8b.dbt", ".dbt"},
                      LostMemo{"infused_dbf/dbase_f5.dbf", "dbase_f5.fpt", ".fpt"},
                      LostMemo{"yortus_DBFFile/vfp9_30_memo.dbf", "vfp9_30_memo.fpt", ".fpt"},
                      LostMemo{"Valentin-Kaiser_go-dbase/TEST.DBF", "TEST.FPT", ".fpt"}),
    [](const ::testing::TestParamInfo<LostMemo>& param) {
      std::string label = fs::path(param.param.table).stem().string();
      for (char& ch : label) {
        if (std::isalnum(static_cast<unsigned char>(ch)) == 0) ch = '_';
      }
      return label;
    });

// A memo file of the other kind beside the table may hold its memos (and the
// version byte be what is wrong): /F creates none and clears no pointer.
TEST_F(HeaderFix, MemoFileOfTheOtherKindIsNoLostMemoFile) {
  SKIP_WITHOUT_CORPUS();
  const fs::path copy =
      testing_dbf::copy_corpus_table("infused_dbf/dbase_83.dbf", dir_.path(), false);
  testing_dbf::write_file(dir_ / "dbase_83.fpt", empty_memo_file("dbase_83.fpt", 0xF5));
  const Bytes input = testing_dbf::read_file(copy);
  const ToolResult r = run({"dbase_83.dbf", "/F", "/C"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stored_records(testing_dbf::read_file(copy)), stored_records(input));
  EXPECT_FALSE(exists("dbase_83.dbt"));
  EXPECT_EQ(r.out.find("memo"), std::string::npos);
}

}  // namespace
