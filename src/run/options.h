// The switch table, its parser and the values the switches fill. The run
// takes them as its request (run/request.h); nothing here is process-wide.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The switches' values as the parser stores them, one run's worth.
struct SwitchValues {
  const char* output_name = nullptr;  // /O x; borrowed from the argument
  const char* header_name = nullptr;  // /H x; borrowed from the argument
  int32_t record_count = -1;          // /R x; -1: none
  int16_t count_not_a_number = 0;     // /R x with an x that is no number (stored as its digits' value)
  int32_t start_record = 0;           // /J x, minus 1
  int16_t start_not_a_number = 0;     // /J x with an x that is no number (stored as its digits' value)
  int16_t read_version_trailing = 0;  // /V2 to /V7 with more after the digit (/V33: read as /V3)
  int16_t read_as_v4 = 0;             // /V4
  int16_t read_as_v7 = 0;             // /V7
  int16_t guess_count = 0;            // /R?
  int16_t check_high = 0;             // /X
  int16_t make_v3 = 0;                // /3
  int16_t make_v4 = 0;                // /4
  int16_t make_v2 = 0;                // /2
  int16_t clean = 0;                  // /C
  int16_t make_v7 = 0;                // /7
  uint8_t forced_version = 0;         // /V2 /V3 /V4 /V7
  int16_t diagnose = 0;               // /D: the header check, and an exit status that tells
  int16_t fix_header = 0;             // /F: the header worked out from the file
  int16_t undo = 0;                   // /U: the newest repair in place undone (with /C), or told
  int16_t no_undo_file = 0;           // /N: a repair in place without its undo file
  int16_t clear_lost_memo = 0;        // /M: with /F, a memo file gone missing is lost for good
  // /S, /S x: the new table written as parts of at most `split_size` bytes
  // each; 0 with /S alone, for parts below 2 GiB.
  int16_t split = 0;
  int64_t split_size = 0;
  // /P: with /F, the flag of a production index damaged beyond reading cleared too.
  int16_t clear_unusable_index = 0;
  // /I x, each time it is given: an index file of another name judged with
  // the table; borrowed from the arguments.
  std::vector<const char*> index_names{};
};

// The value of /S x: a size in bytes, digits with an optional K, M or G
// (powers of 1024, either letter case); nothing when it is not one, is 0 or
// does not fit in 63 bits.
std::optional<int64_t> parse_split_size(const char* text);

struct OptionRow {
  int16_t code;             // 0 marks the end row
  const char* key;          // "C", "Ox" (takes a value), "V2" (literal second key)
  const char* description;  // nullptr: accepted but not listed
};

extern const OptionRow option_table[];

// 0 when the switch was accepted, 1 when not.
using OptionHandler = std::function<int16_t(int16_t code, const char* value)>;

// Index (from 0) of the first argument not accepted, or -1 when all were.
// Upper-cases key characters in place as it goes; prints nothing.
int16_t parse_options(const OptionRow* table, int16_t count, char** args,
                      const OptionHandler& handler);
// As above, each switch stored into `values` by apply_option.
int16_t parse_options(const OptionRow* table, int16_t count, char** args, SwitchValues& values);

// 0 when the switch was accepted and stored into `values`, 1 when not (and
// nothing was stored).
int16_t apply_option(SwitchValues& values, int16_t code, const char* value);

void print_usage(const OptionRow* table, const char* name, const char* argument_text);
void print_banner(const char* name, const char* version, const char* date, const char* author,
                  const char* description);

extern const char kProgramName[];
extern const char kProgramVersion[];
extern const char kProgramDate[];
extern const char kProgramAuthor[];
extern const char kProgramDescription[];
// The package's own name and version, as --version shows them.
extern const char kPackageName[];
extern const char kPackageVersion[];
