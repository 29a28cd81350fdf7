// Every command the README, the examples' README and the manual page show
// runs as shown. Each document's shell blocks run in order, in a folder of
// their own that holds copies of the shipped examples, so that one step of a
// walkthrough finds what the step before it left. Each command must end with
// the exit status the page gives it: 0, unless the transcript follows it with
// `$ echo $?` and a status. In a transcript (lines beginning "$ "), what the
// page shows after a command is what the run prints, "..." standing for any
// run of lines: standard output, then the error line from standard error.
//
// Only the commands a reader runs on the examples are run: the tool, and the
// file commands the pages use around it. Build, install and package commands
// (cmake, apt-get, ...) are left to CI. Blocks fenced as ```sh or ```console
// in Markdown and .EX blocks in the manual are read; others (```bat,
// ```powershell, plain output) are not shell commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)

TEST(DocCommands, RunAsShown) { GTEST_SKIP() << "the pages' commands are for a POSIX shell"; }

#else

#include <sys/wait.h>

#include <cstdlib>

#include "support/table_builder.h"

namespace {

namespace fs = std::filesystem;

struct Command {
  std::string text;
  int line = 0;                                     // in the document, from 1
  int status = 0;                                   // as the page gives it
  std::optional<std::vector<std::string>> output;  // shown in a transcript
};

struct Block {
  int line = 0;
  std::vector<std::string> lines;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string trimmed_right(std::string text) {
  text.erase(text.find_last_not_of(" \t\r") + 1);
  return text;
}

std::string first_word(const std::string& command) {
  std::istringstream in(command);
  std::string word;
  in >> word;
  return word;
}

// Fenced blocks of shell commands or transcripts in Markdown.
std::vector<Block> markdown_blocks(const std::string& text) {
  std::vector<Block> blocks;
  const std::vector<std::string> lines = lines_of(text);
  std::optional<Block> open;
  bool in_other_fence = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = trimmed_right(lines[i]);
    if (!line.starts_with("```")) {
      if (open) open->lines.push_back(lines[i]);
      continue;
    }
    if (open) {
      blocks.push_back(*open);
      open.reset();
    } else if (in_other_fence) {
      in_other_fence = false;
    } else {
      const std::string info = line.substr(3);
      if (info == "sh" || info == "console") {
        open = Block{static_cast<int>(i) + 2, {}};
      } else {
        in_other_fence = true;
      }
    }
  }
  return blocks;
}

// The text of a line of the manual as the reader sees it.
std::string unescaped_roff(const std::string& line) {
  static const std::vector<std::pair<std::string, std::string>> kEscapes{
      {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\-", "-"}, {"\\&", ""}, {"\\e", "\\"}, {"\\\\", "\\"}};
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    const auto escape = std::find_if(kEscapes.begin(), kEscapes.end(), [&](const auto& e) {
      return line.compare(i, e.first.size(), e.first) == 0;
    });
    if (escape == kEscapes.end()) {
      out += line[i++];
      continue;
    }
    out += escape->second;
    i += escape->first.size();
  }
  return out;
}

// The .EX blocks of a manual page.
std::vector<Block> manual_blocks(const std::string& text) {
  std::vector<Block> blocks;
  const std::vector<std::string> lines = lines_of(text);
  std::optional<Block> open;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = trimmed_right(lines[i]);
    if (line == ".EX") {
      open = Block{static_cast<int>(i) + 2, {}};
    } else if (line == ".EE" && open) {
      blocks.push_back(*open);
      open.reset();
    } else if (open) {
      open->lines.push_back(unescaped_roff(lines[i]));
    }
  }
  return blocks;
}

// How many compound commands a line opens less how many it closes, so that
// a loop written over several lines is one command.
int nesting_change(const std::string& line) {
  static const std::set<std::string> kOpen{"for", "while", "until", "if", "case"};
  static const std::set<std::string> kClose{"done", "fi", "esac"};
  int change = 0;
  std::string word;
  for (const char c : line + " ") {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_') {
      word += c;
      continue;
    }
    if (kOpen.contains(word)) ++change;
    if (kClose.contains(word)) --change;
    word.clear();
  }
  return change;
}

// The commands of a block: a transcript's lines after "$ " (continued by
// "> "), with the output shown under each and the status of a following
// "$ echo $?"; or else every line, a line ending in a backslash or inside a
// loop continued by the next.
std::vector<Command> commands_of(const Block& block, std::vector<std::string>& errors) {
  std::vector<Command> commands;
  const bool transcript = std::any_of(block.lines.begin(), block.lines.end(),
                                      [](const std::string& l) { return l.starts_with("$ "); });
  for (std::size_t i = 0; i < block.lines.size(); ++i) {
    const std::string& line = block.lines[i];
    const int number = block.line + static_cast<int>(i);
    if (transcript) {
      if (line.starts_with("$ ")) {
        const std::string text = line.substr(2);
        if (text == "echo $?") {
          if (commands.empty() || i + 1 == block.lines.size()) {
            errors.push_back("line " + std::to_string(number) + ": echo $? without a command");
            continue;
          }
          const std::string status = trimmed_right(block.lines[++i]);
          if (status.empty() || !std::all_of(status.begin(), status.end(),
                                             [](unsigned char c) { return std::isdigit(c); })) {
            errors.push_back("line " + std::to_string(number + 1) + ": no exit status");
            continue;
          }
          commands.back().status = std::stoi(status);
          continue;
        }
        commands.push_back({text, number, 0, std::vector<std::string>{}});
      } else if (line.starts_with("> ") && !commands.empty() && commands.back().output->empty()) {
        commands.back().text += "\n" + line.substr(2);
      } else if (!commands.empty()) {
        commands.back().output->push_back(line);
      } else {
        errors.push_back("line " + std::to_string(number) + ": output before any command");
      }
      continue;
    }
    const std::string text = trimmed_right(line);
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos || text[start] == '#') continue;
    Command command{text, number, 0, std::nullopt};
    int depth = nesting_change(text);
    while ((depth > 0 || command.text.ends_with("\\")) && i + 1 < block.lines.size()) {
      const std::string next = trimmed_right(block.lines[++i]);
      command.text += "\n" + next;
      depth += nesting_change(next);
    }
    commands.push_back(command);
  }
  return commands;
}

// The commands run: the tool and the file commands the pages use around it.
bool runnable(const Command& command) {
  static const std::set<std::string> kPrograms{
      "hdrmedic", "build/release/hdrmedic", "cp", "mv", "cmp", "cat", "ls", "od", "tail",
      "printf",   "echo",                   "for", "find", "test"};
  return kPrograms.contains(first_word(command.text));
}

// Whether `actual` is `shown`, where a shown line "..." stands for any run
// of lines (none too); blanks at line ends do not count.
bool matches(const std::vector<std::string>& shown, std::size_t s,
             const std::vector<std::string>& actual, std::size_t a) {
  if (s == shown.size()) return a == actual.size();
  if (trimmed_right(shown[s]) == "...") {
    for (std::size_t skip = a; skip <= actual.size(); ++skip) {
      if (matches(shown, s + 1, actual, skip)) return true;
    }
    return false;
  }
  return a < actual.size() && trimmed_right(shown[s]) == trimmed_right(actual[a]) &&
         matches(shown, s + 1, actual, a + 1);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

struct DocCase {
  const char* label;
  const char* path;  // in the project
  bool manual;       // roff, run in the examples folder itself
};

void PrintTo(const DocCase& c, std::ostream* os) { *os << c.label; }

class DocCommands : public ::testing::TestWithParam<DocCase> {};

TEST_P(DocCommands, RunAsShown) {
  const DocCase& doc = GetParam();
  const fs::path source = fs::path(HDRMEDIC_SOURCE_DIR);
  const std::string text = read_text(source / doc.path);
  ASSERT_FALSE(text.empty()) << doc.path << " is missing or empty";
  std::vector<std::string> errors;
  std::vector<Command> commands;
  for (const Block& block : doc.manual ? manual_blocks(text) : markdown_blocks(text)) {
    for (Command& command : commands_of(block, errors)) commands.push_back(command);
  }
  for (const std::string& error : errors) ADD_FAILURE() << doc.path << " " << error;

  // The tool as the pages call it: `hdrmedic` on the path, and
  // build/release/hdrmedic from the project root.
  const testing_dbf::TempDir dir;
  const fs::path bin = dir / "bin";
  const fs::path work = dir / "work";
  fs::create_directories(bin);
  fs::create_directories(work / "build" / "release");
  fs::create_symlink(HDRMEDIC_EXE, bin / "hdrmedic");
  fs::create_symlink(HDRMEDIC_EXE, work / "build" / "release" / "hdrmedic");
  fs::copy(source / "examples", work / "examples");
  const fs::path cwd = doc.manual ? work / "examples" : work;

  int ran = 0;
  for (const Command& command : commands) {
    if (!runnable(command)) continue;
    ++ran;
    std::ofstream(dir / "command.sh") << command.text << "\n";
    const std::string shell = "cd '" + cwd.string() + "' && PATH='" + bin.string() +
                              "':\"$PATH\" sh '" + (dir / "command.sh").string() + "' >'" +
                              (dir / "out").string() + "' 2>'" + (dir / "err").string() +
                              "' </dev/null";
    const int wstatus = std::system(shell.c_str());
    const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    const std::string where = std::string(doc.path) + ":" + std::to_string(command.line) + ": ";
    const std::string err = read_text(dir / "err");
    EXPECT_EQ(status, command.status) << where << command.text << "\n" << err;
    if (!command.output) continue;

    // As a console shows it: the report, then the error line, the alert
    // characters (a beep) and the progress lines that carriage returns
    // overwrite gone.
    std::string out = read_text(dir / "out");
    std::erase(out, '\a');
    std::vector<std::string> actual = lines_of(out);
    std::string err_lines = err;
    std::erase(err_lines, '\a');
    std::replace(err_lines.begin(), err_lines.end(), '\r', '\n');
    for (const std::string& line : lines_of(err_lines)) {
      if (line.starts_with("Error")) actual.push_back(line);
    }
    EXPECT_TRUE(matches(*command.output, 0, actual, 0))
        << where << command.text << "\nshown:\n"
        << joined(*command.output) << "printed:\n"
        << joined(actual);
  }
  EXPECT_GT(ran, 0) << "no command of " << doc.path << " was run: are its blocks still read?";
}

INSTANTIATE_TEST_SUITE_P(Pages, DocCommands,
                         ::testing::Values(DocCase{"README", "README.md", false},
                                           DocCase{"examples_README", "examples/README.md", false},
                                           DocCase{"manual", "docs/hdrmedic.1", true}),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace

#endif
