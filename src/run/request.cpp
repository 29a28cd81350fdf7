/*
 * Turns the parsed switch values into a Request, mapping "not given" markers (null, -1, 0) to
 * empty optionals or defaults and settling which of several competing switches counts. Nothing is
 * refused here: a doubtful number is passed on with a flag beside it.
 */
#include "run/request.h"

#include "table/dbf_format.h"

namespace {

// Today's precedence of the generation switches: /3 over /4 over /7 over /2.
int write_generation_of(const SwitchValues& s) {
  // The first match wins: /4 and /7 together give 4.
  if (s.make_v3 != 0) return 3;
  if (s.make_v4 != 0) return 4;
  if (s.make_v7 != 0) return 7;
  if (s.make_v2 != 0) return 2;
  return 0;
}

}  // namespace

Request make_request(const char* table, const SwitchValues& s) {
  Request r;
  // A std::string must not be built from a null pointer, so a null name becomes empty.
  r.table = table != nullptr ? table : "";
  if (s.output_name != nullptr) r.output = s.output_name;
  if (s.header_name != nullptr) r.twin = s.header_name;
  if (s.record_count != -1) r.count_number = s.record_count;
  r.count_not_a_number = s.record_count != -1 && s.count_not_a_number != 0;
  if (s.guess_count != 0) {
    r.count = CountAsked::kWorkedOut;
  } else if (r.count_number) {
    r.count = CountAsked::kNumber;
  }
  r.start_record = s.start_record;
  r.start_not_a_number = s.start_not_a_number != 0;
  r.read_layout = s.forced_version;
  // Trailing text counts only when a layout was forced at all.
  r.read_layout_unclear = s.forced_version != 0 && s.read_version_trailing != 0;
  if (s.read_as_v4 != 0) {
    r.read_memo_generation = 4;
  } else if (s.read_as_v7 != 0) {
    r.read_memo_generation = 7;
  }
  r.write_generation = write_generation_of(s);
  r.high_bytes = s.check_high != 0;
  r.clean = s.clean != 0;
  r.diagnose = s.diagnose != 0;
  r.fix_header = s.fix_header != 0;
  r.undo = s.undo != 0;
  r.no_undo_file = s.no_undo_file != 0;
  r.clear_lost_memo = s.clear_lost_memo != 0;
  // A size of 0 or less falls back to the classic limit; without /S the optional stays empty.
  if (s.split != 0) r.split_size = s.split_size > 0 ? s.split_size : kLargestClassicFile;
  r.clear_unusable_index = s.clear_unusable_index != 0;
  r.index_files.assign(s.index_names.begin(), s.index_names.end());
  return r;
}
