// The safety gate end to end: each run that would harm a table or its memo
// file, as a user or an adversary meets it, is refused before anything is
// written, with one line that names the safe way on; the runs beside it that
// do no harm still go through.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/expected_output.h"
#include "support/table_builder.h"
#include "support/table_layout.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testing_dbf::build_table;
using testing_dbf::Bytes;
using testing_dbf::dir_entries;
using testing_dbf::error_line;
using testing_dbf::kParamError;
using testing_dbf::read_file;
using testing_dbf::run_tool;
using testing_dbf::TableSpec;
using testing_dbf::TempDir;
using testing_dbf::TestField;
using testing_dbf::ToolResult;
using testing_dbf::write_file;
using Args = std::vector<std::string>;

constexpr std::size_t kDescriptor = 32;

// Ten character fields of 10 bytes and `records` records, every one of them
// with a control byte in its last field.
TableSpec ten_fields(std::size_t records = 6) {
  TableSpec spec;
  for (int i = 0; i < 10; ++i) spec.fields.push_back({"F" + std::to_string(i), 'C', 10});
  for (std::size_t r = 0; r < records; ++r) {
    std::string record = " ";
    for (int i = 0; i < 10; ++i) record += "value " + std::to_string(r) + "   ";
    record[1 + 9 * 10 + 2] = '\x01';
    spec.records.push_back(record);
  }
  return spec;
}

class SafetyGate : public ::testing::Test {
 protected:
  ToolResult run(const Args& args) const { return run_tool(args, dir_.path()); }
  Bytes put(const std::string& name, const Bytes& bytes) const {
    write_file(dir_ / name, bytes);
    return bytes;
  }
  Bytes get(const std::string& name) const { return read_file(dir_ / name); }

  // Refused with `line` on standard error, `name` as it was, and no file
  // left behind but those the test put there.
  void expect_refused(const ToolResult& r, const std::string& name, const Bytes& before,
                      const std::string& line, const std::vector<std::string>& files) const {
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err << "\nwanted: " << line;
    EXPECT_EQ(get(name), before);
    EXPECT_EQ(dir_entries(dir_.path()), files);
  }

  TempDir dir_;
};

// Two descriptors zeroed: the handle reads no field at all, and the rewrite
// would put its terminator over the eight that stand; a new table would get
// records of one byte.
TEST_F(SafetyGate, ZeroedDescriptorsRefuseEveryCleanRun) {
  Bytes input = build_table(ten_fields());
  for (std::size_t i = 32; i < 32 + 2 * kDescriptor; ++i) input[i] = 0;
  put("t.dbf", input);
  const std::string line =
      error_line(kParamError, "",
                 "damaged field descriptors in the header (repair: /H with a healthy twin table)");

  expect_refused(run({"t.dbf", "/C"}), "t.dbf", input, line, {"t.dbf"});
  expect_refused(run({"t.dbf", "/C", "/Onew.dbf"}), "t.dbf", input, line, {"t.dbf"});
  expect_refused(run({"t.dbf", "/R?", "/C", "/Onew.dbf"}), "t.dbf", input, line, {"t.dbf"});

  // /D names no run the gate refuses: only a twin's header is safe here,
  // and the judge names the zeroed slots.
  const ToolResult check = run({"t.dbf", "/D"});
  EXPECT_NE(check.out.find("field descriptors 1 to 2 hold nothing but zero bytes (repair: /H "
                           "with a healthy twin table)\n"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("header terminator at offset 32 is 0x00, not 0x0D (repair: /H with a "
                           "healthy twin table)\n"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("record length 101, but 1 + the field lengths = 1 (repair: /H with a "
                           "healthy twin table)\n"),
            std::string::npos)
      << check.out;

  // A check run reads, and a healthy twin settles the layout.
  EXPECT_EQ(run({"t.dbf"}).status, 0);
  put("twin.dbf", build_table(ten_fields(0)));
  const ToolResult twin = run({"t.dbf", "/Htwin.dbf", "/C"});
  EXPECT_EQ(twin.status, 0) << twin.err;
}

// A block of zeros over descriptors 31 to 46 of a Visual FoxPro table: the
// handle reads 30 fields, and a record check would blank the binary values
// of the fields past them.
TEST_F(SafetyGate, ABlockOfZerosOverVisualFoxProDescriptorsRefusesTheRecordCheck) {
  TableSpec spec;
  spec.version = 0x30;
  for (int i = 0; i < 50; ++i) spec.fields.push_back({"C" + std::to_string(i), 'C', 2});
  spec.fields.push_back({"STAMP", 'T', 8});
  spec.fields.push_back({"COUNT", 'I', 4});
  for (int r = 0; r < 4; ++r) {
    std::string record = " " + std::string(100, 'x');
    record += std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8) + std::string("\x09\x00\x00\x00", 4);
    spec.records.push_back(record);
  }
  Bytes input = build_table(spec);
  const std::size_t from = 32 + 30 * kDescriptor;
  for (std::size_t i = from; i < from + 512; ++i) input[i] = 0;
  put("t.dbf", input);

  expect_refused(run({"t.dbf", "/C"}), "t.dbf", input,
                 "damaged field descriptors in the header (repair: /H with a healthy twin table)",
                 {"t.dbf"});
  expect_refused(run({"t.dbf", "/F", "/C"}), "t.dbf", input, "(repair: /H with a healthy twin table)",
                 {"t.dbf"});
}

// A field of length 0 in a table whose file bears out the stored record
// length: a new table laid out by the fields would drop the later fields'
// bytes. In place the bytes stay where they are.
TEST_F(SafetyGate, AFieldOfLengthZeroRefusesANewTable) {
  TableSpec spec;
  spec.fields = {{"NAME", 'C', 10}, {"EMPTY", 'N', 0}, {"CITY", 'C', 10}};
  spec.record_length = 40;
  spec.records = {" first     0123456789second part of it", " other     9876543210and more bytes here"};
  const Bytes input = put("t.dbf", build_table(spec));

  expect_refused(run({"t.dbf", "/C", "/Onew.dbf"}), "t.dbf", input,
                 "field of length 0: a new table would leave out bytes of every record (repair: "
                 "/H with a healthy twin table)",
                 {"t.dbf"});
  const ToolResult in_place = run({"t.dbf", "/C"});
  EXPECT_EQ(in_place.status, 0) << in_place.err;
}

// A Visual FoxPro table whose first field's length went to 0: the handle
// places the timestamp and the integer after it 10 bytes early, over bytes
// of text, and the record check would take the binary bytes for text. No
// record is changed in place either; the damage stays for a twin to settle.
TEST_F(SafetyGate, BinaryFieldsTheDescriptorsNoLongerPlaceAreNotJudged) {
  TableSpec spec;
  spec.version = 0x30;
  spec.fields = {{"NAME", 'C', 10}, {"CITY", 'C', 10}, {"STAMP", 'T', 8}, {"COUNT", 'I', 4}};
  for (int r = 0; r < 3; ++r) {
    spec.records.push_back(" name      city      " + std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8) +
                           std::string("\x09\x00\x00\x00", 4));
  }
  Bytes input = build_table(spec);
  input[32 + 16] = 0;  // NAME's length
  put("t.dbf", input);
  const std::string line =
      "fields cover 23 of the 33 bytes of a record: where its binary values lie is not sure "
      "(repair: /H with a healthy twin table)";
  expect_refused(run({"t.dbf", "/C"}), "t.dbf", input, line, {"t.dbf"});
  expect_refused(run({"t.dbf", "/F", "/C"}), "t.dbf", input, line, {"t.dbf"});
  expect_refused(run({"t.dbf", "/C", "/Onew.dbf"}), "t.dbf", input,
                 "field of length 0: a new table would leave out bytes of every record", {"t.dbf"});
  // /D names no run that would judge them.
  const ToolResult check = run({"t.dbf", "/D"});
  EXPECT_EQ(check.out.find("(repair: /C"), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("(repair: /F"), std::string::npos) << check.out;
}

TEST_F(SafetyGate, TheRealTableWithAFieldOfLengthZeroIsNotCopied) {
  SKIP_WITHOUT_CORPUS();
  const fs::path copy =
      testing_dbf::copy_corpus_table("lais-huol_dbf_reader/dbase3_invalid_fields.dbf", dir_.path());
  const std::string name = copy.filename().string();
  const Bytes input = get(name);
  expect_refused(run({name, "/C", "/Onew.dbf"}), name, input, "field of length 0", {name});
}

// /R with a value that is no number is read as 0: written, it would hide
// every record.
TEST_F(SafetyGate, ACountThatIsNoNumberIsNotWritten) {
  const Bytes input = put("t.dbf", build_table(ten_fields()));
  for (const char* count : {"/Rabc", "/Rx", "/R12x"}) {
    SCOPED_TRACE(count);
    expect_refused(run({"t.dbf", count, "/C"}), "t.dbf", input,
                   error_line(kParamError, "",
                              "record count not a number (give /R a number, or /R? to work it "
                              "out from the file)"),
                   {"t.dbf"});
    expect_refused(run({"t.dbf", count, "/C", "/Onew.dbf"}), "t.dbf", input,
                   "record count not a number", {"t.dbf"});
  }
  // Without /C nothing is written: the run shows the count as it always did.
  EXPECT_EQ(run({"t.dbf", "/Rabc"}).status, 0);
  EXPECT_EQ(get("t.dbf"), input);
}

// /J and /V take the value their leading digits give (/J1O is /J1, /V33 is
// /V3), as they always did: a check run reads so, a clean run refuses to act
// on what may not be the switch meant.
TEST_F(SafetyGate, AStartOrAVersionThatIsNoPlainNumberIsNotActedOn) {
  const Bytes input = put("t.dbf", build_table(ten_fields()));
  const std::pair<const char*, const char*> cases[] = {
      {"/Jabc", "start record not a number (give /J a number)"},
      {"/J1O", "start record not a number (give /J a number)"},
      {"/V33", "a /V switch with more after its digit is read as its digit alone (give /V2, /V3, "
               "/V4 or /V7 as it is)"},
  };
  for (const auto& [value, line] : cases) {
    SCOPED_TRACE(value);
    expect_refused(run({"t.dbf", value, "/C"}), "t.dbf", input, error_line(kParamError, "", line),
                   {"t.dbf"});
    expect_refused(run({"t.dbf", value, "/C", "/Onew.dbf"}), "t.dbf", input, line, {"t.dbf"});
    EXPECT_EQ(run({"t.dbf", value}).status, 0);
  }
  EXPECT_EQ(run({"t.dbf", "/J2", "/C", "/Onew.dbf"}).status, 0);
}

// A header that counts 3 over a file of 5 whole records, flags blank and the
// end-of-file byte after the fifth: readers show 5, a copy of 3 loses 2.
TEST_F(SafetyGate, ANewTableKeepsTheRecordsPastTheHeadersCount) {
  TableSpec spec = ten_fields(5);
  spec.record_count = 3;
  const Bytes input = put("t.dbf", build_table(spec));

  expect_refused(run({"t.dbf", "/C", "/Onew.dbf"}), "t.dbf", input,
                 error_line(kParamError, "",
                            "2 whole records after the header's count of 3 (keep them: /R?; leave "
                            "them out: /R3)"),
                 {"t.dbf"});

  // Both ways on go through.
  ToolResult kept = run({"t.dbf", "/R?", "/C", "/Onew.dbf"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(testing_dbf::get32(get("new.dbf"), testing_dbf::kCountAt), 5u);
  fs::remove(dir_ / "new.dbf");
  ToolResult left_out = run({"t.dbf", "/R3", "/C", "/Onew.dbf"});
  ASSERT_EQ(left_out.status, 0) << left_out.err;
  EXPECT_EQ(testing_dbf::get32(get("new.dbf"), testing_dbf::kCountAt), 3u);
}

// Bytes after the end-of-file byte that hold no records (a tail of zeros a
// copy left, 0x1A padding): a count from the file size would make records
// of them, blank their flags and write them into the count.
TEST_F(SafetyGate, ACountFromTheFileSizeStopsAtTheEndOfFileByte) {
  for (const uint8_t filler : {uint8_t{0x00}, uint8_t{0x1A}}) {
    SCOPED_TRACE(static_cast<int>(filler));
    Bytes input = build_table(ten_fields(5));
    input.insert(input.end(), 4096, filler);
    put("t.dbf", input);
    const std::string line = error_line(
        kParamError, "",
        "the count from the file size, 45, takes in the 4096 bytes after the end-of-file byte at "
        "offset 858, which hold no records (repair: /R5 in place of /R?)");
    expect_refused(run({"t.dbf", "/R?", "/C"}), "t.dbf", input, line, {"t.dbf"});
    expect_refused(run({"t.dbf", "/R?", "/C", "/Onew.dbf"}), "t.dbf", input, line, {"t.dbf"});
    // The count the line names, and the header's, which is that count, go through.
    const ToolResult named = run({"t.dbf", "/R5", "/C", "/Onew.dbf"});
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(testing_dbf::get32(get("new.dbf"), testing_dbf::kCountAt), 5u);
    fs::remove(dir_ / "new.dbf");
    EXPECT_EQ(run({"t.dbf", "/C"}).status, 0);
    fs::remove(dir_ / "t.dbf.undo");
  }
  // Records after a 0x1A in a flag where the count ends are records: /R? counts them.
  TableSpec spec = ten_fields(8);
  spec.record_count = 5;
  spec.records[5][0] = '\x1a';
  put("t.dbf", build_table(spec));
  const ToolResult recount = run({"t.dbf", "/R?", "/C"});
  ASSERT_EQ(recount.status, 0) << recount.err;
  EXPECT_EQ(testing_dbf::get32(get("t.dbf"), testing_dbf::kCountAt), 8u);
}

// The header of an older version of the table written over its own: one
// field fewer, consistent in itself (the record length its fields' sum), the
// records as the file holds them. Read by that header, every record but the
// first starts inside the one before: /C would blank data as bad flags, a
// new table would hold records cut at the wrong places, and /D once named
// /C with /O for the bytes after the last record. The header's count ends at
// the end-of-file byte only with the records the file holds: every run is
// refused, naming a twin, and /D names the older header.
TEST_F(SafetyGate, AnOlderHeaderAFieldFewerIsRefused) {
  const Bytes healthy = build_table(ten_fields(3));
  Bytes input = healthy;
  const std::size_t last = 32 + 9 * kDescriptor;
  std::fill(input.begin() + static_cast<std::ptrdiff_t>(last),
            input.begin() + static_cast<std::ptrdiff_t>(last + kDescriptor), uint8_t{0});
  input[last] = 0x0D;
  testing_dbf::put16(input, 10, 91);
  put("t.dbf", input);
  const std::string why =
      "the header's count of 3 records ends at the file's end with records of 101 bytes, but its "
      "fields cover 91: a header of an older version of the table, a field fewer (repair: /H "
      "with a healthy twin table)";
  const std::string line = error_line(kParamError, "", why);
  for (const Args& args : {Args{"t.dbf", "/C"}, Args{"t.dbf", "/C", "/Onew.dbf"},
                           Args{"t.dbf", "/R?", "/C"}, Args{"t.dbf", "/F", "/C"},
                           Args{"t.dbf", "/F", "/C", "/Onew.dbf"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    expect_refused(run(args), "t.dbf", input, line, {"t.dbf"});
  }
  const ToolResult check = run({"t.dbf", "/D"});
  EXPECT_NE(check.out.find("header check: " + why + "\n"), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("(repair: /C"), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("(repair: /R?"), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("(repair: /F"), std::string::npos) << check.out;
}

// A table whose first 64 bytes were overwritten, and twins of other
// structures: the table as it was before its last field was added, and with
// one more field. Their headers read the records at another stride; the run
// is refused before the header is written over the table's, and /D says why.
TEST_F(SafetyGate, ATwinOfAnotherStructureIsRefused) {
  const Bytes healthy = build_table(testing_dbf::customers_spec(5));
  Bytes input = healthy;
  std::fill_n(input.begin(), 64, uint8_t{'#'});
  put("t.dbf", input);
  TableSpec fewer = testing_dbf::customers_spec(0);
  fewer.fields.pop_back();
  TableSpec more = testing_dbf::customers_spec(0);
  more.fields.push_back({"NOTE", 'C', 10});
  put("fewer.dbf", build_table(fewer));
  put("more.dbf", build_table(more));
  put("twin.dbf", build_table(testing_dbf::customers_spec(0)));
  const std::vector<std::string> files{"fewer.dbf", "more.dbf", "t.dbf", "twin.dbf"};

  for (const char* twin : {"/Hfewer.dbf", "/Hmore.dbf"}) {
    SCOPED_TRACE(twin);
    const std::string line = "(repair: /H with a twin of the table's own structure)";
    expect_refused(run({"t.dbf", twin, "/C"}), "t.dbf", input, line, files);
    expect_refused(run({"t.dbf", twin, "/C", "/Onew.dbf"}), "t.dbf", input, line, files);
    const ToolResult check = run({"t.dbf", twin, "/D"});
    EXPECT_NE(check.out.find("header check: the twin's header does not fit the table: its "
                             "records of "),
              std::string::npos)
        << check.out;
    EXPECT_EQ(check.out.find("(repair: /R?"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("(repair: /C"), std::string::npos) << check.out;
  }
  const ToolResult fewer_line = run({"t.dbf", "/Hfewer.dbf", "/C"});
  EXPECT_NE(fewer_line.err.find("the twin's header does not fit the table: its records of 31 "
                                "bytes from offset 129 put "),
            std::string::npos)
      << fewer_line.err;

  // The twin of the table's own structure restores the header.
  const ToolResult right = run({"t.dbf", "/Htwin.dbf", "/C"});
  ASSERT_EQ(right.status, 0) << right.err;
  const Bytes mended = get("t.dbf");
  EXPECT_TRUE(std::equal(mended.begin() + 161, mended.end(), healthy.begin() + 161));
}

// dBASE opens a table by byte 28 whole: a new table, which has no index
// file, must not keep any of its bits.
TEST_F(SafetyGate, ANewDbaseTableClaimsNoProductionIndex) {
  Bytes input = build_table(ten_fields());
  input[testing_dbf::kMdxAt] = 0x05;
  put("t.dbf", input);
  const ToolResult r = run({"t.dbf", "/C", "/Onew.dbf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get("new.dbf")[testing_dbf::kMdxAt], 0);
  const std::string tail = r.out.substr(r.out.rfind("DBF name: new.dbf"));
  EXPECT_NE(tail.find("production MDX: NO "), std::string::npos) << tail;
}

// A table named without its extension: "T" finds T.DBF where no T.dbf is,
// as it did on the systems these tables come from.
TEST_F(SafetyGate, ANameWithoutExtensionFindsTheTableInCapitals) {
  const Bytes input = put("T.DBF", build_table(ten_fields()));
  // Where file names ignore letter case, "T.dbf" is tried first and opens
  // the same file, under the name the run then shows and writes beside.
  const std::string name = fs::exists(dir_ / "T.dbf") ? "T.dbf" : "T.DBF";
  const ToolResult r = run({"T"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("DBF name: " + name), std::string::npos) << r.out;
  const ToolResult cleaned = run({"T", "/C"});
  EXPECT_EQ(cleaned.status, 0) << cleaned.err;
  // The repair went to T.DBF itself, its undo file beside it under that name.
  EXPECT_EQ(dir_entries(dir_.path()), (std::vector<std::string>{"T.DBF", name + ".undo"}));
}

// A memo file of dBASE III: a header whose next free block is `next_free`,
// then each text in blocks of its own, ended by 1A 1A.
Bytes dbt3(const std::vector<std::string>& texts) {
  Bytes memo(512, 0);
  for (const std::string& text : texts) {
    Bytes block(text.begin(), text.end());
    block.push_back(0x1A);
    block.push_back(0x1A);
    block.resize((block.size() + 511) / 512 * 512, 0);
    memo.insert(memo.end(), block.begin(), block.end());
  }
  const auto next = static_cast<uint32_t>(memo.size() / 512);
  for (int i = 0; i < 4; ++i) memo[static_cast<std::size_t>(i)] = static_cast<uint8_t>(next >> (8 * i));
  return memo;
}

// A dBASE III table with a memo field: `pointers` as its records' pointers.
TableSpec memo_table(const std::vector<std::string>& pointers) {
  TableSpec spec;
  spec.version = 0x83;
  spec.fields = {{"NAME", 'C', 8}, {"NOTES", 'M', 10}};
  for (const std::string& p : pointers) {
    spec.records.push_back(" name    " + std::string(10 - p.size(), ' ') + p);
  }
  return spec;
}

// A dBASE III pair whose version byte went wrong: 0xF5 looks for an .fpt,
// 0x8B reads the .dbt by a block size and block headers it does not have. A
// new pair would be written without the memos or read them wrong, and 0x8B
// in place would judge them wrong; /D names /F, which gives the version of
// the memo file beside back. /V4 asks the same change of a healthy pair.
TEST_F(SafetyGate, AVersionByteWhoseMemoFileIsOfAnotherLayoutIsGivenBackByF) {
  const Bytes healthy = build_table(memo_table({"1", "2"}));
  const Bytes memo = dbt3({"first", "second"});
  for (const uint8_t wrong : {uint8_t{0xF5}, uint8_t{0x8B}}) {
    SCOPED_TRACE(static_cast<int>(wrong));
    Bytes input = healthy;
    input[0] = wrong;
    put("t.dbf", input);
    put("t.dbt", memo);
    const std::string kind = wrong == 0xF5 ? "a FoxPro .fpt" : "a dBASE IV .dbt";
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", unsigned{wrong});
    const std::string line = error_line(
        kParamError, "",
        std::string("version byte ") + byte + " keeps its memos in " + kind +
            " file, but the memo file beside the table, t.dbt, is a dBASE III .dbt one (repair: "
            "/F)");
    expect_refused(run({"t.dbf", "/C", "/Onew.dbf"}), "t.dbf", input, line, {"t.dbf", "t.dbt"});
    if (wrong == 0x8B) expect_refused(run({"t.dbf", "/C"}), "t.dbf", input, line, {"t.dbf", "t.dbt"});
    EXPECT_EQ(get("t.dbt"), memo);

    const ToolResult check = run({"t.dbf", "/D"});
    EXPECT_NE(check.out.find("its fields, header and memo file make it 0x83 (repair: /F)\n"),
              std::string::npos)
        << check.out;
    const ToolResult fixed = run({"t.dbf", "/F", "/C"});
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_EQ(get("t.dbf")[0], 0x83);
    EXPECT_EQ(get("t.dbt"), memo);
    const ToolResult copy = run({"t.dbf", "/C", "/Onew.dbf"});
    ASSERT_EQ(copy.status, 0) << copy.err;
    EXPECT_EQ(get("new.dbt"), memo);
    fs::remove(dir_ / "new.dbf");
    fs::remove(dir_ / "new.dbt");
    fs::remove(dir_ / "t.dbf.undo");
  }
  put("t.dbf", healthy);
  expect_refused(run({"t.dbf", "/V4", "/C"}), "t.dbf", healthy,
                 "version byte 0x8B keeps its memos in a dBASE IV .dbt file, but the memo file "
                 "beside the table is a dBASE III .dbt one (keep the version: run without the "
                 "switch)",
                 {"t.dbf", "t.dbt"});
}

// Two memo files whose names differ only in letter case: which one a run
// would act on is a matter of which the directory lists first.
TEST_F(SafetyGate, TwoMemoFilesInTwoLetterCasesAreNamedAndLeftAlone) {
  const Bytes table = put("t.dbf", build_table(memo_table({"1", "2", "9"})));
  const Bytes memo = put("t.dbt", dbt3({"first", "second"}));
  const Bytes old = put("t.DBT", dbt3({}));
  if (dir_entries(dir_.path()).size() != 3) GTEST_SKIP() << "file names ignore letter case here";

  for (const Args& args : {Args{"t.dbf", "/C"}, Args{"t.dbf", "/C", "/Onew.dbf"}}) {
    expect_refused(run(args), "t.dbf", table,
                   error_line(kParamError, "",
                              "memo files t.DBT and t.dbt differ only in letter case (move all "
                              "but the table's own away)"),
                   {"t.DBT", "t.dbf", "t.dbt"});
    EXPECT_EQ(get("t.dbt"), memo);
    EXPECT_EQ(get("t.DBT"), old);
  }
}

// A memo's blocks are copied whole into a new memo file, its writer's filler
// included: readers that read a few bytes past a memo's end (or up to a
// second 0x1A in the next block) read the copy as they read the original.
TEST_F(SafetyGate, ACopiedMemoKeepsTheBytesOfItsBlocks) {
  // Block 1: a text and its 1A 1A, then filler. Blocks 2 and 3: a text of
  // 511 bytes whose first 0x1A ends block 2 and whose second begins block 3.
  Bytes memo = dbt3({});
  Bytes first(512, 'f');
  const std::string text = "first memo";
  std::copy(text.begin(), text.end(), first.begin());
  first[text.size()] = 0x1A;
  first[text.size() + 1] = 0x1A;
  Bytes second(1024, 'g');
  std::fill(second.begin(), second.begin() + 511, 's');
  second[511] = 0x1A;
  second[512] = 0x1A;
  memo.insert(memo.end(), first.begin(), first.end());
  memo.insert(memo.end(), second.begin(), second.end());
  memo[0] = 4;
  put("t.dbt", memo);
  put("t.dbf", build_table(memo_table({"1", "2"})));

  const ToolResult r = run({"t.dbf", "/C", "/Onew.dbf"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes copy = get("new.dbt");
  ASSERT_EQ(copy.size(), memo.size());
  EXPECT_TRUE(std::equal(memo.begin() + 512, memo.end(), copy.begin() + 512));
}

#if !defined(_WIN32)
// A write lock over a whole file, as another program holds it.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& path) : fd_(open(path.c_str(), O_RDWR)) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    held_ = fd_ >= 0 && fcntl(fd_, F_SETLK, &whole) == 0;
  }
  ~HeldLock() {
    if (fd_ >= 0) close(fd_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

// Another program holds the memo file: an in-place run that would clear a
// pointer and mend the memo header stops before its first write, naming the
// lock; the table is not touched.
TEST_F(SafetyGate, AMemoFileLockedElsewhereStopsAnInPlaceRunBeforeItWrites) {
  const Bytes table = put("t.dbf", build_table(memo_table({"1", "9"})));
  Bytes memo = dbt3({"first"});
  memo[0] = 1;  // a next free block inside the header: the run would mend it
  put("t.dbt", memo);
  HeldLock lock(dir_ / "t.dbt");
  if (!lock.held()) GTEST_SKIP() << "no record locks on this file system";

  expect_refused(run({"t.dbf", "/C"}), "t.dbf", table,
                 error_line(testing_dbf::kOpenError, "t.dbt", "locked by another program"),
                 {"t.dbf", "t.dbt"});
  EXPECT_EQ(get("t.dbt"), memo);
  // A copy only reads the memo file.
  const ToolResult copy = run({"t.dbf", "/C", "/Onew.dbf"});
  EXPECT_EQ(copy.status, 0) << copy.err;
}

// A memo file the user may read but not write: a repair in place, which
// opens it for writing, stops before its first write and names the copy,
// which only reads it.
TEST_F(SafetyGate, AReadOnlyMemoFileStopsAnInPlaceRunBeforeItWrites) {
  const Bytes table = put("t.dbf", build_table(memo_table({"1", "9"})));
  const Bytes memo = put("t.dbt", dbt3({"first"}));
  fs::permissions(dir_ / "t.dbt", fs::perms::owner_read | fs::perms::group_read |
                                      fs::perms::others_read);
  const int probe = open((dir_ / "t.dbt").c_str(), O_RDWR);
  if (probe >= 0) {
    close(probe);
    fs::permissions(dir_ / "t.dbt", fs::perms::owner_all);
    GTEST_SKIP() << "this user writes read-only files (root)";
  }
  expect_refused(run({"t.dbf", "/C"}), "t.dbf", table,
                 error_line(testing_dbf::kOpenError, "t.dbt",
                            "read-only: a repair in place writes it (repair: /C with /O, which "
                            "only reads it)"),
                 {"t.dbf", "t.dbt"});
  EXPECT_EQ(get("t.dbt"), memo);
  const ToolResult copy = run({"t.dbf", "/C", "/Onew.dbf"});
  EXPECT_EQ(copy.status, 0) << copy.err;
  fs::permissions(dir_ / "t.dbt", fs::perms::owner_all);
}

// /F /C over a table of 2^31 - 1 bytes whose records are all zeros after
// the first flag: no header explains such records, so /F writes nothing
// (it would have grown the file past 2 GiB with its end-of-file byte). Two
// fields of one byte after a 97-byte header: 715827850 records of 3 bytes
// end the file at 2^31 - 1.
TEST_F(SafetyGate, RecordsNoHeaderExplainsAreNotGrownPastTwoGibibytes) {
  TableSpec spec;
  spec.fields = {{"A", 'C', 1}, {"B", 'C', 1}};
  spec.end_of_file = false;
  spec.record_count = 715827850;
  Bytes head = build_table(spec);
  ASSERT_EQ(testing_dbf::first_record_offset(spec), 97u);
  head.resize(97);
  head.push_back(' ');  // the first record's flag; the rest are zeros, read as they are
  put("t.dbf", head);
  const auto size = static_cast<std::uintmax_t>(INT64_C(2147483647));
  std::error_code error;
  fs::resize_file(dir_ / "t.dbf", size, error);
  if (error) GTEST_SKIP() << "no sparse file of 2 GiB here";

  // A run that went on to scan the records would take minutes: the
  // watchdog ends it.
  testing_dbf::ToolSetup setup;
  setup.args = {"t.dbf", "/F", "/C"};
  setup.workdir = dir_.path();
  setup.time_limit_seconds = 60;
  const ToolResult r = run_tool(setup);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 2);
  // The header judge finds no header that explains records of zero flags:
  // nothing grows.
  const bool refused = r.err.find("no worked-out header explains the file") != std::string::npos;
  EXPECT_TRUE(refused) << r.err;
  EXPECT_EQ(fs::file_size(dir_ / "t.dbf"), size);
}
#endif

}  // namespace
