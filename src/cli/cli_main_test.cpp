// The front end as a whole, with a runner that stands in for the run: each
// test table holds one word that tells the runner what to find in it.
#include "cli/cli_main.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/help_text.h"
#include "support/json_reader.h"
#include "support/table_builder.h"

namespace fs = std::filesystem;

namespace {

using testing_dbf::JsonValue;

// Keeps the two streams apart in memory. The lock lets jobs on several threads write to it, and
// each write reports success, so these tests do not take the path of an output that fails.
class CapturedOutput final : public OutputTarget {
 public:
  bool write(Stream stream, std::string_view text) override {
    const std::lock_guard<std::mutex> lock(mutex);
    (stream == Stream::kOut ? out : err).append(text);
    return true;
  }
  std::mutex mutex;
  std::string out;
  std::string err;
};

std::string word_in(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string word;
  in >> word;
  return word;
}

// What the stand-in finds: "ok", "notes", "damaged", "unreadable" or
// "throw", as the table's file says.
TableResult stand_in(TableRun& run) {
  const std::string word = word_in(run.target.path);
  TableResult result;
  TableReport& report = run.report;
  // Tells only half the bytes on purpose, leaving cli_main to make up the rest: of a size of 7 it
  // tells 3, and 4 are added after the run.
  run.progress.advance(run.target.size / 2);
  if (word == "ok") {
    report.verdict(Verdict::kOk, "2 records");
    result.verdict = Verdict::kOk;
  } else if (word == "notes") {
    ReportItem note;
    note.code = "no-end-of-file";
    note.severity = Severity::kNote;
    note.offset = 356;
    note.message = "no end-of-file byte after the last record";
    report.item(note);
    report.verdict(Verdict::kNotes, "2 records, 1 note");
    result.verdict = Verdict::kNotes;
    result.tally.notes_found = 1;
  } else if (word == "damaged") {
    // The same command goes into the finding and the verdict, but a text line shows it for the
    // verdict only. For c.dbf it reads "hdrmedic repair --count auto c.dbf -o fixed.dbf".
    const std::string repair =
        "hdrmedic repair --count auto " + run.report.table() + " -o fixed.dbf";
    ReportItem count;
    count.code = "record-count";
    count.severity = Severity::kDamage;
    count.offset = 4;
    count.found = 250;
    count.expected = 201;
    count.repair = repair;
    count.message = "header count 250, the file holds 201 records";
    report.item(count);
    // A second finding, with a record and a field, appears only under -v. The JSON Lines test
    // needs it to check those two members.
    if (run.options.verbose) {
      ReportItem byte;
      byte.code = "control-byte";
      byte.severity = Severity::kDamage;
      byte.record = 10;
      byte.field = "NAME";
      byte.offset = 1234;
      byte.found = 0;
      byte.message = "record 10 field NAME byte 3: 0x00";
      report.item(byte);
    }
    report.verdict(Verdict::kDamaged, "header count 250, the file holds 201 records", repair);
    result.verdict = Verdict::kDamaged;
    result.tally.damage_found = 1;
  } else if (word == "unreadable") {
    // This case gives both an error and a verdict. The summary therefore counts the table as
    // unreadable and not among the errors, while the failed tally still sets the operational bit
    // of the status.
    report.error("cannot-read", "cannot read the header: the file is shorter than 32 bytes");
    report.verdict(Verdict::kUnreadable, "its header cannot be read");
    result.verdict = Verdict::kUnreadable;
    result.tally.failed = true;
  } else if (word == "throw") {
    // Thrown before any verdict is given, so the table's only trace is the internal error that
    // cli_main reports for it.
    throw std::runtime_error("the stand-in broke");
  } else {
    report.error("unknown", "the stand-in cannot tell " + word);
    result.tally.failed = true;
  }
  return result;
}

// While it lives, the process works in `dir`.
class WorkingFolder {
 public:
  // The old folder is stored by the initializer, before the body changes it. The working folder
  // belongs to the whole process, so two of these may only be nested, never overlap otherwise.
  explicit WorkingFolder(const fs::path& dir) : before_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~WorkingFolder() { fs::current_path(before_); }
  // A copy would go back to the old folder a second time when it is destroyed, so copying is ruled
  // out.
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path before_;
};

void put(const fs::path& path, const std::string& word) {
  // A bare file name has no parent, and there is then no folder to make. The word is written
  // without a line end, so the table's size is the word's length.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  testing_dbf::write_file(path, testing_dbf::Bytes(word.begin(), word.end()));
}

// What one call of cli_main gave. The status starts at -1, which no test expects, so a run that
// never set it would stand out.
struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
  std::size_t runner_calls = 0;
};

// The parts of the environment that a test may vary. Wildcard expansion is off here whatever the
// platform's default is, so that a test gives the same result on each platform unless it asks for
// expansion.
struct CliSetup {
  bool terminal = false;
  unsigned max_jobs = 0;
  bool expand_wildcards = false;
  ProgressMeter::Clock clock = std::chrono::steady_clock::now;
};

// Splits at white space and knows no quotes. A name that holds a blank or a newline has to be
// handed to cli_main as a ready vector instead.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// Runs one command line from start to end with its own output and counter, so that runs within one
// test do not mix. The names in the line are relative to the fixture's working folder.
CliRun run_cli(const std::string& line, const CliSetup& setup = {}) {
  CapturedOutput output;
  // Atomic because the runner may be called from several threads at once.
  std::atomic<std::size_t> calls{0};
  // The values are given by position, so their order must follow the members of CliEnvironment.
  const CliEnvironment env{output,
                           [&](TableRun& run) {
                             ++calls;
                             return stand_in(run);
                           },
                           setup.terminal,
                           setup.max_jobs,
                           setup.expand_wildcards,
                           setup.clock};
  CliRun run;
  run.status = cli_main(words(line), env);
  run.out = output.out;
  run.err = output.err;
  run.runner_calls = calls.load();
  return run;
}

// Line ends are dropped and a last line without one still counts. Empty text gives no lines, so
// the size of the result can be compared with the number of messages expected.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CliMain : public ::testing::Test {
 protected:
  void SetUp() override {
    put(dir_ / "a.dbf", "ok");
    put(dir_ / "b.dbf", "notes");
    put(dir_ / "c.dbf", "damaged");
    put(dir_ / "d.dbf", "unreadable");
    put(dir_ / "e.dbf", "throw");
    here_ = std::make_unique<WorkingFolder>(dir_.path());
  }
  // Leaves the folder before the fixture's members, dir_ among them, are destroyed.
  void TearDown() override { here_.reset(); }

  testing_dbf::TempDir dir_;
  std::unique_ptr<WorkingFolder> here_;
};

// Covers each outcome in one call. The summary's six tables are one of each verdict plus two
// without any: missing.dbf, which could not be opened, and e.dbf, whose runner threw.
TEST_F(CliMain, EachTableGetsItsLinesLedByItsNameAndAMissingOneItsError) {
  const CliRun run = run_cli("check -j 1 a.dbf b.dbf c.dbf missing.dbf d.dbf e.dbf");
  EXPECT_EQ(run.out,
            "a.dbf: ok: 2 records\n"
            "b.dbf: no end-of-file byte after the last record\n"
            "b.dbf: notes: 2 records, 1 note\n"
            "c.dbf: header count 250, the file holds 201 records\n"
            "c.dbf: damaged: header count 250, the file holds 201 records (repair: hdrmedic "
            "repair --count auto c.dbf -o fixed.dbf)\n"
            "d.dbf: unreadable: its header cannot be read\n"
            "hdrmedic: 6 tables: 1 ok, 1 notes, 1 damaged, 1 unreadable, 2 errors\n");
  EXPECT_EQ(run.err,
            "hdrmedic: missing.dbf: cannot open: No such file or directory\n"
            "hdrmedic: d.dbf: cannot read the header: the file is shorter than 32 bytes\n"
            "hdrmedic: e.dbf: internal error: the stand-in broke\n");
  // The damaged table brings the first bit; the missing, unreadable and throwing ones bring the
  // second.
  EXPECT_EQ(run.status, kExitFound | kExitOperational);
  // Six tables are named but missing.dbf carries a problem from discovery, so the runner sees
  // five.
  EXPECT_EQ(run.runner_calls, 5U);
}

// The JSON Lines of a run and its text lines tell the same things, item by
// item, field by field.
TEST_F(CliMain, JsonLinesReadBackAsTheTextLinesOfTheSameRun) {
  const std::string tables = " a.dbf b.dbf c.dbf missing.dbf d.dbf e.dbf";
  const CliRun text = run_cli("check -v" + tables);
  const CliRun json = run_cli("check -v --json" + tables);
  EXPECT_EQ(text.status, json.status);
  EXPECT_EQ(json.err, text.err) << "errors are told on standard error in both";

  const testing_dbf::JsonLinesParse parsed = testing_dbf::parse_json_lines(json.out);
  ASSERT_TRUE(parsed.error.empty()) << parsed.error << "\n" << json.out;
  const std::vector<std::string> out_lines = lines_of(text.out);
  const std::vector<std::string> err_lines = lines_of(text.err);
  // The objects come in one stream while the text run has two, so each stream keeps its own place.
  // An object moves on only the one its type belongs to.
  std::size_t out_at = 0;
  std::size_t err_at = 0;
  const std::set<std::string> types{"finding", "repair", "refusal", "verdict", "error", "summary"};
  for (const JsonValue& object : parsed.values) {
    ASSERT_EQ(object.kind, JsonValue::Kind::kObject);
    // Each object has the same twelve members whatever its type; a value that does not apply is
    // null and not left out.
    ASSERT_EQ(object.members.size(), 12U);
    const std::string type = object.member("type")->text;
    ASSERT_TRUE(types.contains(type)) << type;
    const JsonValue* table = object.member("table");
    const JsonValue* message = object.member("message");
    const JsonValue* repair = object.member("repair");
    const JsonValue* record = object.member("record");
    if (!record->is_null()) {
      // Records are counted from 1. A value that is not an integer becomes 0 here and fails too.
      EXPECT_GE(record->integer().value_or(0), 1);
    }
    // The text line is built again from the object's members. For the verdict on a.dbf that is
    // "a.dbf: ", then "ok: ", then "2 records".
    std::string expected;
    if (type == "summary") {
      EXPECT_TRUE(table->is_null());
      expected = "hdrmedic: ";
    } else if (type == "error" || type == "refusal") {
      expected = "hdrmedic: " + table->text + ": ";
    } else {
      expected = table->text + ": ";
    }
    if (type == "verdict") expected += object.member("code")->text + ": ";
    expected += message->text;
    const JsonValue* applied = object.member("applied");
    // One command a table: a verdict or a refusal names it, a finding's own
    // is in its object only.
    const bool table_level = type == "verdict" || type == "refusal";
    // The command is shown only while the repair is still to be made: a null or false `applied`
    // keeps it, true drops it.
    if (table_level && !repair->is_null() &&
        !(applied->kind == JsonValue::Kind::kBool && applied->boolean)) {
      expected += " (repair: " + repair->text + ")";
    }
    // A check leaves `applied` null, so neither ending is added in this run.
    if (type == "finding" && applied->kind == JsonValue::Kind::kBool) {
      expected += applied->boolean ? " (repaired)" : " (not repaired)";
    }
    if (type == "finding") {
      EXPECT_FALSE(object.member("severity")->is_null());
      EXPECT_FALSE(object.member("code")->is_null());
    }
    if (type == "error" || type == "refusal") {
      // Stops the test before the index could run past the last line, as it would if there were
      // more objects than lines.
      ASSERT_LT(err_at, err_lines.size());
      EXPECT_EQ(err_lines[err_at++], expected);
    } else {
      ASSERT_LT(out_at, out_lines.size());
      EXPECT_EQ(out_lines[out_at++], expected);
    }
  }
  // The loop only proves that each object has its line. Both places must also have reached the
  // end, or a line without an object would go unnoticed.
  EXPECT_EQ(out_at, out_lines.size()) << "a text line without its object";
  EXPECT_EQ(err_at, err_lines.size()) << "an error line without its object";

  // The damaged table's count finding, field by field.
  const auto count = std::find_if(parsed.values.begin(), parsed.values.end(), [](const auto& o) {
    return o.member("code")->text == "record-count";
  });
  ASSERT_NE(count, parsed.values.end());
  EXPECT_EQ(count->member("type")->text, "finding");
  EXPECT_EQ(count->member("severity")->text, "damage");
  EXPECT_EQ(count->member("table")->text, "c.dbf");
  EXPECT_EQ(count->member("offset")->integer(), 4);
  EXPECT_TRUE(count->member("record")->is_null());
  EXPECT_TRUE(count->member("field")->is_null());
  EXPECT_EQ(count->member("found")->integer(), 250);
  EXPECT_EQ(count->member("expected")->integer(), 201);
  EXPECT_TRUE(count->member("applied")->is_null()) << "a check makes no repair";
  const auto byte = std::find_if(parsed.values.begin(), parsed.values.end(), [](const auto& o) {
    return o.member("code")->text == "control-byte";
  });
  ASSERT_NE(byte, parsed.values.end());
  EXPECT_EQ(byte->member("record")->integer(), 10);
  EXPECT_EQ(byte->member("field")->text, "NAME");
  const auto missing = std::find_if(parsed.values.begin(), parsed.values.end(), [](const auto& o) {
    return o.member("table")->text == "missing.dbf";
  });
  ASSERT_NE(missing, parsed.values.end());
  EXPECT_EQ(missing->member("type")->text, "error");
  EXPECT_EQ(missing->member("code")->text, "cannot-open");
  EXPECT_EQ(parsed.values.back().member("type")->text, "summary");
}

// Output must not depend on the number of threads. The tables mix all five outcomes with missing
// files, so any line out of its order would make the two texts differ.
TEST_F(CliMain, OneJobAndEightGiveTheSameBytes) {
  const char* kinds[] = {"ok", "notes", "damaged", "unreadable", "throw"};
  std::string tables;
  for (int i = 0; i < 150; ++i) {
    const std::string name = "many" + std::to_string(i) + ".dbf";
    // The numbers 7, 18 and so on up to 139 are never written. As 5 and 11 share no factor, the
    // gaps do not always fall on the same kind of table.
    if (i % 11 != 7) put(dir_ / name, kinds[i % 5]);
    tables += " " + name;
  }
  for (const std::string options : {"check", "check -v --json", "repair --output-dir out"}) {
    SCOPED_TRACE(options);
    const CliRun one = run_cli(options + " -j 1" + tables);
    const CliRun eight = run_cli(options + " -j 8" + tables);
    EXPECT_EQ(one.out, eight.out);
    EXPECT_EQ(one.err, eight.err);
    EXPECT_EQ(one.status, eight.status);
    EXPECT_EQ(eight.runner_calls, 137U);  // 13 of the 150 are missing
  }
}

TEST_F(CliMain, ExitStatusesCombineOverTheTables) {
  struct Row {
    std::string line;
    int status;
  };
  // The statuses are bits joined by or: 1 for something found, 8 for a failure, 16 for wrong
  // usage, so a damaged and a missing table give 9. Notes count as found only under --strict, and
  // an unreadable table gives 8 without the 1.
  const Row rows[] = {
      {"check a.dbf", 0},
      {"check b.dbf", 0},
      {"check --strict b.dbf", 1},
      {"check c.dbf", 1},
      {"check missing.dbf", 8},
      {"check d.dbf", 8},
      {"check a.dbf b.dbf", 0},
      {"check a.dbf c.dbf missing.dbf", 9},
      {"check --strict b.dbf d.dbf", 9},
      {"check --count 12abc a.dbf", 16},
      {"check", 16},
      {"check --help", 0},
      {"help", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(run_cli(row.line).status, row.status);
  }
}

// A usage error is judged over the whole call, tables found included, before
// any table is touched: one line, exit status 16, no table run.
TEST_F(CliMain, AUsageErrorRunsNoTable) {
  put(dir_ / "data" / "a.dbf", "ok");
  put(dir_ / "data" / "b.dbf", "ok");
  put(dir_ / "other" / "a.dbf", "ok");
  struct Row {
    std::string line;
    std::string what;
    bool wildcards = false;
  };
  // Where one table is named twice under --output-dir, its outputs clash as well, but inputs are
  // compared first and so "the same table" is the message. The row with a wildcard needs the
  // program to expand it, as no shell is involved here.
  const Row rows[] = {
      {"repair -o x.dbf a.dbf b.dbf", "-o names one new table"},
      {"repair -o x.dbf -r data", "-o names one new table"},
      {"repair -o x.dbf data/*.dbf", "-o names one new table, and 2 tables were found", true},
      {"repair --output-dir out data/a.dbf other/a.dbf",
       "data/a.dbf and other/a.dbf would both be written to out"},
      {"repair --output-dir out -r data data", "are the same table"},
      {"repair --in-place a.dbf ./a.dbf", "a.dbf and ./a.dbf are the same table"},
      {"undo a.dbf data/../a.dbf", "are the same table"},
      {"repair a.dbf", "where the repaired table goes"},
      {"check --frob a.dbf", "unknown option --frob"},
      {"check -j 0 a.dbf", "not a number of tables at once"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    CliSetup setup;
    setup.expand_wildcards = row.wildcards;
    const CliRun run = run_cli(row.line, setup);
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_EQ(run.runner_calls, 0U);
    EXPECT_EQ(run.out, "");
    // Exactly one line is expected, and the check below holds the parser's errors to the same
    // ending as those judged over the tables.
    EXPECT_EQ(lines_of(run.err).size(), 1U) << run.err;
    EXPECT_NE(run.err.find(row.what), std::string::npos) << run.err;
    EXPECT_TRUE(run.err.ends_with("--help)\n")) << run.err;
  }
  // A check reads twice what is named twice.
  EXPECT_EQ(run_cli("check a.dbf ./a.dbf").runner_calls, 2U);
}

// Records the output each run was given. The call with two tables uses -j1, as the recorded order
// would otherwise depend on the threads.
TEST_F(CliMain, TheRunnerLearnsWhereARepairGoes) {
  put(dir_ / "data" / "sub" / "t.dbf", "ok");
  CapturedOutput output;
  std::mutex mutex;
  std::vector<std::string> outputs;
  const CliEnvironment env{output, [&](TableRun& run) {
                             const std::lock_guard<std::mutex> lock(mutex);
                             outputs.push_back(run.target.name + " -> " +
                                               run.output.value_or("(none)"));
                             return TableResult{Verdict::kOk, {}};
                           }};
  // The expected paths are written with "/" and turned into the platform's own form, as cli_main
  // does with the output.
  const auto slash = [](std::string text) {
    return fs::path(text).make_preferred().string();
  };
  EXPECT_EQ(cli_main({"repair", "-o", "new.dbf", "a.dbf"}, env), 0);
  // A table found under a folder keeps its path below that folder, so data/sub/t.dbf goes to
  // out/sub/t.dbf. A table named directly keeps just its own name.
  EXPECT_EQ(cli_main({"repair", "-j1", "--output-dir", "out", "-r", "data", "b.dbf"}, env), 0);
  EXPECT_EQ(cli_main({"repair", "--in-place", "a.dbf"}, env), 0);
  EXPECT_EQ(cli_main({"check", "a.dbf"}, env), 0);
  EXPECT_EQ(outputs, (std::vector<std::string>{
                         "a.dbf -> new.dbf",
                         slash("data/sub/t.dbf") + " -> " + slash("out/sub/t.dbf"),
                         "b.dbf -> " + slash("out/b.dbf"),
                         "a.dbf -> (none)",
                         "a.dbf -> (none)",
                     }));
}

TEST_F(CliMain, HelpTextsGoToStandardOutputAndRunNothing) {
  struct Row {
    std::string line;
    Command text;
  };
  // Help wins even when a table is named beside it, as in "check -h a.dbf": the text is printed
  // and the table is not read.
  const Row rows[] = {
      {"check --help", Command::kCheck},     {"check -h a.dbf", Command::kCheck},
      {"repair --help", Command::kRepair},   {"undo -h", Command::kUndo},
      {"help", Command::kHelp},              {"help check", Command::kCheck},
      {"help repair", Command::kRepair},     {"help undo", Command::kUndo},
      {"help help", Command::kHelp},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const CliRun run = run_cli(row.line);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, help_text(row.text));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.runner_calls, 0U);
  }
}

// Under -q the ok verdict and the summary go, while notes, damage and errors stay. The exit status
// is the same as it would be without the option.
TEST_F(CliMain, QuietLeavesOnlyWhatNeedsALook) {
  const CliRun run = run_cli("check -q a.dbf b.dbf c.dbf missing.dbf");
  EXPECT_EQ(run.out,
            "b.dbf: no end-of-file byte after the last record\n"
            "b.dbf: notes: 2 records, 1 note\n"
            "c.dbf: header count 250, the file holds 201 records\n"
            "c.dbf: damaged: header count 250, the file holds 201 records (repair: hdrmedic "
            "repair --count auto c.dbf -o fixed.dbf)\n");
  EXPECT_EQ(run.err, "hdrmedic: missing.dbf: cannot open: No such file or directory\n");
  EXPECT_EQ(run.status, kExitFound | kExitOperational);
  EXPECT_EQ(run_cli("check -q a.dbf").out, "");
  EXPECT_EQ(run_cli("check a.dbf").out, "a.dbf: ok: 2 records\n");  // one table: no summary
}

TEST_F(CliMain, ProgressOnlyOnATerminalAndNeverWithQuiet) {
  for (int i = 0; i < 20; ++i) put(dir_ / ("p" + std::to_string(i) + ".dbf"), "ok");
  std::string tables;
  for (int i = 0; i < 20; ++i) tables += " p" + std::to_string(i) + ".dbf";
  // Each look at the clock finds a tenth of a second more gone.
  auto ticks = std::make_shared<std::atomic<int>>(0);
  CliSetup terminal;
  terminal.terminal = true;
  terminal.clock = [ticks] {
    // The time is made up, so nothing has to wait: the first call reads 150 ms, the second 300 ms.
    // The counter is shared by copies of the setup, so time also goes on in the later quiet run.
    return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(150) * (++*ticks);
  };
  const CliRun shown = run_cli("check -j 1" + tables, terminal);
  // Progress is drawn over itself with carriage returns. All the tables are ok, so no error line
  // is due and a newline on standard error could only come from the progress.
  EXPECT_NE(shown.err.find("\rhdrmedic: checking "), std::string::npos) << shown.err;
  EXPECT_EQ(shown.err.back(), '\r') << "the line is cleared at the end";
  EXPECT_EQ(shown.err.find('\n'), std::string::npos);
  const CliRun plain = run_cli("check -j 1" + tables);
  EXPECT_EQ(plain.err, "");
  // Progress must leave standard output untouched, byte for byte.
  EXPECT_EQ(plain.out, shown.out);
  CliSetup quiet_terminal = terminal;
  EXPECT_EQ(run_cli("check -q -j 1" + tables, quiet_terminal).err, "");
}

// The environment's cap of one outweighs the -j 8 asked for. Thirty tables give extra threads
// ample chance to show up in the set if the cap were not kept.
TEST_F(CliMain, ARunnerForOneThreadGetsOne) {
  std::string tables;
  for (int i = 0; i < 30; ++i) {
    put(dir_ / ("s" + std::to_string(i) + ".dbf"), "ok");
    tables += " s" + std::to_string(i) + ".dbf";
  }
  CapturedOutput output;
  std::mutex mutex;
  std::set<std::thread::id> threads;
  const CliEnvironment env{output,
                           [&](TableRun& run) {
                             {
                               // Held for the insert only, so the lock does not make the runners
                               // take turns and the set stays sound even if several threads came.
                               const std::lock_guard<std::mutex> lock(mutex);
                               threads.insert(std::this_thread::get_id());
                             }
                             return stand_in(run);
                           },
                           false, 1};
  std::vector<std::string> args = words("check -j 8" + tables);
  EXPECT_EQ(cli_main(args, env), 0);
  EXPECT_EQ(threads.size(), 1U);
}

// A name may hold any byte: on a text line a control byte is shown escaped,
// so that the line stays one line and the terminal takes no command from it;
// the JSON Lines hold the name as it is.
TEST_F(CliMain, NamesWithControlBytesCannotBreakALine) {
  CapturedOutput output;
  const CliEnvironment env{output, stand_in};
  // Holds a newline and an escape byte. The name is passed as a ready argument, because words()
  // would split it at the newline.
  const std::string name = "t\n\x1b[2J.dbf";
  EXPECT_EQ(cli_main({"check", name}, env), kExitOperational);
  EXPECT_EQ(output.err, "hdrmedic: t\\x0a\\x1b[2J.dbf: cannot open: No such file or directory\n");
  CapturedOutput json;
  const CliEnvironment json_env{json, stand_in};
  EXPECT_EQ(cli_main({"check", "--json", name}, json_env), kExitOperational);
  const testing_dbf::JsonLinesParse parsed = testing_dbf::parse_json_lines(json.out);
  ASSERT_EQ(parsed.values.size(), 1U) << parsed.error;
  EXPECT_EQ(parsed.values[0].member("table")->text, name);
  // The length of 5 covers a, tab, b, 0x7f and 0x80. The tab and 0x7f are escaped, while 0x80
  // passes through, as bytes from 0x80 up also make up UTF-8 letters.
  EXPECT_EQ(printable(std::string("a\tb\x7f\x80", 5)), "a\\x09b\\x7f\x80");
}

TEST(Summary, CountsEachVerdictAndTheTablesWithout) {
  EXPECT_EQ(summary_text(3, {Verdict::kOk, Verdict::kOk, std::nullopt}), "3 tables: 2 ok, 1 error");
  // The counts follow the fixed order of the verdicts and not that of the tables, with errors
  // last. Only "table" and "error" change with the number; a verdict's word does not, hence "1
  // notes".
  EXPECT_EQ(summary_text(4, {Verdict::kDamaged, std::nullopt, std::nullopt, Verdict::kNotes}),
            "4 tables: 1 notes, 1 damaged, 2 errors");
  EXPECT_EQ(summary_text(1, {Verdict::kUnreadable}), "1 table: 1 unreadable");
}

}  // namespace
