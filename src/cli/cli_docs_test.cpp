// The manual and the README document the subcommands' options and the JSON
// Lines schema: they must name what the parser takes and the writer writes,
// so that none of them can change alone. (The help texts are held to the
// parser beside them.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/cli_options.h"
#include "cli/json_lines.h"
#include "support/json_reader.h"

namespace {

using Documented = std::tuple<std::string, char, bool>;  // long name, short name, value

std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(HDRMEDIC_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::set<Documented> taken_by(Command command) {
  std::set<Documented> taken;
  for (const OptionName& option : options_of(command)) {
    taken.emplace(std::string(option.long_name), option.short_name, option.takes_value);
  }
  return taken;
}

// "-r", "--recursive" and the like among the words of `text`.
void option_words(std::string text, std::string& long_name, char& short_name) {
  for (char& c : text) {
    if (c == '"' || c == ',' || c == '`') c = ' ';
  }
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    if (word.rfind("--", 0) == 0 && word.size() > 2) {
      long_name = word.substr(2);
    } else if (word.size() == 2 && word[0] == '-' && word[1] != '-') {
      short_name = word[1];
    }
  }
}

std::string without_escapes(std::string text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '-') {
      plain += '-';
      ++i;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// The tags of ".TP" in the manual's subsection ".SS <command>" of
// SUBCOMMANDS: ".B" for an option alone, ".BI" for one with a value.
std::set<Documented> manual_options(const std::vector<std::string>& page, Command command) {
  std::set<Documented> documented;
  bool in_section = false;
  bool in_subsection = false;
  for (std::size_t i = 0; i < page.size(); ++i) {
    const std::string& line = page[i];
    if (line.rfind(".SH", 0) == 0) in_section = line == ".SH SUBCOMMANDS";
    if (!in_section) continue;
    if (line.rfind(".SS", 0) == 0) {
      in_subsection = line == ".SS " + std::string(command_word(command));
    }
    if (!in_subsection || line != ".TP" || i + 1 >= page.size()) continue;
    const std::string tag = without_escapes(page[i + 1]);
    const bool with_value = tag.rfind(".BI ", 0) == 0;
    if (!with_value && tag.rfind(".B ", 0) != 0) {
      ADD_FAILURE() << "option tag neither .B nor .BI: " << tag;
      continue;
    }
    std::string long_name;
    char short_name = '\0';
    option_words(tag.substr(tag.find(' ')), long_name, short_name);
    documented.emplace(long_name, short_name, with_value);
  }
  return documented;
}

TEST(SubcommandDocs, TheManualDocumentsEachSubcommandsOptions) {
  const std::vector<std::string> page = lines_of(read_source("docs/hdrmedic.1"));
  ASSERT_FALSE(page.empty());
  for (const Command command : {Command::kCheck, Command::kRepair, Command::kUndo}) {
    SCOPED_TRACE(command_word(command));
    EXPECT_EQ(manual_options(page, command), taken_by(command));
  }
}

// The rows of the README's table "Options of the subcommands": the option
// with its placeholder in the first cell, the subcommands in the second.
TEST(SubcommandDocs, TheReadmesTableNamesEachOptionWithItsSubcommands) {
  const std::vector<std::string> readme = lines_of(read_source("README.md"));
  std::set<Documented> documented[3];
  bool in_table = false;
  std::size_t rows = 0;
  for (const std::string& line : readme) {
    if (line == "### Options of the subcommands") {
      in_table = true;
      continue;
    }
    if (!in_table) continue;
    if (line.rfind("| `", 0) != 0) {
      if (rows > 0) break;
      continue;
    }
    ++rows;
    const std::size_t second = line.find(" | ", 2);
    const std::size_t third = line.find(" | ", second + 3);
    ASSERT_NE(third, std::string::npos) << line;
    const std::string names = line.substr(2, second - 2);
    const std::string commands = line.substr(second + 3, third - second - 3);
    std::string long_name;
    char short_name = '\0';
    option_words(names, long_name, short_name);
    // A placeholder follows the option inside its backquotes: `--count N`.
    const bool with_value = names.find("`--" + long_name + " ") != std::string::npos;
    int found = 0;
    for (const Command command : {Command::kCheck, Command::kRepair, Command::kUndo}) {
      if (commands.find(std::string(command_word(command))) == std::string::npos) continue;
      documented[static_cast<int>(command)].emplace(long_name, short_name, with_value);
      ++found;
    }
    EXPECT_GT(found, 0) << line;
  }
  for (const Command command : {Command::kCheck, Command::kRepair, Command::kUndo}) {
    SCOPED_TRACE(command_word(command));
    EXPECT_EQ(documented[static_cast<int>(command)], taken_by(command));
  }
}

TEST(SubcommandDocs, TheManualGivesTheJsonKeysInTheOrderWritten) {
  const testing_dbf::JsonParse written = testing_dbf::parse_json(json_line(ReportItem{}));
  ASSERT_TRUE(written.value.has_value()) << written.error;
  std::vector<std::string> keys;
  for (const auto& member : written.value->members) keys.push_back(member.key);

  const std::vector<std::string> page = lines_of(read_source("docs/hdrmedic.1"));
  std::vector<std::string> documented;
  bool in_schema = false;
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page[i].rfind(".SS", 0) == 0 || page[i].rfind(".SH", 0) == 0) {
      in_schema = page[i] == ".SS JSON Lines";
      continue;
    }
    if (!in_schema || page[i] != ".TP" || i + 1 >= page.size()) continue;
    std::string tag = page[i + 1];
    for (char& c : tag) {
      if (c == '"' || c == ',') c = ' ';
    }
    std::istringstream words(tag.substr(tag.find(' ')));
    for (std::string word; words >> word;) documented.push_back(word);
  }
  EXPECT_EQ(documented, keys);
}

// The codes a run gives its findings, repairs and refusals are the string
// literals of that form in the product's sources; the manual lists each one
// (with its severity), and lists nothing that the program does not give.
std::set<std::string> codes_in(const std::string& text) {
  static const std::regex kCode(
      R"((header|field|memo|records|record|index|header_fix|gate)\.[a-z0-9_.]*[a-z0-9_])");
  std::set<std::string> codes;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kCode);
       it != std::sregex_iterator(); ++it) {
    codes.insert(it->str());
  }
  return codes;
}

TEST(SubcommandDocs, TheManualListsEveryFindingCode) {
  std::set<std::string> given;
  const std::filesystem::path src = std::filesystem::path(HDRMEDIC_SOURCE_DIR) / "src";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".cpp" || name.ends_with("_test.cpp")) continue;
    const std::string text =
        read_source(entry.path().lexically_relative(HDRMEDIC_SOURCE_DIR).string());
    // Only whole string literals are codes.
    static const std::regex kLiteral(R"re("([a-z_]+\.[a-z0-9_.]+)")re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kLiteral);
         it != std::sregex_iterator(); ++it) {
      for (const std::string& code : codes_in((*it)[1].str())) {
        if (code == (*it)[1].str()) given.insert(code);
      }
    }
  }
  ASSERT_GT(given.size(), 50U);

  const std::vector<std::string> page = lines_of(read_source("docs/hdrmedic.1"));
  std::string listed_text;
  bool in_list = false;
  for (const std::string& line : page) {
    if (line.rfind(".SS", 0) == 0 || line.rfind(".SH", 0) == 0) {
      in_list = line == ".SS Finding codes";
      continue;
    }
    if (in_list) listed_text += without_escapes(line) + "\n";
  }
  const std::set<std::string> listed = codes_in(listed_text);
  for (const std::string& code : given) EXPECT_TRUE(listed.contains(code)) << code;
  for (const std::string& code : listed) EXPECT_TRUE(given.contains(code)) << code;
}

}  // namespace
