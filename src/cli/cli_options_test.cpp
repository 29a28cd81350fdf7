/*
 * Checks how a list of argument words becomes a CliOptions or a one-line usage error, how decimal
 * numbers are read, and how the counts of a table's run become an exit status. The tests are
 * tables of rows, each run through the function under test and compared with what the row expects.
 * For command lines the two outcomes exclude each other: an accepted line has options and an empty
 * error, a refused one has an error and no options. The file names in the rows are only words to
 * parse; nothing here creates such files.
 */
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/exit_status.h"

namespace {

// Splits at runs of white space and knows no shell quoting: a quote mark stays part of its word,
// and an empty argument cannot be made this way. A row that needs an argument that is empty or
// holds a space or newline must give its argument list itself.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// A refused line is reported here and then yields default options, so the caller's own checks go
// on without reading an empty optional. The checks are EXPECT and not ASSERT because a fatal
// assertion returns without a value, which a function with a result cannot do.
CliOptions accepted(const std::vector<std::string>& args) {
  const ParsedCommandLine parsed = parse_command_line(args);
  EXPECT_TRUE(parsed.error.empty()) << parsed.error;
  EXPECT_TRUE(parsed.options.has_value());
  return parsed.options.value_or(CliOptions{});
}

using Strings = std::vector<std::string>;

// The same request written in the forms GNU tools take gives the same options.
TEST(CliOptions, EachSpellingOfARequestGivesTheSameOptions) {
  // Each spelling is parsed on its own and then put through the same `expect`, so a row may check
  // only what holds for all its spellings.
  struct Row {
    std::vector<std::string> spellings;
    std::function<void(const CliOptions&)> expect;
  };
  const std::vector<Row> rows = {
      {{"check -r -q -v --json --strict a.dbf b", "check -rqv --json --strict a.dbf b",
        "check a.dbf --json -vqr b --strict", "check --recursive --quiet --verbose a.dbf --json "
                                              "--strict b"},
       [](const CliOptions& o) {
         EXPECT_EQ(o.command, Command::kCheck);
         // Tables keep the order in which they were typed, also where options stand between them.
         EXPECT_EQ(o.tables, (Strings{"a.dbf", "b"}));
         EXPECT_TRUE(o.recursive && o.quiet && o.verbose && o.json && o.strict);
         EXPECT_FALSE(o.help);
       }},
      {{"check -j4 t", "check -j 4 t", "check --jobs=4 t", "check --jobs 4 t", "check t -rj4",
        "check -rj 4 t"},
       [](const CliOptions& o) {
         // In -rj4 the letter j takes a value, so the rest of the word, 4, is that value and not
         // more letters. In "-rj 4" nothing is left in the word, so the next word is taken.
         EXPECT_EQ(o.jobs, 4U);
         EXPECT_EQ(o.tables, Strings{"t"});
       }},
      {{"repair -ofixed.dbf t.dbf", "repair -o fixed.dbf t.dbf", "repair --output=fixed.dbf t.dbf",
        "repair t.dbf --output fixed.dbf", "repair -qofixed.dbf t.dbf -q"},
       [](const CliOptions& o) {
         EXPECT_EQ(o.command, Command::kRepair);
         // -qofixed.dbf is -q followed by -o with the value fixed.dbf. That spelling also repeats
         // -q at its end: a flag may be given twice, while a second -o or --count is a usage
         // error.
         EXPECT_EQ(o.output_file, "fixed.dbf");
         EXPECT_FALSE(o.output_dir.has_value());
         EXPECT_FALSE(o.in_place);
         // keep_undo starts out true and is cleared only by --no-undo, so it is true here although
         // this repair is not in place.
         EXPECT_TRUE(o.keep_undo);
         EXPECT_EQ(o.tables, Strings{"t.dbf"});
       }},
      {{"repair --in-place --no-undo t", "repair t --no-undo --in-place"},
       [](const CliOptions& o) {
         EXPECT_TRUE(o.in_place);
         EXPECT_FALSE(o.keep_undo);
       }},
      {{"repair --output-dir out -r data", "repair -r --output-dir=out data"},
       [](const CliOptions& o) {
         EXPECT_EQ(o.output_dir, "out");
         EXPECT_TRUE(o.recursive);
         EXPECT_EQ(o.tables, Strings{"data"});
       }},
      {{"repair --count auto -o x t", "repair --count=auto -o x t"},
       [](const CliOptions& o) { EXPECT_EQ(o.count.kind, CountKind::kAuto); }},
      {{"check --count 0 t", "check --count=0 t", "check --count 000 t"},
       [](const CliOptions& o) {
         // A count of zero is a real request and is told from no count at all by its kind: kNumber
         // here, kHeader when --count is absent. Leading zeros change nothing, so 000 is 0.
         EXPECT_EQ(o.count.kind, CountKind::kNumber);
         EXPECT_EQ(o.count.number, 0U);
       }},
      {{"check --count 2147483647 t"},
       [](const CliOptions& o) { EXPECT_EQ(o.count.number, 2147483647U); }},
      {{"check t"},
       [](const CliOptions& o) {
         EXPECT_EQ(o.count.kind, CountKind::kHeader);
         // Zero stands for "not given". It cannot be mistaken for a request, since -j 0 is
         // refused.
         EXPECT_EQ(o.jobs, 0U);
         EXPECT_FALSE(o.start.has_value());
         EXPECT_FALSE(o.read_as.has_value());
         EXPECT_FALSE(o.recursive || o.quiet || o.verbose || o.json || o.strict || o.high_bytes);
       }},
      {{"check --start 25 --read-as 4 --high-bytes --header-from twin.dbf t",
        "check --header-from=twin.dbf t --start=25 --high-bytes --read-as=4"},
       [](const CliOptions& o) {
         // The field is optional; comparing it with a plain number fails when it is empty as well
         // as when it differs.
         EXPECT_EQ(o.start, 25U);
         EXPECT_EQ(o.read_as, 4);
         EXPECT_TRUE(o.high_bytes);
         EXPECT_EQ(o.header_from, "twin.dbf");
       }},
      {{"repair --write-as 2 --fix-header -o x t"},
       [](const CliOptions& o) {
         EXPECT_EQ(o.write_as, 2);
         EXPECT_TRUE(o.fix_header);
       }},
      {{"undo --dry-run t.dbf", "undo t.dbf --dry-run"},
       [](const CliOptions& o) {
         EXPECT_EQ(o.command, Command::kUndo);
         EXPECT_TRUE(o.dry_run);
       }},
      // After "--", and a lone "-", everything is a table name.
      {{"check -- -r --json"},
       [](const CliOptions& o) {
         // The "--" itself is dropped and does not become a table.
         EXPECT_EQ(o.tables, (Strings{"-r", "--json"}));
         EXPECT_FALSE(o.recursive || o.json);
       }},
      {{"check - -q"},
       [](const CliOptions& o) {
         // Unlike "--", a lone "-" does not end the options: the -q after it still counts.
         EXPECT_EQ(o.tables, Strings{"-"});
         EXPECT_TRUE(o.quiet);
       }},
      // A value is taken whole, even one that looks like an option.
      {{"repair -o --json t"},
       [](const CliOptions& o) {
         // The word after -o is used up as its value, so --json never gets to set its flag and t
         // remains the only table.
         EXPECT_EQ(o.output_file, "--json");
         EXPECT_FALSE(o.json);
       }},
  };
  for (const Row& row : rows) {
    for (const std::string& spelling : row.spellings) {
      // All spellings of a row share one lambda, so a failed check alone would not tell which of
      // them was parsed.
      SCOPED_TRACE(spelling);
      row.expect(accepted(words(spelling)));
    }
  }
}

// Asking for help outweighs usage errors on either side of it: a bad count before it, an unknown
// option after it, or a repair that names neither a table nor a target.
TEST(CliOptions, HelpIsAskedForAnywhereBeforeTheEndOfOptions) {
  for (const std::string line : {"check --help", "check -h", "repair t.dbf --help",
                                 "check --count 12abc --help", "undo -h --frob", "repair --help"}) {
    SCOPED_TRACE(line);
    const CliOptions options = accepted(words(line));
    EXPECT_TRUE(options.help);
  }
  const CliOptions after_end = accepted(words("check -- --help"));
  EXPECT_FALSE(after_end.help);
  EXPECT_EQ(after_end.tables, Strings{"--help"});

  // Without a topic the field stays empty, which keeps "help" apart from "help help", where the
  // topic is kHelp.
  const CliOptions list = accepted({"help"});
  EXPECT_EQ(list.command, Command::kHelp);
  EXPECT_FALSE(list.help_topic.has_value());
  EXPECT_TRUE(accepted(words("help --help")).command == Command::kHelp);
  for (const Command topic : {Command::kCheck, Command::kRepair, Command::kUndo, Command::kHelp}) {
    // The word comes from command_word, so the loop also shows that each word it gives is read
    // back as the same Command. The topic must not turn up among the tables too.
    const CliOptions options = accepted({"help", std::string(command_word(topic))});
    EXPECT_EQ(options.help_topic, topic);
    EXPECT_TRUE(options.tables.empty());
  }
}

TEST(CliOptions, UsageErrorsAreOneLineNamingWhatIsWrongAndTheHelpToRead) {
  // `what` may stand anywhere in the error, but `help` must end it. Where `args` is given, `line`
  // is only a label for the trace.
  struct Row {
    std::string line;
    std::string what;  // a part of the error line
    std::string help = "(see hdrmedic check --help)";
    std::vector<std::string> args = {};  // when the words of `line` are not the arguments
  };
  // The numbers sit at the edges: 2147483648 is one above the largest count accepted, --start
  // refuses the 0 that --count takes, and -j refuses both 0 and 1025. The error writes option and
  // value with a space between them however they were joined, so -j1025 is shown as "-j 1025" and
  // --count=+5 as "--count +5".
  const Row rows[] = {
      {"check", "no table named"},
      {"check -q -r", "no table named"},
      {"check --count 12abc t", "--count 12abc: not a record count"},
      {"check --count -1 t", "--count -1: not a record count"},
      {"check --count=+5 t", "--count +5: not a record count"},
      {"check --count 2147483648 t", "--count 2147483648: not a record count"},
      {"check --start 2147483648 t", "--start 2147483648: not a record number"},
      {"check --count= t", "--count needs a value", "(see hdrmedic check --help)",
       {"check", "--count=", "t"}},
      {"check --count", "--count needs a value"},
      {"check --count ' 5' t", "not a record count", "(see hdrmedic check --help)",
       {"check", "--count", " 5", "t"}},
      {"check --start 0 t", "--start 0: not a record number"},
      {"check --start 1e3 t", "--start 1e3: not a record number"},
      {"check -j 0 t", "-j 0: not a number of tables at once"},
      {"check -j1025 t", "-j 1025: not a number of tables at once"},
      {"check --jobs x t", "--jobs x: not a number of tables at once"},
      {"check -j", "-j needs a value"},
      {"check --read-as 5 t", "--read-as 5: not a table version"},
      {"check --frob t", "unknown option --frob"},
      {"check --jso t", "unknown option --jso"},
      {"check -rz t", "unknown option -z"},
      {"check --json=yes t", "--json takes no value"},
      {"check --in-place t", "--in-place is an option of repair, not of check"},
      {"check -o x t", "-o is an option of repair, not of check"},
      {"check --dry-run t", "--dry-run is an option of undo, not of check"},
      {"undo --count 5 t", "--count is an option of check and repair, not of undo",
       "(see hdrmedic undo --help)"},
      {"check -j 2 -j 3 t", "-j is given twice"},
      {"check --count 1 --count auto t", "--count is given twice"},
      {"repair t.dbf", "-o FILE, --output-dir DIR or --in-place", "(see hdrmedic repair --help)"},
      {"repair -o a --in-place t", "only one of -o, --output-dir and --in-place",
       "(see hdrmedic repair --help)"},
      {"repair -o a --output-dir d t", "only one of", "(see hdrmedic repair --help)"},
      {"repair -o a t u", "-o names one new table", "(see hdrmedic repair --help)"},
      {"repair -o a -r d", "-o names one new table", "(see hdrmedic repair --help)"},
      {"repair -o a -o b t", "-o is given twice", "(see hdrmedic repair --help)"},
      {"repair --no-undo -o a t", "--no-undo goes with --in-place", "(see hdrmedic repair --help)"},
      {"repair --write-as 3 --in-place t", "--write-as makes a new table",
       "(see hdrmedic repair --help)"},
      {"help frobnicate", "no subcommand frobnicate", "(see hdrmedic help)"},
      {"help check repair", "help takes one subcommand", "(see hdrmedic help)"},
      {"help -r", "-r is an option of check, repair and undo, not of help", "(see hdrmedic help)"},
      // What the user typed is shown, but never as a second line.
      {"check --jso<newline> t", "unknown option --jso\\x0a\xf7", "(see hdrmedic check --help)",
       {"check", "--jso\n\xf7", "t"}},
      {"check --count <escape> t", "--count \\x1b[2J: not a record count",
       "(see hdrmedic check --help)", {"check", "--count", "\x1b[2J", "t"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const ParsedCommandLine parsed =
        parse_command_line(row.args.empty() ? words(row.line) : row.args);
    EXPECT_FALSE(parsed.options.has_value());
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(parsed.error.rfind("hdrmedic: ", 0), 0U) << parsed.error;
    EXPECT_NE(parsed.error.find(row.what), std::string::npos) << parsed.error;
    EXPECT_TRUE(parsed.error.ends_with(" " + row.help)) << parsed.error;
    // The error carries no newline of its own, not even at the end. One typed inside an argument
    // has to appear as the four characters \x0a.
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << parsed.error;
  }
}

TEST(CliOptions, NumbersAreReadStrictly) {
  // `max` is inclusive: with 10, the text "10" is read and "11" is refused. An empty `value` means
  // refused, which keeps a refusal apart from a valid 0.
  struct Row {
    std::string text;
    uint64_t max;
    std::optional<uint64_t> value;
  };
  // 18446744073709551616 is one above UINT64_MAX. If the sum wrapped, it would come out as 0 and
  // pass the comparison with `max`, so overflow has to be caught while the digits are being added
  // up.
  const Row rows[] = {
      {"0", 10, 0},
      {"10", 10, 10},
      {"11", 10, std::nullopt},
      {"007", 10, 7},
      {"", 10, std::nullopt},
      {"12abc", 100, std::nullopt},
      {"-1", 100, std::nullopt},
      {"+1", 100, std::nullopt},
      {" 1", 100, std::nullopt},
      {"1 ", 100, std::nullopt},
      {"0x10", 100, std::nullopt},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, std::nullopt},
      {"99999999999999999999999", UINT64_MAX, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(strict_decimal(row.text, row.max), row.value);
  }
}

TEST(ExitStatus, EachTableSetsItsBitsAndSeveralTablesCombineThem) {
  struct Row {
    Command command;
    TableTally tally;
    bool strict;
    int status;
  };
  TableTally clean;
  TableTally damaged;
  damaged.damage_found = 2;
  TableTally notes;
  notes.notes_found = 1;
  TableTally failed;
  failed.failed = true;
  // A repair gets its 1 from changes_made, not from damage_found; undo reads the same tally the
  // same way.
  TableTally repaired;
  repaired.damage_found = 2;
  repaired.changes_made = 2;
  // Three damages found, one mended and two left give 1 for the change and 4 for the rest, so 5.
  TableTally partly;
  partly.damage_found = 3;
  partly.changes_made = 1;
  partly.damage_left = 2;
  TableTally notes_left;
  notes_left.notes_found = 1;
  notes_left.notes_left = 1;
  // Nothing was changed, so the 1 is absent although damage was found: 4 for the damage left and 8
  // for the failure make 12.
  TableTally refused;
  refused.damage_found = 1;
  refused.damage_left = 1;
  refused.failed = true;
  const Row rows[] = {
      {Command::kCheck, clean, false, 0},
      {Command::kCheck, damaged, false, 1},
      {Command::kCheck, notes, false, 0},
      {Command::kCheck, notes, true, 1},
      {Command::kCheck, failed, false, 8},
      {Command::kRepair, clean, false, 0},
      {Command::kRepair, repaired, false, 1},
      {Command::kRepair, partly, false, 5},
      {Command::kRepair, notes_left, false, 0},
      {Command::kRepair, notes_left, true, 4},
      {Command::kRepair, refused, false, 12},
      {Command::kUndo, repaired, false, 1},
      {Command::kUndo, failed, false, 8},
  };
  for (const Row& row : rows) {
    // The rows have no label, so the trace shows the row's index, taken from its distance to the
    // start of the array.
    SCOPED_TRACE(static_cast<int>(&row - rows));
    EXPECT_EQ(table_exit_status(row.command, row.tally, row.strict), row.status);
  }
  int status = kExitNothingFound;
  // The bits are joined, not added: 0, 1, 0, 8 and 1 give 9, where a sum would give 10. A later
  // table with status 0 clears nothing.
  for (const int table : {0, 1, 0, 8, 1}) status = combined_exit_status(status, table);
  EXPECT_EQ(status, kExitFound | kExitOperational);
  // 5 is 1 and 4, 12 is 4 and 8; the shared 4 counts once, which gives 13.
  EXPECT_EQ(combined_exit_status(combined_exit_status(0, 5), 12), 13);
}

}  // namespace
