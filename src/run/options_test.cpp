#include "run/options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/expected_output.h"
#include "support/tool_runner.h"

namespace {

struct ParseCase {
  std::vector<std::string> args;
  int16_t result;
  std::vector<std::string> after;  // the arguments after the parse; empty: unchanged
  SwitchValues settings;
};

// Each argument in a heap block of its exact size, so reading or writing past
// its terminator is caught under the address sanitizer.
class ArgumentList {
 public:
  explicit ArgumentList(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
      auto block = std::make_unique<char[]>(arg.size() + 1);
      std::memcpy(block.get(), arg.c_str(), arg.size() + 1);
      pointers_.push_back(block.get());
      blocks_.push_back(std::move(block));
    }
  }
  char** data() { return pointers_.data(); }
  int16_t count() const { return static_cast<int16_t>(pointers_.size()); }
  std::vector<std::string> texts() const { return {pointers_.begin(), pointers_.end()}; }
  // True when `text` is the value part (from the third character) of an argument.
  bool holds_value(const char* text) const {
    for (const char* arg : pointers_) {
      if (std::strlen(arg) >= 2 && text == arg + 2) return true;
    }
    return false;
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<char*> pointers_;
};

std::optional<std::string> text_of(const char* text) {
  return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

void expect_settings(const SwitchValues& got, const SwitchValues& want) {
  EXPECT_EQ(text_of(got.output_name), text_of(want.output_name));
  EXPECT_EQ(text_of(got.header_name), text_of(want.header_name));
  EXPECT_EQ(got.record_count, want.record_count);
  EXPECT_EQ(got.count_not_a_number, want.count_not_a_number);
  EXPECT_EQ(got.start_record, want.start_record);
  EXPECT_EQ(got.start_not_a_number, want.start_not_a_number);
  EXPECT_EQ(got.read_version_trailing, want.read_version_trailing);
  EXPECT_EQ(got.read_as_v4, want.read_as_v4);
  EXPECT_EQ(got.read_as_v7, want.read_as_v7);
  EXPECT_EQ(got.guess_count, want.guess_count);
  EXPECT_EQ(got.check_high, want.check_high);
  EXPECT_EQ(got.make_v3, want.make_v3);
  EXPECT_EQ(got.make_v4, want.make_v4);
  EXPECT_EQ(got.make_v2, want.make_v2);
  EXPECT_EQ(got.clean, want.clean);
  EXPECT_EQ(got.make_v7, want.make_v7);
  EXPECT_EQ(got.forced_version, want.forced_version);
  EXPECT_EQ(got.diagnose, want.diagnose);
  EXPECT_EQ(got.fix_header, want.fix_header);
  EXPECT_EQ(got.undo, want.undo);
  EXPECT_EQ(got.no_undo_file, want.no_undo_file);
  EXPECT_EQ(got.clear_lost_memo, want.clear_lost_memo);
  EXPECT_EQ(got.split, want.split);
  EXPECT_EQ(got.split_size, want.split_size);
  EXPECT_EQ(got.clear_unusable_index, want.clear_unusable_index);
  std::vector<std::string> got_names(got.index_names.begin(), got.index_names.end());
  std::vector<std::string> want_names(want.index_names.begin(), want.index_names.end());
  EXPECT_EQ(got_names, want_names);
}

const ParseCase kParseCases[] = {
    // Keys match in either case and with either switch character.
    {{"/c", "-C", "-x"}, -1, {"/C", "-C", "-X"}, {.check_high = 1, .clean = 1}},
    {{"/2", "/3", "-4"}, -1, {}, {.make_v3 = 1, .make_v4 = 1, .make_v2 = 1}},
    // A one-character key takes nothing after it; the refused switch is upper-cased.
    {{"/cx"}, 0, {"/CX"}, {}},
    {{"/X", "/2a"}, 1, {"/X", "/2A"}, {.check_high = 1}},
    // Switches that take a value refuse to go without one.
    {{"/C", "/O"}, 1, {}, {.clean = 1}},
    {{"/h"}, 0, {"/H"}, {}},
    {{"/J"}, 0, {}, {}},
    {{"/R"}, 0, {}, {}},
    {{"/v"}, 0, {"/V"}, {}},
    // A literal second key character matches whatever follows it.
    // ... and is marked, for a clean run to refuse; a later /V clears the mark.
    {{"/V2junk"}, -1, {}, {.read_version_trailing = 1, .forced_version = 2}},
    {{"/V33", "/V4"}, -1, {}, {.read_as_v4 = 1, .forced_version = 3}},
    {{"/v3"}, -1, {"/V3"}, {.forced_version = 3}},
    {{"/V5"}, 0, {}, {}},
    {{"/V8"}, 0, {}, {}},
    {{"/vx"}, 0, {"/VX"}, {}},
    {{"/7", "/V7"}, -1, {}, {.read_as_v7 = 1, .make_v7 = 1, .forced_version = 3}},
    {{"/V2", "/V4"}, -1, {}, {.read_as_v4 = 1, .forced_version = 3}},
    // /R: a number, or a question mark to guess.
    // A value that is no number is taken as its leading digits, and marked.
    {{"/RX"}, -1, {}, {.record_count = 0, .count_not_a_number = 1}},
    {{"/Rabc"}, -1, {"/RAbc"}, {.record_count = 0, .count_not_a_number = 1}},
    {{"/rabc"}, -1, {"/RAbc"}, {.record_count = 0, .count_not_a_number = 1}},
    {{"/Rabc", "/R12"}, -1, {"/RAbc", "/R12"}, {.record_count = 12}},
    {{"/R25", "/R-1"}, -1, {}, {.record_count = -1}},
    {{"/R?"}, -1, {}, {.guess_count = 1}},
    {{"/R42", "/R?5"}, -1, {}, {.record_count = 42, .guess_count = 1}},
    {{"/R 12"}, -1, {}, {.record_count = 12}},
    {{"/R+7x"}, -1, {}, {.record_count = 7, .count_not_a_number = 1}},
    {{"/R2147483647"}, -1, {}, {.record_count = INT32_MAX}},
    {{"/R2147483648"}, 0, {}, {}},
    {{"/R99999999999"}, 0, {}, {}},
    {{"/R999999999999999999999999"}, 0, {}, {}},
    {{"/R-2"}, 0, {}, {}},
    {{"/C", "/R-2147483648"}, 1, {}, {.clean = 1}},
    // /J: the record number counted from 1, kept counted from 0; its value keeps its case.
    {{"/J1"}, -1, {}, {.start_record = 0}},
    {{"/J0"}, -1, {}, {.start_record = -1}},
    {{"/Jx"}, -1, {}, {.start_record = -1, .start_not_a_number = 1}},
    {{"/j250abc"}, -1, {"/J250abc"}, {.start_record = 249, .start_not_a_number = 1}},
    {{"/Jabc", "/J3"}, -1, {}, {.start_record = 2}},
    {{"/J2147483647"}, -1, {}, {.start_record = INT32_MAX - 1}},
    {{"/J-2147483647"}, -1, {}, {.start_record = INT32_MIN}},
    {{"/J-2147483648"}, 0, {}, {}},
    {{"/J99999999999"}, 0, {}, {}},
    // What does not begin with a switch character ends the parse.
    {{"/C", "second.dbf", "/X"}, 1, {}, {.clean = 1}},
    {{""}, 0, {}, {}},
    {{}, -1, {}, {}},
    {{"-"}, 0, {}, {}},
    {{"/C", "/"}, 1, {}, {.clean = 1}},
    {{"/X", "/?", "/C"}, 1, {}, {.check_high = 1}},
    {{"/qz"}, 0, {"/QZ"}, {}},
    // /D and /F, off the usage screen, take nothing after them.
    {{"/d", "-f"}, -1, {"/D", "-F"}, {.diagnose = 1, .fix_header = 1}},
    {{"/F", "/FX"}, 1, {"/F", "/FX"}, {.fix_header = 1}},
    // /U and /N, off the usage screen too.
    {{"/u", "-n"}, -1, {"/U", "-N"}, {.undo = 1, .no_undo_file = 1}},
    {{"/U", "/Ux"}, 1, {"/U", "/UX"}, {.undo = 1}},
    {{"/NC"}, 0, {"/NC"}, {}},
    // /M, the choice that a missing memo file is lost for good, likewise.
    {{"-m", "/F"}, -1, {"-M", "/F"}, {.fix_header = 1, .clear_lost_memo = 1}},
    {{"/M", "/Mx"}, 1, {"/M", "/MX"}, {.clear_lost_memo = 1}},
    // /S alone, or with a size in bytes (K, M, G: powers of 1024), off the
    // usage screen; anything else after it is refused.
    {{"/s"}, -1, {"/S"}, {.split = 1}},
    {{"/S100M", "/S"}, -1, {}, {.split = 1, .split_size = 0}},
    {{"/S100"}, -1, {}, {.split = 1, .split_size = 100}},
    {{"/S64k"}, -1, {}, {.split = 1, .split_size = 65536}},
    {{"/S3M"}, -1, {}, {.split = 1, .split_size = 3 << 20}},
    {{"/s2g"}, -1, {"/S2g"}, {.split = 1, .split_size = int64_t{2} << 30}},
    {{"/S9223372036854775807"}, -1, {}, {.split = 1, .split_size = INT64_MAX}},
    {{"/S8589934591G"}, -1, {}, {.split = 1, .split_size = int64_t{8589934591} << 30}},
    {{"/S8589934592G"}, 0, {}, {}},
    {{"/S9223372036854775808"}, 0, {}, {}},
    {{"/S0"}, 0, {}, {}},
    {{"/S0K"}, 0, {}, {}},
    {{"/SK"}, 0, {}, {}},
    {{"/S-5"}, 0, {}, {}},
    {{"/S+5"}, 0, {}, {}},
    {{"/S 5"}, 0, {}, {}},
    {{"/S1.5G"}, 0, {}, {}},
    {{"/S12KB"}, 0, {}, {}},
    {{"/S12T"}, 0, {}, {}},
    {{"/C", "/S5x"}, 1, {}, {.clean = 1}},
    // /P takes nothing after it; /I names an index file, keeping its letter
    // case, each time it is given, and only a name of an index kind.
    {{"/p"}, -1, {"/P"}, {.clear_unusable_index = 1}},
    {{"/F", "/PX"}, 1, {"/F", "/PX"}, {.fix_header = 1}},
    {{"/iother.ndx", "-IB.CDX", "/Ic.Mdx"},
     -1,
     {"/Iother.ndx", "-IB.CDX", "/Ic.Mdx"},
     {.index_names = {"other.ndx", "B.CDX", "c.Mdx"}}},
    {{"/Ia.ntx", "/Inotes.txt"}, 1, {"/Ia.ntx", "/INotes.txt"}, {.index_names = {"a.ntx"}}},
    {{"/I"}, 0, {}, {}},
    {{"/Indx"}, 0, {"/INdx"}, {}},
    // /O and /H borrow their value from the argument; a later one replaces it.
    {{"/oNew.Dbf"}, -1, {"/ONew.Dbf"}, {.output_name = "New.Dbf"}},
    {{"/Oa.dbf", "/Ob.dbf"}, -1, {}, {.output_name = "b.dbf"}},
    {{"-hHead.dbf", "/o x"},
     -1,
     {"-HHead.dbf", "/O x"},
     {.output_name = " x", .header_name = "Head.dbf"}},
};

TEST(ParseOptions, StoresAcceptedSwitchesAndStopsAtTheFirstRefused) {
  for (const ParseCase& c : kParseCases) {
    std::string label;
    for (const std::string& arg : c.args) label += "[" + arg + "]";
    SCOPED_TRACE(label);
    SwitchValues got;
    ArgumentList args(c.args);
    EXPECT_EQ(parse_options(option_table, args.count(), args.data(), got), c.result);
    EXPECT_EQ(args.texts(), c.after.empty() ? c.args : c.after);
    expect_settings(got, c.settings);
    std::vector<const char*> names{got.output_name, got.header_name};
    names.insert(names.end(), got.index_names.begin(), got.index_names.end());
    for (const char* name : names) {
      if (name != nullptr) {
        EXPECT_TRUE(args.holds_value(name)) << "copied, not borrowed: " << name;
      }
    }
  }
}

TEST(ApplyOption, RefusesCodesOutsideTheTable) {
  for (const int16_t code : {int16_t{201}, int16_t{0}, int16_t{1}, int16_t{405}, int16_t{-1}}) {
    SCOPED_TRACE(code);
    SwitchValues got;
    EXPECT_EQ(apply_option(got, code, "2"), 1);
    expect_settings(got, SwitchValues{});
  }
}

TEST(ParseOptions, EmptyTableAcceptsNothing) {
  const OptionRow empty[] = {{0, nullptr, nullptr}};
  ArgumentList args({"/c"});
  SwitchValues got;
  EXPECT_EQ(parse_options(empty, args.count(), args.data(), got), 0);
  EXPECT_EQ(args.texts(), std::vector<std::string>{"/C"});
}

std::string captured_usage(const OptionRow* table, const char* name, const char* argument_text) {
  ::testing::internal::CaptureStdout();
  print_usage(table, name, argument_text);
  return ::testing::internal::GetCapturedStdout();
}

TEST(PrintUsage, ListsTheDescribedSwitches) {
  EXPECT_EQ(captured_usage(option_table, "HDRMEDIC", "<dbf file>"), testing_dbf::kUsage);
}

TEST(PrintUsage, CutsLongKeysAndStopsForAnEmptyTable) {
  const OptionRow rows[] = {{1, "ABC", "three"}, {2, "B", nullptr}, {0, nullptr, nullptr}};
  EXPECT_EQ(captured_usage(rows, "T", "<f>"),
            "  usage:  \n"
            "         T <f> [options]\n"
            "options:\n"
            "   /AB = three\n");
  const OptionRow empty[] = {{0, nullptr, nullptr}};
  EXPECT_EQ(captured_usage(empty, "T", "<f>"),
            "  usage:  \n"
            "         T <f> \n");
}

TEST(PrintBanner, PrintsTheProgramTexts) {
  ::testing::internal::CaptureStdout();
  print_banner(kProgramName, kProgramVersion, kProgramDate, kProgramAuthor, kProgramDescription);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), testing_dbf::banner());
}

}  // namespace
