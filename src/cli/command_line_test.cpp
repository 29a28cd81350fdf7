/*
 * Checks the choice between the classic command line and the subcommands in two settings. The
 * first runs choose_command_line over a file system that is only a set of names, with the real
 * classic switch parser as the other probe. The second puts real tables in a temporary folder,
 * makes the same choice, and then runs the tool to see that calls given to a subcommand failed on
 * the classic line and that calls kept classic still work. Both settings use the same kind of row
 * and the same helpers.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run/options.h"
#include "support/table_builder.h"
#include "support/tool_runner.h"

namespace {

// An empty line gives an empty list, which stands for a call with nothing after the program's
// name.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// The classic switch parser itself, on a copy of the argument, storing what
// it accepts in values of its own.
bool classic_accepts(std::string_view arg) {
  // The parser wants a writable, terminated string, and a string_view promises neither; the copy
  // gives both and leaves the caller's argument untouched.
  std::string copy(arg);
  char* argument = copy.data();
  SwitchValues values;
  // A negative result counts as acceptance of the whole list, which here is the one argument.
  return parse_options(option_table, 1, &argument, values) < 0;
}

// Some paths pass as switches: /home/u/t.dbf is read as /H with the value ome/u/t.dbf, while
// /tmp/t.dbf is refused. The parser alone therefore cannot tell a path from a switch, which is why
// the choice also asks whether the name is there.
TEST(CommandLine, TheClassicParserJudgesSwitchesAsTheClassicRunDoes) {
  for (const char* arg : {"/C", "-c", "/D", "/F", "/X", "/2", "/V4", "/Onew.dbf", "/R?", "/R12",
                          "/J3", "/Htwin.dbf", "/home/u/t.dbf", "/opt/t.dbf"}) {
    EXPECT_TRUE(classic_accepts(arg)) << arg;
  }
  for (const char* arg : {"t.dbf", "-o", "-r", "-q", "--json", "--help", "/V5", "/tmp/t.dbf",
                          "/Z", "/CD", "--", "-"}) {
    EXPECT_FALSE(classic_accepts(arg)) << arg;
  }
}

// Names in `present` are compared exactly, so check.dbf and check.DBF are different entries.
struct Case {
  std::string line;
  std::set<std::string> present;  // the names that are there
  CommandLine expected;
};

// There is no undo.dbf in this set, so "undo" is a subcommand even here.
const std::set<std::string> kTables{"check.dbf", "repair.dbf", "help.dbf", "t.dbf"};

// The rule over the calls that tell it; the file system is a set of names.
TEST(CommandLine, ASubcommandWordIsToldFromAClassicTableName) {
  // No table here is named like a subcommand; t.dbf is still there.
  const std::set<std::string> none{"t.dbf"};
  // Beside check.dbf, /home/u/t.dbf names something that is there and makes the call a subcommand.
  // /home/u/gone.dbf names nothing, so it is left as a /H switch and the call stays classic.
  const std::set<std::string> with_paths{"check.dbf", "t.dbf", "/home/u/t.dbf"};
  // One argument that is no switch is enough, wherever it stands: in "check /C t.dbf" the /C
  // passes, then t.dbf is refused by the parser and the call goes to the subcommand.
  const Case cases[] = {
      {"", kTables, CommandLine::kClassic},
      {"check", kTables, CommandLine::kClassic},
      {"check", none, CommandLine::kSubcommand},
      {"check /D", {"check.DBF"}, CommandLine::kClassic},
      {"check.dbf /C", kTables, CommandLine::kClassic},
      {"CHECK", kTables, CommandLine::kClassic},
      {"CHECK", none, CommandLine::kClassic},
      {"Check /D", kTables, CommandLine::kClassic},
      {"check /C", kTables, CommandLine::kClassic},
      {"check /C", none, CommandLine::kSubcommand},
      {"check -c /D /R? /Onew.dbf", kTables, CommandLine::kClassic},
      {"./check", kTables, CommandLine::kClassic},
      {"./check /C", none, CommandLine::kClassic},
      {"help", kTables, CommandLine::kSubcommand},
      {"help", none, CommandLine::kSubcommand},
      {"help /D", kTables, CommandLine::kClassic},
      {"help /D", none, CommandLine::kSubcommand},
      {"help check", kTables, CommandLine::kSubcommand},
      {"help.dbf", kTables, CommandLine::kClassic},
      {"check t.dbf", kTables, CommandLine::kSubcommand},
      {"check t.dbf /C", kTables, CommandLine::kSubcommand},
      {"check /C t.dbf", kTables, CommandLine::kSubcommand},
      {"check -r .", kTables, CommandLine::kSubcommand},
      {"check --json t.dbf", kTables, CommandLine::kSubcommand},
      {"check --help", kTables, CommandLine::kSubcommand},
      {"check -- t.dbf", kTables, CommandLine::kSubcommand},
      {"check -j4", kTables, CommandLine::kClassic},  // /J4 of the classic line
      {"check -j4", none, CommandLine::kSubcommand},
      {"check /home/u/t.dbf", with_paths, CommandLine::kSubcommand},
      {"check /home/u/gone.dbf", with_paths, CommandLine::kClassic},
      {"check /home/u/t.dbf", none, CommandLine::kSubcommand},
      {"repair -o new.dbf t.dbf", kTables, CommandLine::kSubcommand},
      {"repair /C", kTables, CommandLine::kClassic},
      {"undo", kTables, CommandLine::kSubcommand},
      {"undo t.dbf", kTables, CommandLine::kSubcommand},
      {"--help", kTables, CommandLine::kClassic},
      {"-h", kTables, CommandLine::kClassic},
      {"--version", kTables, CommandLine::kClassic},
      {"?", kTables, CommandLine::kClassic},
      {"t.dbf /D", kTables, CommandLine::kClassic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const CommandLineProbes probes{
        classic_accepts, [&](const std::string& name) { return c.present.contains(name); }};
    EXPECT_EQ(choose_command_line(words(c.line), probes), c.expected);
  }
}

// What the rule promises, shown with the classic command line itself: every
// call it gives to a subcommand failed there, save "hdrmedic help" beside a
// help.dbf, the one call whose meaning changed; and the calls it keeps
// classic ran there, and still run. The classic line is reached by a path
// to the same table: "hdrmedic ./check /D" is what "hdrmedic check /D" was.
TEST(CommandLine, EveryClassicCallThatWorkedStaysClassic) {
  const testing_dbf::TempDir dir;
  const testing_dbf::Bytes healthy = testing_dbf::read_file(
      std::filesystem::path(HDRMEDIC_SOURCE_DIR) / "examples" / "customers.dbf");
  // Every table below is a copy of this one. Without its bytes the exit statuses would say nothing
  // about the command line, so the test stops here.
  ASSERT_FALSE(healthy.empty());
  const Case cases[] = {
      {"check", kTables, CommandLine::kClassic},
      {"check", {"t.dbf"}, CommandLine::kSubcommand},
      {"check /D", kTables, CommandLine::kClassic},
      {"check /D", {"t.dbf"}, CommandLine::kSubcommand},
      {"check /D", {"check.DBF"}, CommandLine::kClassic},
      {"check /X -d", kTables, CommandLine::kClassic},
      {"check t.dbf", kTables, CommandLine::kSubcommand},
      {"check /D t.dbf", kTables, CommandLine::kSubcommand},
      {"check -r .", kTables, CommandLine::kSubcommand},
      {"check --json t.dbf", kTables, CommandLine::kSubcommand},
      {"check -q t.dbf", kTables, CommandLine::kSubcommand},
      {"check -j 4 t.dbf", kTables, CommandLine::kSubcommand},
      {"repair -o new.dbf t.dbf", kTables, CommandLine::kSubcommand},
      {"repair --in-place t.dbf", kTables, CommandLine::kSubcommand},
      {"repair /D", kTables, CommandLine::kClassic},
      {"undo t.dbf", kTables, CommandLine::kSubcommand},
      {"help /D", kTables, CommandLine::kClassic},
      {"help check", kTables, CommandLine::kSubcommand},
      {"help", {"t.dbf"}, CommandLine::kSubcommand},
      {"help", kTables, CommandLine::kSubcommand},  // the one call that changed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each case starts from an empty folder, since a table left by the case before, or a file the
    // tool wrote, would change which names are taken.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    for (const std::string& name : c.present) {
      testing_dbf::write_file(dir / name, healthy);
    }
    // symlink_status does not follow a link, so a dangling link still counts as a taken name. With
    // the error_code argument a failed lookup is reported without an exception and counts as not
    // there.
    const CommandLineProbes probes{classic_accepts, [&](const std::string& name) {
                                     std::error_code error;
                                     return std::filesystem::exists(
                                         std::filesystem::symlink_status(dir / name, error));
                                   }};
    const std::vector<std::string> args = words(c.line);
    const CommandLine chosen = choose_command_line(args, probes);
    EXPECT_EQ(chosen, c.expected);
    std::vector<std::string> classic_args = args;
    // "./check" is none of the four words, so this run goes to the classic line whatever lies in
    // the folder. `args` keeps the plain call for the second run.
    classic_args.front() = "./" + classic_args.front();
    const testing_dbf::ToolResult classic = testing_dbf::run_tool(classic_args, dir.path());
    // Here the choice is a subcommand although the classic call succeeded, so the case must expect
    // status 0 like the classic ones.
    const bool changed = c.line == "help" && c.present.contains("help.dbf");
    if (chosen == CommandLine::kClassic || changed) {
      EXPECT_EQ(classic.status, 0) << classic.out << classic.err;
    } else {
      // 2 is the classic line's error status: a call handed to a subcommand takes away nothing
      // that worked.
      EXPECT_EQ(classic.status, 2) << classic.out << classic.err;
    }
    if (chosen == CommandLine::kClassic) {
      const testing_dbf::ToolResult now = testing_dbf::run_tool(args, dir.path());
      // An equal status is not enough, since a subcommand also exits with 0 when it finds nothing;
      // the output is therefore searched for the table's name as well.
      EXPECT_EQ(now.status, classic.status) << now.out << now.err;
      // The classic run of the table named like the word, in either case.
      std::string shown = now.out;
      // Lower case lets one search match check.dbf and check.DBF. The cast is needed because
      // tolower is undefined for negative values, which a plain char may hold.
      for (char& ch : shown) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_NE(shown.find("dbf name: " + args.front() + ".dbf"), std::string::npos) << now.out;
    }
  }
}

}  // namespace
