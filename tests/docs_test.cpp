// The manual page documents the switches the program takes: the usage screen
// and the page's OPTIONS section must name the same ones, so that neither can
// change without the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/table_builder.h"
#include "support/tool_runner.h"

namespace {

// A switch as a user writes it: its name ("/O") and whether a value follows.
struct Switch {
  std::string name;
  bool takes_value = false;
  std::string value_name;  // the manual's placeholder; empty on the usage screen
};

// Accepted by the program but left off its usage screen on purpose, and
// whether each takes a value.
const std::map<std::string, bool> kUnlisted{{"/7", false},  {"/V2", false}, {"/V3", false},
                                            {"/V4", false}, {"/V7", false}, {"/D", false},
                                            {"/F", false},  {"/P", false},  {"/I", true},
                                            {"/U", false},  {"/N", false}, {"/M", false},
                                            {"/S", false}};
// A switch the parser takes only beside another: /P without /F is refused
// once the run is planned, not by the parser, but this test cannot tell.
const std::map<std::string, std::string> kCompanion{{"/P", "/F"}};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

const Switch* find_switch(const std::vector<Switch>& switches, const std::string& name) {
  const auto it = std::find_if(switches.begin(), switches.end(),
                               [&](const Switch& s) { return s.name == name; });
  return it == switches.end() ? nullptr : &*it;
}

// The rows after "options:", each "   /Ox = text"; a key whose second
// character is "x" takes a value.
std::vector<Switch> usage_switches(const std::string& screen) {
  std::vector<Switch> switches;
  const std::vector<std::string> lines = lines_of(screen);
  auto line = std::find(lines.begin(), lines.end(), "options:");
  if (line == lines.end()) return switches;
  for (++line; line != lines.end() && line->starts_with("   /"); ++line) {
    const std::size_t equals = line->find(" = ");
    if (equals == std::string::npos) break;
    std::string key = line->substr(4, equals - 4);
    key.erase(key.find_last_not_of(' ') + 1);
    const bool takes_value = key.size() == 2 && key[1] == 'x';
    std::string name(1, '/');
    name.append(key, 0, takes_value ? 1 : key.size());
    switches.push_back({name, takes_value, ""});
  }
  return switches;
}

struct ManualOptions {
  std::vector<Switch> switches;
  std::vector<std::string> unreadable_tags;
};

// The tag lines after each ".TP" of the OPTIONS section: ".B /C" for a
// switch alone, ".BI /O file" for one with a value.
ManualOptions manual_switches(const std::string& page) {
  ManualOptions options;
  const std::vector<std::string> lines = lines_of(page);
  auto line = std::find(lines.begin(), lines.end(), ".SH OPTIONS");
  if (line == lines.end()) return options;
  for (++line; line != lines.end() && !line->starts_with(".SH"); ++line) {
    if (*line != ".TP" || std::next(line) == lines.end()) continue;
    ++line;
    const std::vector<std::string> words = words_of(*line);
    const bool alone = words.size() == 2 && words[0] == ".B";
    const bool with_value = words.size() == 3 && words[0] == ".BI";
    if ((!alone && !with_value) || !words[1].starts_with("/")) {
      options.unreadable_tags.push_back(*line);
      continue;
    }
    options.switches.push_back({words[1], with_value, with_value ? words[2] : ""});
  }
  return options;
}

std::string read_manual() {
  std::ifstream in(std::string(HDRMEDIC_SOURCE_DIR) + "/docs/hdrmedic.1");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ManualPage : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string page = read_manual();
    ASSERT_FALSE(page.empty()) << "docs/hdrmedic.1 is missing or empty";
    manual_ = manual_switches(page);
    EXPECT_TRUE(manual_.unreadable_tags.empty())
        << "OPTIONS tag not of the form \".B /S\" or \".BI /S value\": "
        << manual_.unreadable_tags.front();
    ASSERT_FALSE(manual_.switches.empty()) << "no switch found in the OPTIONS section";
  }

  ManualOptions manual_;
};

TEST_F(ManualPage, ListsEverySwitchOfTheUsageScreenAndOnlyTheUnlistedOnesBesides) {
  const testing_dbf::ToolResult usage = testing_dbf::run_tool({"?"});
  ASSERT_EQ(usage.status, 2);
  const std::vector<Switch> listed = usage_switches(usage.out);
  ASSERT_FALSE(listed.empty()) << "no switch found on the usage screen:\n" << usage.out;

  for (const Switch& s : listed) {
    const Switch* documented = find_switch(manual_.switches, s.name);
    if (documented == nullptr) {
      ADD_FAILURE() << s.name << " is on the usage screen but not in the manual";
      continue;
    }
    EXPECT_EQ(documented->takes_value, s.takes_value)
        << s.name << ": the usage screen and the manual disagree on its value";
  }
  std::set<std::string> seen;
  for (const Switch& s : manual_.switches) {
    EXPECT_TRUE(seen.insert(s.name).second) << s.name << " is documented twice";
    if (find_switch(listed, s.name) != nullptr) continue;
    const auto unlisted = kUnlisted.find(s.name);
    if (unlisted == kUnlisted.end()) {
      ADD_FAILURE() << s.name
                    << " is in the manual but neither on the usage screen nor among the unlisted";
      continue;
    }
    EXPECT_EQ(s.takes_value, unlisted->second) << s.name;
  }
  for (const auto& [name, takes_value] : kUnlisted) {
    EXPECT_NE(find_switch(manual_.switches, name), nullptr) << name << " is not in the manual";
  }
}

// A switch the manual documents must be one the program takes: each one, with
// a value for its placeholder, gets past the switch parsing. (Not every one
// runs to the end: /V2 reads this dBASE III table as garbage.)
TEST_F(ManualPage, EveryDocumentedSwitchIsAccepted) {
  const testing_dbf::TempDir dir;
  testing_dbf::TableSpec spec;
  spec.fields = {{"NAME", 'C', 8}, {"AMOUNT", 'N', 6, 2}};
  spec.records = {testing_dbf::make_record(spec, {"Ada", "120.50"}),
                  testing_dbf::make_record(spec, {"Alan", " 75.00"})};
  const std::string table = "table.dbf";
  const std::vector<std::pair<std::string, std::string>> sample_values{
      {"file", table}, {"n", "1"}, {"x", "3"}, {"index", "table.ndx"}};

  for (const Switch& s : manual_.switches) {
    std::string argument = s.name;
    if (s.takes_value) {
      const auto sample = std::find_if(sample_values.begin(), sample_values.end(),
                                       [&](const auto& v) { return v.first == s.value_name; });
      if (sample == sample_values.end()) {
        ADD_FAILURE() << s.name << ": no sample value for the placeholder " << s.value_name;
        continue;
      }
      argument += sample->second;
    }
    testing_dbf::write_file(dir / table, testing_dbf::build_table(spec));
    std::vector<std::string> args{table, argument};
    if (const auto companion = kCompanion.find(s.name); companion != kCompanion.end()) {
      args.push_back(companion->second);
    }
    const testing_dbf::ToolResult run = testing_dbf::run_tool(args, dir.path());
    EXPECT_NE(run.status, -1) << argument;
    EXPECT_EQ(run.err.find("Error in parameter passed"), std::string::npos)
        << argument << "\n" << run.err;
  }
}

}  // namespace
