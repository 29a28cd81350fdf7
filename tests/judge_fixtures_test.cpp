// The damage users meet, made on copies of real tables: text-mode transfers
// both ways, joined tables, cut and zeroed descriptors, the header of an
// older version, a slipped record length, a zeroed Visual FoxPro prefix, lost
// version bytes, a 0x1A in a deletion flag and 0x1A padding. For each, /F
// /C /O gives back the original records (as a clean copy of the undamaged
// table has them: the record check's own repairs, memos copied into a new
// memo file) or refuses with nothing written; /D names the same, and /F in
// place either repairs or refuses with nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/expected_output.h"
#include "support/memo_reader.h"
#include "support/table_builder.h"
#include "support/tool_runner.h"

#if defined(_WIN32)
#define DEVNULL "NUL"
#else
#define DEVNULL "/dev/null"
#endif

namespace {

namespace fs = std::filesystem;
using testing_dbf::Bytes;
using testing_dbf::error_line;
using testing_dbf::kParamError;
using testing_dbf::TableSpec;
using testing_dbf::TempDir;
using testing_dbf::ToolResult;

constexpr char kInPlaceTransfer[] =
    "text-mode transfer: in place the table would shrink or grow everywhere (repair: /F /C with "
    "/O)";
constexpr char kCut[] = "table file ends inside its header (repair: /H with a healthy twin table)";

uint32_t header_length(const Bytes& b) {
  return testing_dbf::get16(b, 8);
}
uint32_t record_length(const Bytes& b) {
  return testing_dbf::get16(b, 10);
}
uint32_t record_count(const Bytes& b) {
  return testing_dbf::get32(b, 4);
}

// The records of a table as its header places them.
Bytes records_of(const Bytes& b) {
  const std::size_t from = std::min<std::size_t>(header_length(b), b.size());
  const std::size_t bytes = std::size_t{record_length(b)} * record_count(b);
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), from + bytes)));
}

// Bytes 0x0A made 0x0D 0x0A, or 0x0D 0x0A made 0x0A, as a text-mode copy does.
Bytes lf_to_crlf(const Bytes& b) {
  Bytes out;
  for (const uint8_t byte : b) {
    if (byte == 0x0A) out.push_back(0x0D);
    out.push_back(byte);
  }
  return out;
}

Bytes crlf_to_lf(const Bytes& b) {
  Bytes out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] == 0x0D && i + 1 < b.size() && b[i + 1] == 0x0A) continue;
    out.push_back(b[i]);
  }
  return out;
}

Bytes corpus_bytes(const std::string& relative) {
  return testing_dbf::read_file(testing_dbf::corpus_file(relative));
}

// anno.dbf: 10 fields, header length 353, records of 359 bytes, 201 of them.
constexpr char kAnno[] = "OSGeo_shapelib/anno.dbf";
constexpr std::size_t kAnnoStart = 353;
constexpr std::size_t kAnnoLength = 359;

Bytes joined(bool end_of_file_between) {
  Bytes first = corpus_bytes("LindsayBradford_go-dbf/validFile.dbf");
  if (!end_of_file_between) first.pop_back();
  const Bytes second = corpus_bytes("olemb_dbfread/people.dbf");
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// anno.dbf's header as it stood one field earlier: consistent in itself,
// written over the start of the file, its terminator over the first byte of
// the last descriptor.
Bytes older_header(Bytes b) {
  const std::size_t last = 32 + 32 * 9;
  const uint8_t last_length = b[last + 16];
  b[last] = 0x0D;
  testing_dbf::put16(b, 8, static_cast<uint16_t>(kAnnoStart - 32));
  testing_dbf::put16(b, 10, static_cast<uint16_t>(kAnnoLength - last_length));
  return b;
}

// A header of one field fewer whose lengths fit it, written over the first
// bytes, the header length as it was (zeros between the new terminator and
// the records): the last field's bytes lie in every record, and the stated
// record length reads the records at the wrong stride.
Bytes older_header_same_length(Bytes b) {
  const std::size_t fields = (header_length(b) - 33) / 32;
  const std::size_t last = 32 + 32 * (fields - 1);
  const uint8_t last_length = b[last + 16];
  std::fill(b.begin() + static_cast<std::ptrdiff_t>(last),
            b.begin() + static_cast<std::ptrdiff_t>(header_length(b)), uint8_t{0});
  b[last] = 0x0D;
  testing_dbf::put16(b, 10, static_cast<uint16_t>(record_length(b) - last_length));
  return b;
}

constexpr char kWrite[] = "SheetJS_test_files/write.dbf";
constexpr char kPadded[] = "yortus_DBFFile/PYACFL.DBF";  // header 674: a 0x00 after the terminator

// anno.dbf cut 100 bytes into record 151, the count still 201, and a 0x1A
// in record 30's deletion flag.
constexpr std::size_t kCutRecords = 150;
constexpr std::size_t kCutInto = 100;
Bytes cut_with_end_of_file_flag(Bytes b) {
  b.resize(kAnnoStart + kCutRecords * kAnnoLength + kCutInto);
  b[kAnnoStart + 29 * kAnnoLength] = 0x1A;
  return b;
}

struct Fixture {
  const char* label;
  const char* table;  // in the corpus
  std::function<Bytes(const Bytes&)> damage;
  // Refused: the error text /F /C /O gives; empty when it repairs.
  std::string refusal;
  // What /D must say (a part of one of its header check lines).
  std::string diagnosed;
  // In place: the error text /F /C gives; empty when it repairs.
  std::string refusal_in_place;
  // The version byte the repaired table gets; 0: the original's.
  uint8_t version = 0;
  // The records repaired, from those of a clean copy of the undamaged table;
  // empty: those records as they are.
  std::function<Bytes(const Bytes&)> expected;
};

void PrintTo(const Fixture& f, std::ostream* os) {
  *os << f.label;
}

const Fixture kFixtures[] = {
    {"TextModeTerminator",
     "OSGeo_shapelib/masspntz.dbf",
     lf_to_crlf,
     "",
     "the file passed through a text-mode transfer (every 0x0A became 0x0D 0x0A): undone at 1 "
     "place",
     kInPlaceTransfer,
     0,
     {}},
    {"TextModeFieldLengths",
     "LindsayBradford_go-dbf/validFile.dbf",
     lf_to_crlf,
     "",
     "the file passed through a text-mode transfer (every 0x0A became 0x0D 0x0A): undone at 4 "
     "places",
     kInPlaceTransfer,
     0,
     {}},
    {"TextModeBackToLineFeeds",
     "infused_dbf/contacts.dbf",
     crlf_to_lf,
     "",
     "the file passed through a text-mode transfer (every 0x0D 0x0A became 0x0A): undone at 1 "
     "place",
     kInPlaceTransfer,
     0,
     {}},
    {"JoinedWithoutEndOfFile",
     "LindsayBradford_go-dbf/validFile.dbf",
     [](const Bytes&) { return joined(false); },
     "",
     "second table (version byte 0x03) at offset 319, right after the records (repair: /F /C "
     "with /O)",
     "second table joined at offset 319: in place its first byte would become the end-of-file "
     "byte (repair: /F /C with /O)",
     0,
     {}},
    {"JoinedAfterEndOfFile",
     "LindsayBradford_go-dbf/validFile.dbf",
     [](const Bytes&) { return joined(true); },
     "",
     "second table (version byte 0x03) at offset 320, after the end-of-file byte",
     "",
     0,
     {}},
    {"CutInsideTheDescriptors",
     kAnno,
     [](const Bytes& b) { return Bytes(b.begin(), b.begin() + 32 + 2 * 32 + 20); },
     kCut,
     "",
     kCut,
     0,
     {}},
    {"ZerosOverDescriptors",
     kAnno,
     [](const Bytes& b) {
       Bytes z = b;
       std::fill_n(z.begin() + 32 + 2 * 32, 3 * 32, uint8_t{0});
       return z;
     },
     "field descriptors 3 to 5 hold nothing but zero bytes (repair: /H with a healthy twin table)",
     "field descriptors 3 to 5 hold nothing but zero bytes (repair: /H with a healthy twin table)",
     "field descriptors 3 to 5 hold nothing but zero bytes (repair: /H with a healthy twin table)",
     0,
     {}},
    {"OlderHeader",
     kAnno,
     older_header,
     "no worked-out header explains the file clearly: the best reads records from offset 321, "
     "105 bytes long, at 62 of 100 (repair: /H with a healthy twin table)",
     "no worked-out header explains the file clearly",
     "no worked-out header explains the file clearly: the best reads records from offset 321, "
     "105 bytes long, at 62 of 100 (repair: /H with a healthy twin table)",
     0,
     {}},
    {"OlderHeaderOfASmallTable",
     kWrite,
     older_header_same_length,
     "the header's count of 3 records ends at the file's end with records of 33 bytes, but its "
     "fields cover 25: a header of an older version of the table, a field fewer (repair: /H "
     "with a healthy twin table)",
     "the header's count of 3 records ends at the file's end with records of 33 bytes",
     "the header's count of 3 records ends at the file's end with records of 33 bytes, but its "
     "fields cover 25: a header of an older version of the table, a field fewer (repair: /H "
     "with a healthy twin table)",
     0,
     {}},
    // The header length slipped past the pad byte: the records of the count
    // then end on the end-of-file byte, swallowing it.
    {"HeaderLengthSlippedPastAPadByte",
     kPadded,
     [](const Bytes& b) {
       Bytes s = b;
       testing_dbf::put16(s, 8, 675);
       return s;
     },
     "",
     "the deletion flags fall on blank or '*' with the records from offset 674, not from the "
     "header length 675 (repair: /F)",
     "",
     0,
     {}},
    {"SlippedRecordLength",
     kAnno,
     [](const Bytes& b) {
       Bytes s = b;
       testing_dbf::put16(s, 10, 3);
       return s;
     },
     "",
     "record length 3, but 1 + the field lengths = 359 (repair: /F",
     "",
     0,
     {}},
    {"VisualFoxProZeroedPrefix",
     "infused_dbf/calls.dbf",
     [](const Bytes& b) {
       Bytes z = b;
       std::fill_n(z.begin(), 32, uint8_t{0});
       return z;
     },
     "",
     "unknown version byte 0x00; its fields, header and memo file make it 0x30 (repair: /F)",
     "",
     0x30,
     {}},
    {"LostVersionDbaseThreeMemo",
     "infused_dbf/dbase_83.dbf",
     [](const Bytes& b) {
       Bytes z = b;
       z[0] = 0;
       return z;
     },
     "",
     "unknown version byte 0x00; its fields, header and memo file make it 0x83 (repair: /F)",
     "",
     0x83,
     {}},
    {"LostVersionDbaseFourMemo",
     "infused_dbf/dbase_8b.dbf",
     [](const Bytes& b) {
       Bytes z = b;
       z[0] = 0;
       return z;
     },
     "",
     "unknown version byte 0x00; its fields, header and memo file make it 0x8B (repair: /F)",
     "",
     0x8B,
     {}},
    {"LostVersionFoxProTwo",
     "infused_dbf/dbase_f5.dbf",
     [](const Bytes& b) {
       Bytes z = b;
       z[0] = 0;
       return z;
     },
     "",
     "unknown version byte 0x00; its fields, header and memo file make it 0xF5 (repair: /F)",
     "",
     0xF5,
     {}},
    {"LostVersionVisualFoxPro",
     "yortus_DBFFile/vfp9_30_memo.dbf",
     [](const Bytes& b) {
       Bytes z = b;
       z[0] = 0;
       return z;
     },
     "",
     "unknown version byte 0x00; its fields, header and memo file make it 0x30 (repair: /F)",
     "",
     0x30,
     {}},
    {"EndOfFileByteInAFlagOfACutTable", kAnno, cut_with_end_of_file_flag, "",
     "record count 201, but the file holds 150 whole records (repair: /F)", "", 0,
     [](const Bytes& clean) {
       Bytes r(clean.begin(),
               clean.begin() + static_cast<std::ptrdiff_t>(kCutRecords * kAnnoLength + kCutInto));
       r.resize((kCutRecords + 1) * kAnnoLength, ' ');
       return r;
     }},
    {"EndOfFilePadding",
     kAnno,
     [](const Bytes& b) {
       Bytes p = b;
       p.insert(p.end(), 3000, 0x1A);
       testing_dbf::put32(p, 4, 0);
       return p;
     },
     "",
     "record count 0, but the file holds 209 whole records (repair: /F)",
     "",
     0,
     {}},
};

// The memo texts of a table and the memo file beside it; none without one.
std::vector<testing_dbf::MemoValue> memos_of(const fs::path& table) {
  const std::optional<fs::path> memo = testing_dbf::memo_file_beside(table);
  if (!memo) return {};
  return testing_dbf::memo_values(testing_dbf::read_file(table), testing_dbf::read_file(*memo));
}

// Memo values held side by side: the same texts in the same fields, the block
// numbers as the copy gave them.
void expect_same_memos(const std::vector<testing_dbf::MemoValue>& got,
                       const std::vector<testing_dbf::MemoValue>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].field, want[i].field);
    EXPECT_EQ(got[i].bytes, want[i].bytes) << "record " << got[i].record;
  }
}

// The records with their memo pointers blanked: a copy numbers its memos' blocks afresh.
Bytes without_pointers(const Bytes& table) {
  Bytes records = records_of(table);
  const std::size_t length = record_length(table);
  for (const testing_dbf::MemoField& f : testing_dbf::memo_fields(table)) {
    for (std::size_t at = 0; at + length <= records.size(); at += length) {
      std::fill_n(records.begin() + static_cast<std::ptrdiff_t>(at + f.offset), f.length, '#');
    }
  }
  return records;
}

// What a reader nobody here wrote (python3's dbfread) shows of a table:
// every record, deleted ones marked, memos read from its memo file; nothing
// when python3 or dbfread is not installed, or it cannot read the table.
std::optional<std::string> read_by_dbfread(const fs::path& table, const fs::path& scratch) {
  // The first python3 that has dbfread: the one on the path, or the system's.
  static const std::string python = [] {
    for (const char* candidate : {"python3", "/usr/bin/python3"}) {
      const std::string probe =
          std::string(candidate) + " -c \"import dbfread\" > " DEVNULL " 2>&1";
      if (std::system(probe.c_str()) == 0) return std::string(candidate);
    }
    return std::string();
  }();
  if (python.empty()) return std::nullopt;
  const fs::path script = scratch / "read_by_dbfread.py";
  testing_dbf::write_file(script, [] {
    const std::string text =
        "import sys\n"
        "from dbfread import DBF\n"
        "t = DBF(sys.argv[1], load=True, char_decode_errors='ignore')\n"
        "for r in t.records: print(repr(list(r.values())))\n"
        "for r in t.deleted: print('*', repr(list(r.values())))\n";
    return Bytes(text.begin(), text.end());
  }());
  const fs::path shown = scratch / "shown.txt";
  const std::string command = python + " \"" + script.string() + "\" \"" + table.string() +
                              "\" > \"" + shown.string() + "\" 2> " DEVNULL;
  if (std::system(command.c_str()) != 0) return std::nullopt;
  const Bytes text = testing_dbf::read_file(shown);
  return std::string(text.begin(), text.end());
}

class Fixtures : public ::testing::TestWithParam<Fixture> {
 protected:
  // The table (and its memo file) copied into `dir`, written over with `bytes`.
  fs::path lay_out(const fs::path& dir, const std::optional<Bytes>& bytes) const {
    const fs::path copy = testing_dbf::copy_corpus_table(GetParam().table, dir);
    if (bytes) testing_dbf::write_file(copy, *bytes);
    return copy;
  }
  ToolResult run(const fs::path& dir, const fs::path& table, std::vector<std::string> args) const {
    args.insert(args.begin(), table.filename().string());
    return testing_dbf::run_tool(args, dir);
  }

  TempDir reference_, damaged_;
};

TEST_P(Fixtures, RepairedToTheOriginalRecordsOrRefusedWithNothingWritten) {
  SKIP_WITHOUT_CORPUS();
  const Fixture& f = GetParam();
  const Bytes original = corpus_bytes(f.table);
  const Bytes input = f.damage(original);

  // The reference: a clean copy of the undamaged table.
  const fs::path undamaged = lay_out(reference_.path(), std::nullopt);
  const ToolResult clean = run(reference_.path(), undamaged, {"/C", "/Oref.dbf"});
  ASSERT_EQ(clean.status, 0) << clean.err;
  const fs::path reference = reference_ / "ref.dbf";

  const fs::path table = lay_out(damaged_.path(), input);
  const std::vector<std::string> before = testing_dbf::dir_entries(damaged_.path());

  const ToolResult check = run(damaged_.path(), table, {"/D"});
  EXPECT_EQ(testing_dbf::read_file(table), input);
  if (!f.diagnosed.empty()) {
    EXPECT_NE(check.out.find("header check: " + f.diagnosed), std::string::npos) << check.out;
  }
  if (!f.refusal.empty()) {
    // /D never sends a table /F refuses to /F.
    EXPECT_EQ(check.out.find("(repair: /F"), std::string::npos) << check.out;
  }

  const ToolResult copy = run(damaged_.path(), table, {"/F", "/C", "/Oout.dbf"});
  EXPECT_EQ(testing_dbf::read_file(table), input);
  if (!f.refusal.empty()) {
    EXPECT_EQ(copy.status, 2);
    EXPECT_EQ(copy.err, error_line(kParamError, "", f.refusal));
    EXPECT_EQ(testing_dbf::dir_entries(damaged_.path()), before);
  } else {
    ASSERT_EQ(copy.status, 0) << copy.err;
    const fs::path out = damaged_ / "out.dbf";
    const Bytes repaired = testing_dbf::read_file(out);
    const Bytes want = testing_dbf::read_file(reference);
    EXPECT_EQ(repaired[0], f.version != 0 ? f.version : want[0]);
    EXPECT_EQ(record_length(repaired), record_length(want));
    const Bytes records = without_pointers(repaired);
    const Bytes expected = f.expected ? f.expected(without_pointers(want)) : without_pointers(want);
    EXPECT_EQ(records.size(), expected.size());
    EXPECT_TRUE(records == expected) << "the records differ from the original's";
    // Every memo comes along: none cleared, none read from the wrong layout.
    EXPECT_EQ(copy.out.find("memo repairs"), std::string::npos) << copy.out;
    if (!f.expected) {
      expect_same_memos(memos_of(out), memos_of(reference));
      // A reader nobody here wrote shows the repaired table as the undamaged one.
      const std::optional<std::string> shown = read_by_dbfread(out, reference_.path());
      const std::optional<std::string> original_shown =
          read_by_dbfread(reference, reference_.path());
      if (shown && original_shown) {
        EXPECT_EQ(*shown, *original_shown);
      }
    }
  }

  const ToolResult in_place = run(damaged_.path(), table, {"/F", "/C"});
  if (!f.refusal_in_place.empty()) {
    EXPECT_EQ(in_place.status, 2);
    EXPECT_EQ(in_place.err, error_line(kParamError, "", f.refusal_in_place));
    EXPECT_EQ(testing_dbf::read_file(table), input);
  } else {
    EXPECT_EQ(in_place.status, 0) << in_place.err;
    if (f.refusal.empty() && !f.expected) {
      const Bytes mended = testing_dbf::read_file(table);
      EXPECT_TRUE(without_pointers(mended) == without_pointers(testing_dbf::read_file(reference)))
          << "the records in place differ from the original's";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, Fixtures, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture>& p) {
                           return std::string(p.param.label);
                         });

// The header of an older version is consistent in itself, but the records
// do not lie where it says: a plain clean run refuses too, naming /H.
// Both ways an older header is written: in the header length it had (anno),
// and over the header length of the table as it is (write.dbf, 3 records,
// too few for the stride of the flags to show; its last record swallows the
// end-of-file byte at the stated length, and the header's count ends at the
// file's end with the records the file holds, which the line names). /R?
// with /C, which /D named for the count before, reads the same stride.
TEST(OlderHeader, CleanRunRefusesNamingTheTwin) {
  SKIP_WITHOUT_CORPUS();
  struct Table {
    const char* source;
    Bytes (*damage)(Bytes);
    const char* refusal;
  };
  const Table tables[] = {
      {kAnno, older_header,
       "records do not lie where the header says, and no header explains them clearly (repair: "
       "/H with a healthy twin table)"},
      {kWrite, older_header_same_length,
       "the header's count of 3 records ends at the file's end with records of 33 bytes, but its "
       "fields cover 25: a header of an older version of the table, a field fewer (repair: /H "
       "with a healthy twin table)"},
  };
  for (const auto& [source, damage, refusal] : tables) {
    SCOPED_TRACE(source);
    TempDir dir;
    const fs::path table = testing_dbf::copy_corpus_table(source, dir.path());
    const Bytes input = damage(testing_dbf::read_file(table));
    testing_dbf::write_file(table, input);
    const std::string name = table.filename().string();
    for (const auto& args : {std::vector<std::string>{name, "/C"},
                             std::vector<std::string>{name, "/C", "/Oout.dbf"},
                             std::vector<std::string>{name, "/R?", "/C"}}) {
      const ToolResult r = testing_dbf::run_tool(args, dir.path());
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, error_line(kParamError, "", refusal));
      EXPECT_EQ(testing_dbf::read_file(table), input);
      EXPECT_FALSE(fs::exists(dir / "out.dbf"));
    }
  }
}

// A clean run without /F is refused where the records it would read are not
// the table's: through a text-mode transfer, and, where /R? would count from
// the file size, across a second table, with an end-of-file byte between
// them or without. Nothing is written.
TEST(CleanRunWithoutF, RefusesWhatOnlyFReadsRight) {
  SKIP_WITHOUT_CORPUS();
  struct Case {
    const char* table;
    Bytes input;
    std::vector<std::string> switches;
    const char* refusal;
  };
  const Case cases[] = {
      {"OSGeo_shapelib/masspntz.dbf",
       lf_to_crlf(corpus_bytes("OSGeo_shapelib/masspntz.dbf")),
       {"/C"},
       "table passed through a text-mode transfer (repair: /F /C with /O)"},
      {"LindsayBradford_go-dbf/validFile.dbf",
       joined(false),
       {"/R?", "/C"},
       "second table joined at offset 319 (repair: /F /C with /O)"},
      {"LindsayBradford_go-dbf/validFile.dbf",
       joined(false),
       {"/R?", "/C", "/Oout.dbf"},
       "second table joined at offset 319 (repair: /F /C with /O)"},
      {"LindsayBradford_go-dbf/validFile.dbf",
       joined(true),
       {"/R?", "/C"},
       "second table joined at offset 320, after the end-of-file byte, which the count from the "
       "file size would take in (repair: /F /C with /O)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    TempDir dir;
    const fs::path table = testing_dbf::copy_corpus_table(c.table, dir.path());
    testing_dbf::write_file(table, c.input);
    std::vector<std::string> args = c.switches;
    args.insert(args.begin(), table.filename().string());
    const ToolResult r = testing_dbf::run_tool(args, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, error_line(kParamError, "", c.refusal));
    EXPECT_EQ(testing_dbf::read_file(table), c.input);
    EXPECT_FALSE(fs::exists(dir / "out.dbf"));
  }
}

// Zeroed descriptors and a slipped header length besides (the records then
// swallow the end-of-file byte): /F refuses the descriptors, so every
// refusal and finding names the twin's header alone.
TEST(CleanRunWithoutF, NamesOnlyTheTwinWhereFRefuses) {
  SKIP_WITHOUT_CORPUS();
  TempDir dir;
  const fs::path table = testing_dbf::copy_corpus_table(kAnno, dir.path());
  Bytes input = testing_dbf::read_file(table);
  std::fill_n(input.begin() + 32 + 2 * 32, 3 * 32, uint8_t{0});
  testing_dbf::put16(input, 8, static_cast<uint16_t>(kAnnoStart + 1));
  testing_dbf::write_file(table, input);
  const std::string name = table.filename().string();
  const ToolResult clean = testing_dbf::run_tool({name, "/C"}, dir.path());
  EXPECT_EQ(clean.status, 2);
  EXPECT_EQ(clean.err, error_line(kParamError, "",
                                  "records start elsewhere than the header length says (repair: "
                                  "/H with a healthy twin table)"));
  const ToolResult fixed = testing_dbf::run_tool({name, "/F", "/C"}, dir.path());
  EXPECT_EQ(fixed.status, 2);
  EXPECT_EQ(fixed.err, error_line(kParamError, "",
                                  "field descriptors 3 to 5 hold nothing but zero bytes (repair: "
                                  "/H with a healthy twin table)"));
  const ToolResult check = testing_dbf::run_tool({name, "/D"}, dir.path());
  EXPECT_EQ(check.out.find("(repair: /F"), std::string::npos) << check.out;
  EXPECT_EQ(testing_dbf::read_file(table), input);
}

// A 0x0A in the prefix (a month of 10) moved every byte after it in the
// file: the new table keeps the prefix bytes the view shows, the code page
// among them.
TEST(TextModeTransfer, PrefixReadThroughTheView) {
  TableSpec shape = testing_dbf::customers_spec(5);
  shape.date = {124, 10, 10};
  Bytes original = testing_dbf::build_table(shape);
  original[29] = 0x57;
  const Bytes input = lf_to_crlf(original);
  TempDir dir;
  testing_dbf::write_file(dir / "t.dbf", input);
  const ToolResult r = testing_dbf::run_tool({"t.dbf", "/F", "/C", "/Oout.dbf"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes out = testing_dbf::read_file(dir / "out.dbf");
  EXPECT_EQ(out[29], 0x57);
  EXPECT_EQ(records_of(out), records_of(original));
  EXPECT_EQ(testing_dbf::read_file(dir / "t.dbf"), input);
}

}  // namespace
