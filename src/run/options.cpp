#include "run/options.h"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "index/index_file.h"

const char kProgramName[] = "HDRMEDIC";
const char kProgramVersion[] = "108";
const char kProgramDate[] = "Jan 28 1991";
const char kProgramAuthor[] = "the HDRMEDIC developers";
const char kProgramDescription[] = "-- Checks up/cleans up dBASE IV/III/II file headers/data";
const char kPackageName[] = "hdrmedic";
const char kPackageVersion[] = HDRMEDIC_PACKAGE_VERSION;

namespace {

enum : int16_t {
  OPT_CLEAN = 302,
  OPT_OUTPUT = 6,
  OPT_HEADER = 7,
  OPT_MAKE_V2 = 306,
  OPT_MAKE_V3 = 307,
  OPT_MAKE_V4 = 308,
  OPT_MAKE_V7 = 309,
  OPT_CHECK_HIGH = 404,
  OPT_JUMP = 406,
  OPT_READ_V2 = 206,
  OPT_READ_V3 = 207,
  OPT_READ_V4 = 208,
  OPT_READ_V7 = 209,
  OPT_READ_OTHER = 201,
  OPT_RECORDS = 403,
  OPT_DIAGNOSE = 407,
  OPT_FIX_HEADER = 408,
  OPT_UNDO = 409,
  OPT_NO_UNDO_FILE = 410,
  OPT_CLEAR_LOST_MEMO = 411,
  OPT_SPLIT = 412,
  OPT_SPLIT_SIZE = 413,
  OPT_INDEX_FILE = 414,
  OPT_CLEAR_INDEX = 415,
};

constexpr char kTakesValue = 'x';

// ASCII only, whatever the locale; other bytes are not touched at all.
void upper_in_place(char& c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The decimal value of `text` (leading white space, optional sign, digits up
// to the first other character; no digits gives 0), or nothing when it does
// not fit in 32 bits.
std::optional<int32_t> decimal_value(const char* text) {
  while (is_white_space(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  constexpr int64_t kLimit = int64_t{INT32_MAX} + 1;
  int64_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = magnitude * 10 + (*text - '0');
    if (magnitude > kLimit) return std::nullopt;
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

// Whether `text` is a number as decimal_value reads one: white space, a sign,
// at least one digit and nothing after the digits.
bool is_number(const char* text) {
  while (is_white_space(*text)) ++text;
  if (*text == '-' || *text == '+') ++text;
  const char* digits = text;
  while (*text >= '0' && *text <= '9') ++text;
  return text != digits && *text == '\0';
}

int16_t apply_split_size(SwitchValues& values, const char* value) {
  const std::optional<int64_t> size = parse_split_size(value);
  if (!size) return 1;
  values.split = 1;
  values.split_size = *size;
  return 0;
}

int16_t apply_jump(SwitchValues& values, const char* value) {
  const std::optional<int32_t> record = decimal_value(value);
  if (!record || *record == INT32_MIN) return 1;
  values.start_record = *record - 1;
  // Taken as its leading digits, as it always was; a clean run refuses it.
  values.start_not_a_number = is_number(value) ? 0 : 1;
  return 0;
}

// /V2 to /V7 take whatever follows their digit, as they always did (/V33 is
// /V3); a clean run refuses what might have meant another switch.
int16_t apply_read_version(SwitchValues& values, const char* value, uint8_t version) {
  values.forced_version = version;
  values.read_version_trailing = value[0] != '\0' && value[1] != '\0' ? 1 : 0;
  return 0;
}

int16_t apply_record_count(SwitchValues& values, const char* value) {
  if (value[0] == '?') {
    values.guess_count = 1;
    return 0;
  }
  const std::optional<int32_t> count = decimal_value(value);
  // A count below zero (-1 excepted, meaning none) must never reach a header.
  if (!count || *count < -1) return 1;
  values.record_count = *count;
  // Taken as the number its leading digits give, as it always was; a clean
  // run refuses to write it.
  values.count_not_a_number = is_number(value) ? 0 : 1;
  return 0;
}

bool key_has_literal_second(const char* key) {
  return key[1] != '\0' && key[1] != kTakesValue;
}

// `arg` begins with a switch character; arg[1] is its key character.
bool row_matches(const char* key, const char* arg) {
  if (arg[1] == '\0' || key[0] != arg[1]) return false;
  const bool arg_has_second = arg[2] != '\0';
  const bool key_has_second = key[1] != '\0';
  if (arg_has_second != key_has_second) return false;
  return !key_has_literal_second(key) || key[1] == arg[2];
}

// Tries the rows in order; true when a matching row's handler accepts `arg`.
bool accept_switch(const OptionRow* table, char* arg, const OptionHandler& handler) {
  for (const OptionRow* row = table; row->code != 0; ++row) {
    if (row->key == nullptr || row->key[0] == '\0') continue;
    if (key_has_literal_second(row->key) && arg[1] != '\0') upper_in_place(arg[2]);
    if (!row_matches(row->key, arg)) continue;
    if (handler(row->code, arg + 2) == 0) return true;
  }
  return false;
}

bool is_switch_character(char c) {
  return c == '-' || c == '/';
}

const char* printable(const char* text) {
  return text != nullptr ? text : "(null)";
}

}  // namespace

const OptionRow option_table[] = {
    {OPT_CLEAN, "C", "Perform cleaning, (make /V /R /H parameter permanent)"},
    {OPT_OUTPUT, "Ox", "Output file name x (default is to overwrite input file)"},
    {OPT_HEADER, "Hx", "input Header file name x (use when dbf header corrupt)"},
    // Not listed. Before the V rows, whose literal second key upper-cases the
    // third character of every argument they are tried on: a file name must
    // keep its letter case.
    {OPT_INDEX_FILE, "Ix", nullptr},
    {OPT_MAKE_V2, "2", "make new file have dBASE II header/data format"},
    {OPT_MAKE_V3, "3", "make new file have dBASE III header/data format"},
    {OPT_MAKE_V4, "4", "make new file have dBASE IV header/data format"},
    {OPT_MAKE_V7, "7", nullptr},
    {OPT_CHECK_HIGH, "X", "Check for extended ASCII ( >= 127) characters"},
    {OPT_JUMP, "Jx", "Jump to record number x"},
    {OPT_READ_V2, "V2", nullptr},
    {OPT_READ_V3, "V3", nullptr},
    {OPT_READ_V4, "V4", nullptr},
    {OPT_READ_V7, "V7", nullptr},
    {OPT_READ_OTHER, "Vx", "read file as Version x dBASE file (x=2,3,4)"},
    {OPT_RECORDS, "Rx", "set record count to x (or '?' to guess)"},
    // Last, so that they can shadow nothing; not listed, like /7 and /V2 to /V7.
    {OPT_DIAGNOSE, "D", nullptr},
    {OPT_FIX_HEADER, "F", nullptr},
    {OPT_UNDO, "U", nullptr},
    {OPT_NO_UNDO_FILE, "N", nullptr},
    {OPT_CLEAR_LOST_MEMO, "M", nullptr},
    {OPT_SPLIT, "S", nullptr},
    {OPT_SPLIT_SIZE, "Sx", nullptr},
    {OPT_CLEAR_INDEX, "P", nullptr},
    {0, nullptr, nullptr},
};

int16_t parse_options(const OptionRow* table, int16_t count, char** args,
                      const OptionHandler& handler) {
  for (int16_t i = 0; i < count; ++i) {
    char* arg = args[i];
    if (arg == nullptr || !is_switch_character(arg[0])) return i;
    upper_in_place(arg[1]);
    if (!accept_switch(table, arg, handler)) return i;
  }
  return -1;
}

int16_t parse_options(const OptionRow* table, int16_t count, char** args, SwitchValues& values) {
  return parse_options(table, count, args, [&values](int16_t code, const char* value) {
    return apply_option(values, code, value);
  });
}

int16_t apply_option(SwitchValues& values, int16_t code, const char* value) {
  if (value == nullptr) value = "";
  switch (code) {
    case OPT_CLEAN:
      values.clean = 1;
      return 0;
    case OPT_OUTPUT:
      values.output_name = value;
      return 0;
    case OPT_HEADER:
      values.header_name = value;
      return 0;
    case OPT_MAKE_V2:
      values.make_v2 = 1;
      return 0;
    case OPT_MAKE_V3:
      values.make_v3 = 1;
      return 0;
    case OPT_MAKE_V4:
      values.make_v4 = 1;
      return 0;
    case OPT_MAKE_V7:
      values.make_v7 = 1;
      return 0;
    case OPT_CHECK_HIGH:
      values.check_high = 1;
      return 0;
    case OPT_JUMP:
      return apply_jump(values, value);
    case OPT_READ_V2:
      return apply_read_version(values, value, 2);
    case OPT_READ_V3:
      return apply_read_version(values, value, 3);
    case OPT_READ_V4:
      values.read_as_v4 = 1;
      return apply_read_version(values, value, 3);
    case OPT_READ_V7:
      values.read_as_v7 = 1;
      return apply_read_version(values, value, 3);
    case OPT_RECORDS:
      return apply_record_count(values, value);
    case OPT_DIAGNOSE:
      values.diagnose = 1;
      return 0;
    case OPT_FIX_HEADER:
      values.fix_header = 1;
      return 0;
    case OPT_UNDO:
      values.undo = 1;
      return 0;
    case OPT_NO_UNDO_FILE:
      values.no_undo_file = 1;
      return 0;
    case OPT_CLEAR_LOST_MEMO:
      values.clear_lost_memo = 1;
      return 0;
    case OPT_SPLIT:
      values.split = 1;
      values.split_size = 0;
      return 0;
    case OPT_SPLIT_SIZE:
      return apply_split_size(values, value);
    case OPT_CLEAR_INDEX:
      values.clear_unusable_index = 1;
      return 0;
    case OPT_INDEX_FILE:
      // Only a name of an index kind: any other file would be judged as
      // none at all.
      if (!index_kind_of_name(value).has_value()) return 1;
      values.index_names.push_back(value);
      return 0;
    default:  // OPT_READ_OTHER among them: no such version
      return 1;
  }
}

std::optional<int64_t> parse_split_size(const char* text) {
  if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
  constexpr int64_t kLimit = INT64_MAX;
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    const int digit = *text - '0';
    if (value > (kLimit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  int64_t unit = 1;
  switch (*text) {
    case '\0':
      break;
    case 'K':
    case 'k':
      unit = int64_t{1} << 10;
      break;
    case 'M':
    case 'm':
      unit = int64_t{1} << 20;
      break;
    case 'G':
    case 'g':
      unit = int64_t{1} << 30;
      break;
    default:
      return std::nullopt;
  }
  if (*text != '\0' && text[1] != '\0') return std::nullopt;
  if (value == 0 || value > kLimit / unit) return std::nullopt;
  return value * unit;
}

void print_usage(const OptionRow* table, const char* name, const char* argument_text) {
  int rows = 0;
  while (table[rows].code != 0) ++rows;
  std::printf("  usage:  \n");
  std::printf("         %s %s %s\n", printable(name), printable(argument_text),
              rows > 0 ? "[options]" : "");
  if (rows == 0) return;
  std::printf("options:\n");
  for (const OptionRow* row = table; row->code != 0; ++row) {
    if (row->description == nullptr) continue;
    std::printf("   /%-2.2s = %s\n", printable(row->key), row->description);
  }
}

void print_banner(const char* name, const char* version, const char* date, const char* author,
                  const char* description) {
  std::printf("%s v%s %s by %s\n%s\n\n", printable(name), printable(version), printable(date),
              printable(author), printable(description));
}
