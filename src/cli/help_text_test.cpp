/*
 * Holds the subcommands' help texts to the options that options_of lists, so that the two cannot
 * drift apart unnoticed. lines_of splits a text, shown_options reads its option section back into
 * tuples, and the first test compares that set with one built from the list. The other tests check
 * the layout of the texts and the entries of the subcommand list.
 */
#include "cli/help_text.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/cli_options.h"

namespace {

// An option as a help line shows it: "  -o, --output FILE   text" or
// "      --json              text".
using ShownOption = std::tuple<std::string, char, bool>;  // long name, short name, value

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  // getline drops the "\n" and gives no empty last line for a text that ends in one.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::set<ShownOption> shown_options(std::string_view text) {
  std::set<ShownOption> shown;
  bool in_options = false;
  for (const std::string& line : lines_of(text)) {
    if (line == "options:") {
      in_options = true;
      continue;
    }
    if (!in_options) continue;
    // The first blank line ends the section, so dashes in later sections are not taken for
    // options.
    if (line.empty()) break;
    char short_name = '\0';
    const std::size_t at = 6;  // the long name's column, past "  -x, "
    if (line.compare(0, 3, "  -") == 0 && line[3] != '-') {
      short_name = line[3];
    } else if (line.compare(0, 8, "      --") != 0) {
      continue;  // a description's second line
    }
    if (line.compare(at, 2, "--") != 0) {
      ADD_FAILURE() << "option line without a long name: " << line;
      continue;
    }
    const std::size_t end = line.find(' ', at);
    // With no blank after the name, `end` is npos; the count is then still huge and substr takes
    // the rest of the line.
    const std::string name = line.substr(at + 2, end - at - 2);
    // One blank and then a word is a value, as in "--output FILE"; two blanks lead to the
    // description, as in "--json      text".
    const bool value = end != std::string::npos && end + 1 < line.size() && line[end + 1] != ' ';
    shown.emplace(name, short_name, value);
  }
  return shown;
}

TEST(HelpText, EachSubcommandShowsExactlyTheOptionsItTakes) {
  for (const Command command : {Command::kCheck, Command::kRepair, Command::kUndo}) {
    SCOPED_TRACE(command_word(command));
    std::set<ShownOption> taken;
    for (const OptionName& option : options_of(command)) {
      taken.emplace(std::string(option.long_name), option.short_name, option.takes_value);
    }
    // Equal sets fail both ways: for an option the text leaves out and for one it shows but the
    // command does not take. A wrong short letter or value mark fails too.
    EXPECT_EQ(shown_options(help_text(command)), taken);
  }
}

TEST(HelpText, LinesAreShortAndPlain) {
  for (const Command command :
       {Command::kCheck, Command::kRepair, Command::kUndo, Command::kHelp}) {
    SCOPED_TRACE(command_word(command));
    const std::string_view text = help_text(command);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    for (const std::string& line : lines_of(text)) {
      EXPECT_LE(line.size(), 79U) << line;
      EXPECT_EQ(line.find('\t'), std::string::npos) << line;
      EXPECT_FALSE(!line.empty() && line.back() == ' ') << "trailing blank: " << line;
    }
    if (command != Command::kHelp) {
      // rfind from position 0 can match at the start only, which makes it a prefix test.
      EXPECT_EQ(text.rfind("usage: hdrmedic " + std::string(command_word(command)) + " ", 0), 0U);
      EXPECT_NE(text.find("exit status:"), std::string::npos);
    }
  }
}

TEST(HelpText, TheListNamesEverySubcommandAndTheClassicLine) {
  const std::string_view list = help_text(Command::kHelp);
  for (const Command command :
       {Command::kCheck, Command::kRepair, Command::kUndo, Command::kHelp}) {
    EXPECT_NE(list.find("hdrmedic " + std::string(command_word(command)) + " ["), std::string::npos)
        << command_word(command);
  }
  EXPECT_NE(list.find("hdrmedic <dbf file> [/switches]"), std::string::npos);
  EXPECT_NE(list.find("hdrmedic --help"), std::string::npos);
}

}  // namespace
