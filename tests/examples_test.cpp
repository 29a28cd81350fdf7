// The example tables shipped in examples/ show what the tool finds; each one
// gives exactly the report that its description promises. The tool runs on
// copies, from a folder laid out like the project, so names read as a user
// who runs it from the project root sees them.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/expected_output.h"
#include "support/table_builder.h"
#include "support/tool_runner.h"

namespace {

using testing_dbf::banner;
using testing_dbf::Bytes;
using testing_dbf::check_report;
using testing_dbf::read_file;
using testing_dbf::run_tool;
using testing_dbf::scan_err;
using testing_dbf::TempDir;
using testing_dbf::ToolResult;

// Every example has the four fields of customers.dbf: NAME C 12, CITY C 10,
// AMOUNT N 8, JOINED D 8.
std::string summary(const std::string& name, long size, unsigned long records) {
  // The record size 39 is the deletion flag plus 12 + 10 + 8 + 8. The header size 161 is a 32-byte
  // prefix, four 32-byte descriptors and a terminator. Five records with an end-of-file byte
  // therefore make 161 + 5 * 39 + 1 = 357 bytes, and 356 without that byte.
  return testing_dbf::summary_text({name, "dBASE III/IV", size, 39, 161, records, 4, false});
}

// The second column adds up to the total that the cases pass to check_report: 1 + 3 + 1 = 5. The
// /X case appends one more row with a 1, so its total is 6.
const std::string kDamagedLines =
    "         2            1      Y\n"
    "         3            3      N\n"
    "         4            1      N\n";

struct ExampleCase {
  const char* label;
  std::vector<std::string> args;
  // Damaged records alone leave this 0; it is 1 when /D has findings and 2 when the run ends in an
  // error line.
  int status;
  std::string out;
  std::string err;
};

// Expected by the cases that end with status 0 or 1; those with status 2 spell out their own error
// text.
const std::string kCompletedErr = testing_dbf::completed_err({});

// notes.dbf: NAME C 12 and NOTES M 10, four records; its memo file beside it.
const std::string kNotesSummary =
    testing_dbf::summary_text({"examples/notes.dbf", "dBASE III/IV", 190, 23, 97, 4, 2, false});

// The strings above must stay defined before this table, since namespace-scope objects in one file
// are initialized in order of definition. In badcount.dbf the header claims 12 records, which
// would need 161 + 12 * 39 = 629 bytes, so the scan runs off the end of the 357-byte file; /R?
// settles on the 5 that fit.
const ExampleCase kExampleCases[] = {
    {"NotesMemoFileIsNotReadWithoutTheCheck", {"examples/notes.dbf"}, 0,
     check_report(kNotesSummary, "", 0), kCompletedErr},
    {"NotesMemoFaultsSeenByTheCheck", {"examples/notes.dbf", "/D"}, 1,
     check_report(kNotesSummary +
                      "\t   header check: memo file notes.dbt: next free block 0 lies in its "
                      "header, below its first data block 1 (repair: /C)\n"
                      "\t   header check: memo pointer of record 3 field NOTES: block 9999 lies "
                      "at or past the end of notes.dbt (4 blocks) (repair: /C)\n",
                  "", 0),
     kCompletedErr},
    {"CustomersIsHealthy", {"examples/customers.dbf"}, 0,
     check_report(summary("examples/customers.dbf", 357, 5), "", 0), kCompletedErr},
    {"DamagedShowsItsRecords", {"examples/damaged.dbf"}, 0,
     check_report(summary("examples/damaged.dbf", 357, 5), kDamagedLines, 5), kCompletedErr},
    {"DamagedWithHighBytes", {"examples/damaged.dbf", "/X"}, 0,
     check_report(summary("examples/damaged.dbf", 357, 5),
                  kDamagedLines + "         5            1      N\n", 6),
     kCompletedErr},
    {"BadCountReadsPastItsRecords", {"examples/badcount.dbf"}, 2,
     testing_dbf::scan_report(summary("examples/badcount.dbf", 357, 12), ""),
     scan_err({}) + "\aError in reading from file: examples/badcount.dbf record\n"},
    {"BadCountGuessed", {"examples/badcount.dbf", "/R?"}, 0,
     check_report(summary("examples/badcount.dbf", 357, 5), "", 0), kCompletedErr},
    {"NoEndOfFileByte", {"examples/noeof.dbf"}, 0,
     check_report(summary("examples/noeof.dbf", 356, 5), "", 0), kCompletedErr},
    {"BadHeaderAlone", {"examples/badheader.dbf"}, 2, banner(),
     "\aError in parameter passed: examples/badheader.dbf too many fields\n"},
    {"BadHeaderWithItsTwin", {"examples/badheader.dbf", "/Hexamples/customers.dbf"}, 0,
     check_report(summary("examples/badheader.dbf", 357, 5), "", 0), kCompletedErr},
};

std::filesystem::path shipped_examples() {
  return std::filesystem::path(HDRMEDIC_SOURCE_DIR) / "examples";
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExampleCase; without it a failing case would be printed as raw bytes.
void PrintTo(const ExampleCase& c, std::ostream* os) { *os << c.label; }

class Example : public ::testing::TestWithParam<ExampleCase> {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_ / "examples");
    for (const auto& entry : std::filesystem::directory_iterator(shipped_examples())) {
      const std::string extension = entry.path().extension().string();
      // The match is case-sensitive, and other files in the folder are neither copied nor counted.
      if (extension != ".dbf" && extension != ".dbt") continue;
      const auto copy = dir_ / "examples" / entry.path().filename().string();
      std::filesystem::copy_file(entry.path(), copy);
      copies_.push_back(copy);
    }
  }

  // Runs after each case, even one stopped by a failed ASSERT, so a case added with a switch that
  // rewrites its table would fail here.
  void TearDown() override {
    for (const auto& copy : copies_) {
      EXPECT_TRUE(read_file(copy) == read_file(shipped_examples() / copy.filename()))
          << copy.filename() << " was changed by a check run";
    }
  }

  TempDir dir_;
  std::vector<std::filesystem::path> copies_;
};

TEST_P(Example, GivesItsReport) {
  const ExampleCase& c = GetParam();
  // Six tables and notes.dbt make 7; adding or removing a shipped .dbf or .dbt means changing this
  // number.
  ASSERT_EQ(copies_.size(), 7U) << "the six example tables and the memo file are not all in "
                                << shipped_examples();
  // The arguments are relative paths such as examples/notes.dbf, so the working directory must be
  // the parent of the copied folder.
  const ToolResult result = run_tool(c.args, dir_.path());
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Examples, Example, ::testing::ValuesIn(kExampleCases),
                         [](const ::testing::TestParamInfo<ExampleCase>& param) {
                           // The label becomes part of the test's name, so it must be unique and
                           // hold only letters, digits and underscores.
                           return std::string(param.param.label);
                         });

}  // namespace
