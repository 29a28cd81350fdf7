// What the user asked for, parsed once from the classic switches and never
// changed afterwards. The run's own decisions (which version is read and
// written, which count stands, whether the table is written in place) are
// made from it in the plan (run/plan.h), never stored back into it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run/options.h"

// What the user asked of the record count.
enum class CountAsked : uint8_t {
  kHeader,     // nothing: the header's count stands
  kNumber,     // /R x
  kWorkedOut,  // /R?: worked out from the file's size
};

struct Request {
  std::string table;                  // the table named on the command line
  std::optional<std::string> output;  // /O x, whether or not /C was given
  std::optional<std::string> twin;    // /H x: a healthy table whose header stands in
  CountAsked count = CountAsked::kHeader;
  // /R x, also when /R? came with it (a /F run takes it as the count it was given).
  std::optional<int64_t> count_number;
  // /R x with an x that is no number ("/Rabc", "/Rx"): count_number holds
  // the value of its leading digits, which a clean run must not write.
  bool count_not_a_number = false;
  int64_t start_record = 0;  // /J x, counted from 0 (below 0 when x was)
  // /J x with an x that is no number ("/Jabc"): start_record holds the value
  // of its leading digits, which a clean run must not act on.
  bool start_not_a_number = false;
  // A /V switch with more after its digit ("/V33", read as /V3), which a
  // clean run must not take for the switch it may not be.
  bool read_layout_unclear = false;
  // /V2, /V3, /V4, /V7: the layout the table is opened in (2 or 3), 0 for none.
  uint8_t read_layout = 0;
  // The generation whose memo version a table with memo fields is read as
  // under a /V switch: 4 after /V4, else 7 after /V7, else 3.
  int read_memo_generation = 3;
  // /3, /4, /7, /2: the generation of a new table, in that precedence; 0 for none.
  int write_generation = 0;
  bool high_bytes = false;  // /X
  bool clean = false;       // /C
  bool diagnose = false;    // /D
  bool fix_header = false;  // /F
  bool undo = false;        // /U: the undo file told, and with /C its newest entry restored
  bool no_undo_file = false;  // /N: a repair in place writes no undo file
  // /M: a memo file /F finds missing is lost for good: /F creates it empty
  // and clears every memo pointer. Without it the pointers stay.
  bool clear_lost_memo = false;
  // /S x: the new table as parts of at most this many bytes each, its memo
  // files with them; /S alone gives parts below 2 GiB.
  std::optional<int64_t> split_size;
  // /P: with /F, the flag of a production index damaged beyond reading is
  // cleared as /F clears it for a missing one.
  bool clear_unusable_index = false;
  // /I x: index files of other names, judged with the table and named when
  // a repair leaves them behind, as given.
  std::vector<std::string> index_files;
};

// The request of a run on `table` with the switches as parsed.
Request make_request(const char* table, const SwitchValues& switches);
