// The subcommands end to end, on copies of the shipped examples and of the
// corpus: each table's verdict, the severity of what is found, the exit
// status and its bits over many tables, the recommended command followed as
// printed, JSON Lines read back with a parser and held field by field to the
// text lines of the same run, and -j 1 against -j 8.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/json_reader.h"
#include "support/table_builder.h"
#include "support/tool_runner.h"

namespace fs = std::filesystem;

namespace {

using testing_dbf::Bytes;
using testing_dbf::JsonValue;
using testing_dbf::read_file;
using testing_dbf::run_tool;
using testing_dbf::TempDir;
using testing_dbf::ToolResult;

constexpr int kFound = 1;
constexpr int kDamageLeft = 4;
constexpr int kOperational = 8;
constexpr int kUsage = 16;

const fs::path kExamples = fs::path(HDRMEDIC_SOURCE_DIR) / "examples";

// A path below a folder -r walked, as the program names it: the folder as
// typed, then the platform's separator between the parts found.
std::string found_name(std::string path) {
#if defined(_WIN32)
  std::replace(path.begin(), path.end(), '/', '\\');
#endif
  return path;
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The examples, each with its memo file, copied into `dir`.
void copy_examples(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(kExamples)) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".dbf" || ext == ".dbt") fs::copy_file(entry.path(), dir / entry.path().filename());
  }
}

// Every regular file under `dir` with its bytes, by its path under `dir`.
std::map<std::string, Bytes> files_under(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files[entry.path().lexically_relative(dir).generic_string()] = read_file(entry.path());
    }
  }
  return files;
}

ToolResult hdrmedic(const std::string& line, const fs::path& dir) {
  return run_tool(words(line), dir);
}

// The verdict line of `table`: "t.dbf: <word>: ...".
std::optional<std::string> verdict_line(const std::string& out, const std::string& table) {
  for (const std::string& line : lines_of(out)) {
    for (const char* word : {"ok", "notes", "damaged", "unreadable"}) {
      if (line.rfind(table + ": " + word + ": ", 0) == 0) return line;
    }
  }
  return std::nullopt;
}

std::string verdict_word(const std::string& line, const std::string& table) {
  const std::string rest = line.substr(table.size() + 2);
  return rest.substr(0, rest.find(':'));
}

// The command in the line's "(repair: ...)", or "".
std::string repair_of(const std::string& line) {
  const std::size_t at = line.rfind(" (repair: ");
  if (at == std::string::npos || line.back() != ')') return "";
  return line.substr(at + 10, line.size() - at - 11);
}

struct ExampleCase {
  const char* table;
  const char* verdict;
  int status;          // of check alone
  int strict;          // of check --strict
  const char* repair;  // the recommended command; "" for none
};

const ExampleCase kExampleCases[] = {
    {"customers.dbf", "ok", 0, 0, ""},
    {"damaged.dbf", "damaged", kFound, kFound, "hdrmedic repair damaged.dbf -o damaged-fixed.dbf"},
    {"badcount.dbf", "damaged", kFound, kFound,
     "hdrmedic repair --count auto badcount.dbf -o badcount-fixed.dbf"},
    {"noeof.dbf", "notes", 0, kFound, "hdrmedic repair --strict noeof.dbf -o noeof-fixed.dbf"},
    {"notes.dbf", "damaged", kFound, kFound, "hdrmedic repair notes.dbf -o notes-fixed.dbf"},
    {"badheader.dbf", "unreadable", kOperational, kOperational,
     "hdrmedic repair --header-from TWIN badheader.dbf -o badheader-fixed.dbf"},
};

class Subcommands : public ::testing::Test {
 protected:
  void SetUp() override { copy_examples(dir_.path()); }
  TempDir dir_;
};

TEST_F(Subcommands, EachExampleGetsItsVerdictStatusAndOneRecommendedCommand) {
  const std::map<std::string, Bytes> before = files_under(dir_.path());
  for (const ExampleCase& c : kExampleCases) {
    SCOPED_TRACE(c.table);
    const ToolResult run = hdrmedic(std::string("check ") + c.table, dir_.path());
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    const std::optional<std::string> verdict = verdict_line(run.out, c.table);
    ASSERT_TRUE(verdict.has_value()) << run.out;
    EXPECT_EQ(verdict_word(*verdict, c.table), c.verdict);
    EXPECT_EQ(repair_of(*verdict), c.repair);
    // One command a table: the verdict names it, no finding line does.
    for (const std::string& line : lines_of(run.out)) {
      EXPECT_EQ(line.rfind(std::string(c.table) + ": ", 0), 0U) << line;
      if (line != *verdict) {
        EXPECT_EQ(repair_of(line), "") << line;
      }
    }
    EXPECT_EQ(run.out.find('\a'), std::string::npos);
    EXPECT_EQ(run.err.find('\a'), std::string::npos);
    EXPECT_EQ(hdrmedic(std::string("check --strict ") + c.table, dir_.path()).status, c.strict);
  }
  EXPECT_EQ(files_under(dir_.path()), before) << "a check writes nothing";
}

// A hint the tool prints must be safe to follow: each recommended command,
// run as printed, writes the new table and leaves the old one as it was,
// and the new one checks without damage.
TEST_F(Subcommands, TheRecommendedCommandRepairsIntoANewTable) {
  for (const ExampleCase& c : kExampleCases) {
    const std::string command = c.repair;
    if (command.empty() || command.find("TWIN") != std::string::npos) continue;
    SCOPED_TRACE(command);
    const Bytes original = read_file(dir_ / c.table);
    std::vector<std::string> args = words(command);
    args.erase(args.begin());  // the program's name
    const ToolResult repaired = run_tool(args, dir_.path());
    EXPECT_EQ(repaired.status, kFound) << repaired.out << repaired.err;
    const std::string fixed = args.back();
    ASSERT_TRUE(fs::exists(dir_ / fixed)) << repaired.out << repaired.err;
    EXPECT_EQ(read_file(dir_ / c.table), original);
    const std::optional<std::string> verdict = verdict_line(repaired.out, c.table);
    ASSERT_TRUE(verdict.has_value()) << repaired.out;
    EXPECT_EQ(verdict_word(*verdict, c.table), "ok") << *verdict;
    EXPECT_NE(verdict->find("repaired into " + fixed), std::string::npos) << *verdict;
    // Each finding of the check is told as repaired.
    for (const std::string& line : lines_of(repaired.out)) {
      if (line == *verdict || line.find(" cleared: ") != std::string::npos ||
          line.find(" not taken over") != std::string::npos) {
        continue;
      }
      EXPECT_TRUE(line.ends_with(" (repaired)")) << line;
    }
    const ToolResult after = hdrmedic("check " + fixed, dir_.path());
    EXPECT_EQ(after.status, 0) << after.out << after.err;
    EXPECT_NE(after.out.find(fixed + ": ok: "), std::string::npos) << after.out;
  }
}

// A table whose header cannot be read names the twin; given one, the repair
// takes its header, and the repaired table checks clean.
TEST_F(Subcommands, AnUnreadableHeaderIsRepairedWithTheTwinNamed) {
  const ToolResult alone = hdrmedic("repair badheader.dbf -o rescued.dbf", dir_.path());
  EXPECT_EQ(alone.status, kOperational) << alone.out << alone.err;
  EXPECT_FALSE(fs::exists(dir_ / "rescued.dbf"));
  const ToolResult twin =
      hdrmedic("repair --header-from customers.dbf badheader.dbf -o rescued.dbf", dir_.path());
  EXPECT_EQ(twin.status, kFound) << twin.out << twin.err;
  EXPECT_EQ(hdrmedic("check rescued.dbf", dir_.path()).status, 0);
  // Asked again, the new table is there: refused, nothing overwritten.
  const Bytes rescued = read_file(dir_ / "rescued.dbf");
  const ToolResult again =
      hdrmedic("repair --header-from customers.dbf badheader.dbf -o rescued.dbf", dir_.path());
  EXPECT_EQ(again.status & kOperational, kOperational) << again.out << again.err;
  EXPECT_EQ(read_file(dir_ / "rescued.dbf"), rescued);
}

TEST_F(Subcommands, StatusBitsCombineOverTheTablesOfOneCall) {
  // A field of length 0: only a healthy twin's header mends it, so a repair
  // without one is refused and leaves the damage.
  testing_dbf::TableSpec zero;
  zero.fields = {{"NAME", 'C', 5}, {"ZERO", 'C', 0}};
  zero.records.push_back(testing_dbf::make_record(zero, {"Ada", ""}));
  testing_dbf::write_file(dir_ / "zero.dbf", testing_dbf::build_table(zero));
  struct Case {
    const char* line;
    int status;
  };
  const Case cases[] = {
      {"check customers.dbf", 0},
      {"check customers.dbf noeof.dbf", 0},
      {"check customers.dbf damaged.dbf", kFound},
      {"check customers.dbf damaged.dbf nothere.dbf", kFound | kOperational},
      {"check --strict customers.dbf noeof.dbf", kFound},
      {"repair --output-dir out1 customers.dbf", 0},
      {"repair --output-dir out2 customers.dbf noeof.dbf", 0},
      {"repair --strict --output-dir out3 noeof.dbf", kFound},
      {"repair --output-dir out4 damaged.dbf badheader.dbf", kFound | kOperational},
      {"repair --output-dir out5 damaged.dbf badcount.dbf notes.dbf", kFound},
      {"repair --output-dir out6 zero.dbf", kDamageLeft | kOperational},
      {"repair --output-dir out7 zero.dbf damaged.dbf", kFound | kDamageLeft | kOperational},
      {"repair -o one.dbf damaged.dbf badcount.dbf", kUsage},
      {"repair damaged.dbf", kUsage},
      {"check", kUsage},
      {"check --frob customers.dbf", kUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ToolResult run = hdrmedic(c.line, dir_.path());
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    if (c.status == kUsage) {
      EXPECT_EQ(run.out, "");
      ASSERT_EQ(lines_of(run.err).size(), 1U) << run.err;
      EXPECT_EQ(run.err.rfind("hdrmedic: ", 0), 0U) << run.err;
    }
  }
  // A usage error writes nothing; the tables that were fine to repair
  // stand beside their repaired copies.
  EXPECT_FALSE(fs::exists(dir_ / "one.dbf"));
  EXPECT_FALSE(fs::exists(dir_ / "out1"));
  EXPECT_FALSE(fs::exists(dir_ / "out2"));
  EXPECT_TRUE(fs::exists(dir_ / "out3" / "noeof.dbf"));
  EXPECT_TRUE(fs::exists(dir_ / "out4" / "damaged.dbf"));
  EXPECT_FALSE(fs::exists(dir_ / "out4" / "badheader.dbf"));
  EXPECT_TRUE(fs::exists(dir_ / "out5" / "notes.dbt"));
  EXPECT_FALSE(fs::exists(dir_ / "out6"));
  EXPECT_TRUE(fs::exists(dir_ / "out7" / "damaged.dbf"));
  EXPECT_FALSE(fs::exists(dir_ / "out7" / "zero.dbf"));
}

// Names as typed, with the system's reason for one that finds nothing;
// NAME finds NAME.DBF in any letter case; -r names what it finds under the
// folder given, sorted, and a summary line ends a run over several tables.
TEST_F(Subcommands, TablesAreNamedAsTyped) {
  fs::create_directories(dir_ / "set" / "b");
  fs::copy_file(dir_ / "customers.dbf", dir_ / "set" / "b" / "z.dbf");
  fs::copy_file(dir_ / "damaged.dbf", dir_ / "set" / "A.DBF");
  fs::copy_file(dir_ / "customers.dbf", dir_ / "set" / "TEST.DBF");

  const ToolResult named = hdrmedic("check set/TEST nothere.dbf", dir_.path());
  EXPECT_EQ(named.status, kOperational) << named.out << named.err;
  EXPECT_EQ(named.out,
            "set/TEST: ok: 5 records\n"
            "hdrmedic: 2 tables: 1 ok, 1 error\n");
  EXPECT_EQ(named.err, "hdrmedic: nothere.dbf: cannot open: No such file or directory\n");

  // A file without an extension is taken as typed, and not read: the run
  // would read NAME.dbf instead.
  fs::copy_file(dir_ / "damaged.dbf", dir_ / "plain");
  fs::copy_file(dir_ / "customers.dbf", dir_ / "plain.dbf");
  const ToolResult plain = hdrmedic("check plain", dir_.path());
  EXPECT_EQ(plain.status, kOperational);
  EXPECT_EQ(plain.err, "hdrmedic: plain: cannot open: a table's name needs an extension "
                       "(plain.dbf would be read)\n");

  const ToolResult walked = hdrmedic("check -r -q set", dir_.path());
  EXPECT_EQ(walked.status, kFound);
  std::vector<std::string> tables;
  for (const std::string& line : lines_of(walked.out))
    tables.push_back(line.substr(0, line.find(':')));
  tables.erase(std::unique(tables.begin(), tables.end()), tables.end());
  EXPECT_EQ(tables, std::vector<std::string>{found_name("set/A.DBF")}) << walked.out;
  const ToolResult all = hdrmedic("check -r set", dir_.path());
  EXPECT_NE(all.out.find(found_name("set/A.DBF") + ": damaged: "), std::string::npos) << all.out;
  EXPECT_LT(all.out.find(found_name("set/A.DBF") + ": "),
            all.out.find(found_name("set/TEST.DBF") + ": ok: "));
  EXPECT_LT(all.out.find(found_name("set/TEST.DBF") + ": ok: "),
            all.out.find(found_name("set/b/z.dbf") + ": ok: "));
  EXPECT_TRUE(all.out.ends_with("hdrmedic: 3 tables: 2 ok, 1 damaged\n")) << all.out;
}

// A table named like a subcommand stays reachable.
TEST_F(Subcommands, ATableNamedCheckIsReachedByTheClassicCommandLine) {
  fs::copy_file(dir_ / "damaged.dbf", dir_ / "check.dbf");
  const ToolResult classic = hdrmedic("check /D", dir_.path());
  EXPECT_EQ(classic.status, 1) << classic.out << classic.err;
  EXPECT_NE(classic.out.find("DBF name: check.dbf"), std::string::npos) << classic.out;
  const ToolResult subcommand = hdrmedic("check check.dbf", dir_.path());
  EXPECT_EQ(subcommand.status, kFound);
  EXPECT_NE(subcommand.out.find("check.dbf: damaged: "), std::string::npos) << subcommand.out;
}

// -q keeps what needs a look: findings, verdicts other than ok, errors.
TEST_F(Subcommands, QuietLeavesOutOkVerdictsAndTheSummary) {
  const ToolResult run = hdrmedic("check -q customers.dbf damaged.dbf nothere.dbf", dir_.path());
  EXPECT_EQ(run.out.find("customers.dbf"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("hdrmedic: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("damaged.dbf: damaged: "), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "hdrmedic: nothere.dbf: cannot open: No such file or directory\n");
}

// On a file, standard error holds the errors only: no progress.
TEST_F(Subcommands, NoProgressWhereNobodyWatches) {
  const ToolResult run = hdrmedic("check customers.dbf damaged.dbf notes.dbf", dir_.path());
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
}

// -v names each bad byte: its record, its field and its place in it.
TEST_F(Subcommands, VerboseNamesEachBadByte) {
  const ToolResult run = hdrmedic("check -v damaged.dbf", dir_.path());
  EXPECT_EQ(run.out,
            "damaged.dbf: record 2 deletion flag: 0x1A\n"
            "damaged.dbf: record 3 field NAME byte 5: 0x09\n"
            "damaged.dbf: record 3 field CITY byte 8: 0x00\n"
            "damaged.dbf: record 3 field CITY byte 9: 0x00\n"
            "damaged.dbf: record 4 deletion flag: 0x00\n"
            "damaged.dbf: damaged: 5 bad bytes in 3 records (repair: hdrmedic repair damaged.dbf "
            "-o damaged-fixed.dbf)\n");
}

// Zero bytes that pad a number are a note; the same bytes in a character
// field are damage.
TEST_F(Subcommands, ZeroPaddingOfANumberIsANote) {
  testing_dbf::TableSpec spec;
  spec.fields = {{"NAME", 'C', 4}, {"QTY", 'N', 5}};
  spec.records.push_back(testing_dbf::make_record(spec, {"Ada", "12"}));
  spec.records.push_back(testing_dbf::make_record(spec, {"Bob", "7"}));
  Bytes bytes = testing_dbf::build_table(spec);
  const std::size_t second = bytes.size() - 1 - 10;  // the last record, before the end-of-file byte
  bytes[second + 8] = 0;
  bytes[second + 9] = 0;
  testing_dbf::write_file(dir_ / "padded.dbf", bytes);
  bytes[second + 8] = ' ';
  bytes[second + 9] = ' ';
  bytes[second + 3] = 0;
  testing_dbf::write_file(dir_ / "named.dbf", bytes);

  const ToolResult padded = hdrmedic("check --json padded.dbf", dir_.path());
  EXPECT_EQ(padded.status, 0) << padded.out;
  EXPECT_NE(padded.out.find(R"("code":"record.number_padding","severity":"note")"),
            std::string::npos)
      << padded.out;
  EXPECT_NE(padded.out.find(R"("code":"notes")"), std::string::npos) << padded.out;
  EXPECT_EQ(hdrmedic("check --strict padded.dbf", dir_.path()).status, kFound);
  const ToolResult named = hdrmedic("check named.dbf", dir_.path());
  EXPECT_EQ(named.status, kFound) << named.out;
  EXPECT_NE(named.out.find("named.dbf: record 2: 1 bad byte\n"), std::string::npos) << named.out;
}

// What a repair tells and leaves as it was is a note: with the memo file
// missing, --fix-header keeps the memo pointers, and no line says a change
// was made.
TEST_F(Subcommands, PointersKeptByARepairAreANoteNotAChangeMade) {
  fs::remove(dir_ / "notes.dbt");
  const ToolResult json = hdrmedic("repair --fix-header --json notes.dbf -o new.dbf", dir_.path());
  const testing_dbf::JsonLinesParse parsed = testing_dbf::parse_json_lines(json.out);
  ASSERT_TRUE(parsed.error.empty()) << parsed.error;
  bool told = false;
  for (const JsonValue& object : parsed.values) {
    if (object.member("code")->text != "header_fix.memo_kept") continue;
    told = true;
    EXPECT_EQ(object.member("type")->text, "finding") << json.out;
    EXPECT_EQ(object.member("severity")->text, "note") << json.out;
    EXPECT_TRUE(object.member("applied")->is_null()) << json.out;
  }
  EXPECT_TRUE(told) << json.out;
  fs::remove(dir_ / "new.dbf");
  const ToolResult text = hdrmedic("repair --fix-header notes.dbf -o new.dbf", dir_.path());
  EXPECT_NE(text.out.find("notes.dbf: memo file none -> none: 3 memo pointers kept"),
            std::string::npos)
      << text.out;
}

// Each JSON object read back is the text line of the same run: its type
// tells the stream and the leading words, its message the rest, its repair
// the command a verdict names, applied what a repair made of a finding.
void expect_json_matches_text(const ToolResult& text, const ToolResult& json) {
  EXPECT_EQ(json.status, text.status);
  EXPECT_EQ(json.err, text.err) << "errors are told on standard error in both";
  const testing_dbf::JsonLinesParse parsed = testing_dbf::parse_json_lines(json.out);
  ASSERT_TRUE(parsed.error.empty()) << parsed.error;
  const std::vector<std::string> out = lines_of(text.out);
  const std::vector<std::string> err = lines_of(text.err);
  std::size_t out_at = 0;
  std::size_t err_at = 0;
  const std::vector<std::string> keys{"type",  "code",  "severity", "table",  "offset",  "record",
                                      "field", "found", "expected", "repair", "applied", "message"};
  for (const JsonValue& object : parsed.values) {
    ASSERT_EQ(object.kind, JsonValue::Kind::kObject);
    std::vector<std::string> seen;
    for (const auto& member : object.members) seen.push_back(member.key);
    ASSERT_EQ(seen, keys) << "every object carries every key, in order";
    const std::string type = object.member("type")->text;
    const JsonValue* table = object.member("table");
    std::string line;
    if (type == "summary") {
      EXPECT_TRUE(table->is_null());
      line = "hdrmedic: ";
    } else if (type == "error" || type == "refusal") {
      line = "hdrmedic: " + table->text + ": ";
    } else {
      line = table->text + ": ";
    }
    if (type == "verdict") line += object.member("code")->text + ": ";
    line += object.member("message")->text;
    const JsonValue* repair = object.member("repair");
    const JsonValue* applied = object.member("applied");
    const bool made = applied->kind == JsonValue::Kind::kBool && applied->boolean;
    if ((type == "verdict" || type == "refusal") && !repair->is_null() && !made) {
      line += " (repair: " + repair->text + ")";
    }
    if (type == "finding" && applied->kind == JsonValue::Kind::kBool) {
      line += made ? " (repaired)" : " (not repaired)";
    }
    if (type == "finding") {
      const std::string severity = object.member("severity")->text;
      EXPECT_TRUE(severity == "damage" || severity == "note") << severity;
      EXPECT_FALSE(object.member("code")->text.empty());
    }
    if (const JsonValue* record = object.member("record"); !record->is_null()) {
      EXPECT_GE(record->integer().value_or(0), 1) << line;
    }
    if (const JsonValue* offset = object.member("offset"); !offset->is_null()) {
      EXPECT_GE(offset->integer().value_or(-1), 0) << line;
    }
    if (type == "error" || type == "refusal") {
      ASSERT_LT(err_at, err.size()) << line;
      EXPECT_EQ(err[err_at++], line);
    } else {
      ASSERT_LT(out_at, out.size()) << line;
      EXPECT_EQ(out[out_at++], line);
    }
  }
  EXPECT_EQ(out_at, out.size()) << "a text line without its object";
  EXPECT_EQ(err_at, err.size()) << "an error line without its object";
}

TEST_F(Subcommands, JsonLinesReadBackAsTheTextLinesOfTheExamples) {
  const std::string tables =
      " customers.dbf damaged.dbf badcount.dbf noeof.dbf notes.dbf "
      "badheader.dbf nothere.dbf";
  for (const std::string& run : {std::string("check -v"), std::string("check")}) {
    SCOPED_TRACE(run);
    expect_json_matches_text(hdrmedic(run + tables, dir_.path()),
                             hdrmedic(run + " --json" + tables, dir_.path()));
  }
  const ToolResult text = hdrmedic("repair --output-dir text" + tables, dir_.path());
  const ToolResult json = hdrmedic("repair --output-dir json --json" + tables, dir_.path());
  // The two runs write into folders of their own: the names differ there only.
  std::string renamed = json.out;
  const std::string from = found_name("json/");
  for (std::size_t at = renamed.find(from); at != std::string::npos; at = renamed.find(from, at)) {
    renamed.replace(at, from.size(), found_name("text/"));
  }
  ToolResult json_named = json;
  json_named.out = renamed;
  expect_json_matches_text(text, json_named);

  // The count finding, field by field.
  const testing_dbf::JsonLinesParse parsed =
      testing_dbf::parse_json_lines(hdrmedic("check --json badcount.dbf", dir_.path()).out);
  ASSERT_TRUE(parsed.error.empty());
  ASSERT_EQ(parsed.values.size(), 2U);
  const JsonValue& count = parsed.values[0];
  EXPECT_EQ(count.member("code")->text, "header.record_count");
  EXPECT_EQ(count.member("severity")->text, "damage");
  EXPECT_EQ(count.member("table")->text, "badcount.dbf");
  EXPECT_EQ(count.member("offset")->integer(), 4);
  EXPECT_EQ(count.member("found")->integer(), 12);
  EXPECT_EQ(count.member("expected")->integer(), 5);
  EXPECT_EQ(count.member("repair")->text,
            "hdrmedic repair --count auto badcount.dbf -o badcount-fixed.dbf");
  EXPECT_TRUE(count.member("applied")->is_null());
  EXPECT_EQ(parsed.values[1].member("code")->text, "damaged");
  EXPECT_FALSE(parsed.values[1].member("applied")->boolean);
}

// repair --in-place writes the undo file and the very table the classic /C
// in place writes; undo --dry-run tells and writes nothing; undo gives every
// file back byte for byte and takes the undo file with its last entry; a
// second undo finds nothing to put back. --no-undo is the classic /C /N.
TEST_F(Subcommands, RepairInPlaceAndUndoGiveEachExampleBack) {
  struct InPlaceCase {
    const char* table;
    const char* memo;     // "" for none
    const char* classic;  // the switches of the classic run the repair is
  };
  const InPlaceCase cases[] = {{"damaged.dbf", "", "/C"},
                               {"badcount.dbf", "", "/R? /C"},
                               {"notes.dbf", "notes.dbt", "/C"}};
  for (const InPlaceCase& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string table = c.table;
    const std::string undo_file = table + ".undo";
    const std::map<std::string, Bytes> before = files_under(dir_.path());

    const ToolResult repaired =
        hdrmedic("repair --in-place " + table, dir_.path());
    EXPECT_EQ(repaired.status, kFound) << repaired.out << repaired.err;
    const std::optional<std::string> verdict = verdict_line(repaired.out, table);
    ASSERT_TRUE(verdict.has_value()) << repaired.out;
    EXPECT_EQ(verdict_word(*verdict, table), "ok") << *verdict;
    EXPECT_NE(verdict->find("repaired in place"), std::string::npos) << *verdict;
    EXPECT_NE(repaired.out.find(table + ": undo file " + undo_file + " written\n"),
              std::string::npos)
        << repaired.out;
    ASSERT_TRUE(fs::exists(dir_ / undo_file));
    EXPECT_NE(read_file(dir_ / table), before.at(table));
    EXPECT_EQ(hdrmedic("check " + table, dir_.path()).status, 0);

    // The classic /C in place of a copy writes the same table and memo file.
    TempDir classic;
    fs::copy_file(kExamples / table, classic / table);
    if (*c.memo != '\0') fs::copy_file(kExamples / c.memo, classic / c.memo);
    const ToolResult by_switch = hdrmedic(table + " " + c.classic, classic.path());
    EXPECT_EQ(by_switch.status, 0) << by_switch.out << by_switch.err;
    EXPECT_EQ(read_file(classic / table), read_file(dir_ / table));
    if (*c.memo != '\0') {
      EXPECT_EQ(read_file(classic / c.memo), read_file(dir_ / c.memo));
    }
    EXPECT_TRUE(fs::exists(classic / undo_file));

    const std::map<std::string, Bytes> repaired_files = files_under(dir_.path());
    const ToolResult dry = hdrmedic("undo --dry-run " + table, dir_.path());
    EXPECT_EQ(dry.status, kFound) << dry.out << dry.err;
    EXPECT_EQ(files_under(dir_.path()), repaired_files);
    const std::optional<std::string> told = verdict_line(dry.out, table);
    ASSERT_TRUE(told.has_value()) << dry.out;
    EXPECT_EQ(repair_of(*told), "hdrmedic undo " + table) << *told;
    EXPECT_NE(dry.out.find(table + ": would be put back to " +
                           std::to_string(before.at(table).size()) + " bytes"),
              std::string::npos)
        << dry.out;

    const ToolResult undone = hdrmedic("undo " + table, dir_.path());
    EXPECT_EQ(undone.status, kFound) << undone.out << undone.err;
    EXPECT_EQ(files_under(dir_.path()), before);
    const std::optional<std::string> back = verdict_line(undone.out, table);
    ASSERT_TRUE(back.has_value()) << undone.out;
    EXPECT_NE(back->find("undone, the undo file removed with its last entry"), std::string::npos)
        << *back;

    const ToolResult again = hdrmedic("undo " + table, dir_.path());
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_NE(again.out.find(table + ": ok: no undo file " + undo_file + ", nothing to put back"),
              std::string::npos)
        << again.out;

    // --no-undo: the classic /C /N, and no undo file.
    const ToolResult bare =
        hdrmedic("repair --in-place --no-undo " + table, dir_.path());
    EXPECT_EQ(bare.status, kFound) << bare.out << bare.err;
    EXPECT_FALSE(fs::exists(dir_ / undo_file));
    EXPECT_EQ(bare.out.find("undo file"), std::string::npos) << bare.out;
    EXPECT_EQ(read_file(dir_ / table), read_file(classic / table));
    fs::copy_file(kExamples / table, dir_ / table, fs::copy_options::overwrite_existing);
    if (*c.memo != '\0') {
      fs::copy_file(kExamples / c.memo, dir_ / c.memo, fs::copy_options::overwrite_existing);
    }
  }
}

// Two repairs in place are undone newest first, each undo one entry.
TEST_F(Subcommands, UndoTakesTheNewestRepairFirst) {
  const Bytes original = read_file(dir_ / "badcount.dbf");
  ASSERT_EQ(hdrmedic("repair --in-place badcount.dbf", dir_.path()).status, kFound);
  const Bytes once = read_file(dir_ / "badcount.dbf");
  // Asked for by an option, a second repair of the table now whole.
  const ToolResult second = hdrmedic("repair --in-place --count 4 badcount.dbf", dir_.path());
  ASSERT_EQ(second.status & kOperational, 0) << second.out << second.err;
  ASSERT_NE(read_file(dir_ / "badcount.dbf"), once);
  const ToolResult first_undo = hdrmedic("undo badcount.dbf", dir_.path());
  EXPECT_EQ(first_undo.status, kFound) << first_undo.out << first_undo.err;
  EXPECT_NE(first_undo.out.find("1 older entry left"), std::string::npos) << first_undo.out;
  EXPECT_EQ(read_file(dir_ / "badcount.dbf"), once);
  EXPECT_EQ(hdrmedic("undo badcount.dbf", dir_.path()).status, kFound);
  EXPECT_EQ(read_file(dir_ / "badcount.dbf"), original);
  EXPECT_FALSE(fs::exists(dir_ / "badcount.dbf.undo"));
}

// A table changed since its repair is not put back: one refusal line, the
// operational bit, nothing written; the dry run says the same.
TEST_F(Subcommands, UndoRefusesATableChangedSinceItsRepair) {
  ASSERT_EQ(hdrmedic("repair --in-place damaged.dbf", dir_.path()).status, kFound);
  Bytes changed = read_file(dir_ / "damaged.dbf");
  changed.push_back(0x20);  // another program appended a byte
  testing_dbf::write_file(dir_ / "damaged.dbf", changed);
  const std::map<std::string, Bytes> now = files_under(dir_.path());
  for (const char* run : {"undo --dry-run damaged.dbf", "undo damaged.dbf"}) {
    SCOPED_TRACE(run);
    const ToolResult refused = hdrmedic(run, dir_.path());
    EXPECT_EQ(refused.status, kOperational) << refused.out << refused.err;
    EXPECT_EQ(files_under(dir_.path()), now);
    EXPECT_EQ(lines_of(refused.err).size(), 1U) << refused.err;
    EXPECT_EQ(refused.err.rfind("hdrmedic: damaged.dbf: refused: damaged.dbf changed since the "
                                "repair, nothing put back",
                                0),
              0U)
        << refused.err;
  }
}

// A repair in place the gate passes no run in place for is refused before
// anything is written, with no undo file, naming the way on: a lost
// end-of-file byte is put back only in a new table, a header only a twin
// mends needs the twin.
TEST_F(Subcommands, RepairInPlaceTheGatePassesNoneOfWritesNothing) {
  struct Refused {
    const char* run;
    const char* table;
    const char* way_on;
  };
  const Refused cases[] = {
      {"repair --in-place --strict noeof.dbf", "noeof.dbf",
       "hdrmedic repair --strict noeof.dbf -o noeof-fixed.dbf"},
      {"repair --in-place badheader.dbf", "badheader.dbf",
       "hdrmedic repair --header-from TWIN badheader.dbf -o badheader-fixed.dbf"},
  };
  const std::map<std::string, Bytes> before = files_under(dir_.path());
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.run);
    const ToolResult refused = hdrmedic(c.run, dir_.path());
    EXPECT_EQ(refused.status & kOperational, kOperational) << refused.out << refused.err;
    EXPECT_EQ(files_under(dir_.path()), before);
    const std::vector<std::string> errors = lines_of(refused.err);
    ASSERT_EQ(errors.size(), 1U) << refused.err;
    // A refusal names its way on; a header that cannot be read, its verdict.
    const std::optional<std::string> verdict = verdict_line(refused.out, c.table);
    ASSERT_TRUE(verdict.has_value()) << refused.out;
    const std::string way_on = repair_of(errors[0]).empty() ? repair_of(*verdict) : repair_of(errors[0]);
    EXPECT_EQ(way_on, c.way_on) << refused.err << refused.out;
  }
}

// The in-place repair's and the undo's JSON Lines, read back: the undo file
// written as an applied repair naming the undo command; the dry run's files
// as repairs not applied, with their sizes; the verdicts.
TEST_F(Subcommands, InPlaceAndUndoJsonLinesReadBack) {
  const ToolResult repaired = hdrmedic("repair --in-place --json damaged.dbf", dir_.path());
  EXPECT_EQ(repaired.status, kFound) << repaired.err;
  const testing_dbf::JsonLinesParse parsed = testing_dbf::parse_json_lines(repaired.out);
  ASSERT_TRUE(parsed.error.empty()) << parsed.error;
  bool undo_told = false;
  for (const JsonValue& v : parsed.values) {
    if (v.member("code")->text != "undo.written") continue;
    undo_told = true;
    EXPECT_EQ(v.member("type")->text, "repair");
    EXPECT_EQ(v.member("repair")->text, "hdrmedic undo damaged.dbf");
    EXPECT_TRUE(v.member("applied")->boolean);
    EXPECT_TRUE(v.member("severity")->is_null());
  }
  EXPECT_TRUE(undo_told) << repaired.out;

  const Bytes original = read_file(kExamples / "damaged.dbf");
  const ToolResult dry = hdrmedic("undo --dry-run --json damaged.dbf", dir_.path());
  const testing_dbf::JsonLinesParse told = testing_dbf::parse_json_lines(dry.out);
  ASSERT_TRUE(told.error.empty()) << told.error;
  ASSERT_EQ(told.values.size(), 2U) << dry.out;
  const JsonValue& file = told.values[0];
  EXPECT_EQ(file.member("type")->text, "repair");
  EXPECT_EQ(file.member("code")->text, "undo.file");
  EXPECT_EQ(file.member("table")->text, "damaged.dbf");
  EXPECT_EQ(file.member("expected")->integer(), static_cast<int64_t>(original.size()));
  EXPECT_EQ(file.member("found")->integer(),
            static_cast<int64_t>(read_file(dir_ / "damaged.dbf").size()));
  EXPECT_FALSE(file.member("applied")->boolean);
  const JsonValue& verdict = told.values[1];
  EXPECT_EQ(verdict.member("type")->text, "verdict");
  EXPECT_EQ(verdict.member("code")->text, "ok");
  EXPECT_EQ(verdict.member("repair")->text, "hdrmedic undo damaged.dbf");
}

// -j 1 and -j 8 give the same bytes, the reports and the tables written.
TEST_F(Subcommands, OneJobAndEightGiveTheSameBytes) {
  for (int copy = 0; copy < 6; ++copy) {
    for (const char* table : {"damaged", "badcount", "notes", "noeof"}) {
      fs::copy_file(dir_ / (std::string(table) + ".dbf"),
                    dir_ / (std::string(table) + std::to_string(copy) + ".dbf"));
      if (std::string(table) == "notes") {
        fs::copy_file(dir_ / "notes.dbt", dir_ / ("notes" + std::to_string(copy) + ".dbt"));
      }
    }
  }
  const std::string all = " -r .";
  const ToolResult one = hdrmedic("check -v -j 1" + all, dir_.path());
  const ToolResult eight = hdrmedic("check -v -j 8" + all, dir_.path());
  EXPECT_EQ(one.raw_out, eight.raw_out);
  EXPECT_EQ(one.raw_err, eight.raw_err);
  EXPECT_EQ(one.status, eight.status);

  TempDir first;
  TempDir second;
  copy_examples(first.path());
  copy_examples(second.path());
  const ToolResult a = hdrmedic("repair -j 1 --output-dir fixed -r .", first.path());
  const ToolResult b = hdrmedic("repair -j 8 --output-dir fixed -r .", second.path());
  EXPECT_EQ(a.raw_out, b.raw_out);
  EXPECT_EQ(a.raw_err, b.raw_err);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(files_under(first.path()), files_under(second.path()));

  // In place and undone again: the same reports (but for the second each
  // undo entry was written in) and the same tables; undone, the tables as
  // they were.
  fs::remove_all(first / "fixed");
  fs::remove_all(second / "fixed");
  const std::map<std::string, Bytes> before = files_under(first.path());
  const auto without_times = [](std::string text) {
    static const std::regex kTime(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC)");
    return std::regex_replace(text, kTime, "TIME");
  };
  const auto without_undo_files = [](std::map<std::string, Bytes> files) {
    std::erase_if(files, [](const auto& file) { return file.first.ends_with(".undo"); });
    return files;
  };
  for (const char* run : {"repair --in-place", "undo --dry-run -v", "undo"}) {
    SCOPED_TRACE(run);
    const ToolResult x = hdrmedic(std::string(run) + " -j 1 -r .", first.path());
    const ToolResult y = hdrmedic(std::string(run) + " -j 8 -r .", second.path());
    EXPECT_EQ(without_times(x.raw_out), without_times(y.raw_out));
    EXPECT_EQ(x.raw_err, y.raw_err);
    EXPECT_EQ(x.status, y.status);
    EXPECT_EQ(without_undo_files(files_under(first.path())),
              without_undo_files(files_under(second.path())));
  }
  EXPECT_EQ(files_under(first.path()), before);
  EXPECT_EQ(files_under(second.path()), before);
}

#if !defined(_WIN32)
// A reader that goes away stops the run from starting new tables, with the
// operational bit, and never kills it by the signal.
TEST_F(Subcommands, ABrokenPipeStopsNewTablesWithoutKillingTheRun) {
  fs::create_directories(dir_ / "many");
  for (int i = 0; i < 1500; ++i) {
    fs::copy_file(dir_ / "damaged.dbf", dir_ / "many" / ("t" + std::to_string(i) + ".dbf"));
  }
  testing_dbf::ToolSetup setup;
  setup.args = {"check", "-v", "-j", "2", "-r", "many"};
  setup.workdir = dir_.path();
  setup.time_limit_seconds = 120;
  testing_dbf::RunningTool tool(setup);
  ASSERT_TRUE(tool.wait_until_held());
  tool.close_pipe();
  const ToolResult run = tool.finish();
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status & kOperational, kOperational) << run.err;
  EXPECT_NE(run.err.find("hdrmedic: the report could not be written"), std::string::npos)
      << run.err;
}
#endif

// Windows shells leave wildcards to the program; elsewhere the shell
// expands them, and the program takes a name as it comes.
TEST_F(Subcommands, WildcardsAreTheProgramsOnWindowsOnly) {
  const ToolResult run = hdrmedic("check -q no*.DBF", dir_.path());
#if defined(_WIN32)
  EXPECT_EQ(run.status, kFound) << run.out << run.err;
  EXPECT_NE(run.out.find("noeof.dbf: notes: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("notes.dbf: damaged: "), std::string::npos) << run.out;
#else
  EXPECT_EQ(run.status, kOperational) << run.out << run.err;
  EXPECT_EQ(run.err, "hdrmedic: no*.DBF: cannot open: No such file or directory\n");
#endif
}

// Over the corpus: every table gets a verdict, the JSON Lines are the text
// lines, -j 1 and -j 8 agree, and a check writes nothing.
TEST(SubcommandCorpus, CheckGivesEveryTableAVerdictAndWritesNothing) {
  SKIP_WITHOUT_CORPUS();
  TempDir dir;
  fs::copy(testing_dbf::corpus_dir(), dir / "corpus", fs::copy_options::recursive);
  const std::map<std::string, Bytes> before = files_under(dir.path());
  const ToolResult text = hdrmedic("check -v -j 1 -r corpus", dir.path());
  const ToolResult eight = hdrmedic("check -v -j 8 -r corpus", dir.path());
  EXPECT_EQ(text.raw_out, eight.raw_out);
  EXPECT_EQ(text.raw_err, eight.raw_err);
  EXPECT_EQ(text.status, eight.status);
  expect_json_matches_text(text, hdrmedic("check -v --json -r corpus", dir.path()));
  EXPECT_EQ(files_under(dir.path()), before);

  std::size_t tables = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "corpus")) {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!entry.is_regular_file() || ext != ".dbf") continue;
    ++tables;
    const std::string name =
        found_name("corpus/" + entry.path().lexically_relative(dir / "corpus").generic_string());
    EXPECT_TRUE(verdict_line(text.out, name).has_value()) << name;
  }
  EXPECT_GT(tables, 100U);
  EXPECT_NE(text.out.find("hdrmedic: " + std::to_string(tables) + " tables: "), std::string::npos);
  // Damage sets bit 1, unreadable tables bit 8, and nothing else is set.
  EXPECT_EQ(text.status & ~(kFound | kOperational), 0);
}

// Repairs over the corpus into a folder of their own: the tables repaired
// check without damage, the tables given are left as they were, and each
// table's status bits are those its verdict tells.
TEST(SubcommandCorpus, RepairIntoAFolderLeavesTheTablesAndChecksWhatItWrote) {
  SKIP_WITHOUT_CORPUS();
  TempDir dir;
  fs::copy(testing_dbf::corpus_dir(), dir / "corpus", fs::copy_options::recursive);
  const std::map<std::string, Bytes> before = files_under(dir / "corpus");
  const ToolResult run = hdrmedic("repair -j 8 --output-dir fixed -r corpus", dir.path());
  EXPECT_EQ(files_under(dir / "corpus"), before);
  // One table at a time writes the same reports and the same tables.
  const ToolResult one = hdrmedic("repair -j 1 --output-dir one -r corpus", dir.path());
  std::string renamed = one.raw_out;
  const std::string from = found_name("one/");
  for (std::size_t at = renamed.find(from); at != std::string::npos; at = renamed.find(from, at)) {
    renamed.replace(at, from.size(), found_name("fixed/"));
  }
  EXPECT_EQ(renamed, run.raw_out);
  EXPECT_EQ(one.raw_err, run.raw_err);
  EXPECT_EQ(one.status, run.status);
  EXPECT_EQ(files_under(dir / "one"), files_under(dir / "fixed"));
  EXPECT_EQ(run.status & kFound, kFound) << "some corpus tables are repaired";
  std::size_t repaired = 0;
  for (const std::string& line : lines_of(run.out)) {
    const std::size_t at = line.find(": ok: repaired into ");
    if (at == std::string::npos) continue;
    ++repaired;
    std::string written = line.substr(at + 20);
    written = written.substr(0, written.find(": "));
    const ToolResult after = run_tool({"check", written}, dir.path());
    EXPECT_EQ(after.status, 0) << line << "\n" << after.out << after.err;
  }
  EXPECT_GT(repaired, 10U) << run.out;
}

// Every corpus table repaired in place where the gate passes a run in place
// for it, each repaired one then checking clean, and undo over them all
// giving back every file byte for byte, leaving no undo file: what a refusal
// left was never touched, what a repair changed its undo file took back.
TEST(SubcommandCorpus, RepairInPlaceIsUndoneToTheByte) {
  SKIP_WITHOUT_CORPUS();
  TempDir dir;
  fs::copy(testing_dbf::corpus_dir(), dir / "corpus", fs::copy_options::recursive);
  const std::map<std::string, Bytes> before = files_under(dir / "corpus");
  const ToolResult run = hdrmedic("repair --in-place -j 8 -r corpus", dir.path());
  EXPECT_EQ(run.status & kUsage, 0) << run.err;
  std::size_t repaired = 0;
  for (const std::string& line : lines_of(run.out)) {
    const std::size_t at = line.find(": ok: repaired in place");
    if (at == std::string::npos) continue;
    ++repaired;
    const std::string table = line.substr(0, at);
    EXPECT_TRUE(fs::exists(dir / (table + ".undo"))) << line;
    const ToolResult after = run_tool({"check", table}, dir.path());
    EXPECT_EQ(after.status, 0) << line << "\n" << after.out << after.err;
  }
  EXPECT_GT(repaired, 10U) << run.out;
  const ToolResult undone = hdrmedic("undo -j 8 -r corpus", dir.path());
  EXPECT_EQ(undone.status & kOperational, 0) << undone.err;
  EXPECT_EQ(files_under(dir / "corpus"), before);
}

// The command each corpus table's verdict recommends, followed as printed,
// is never refused, leaves the table as it was and writes the new table it
// names (or, in place, is undone): a hint must be safe to follow.
TEST(SubcommandCorpus, EachRecommendedCommandRunsAsPrinted) {
  SKIP_WITHOUT_CORPUS();
  TempDir dir;
  fs::copy(testing_dbf::corpus_dir(), dir / "corpus", fs::copy_options::recursive);
  const std::map<std::string, Bytes> before = files_under(dir / "corpus");
  const ToolResult check = hdrmedic("check -r corpus", dir.path());
  std::size_t followed = 0;
  for (const std::string& line : lines_of(check.out)) {
    const std::string command = repair_of(line);
    // A twin the user is to name, or a name the shell would see quoted.
    if (command.empty() || command.find("TWIN") != std::string::npos ||
        command.find_first_of("'\"") != std::string::npos) {
      continue;
    }
    SCOPED_TRACE(command);
    std::vector<std::string> args = words(command);
    args.erase(args.begin());
    const ToolResult r = run_tool(args, dir.path());
    EXPECT_EQ(r.status & kOperational, 0) << r.out << r.err;
    EXPECT_EQ(r.status & kFound, kFound) << r.out << r.err;
    if (args.back() == "--in-place") {
      // A repair only in place mends: its undo file gives the table back.
      const ToolResult undone = run_tool({"undo", args[args.size() - 2]}, dir.path());
      EXPECT_EQ(undone.status, kFound) << undone.out << undone.err;
    } else {
      EXPECT_TRUE(fs::exists(dir / args.back())) << r.out << r.err;
    }
    // The files there were are as they were; the new ones (the new table
    // and its memo file) go before the next command.
    for (const auto& [name, bytes] : files_under(dir / "corpus")) {
      const auto was = before.find(name);
      if (was == before.end()) {
        fs::remove(dir / "corpus" / name);
      } else {
        EXPECT_TRUE(was->second == bytes) << name << " changed";
      }
    }
    ++followed;
  }
  EXPECT_GT(followed, 10U) << check.out;
}

// ---- JSON Lines read by python3's json module ----

// The first python3 there is; empty when none is installed (the test skips).
const std::string& python3() {
  static const std::string python = [] {
#if defined(_WIN32)
    const char* quiet = " > NUL 2>&1";
#else
    const char* quiet = " > /dev/null 2>&1";
#endif
    for (const char* candidate : {"python3", "/usr/bin/python3"}) {
      const std::string probe = std::string(candidate) + " -c \"import json\"" + quiet;
      if (std::system(probe.c_str()) == 0) return std::string(candidate);
    }
    return std::string();
  }();
  return python;
}

const char* const kJsonKeys[] = {"type",     "code",     "severity", "table",  "offset",
                                 "record",   "field",    "found",    "expected", "repair",
                                 "applied",  "message"};

// A string as python's json.dumps(ensure_ascii=True) writes it: the UTF-8 of
// `text` as code points, those past 0x7E and the control bytes as \uXXXX
// (past 0xFFFF a surrogate pair).
std::string python_quoted(const std::string& text) {
  std::string out = "\"";
  const auto hex = [&out](unsigned u) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04x", u);
    out += buf;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    unsigned cp = b;
    std::size_t n = 1;
    if (b >= 0xF0) {
      cp = b & 0x07U;
      n = 4;
    } else if (b >= 0xE0) {
      cp = b & 0x0FU;
      n = 3;
    } else if (b >= 0xC0) {
      cp = b & 0x1FU;
      n = 2;
    }
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3FU);
    }
    i += n;
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (cp < 0x20 || (cp > 0x7E && cp <= 0xFFFF)) {
      hex(cp);
    } else if (cp > 0xFFFF) {
      cp -= 0x10000;
      hex(0xD800 + (cp >> 10));
      hex(0xDC00 + (cp & 0x3FFU));
    } else {
      out += static_cast<char>(cp);
    }
  }
  return out + "\"";
}

// One object's values in the order of kJsonKeys, as python prints the list.
std::string python_list(const JsonValue& object) {
  std::string out = "[";
  for (const char* key : kJsonKeys) {
    if (out.size() > 1) out += ",";
    const JsonValue* v = object.member(key);
    if (v == nullptr) return "missing " + std::string(key);
    switch (v->kind) {
      case JsonValue::Kind::kNull: out += "null"; break;
      case JsonValue::Kind::kBool: out += v->boolean ? "true" : "false"; break;
      case JsonValue::Kind::kNumber: out += v->text; break;
      case JsonValue::Kind::kString: out += python_quoted(v->text); break;
      default: return "not a scalar: " + std::string(key);
    }
  }
  return out + "]";
}

// Every line of the runs' JSON Lines is read by python3's json module as an
// object with exactly the keys of the schema, in its order, each of its type
// (a string or null; a whole number or null, records from 1 and offsets from
// 0; true, false or null for applied), and gives the very values the test's
// own reader gives: two parsers agree on every line, names of bytes that are
// no UTF-8 among them.
TEST_F(Subcommands, JsonLinesReadByPython) {
  if (python3().empty()) GTEST_SKIP() << "no python3";
  std::string tables = " customers.dbf damaged.dbf badcount.dbf noeof.dbf notes.dbf badheader.dbf "
                       "nothere.dbf";
#if !defined(_WIN32)
  // A name that is no UTF-8 (Latin-1), where the file system takes it.
  std::error_code refused;
  fs::copy_file(dir_ / "damaged.dbf", dir_ / "caf\xe9.dbf", refused);
  if (!refused) tables += " caf\xe9.dbf";
#endif
  std::string lines;
  for (const std::string& run :
       {"check -v --json" + tables, "check --json --strict" + tables,
        "repair -v --json --output-dir fixed" + tables, "repair --json --in-place" + tables,
        "undo --dry-run -v --json" + tables, "undo --json" + tables}) {
    SCOPED_TRACE(run);
    const ToolResult r = hdrmedic(run, dir_.path());
    EXPECT_NE(r.status & ~(kFound | kDamageLeft | kOperational), kUsage) << r.err;
    lines += r.out;
  }
  const testing_dbf::JsonLinesParse ours = testing_dbf::parse_json_lines(lines);
  ASSERT_TRUE(ours.error.empty()) << ours.error;
  ASSERT_GT(ours.values.size(), 40U);

  testing_dbf::write_file(dir_ / "lines.json", Bytes(lines.begin(), lines.end()));
  const std::string script =
      "import json, sys\n"
      "keys = ['type', 'code', 'severity', 'table', 'offset', 'record', 'field', 'found',\n"
      "        'expected', 'repair', 'applied', 'message']\n"
      "texts = {'type', 'code', 'severity', 'table', 'field', 'repair', 'message'}\n"
      "numbers = {'offset', 'record', 'found', 'expected'}\n"
      "def fail(n, why):\n"
      "    print('line %d: %s' % (n, why)); sys.exit(1)\n"
      "with open(sys.argv[1], 'rb') as f:\n"
      "    for n, raw in enumerate(f.read().split(b'\\n')[:-1], 1):\n"
      "        o = json.loads(raw.decode('utf-8'), parse_constant=lambda c: fail(n, c))\n"
      "        if not isinstance(o, dict) or list(o.keys()) != keys: fail(n, 'keys')\n"
      "        for k in keys:\n"
      "            v = o[k]\n"
      "            if v is None: continue\n"
      "            if k in texts and not isinstance(v, str): fail(n, k)\n"
      "            if k in numbers and (type(v) is not int): fail(n, k)\n"
      "            if k == 'applied' and not isinstance(v, bool): fail(n, k)\n"
      "        if o['record'] is not None and o['record'] < 1: fail(n, 'record')\n"
      "        if o['offset'] is not None and o['offset'] < 0: fail(n, 'offset')\n"
      "        if o['type'] not in ('finding', 'repair', 'refusal', 'verdict', 'error',\n"
      "                             'summary'): fail(n, 'type')\n"
      "        print(json.dumps([o[k] for k in keys], ensure_ascii=True, separators=(',', ':')))\n";
  testing_dbf::write_file(dir_ / "read.py", Bytes(script.begin(), script.end()));
  const std::string command = python3() + " \"" + (dir_ / "read.py").string() + "\" \"" +
                              (dir_ / "lines.json").string() + "\" > \"" +
                              (dir_ / "python.txt").string() + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const Bytes printed = read_file(dir_ / "python.txt");
  const std::vector<std::string> theirs = lines_of(std::string(printed.begin(), printed.end()));
  ASSERT_EQ(theirs.size(), ours.values.size());
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    // Python's text streams on Windows end lines in CRLF.
    std::string line = theirs[i];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_EQ(line, python_list(ours.values[i])) << "line " << i + 1;
  }
}

}  // namespace
