// libFuzzer target: arbitrary argument lists through parse_options and
// apply_option. The input is split at its zero bytes into arguments, each in
// a heap buffer of exactly its own size, so that AddressSanitizer sees any
// read or write past an argument's terminator.
//
// After every parse: the result is -1 or the index of an argument; every
// argument before it begins with a switch character; the parser changed no
// byte but the key characters at places 1 and 2, and those only from a
// lower-case to an upper-case ASCII letter; the settings hold values that
// their switches can give, and names point into the value of an argument.

#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "run/options.h"

namespace {

[[noreturn]] void broken(const char* what) {
  __sanitizer_report_error_summary(what);
  std::abort();
}

struct Argument {
  std::string original;
  std::unique_ptr<char[]> text;  // original.size() + 1 bytes, terminated
};

std::vector<Argument> split_arguments(const uint8_t* data, std::size_t size) {
  std::vector<Argument> args;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0) continue;
    Argument a;
    a.original.assign(reinterpret_cast<const char*>(data) + begin, i - begin);
    a.text = std::make_unique<char[]>(a.original.size() + 1);
    std::memcpy(a.text.get(), a.original.c_str(), a.original.size() + 1);
    args.push_back(std::move(a));
    begin = i + 1;
  }
  return args;
}

bool is_switch_character(char c) {
  return c == '-' || c == '/';
}

bool upper_of(char before, char after) {
  return after == before || (before >= 'a' && before <= 'z' && after == before - 'a' + 'A');
}

// Only places 1 and 2 may change, and only by upper-casing.
void check_changes(const Argument& a) {
  const std::size_t length = a.original.size();
  if (a.text[length] != '\0') broken("an argument lost its terminator");
  for (std::size_t i = 0; i < length; ++i) {
    const char before = a.original[i];
    const char after = a.text[i];
    if (i == 1 || i == 2) {
      if (!upper_of(before, after)) broken("a key character changed other than by upper-casing");
    } else if (before != after) {
      broken("the parser changed a byte beyond the key characters");
    }
  }
}

bool is_flag(int16_t value) {
  return value == 0 || value == 1;
}

// A stored name is the value of an accepted argument: from its third byte on,
// at least one character long.
void check_name(const char* name, const std::vector<Argument>& args, std::size_t accepted) {
  if (name == nullptr) return;
  for (std::size_t i = 0; i < accepted; ++i) {
    const char* text = args[i].text.get();
    if (name == text + 2 && args[i].original.size() > 2) return;
  }
  broken("a stored name is not the value of an accepted argument");
}

bool same_settings(const SwitchValues& a, const SwitchValues& b) {
  return a.output_name == b.output_name && a.header_name == b.header_name &&
         a.record_count == b.record_count && a.start_record == b.start_record &&
         a.read_as_v4 == b.read_as_v4 && a.read_as_v7 == b.read_as_v7 &&
         a.guess_count == b.guess_count && a.check_high == b.check_high && a.make_v3 == b.make_v3 &&
         a.make_v4 == b.make_v4 && a.make_v2 == b.make_v2 && a.clean == b.clean &&
         a.make_v7 == b.make_v7 && a.forced_version == b.forced_version &&
         a.clear_unusable_index == b.clear_unusable_index && a.index_names == b.index_names;
}

void check_ranges(const SwitchValues& s) {
  const bool flags_ok = is_flag(s.read_as_v4) && is_flag(s.read_as_v7) && is_flag(s.guess_count) &&
                        is_flag(s.check_high) && is_flag(s.make_v2) && is_flag(s.make_v3) &&
                        is_flag(s.make_v4) && is_flag(s.clean) && is_flag(s.make_v7) &&
                        is_flag(s.clear_unusable_index);
  if (!flags_ok) broken("a switch flag is neither 0 nor 1");
  if (s.forced_version != 0 && s.forced_version != 2 && s.forced_version != 3) {
    broken("a forced version other than 2 or 3");
  }
  if (s.record_count < -1) broken("a record count below -1");
}

void handle(SwitchValues& values, int16_t code, const char* value) {
  const SwitchValues before = values;
  const int16_t answer = apply_option(values, code, value);
  if (answer != 0 && answer != 1) broken("apply_option gave neither 0 nor 1");
  if (answer == 1 && !same_settings(before, values))
    broken("a refused switch stored something");
  check_ranges(values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<Argument> args = split_arguments(data, size);
  const std::size_t limit = std::numeric_limits<int16_t>::max();
  const auto count = static_cast<int16_t>(std::min(args.size(), limit));
  std::vector<char*> argv;
  for (Argument& a : args) argv.push_back(a.text.get());
  argv.push_back(nullptr);

  SwitchValues values;
  const int16_t result = parse_options(option_table, count, argv.data(), values);
  if (result < -1 || result >= count) broken("parse_options gave no argument's index");
  const auto accepted = static_cast<std::size_t>(result == -1 ? count : result);
  for (std::size_t i = 0; i < accepted; ++i) {
    if (!is_switch_character(args[i].original[0]))
      broken("an argument without a switch character was accepted");
  }
  for (const Argument& a : args) check_changes(a);
  check_ranges(values);
  check_name(values.output_name, args, accepted);
  check_name(values.header_name, args, accepted);
  for (const char* name : values.index_names) check_name(name, args, accepted);

  // The handler alone, with every value, the table's codes and one the parser
  // never hands it; a refusal stores nothing.
  for (const OptionRow* row = option_table;; ++row) {
    for (const Argument& a : args) handle(values, row->code, a.text.get());
    if (row->code == 0) break;
  }
  if (size >= 2) {
    handle(values, static_cast<int16_t>(data[0] | (data[1] << 8)), args.back().text.get());
  }
  return 0;
}
