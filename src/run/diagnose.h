// The header check of /D: what a table's header says, held against what its
// file holds. It sees what the record scan cannot: a record count that
// disagrees with the file size, a lost or buried end-of-file byte, a wrong
// header terminator, a record length that disagrees with the fields, an
// unknown version byte, an impossible date, odd field descriptors, a
// production index flag without its index file, and a missing or damaged
// memo file.
//
// Read-only: besides the handle it reads the first bytes of the header's file,
// one byte where the records should end and the last bytes of the table's
// file; the records themselves only for the memo pointers of a table with
// memo fields and a memo file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/finding.h"
#include "table/dbf_geometry.h"
#include "table/dbf_table.h"

// What the check reads from the files, once.
struct HeaderFacts {
  bool readable = false;        // the table's file could be opened and measured
  std::string table_file;       // the name the memo file is looked for beside
  std::vector<uint8_t> header;  // the first bytes of the header's file, as far as the check needs
  DbfOffset file_size = -1;      // of the table's file
  // The byte at header length + record count × record length, or -1 when that
  // lies at or beyond the end of the file.
  int16_t byte_at_records_end = -1;
  DbfOffset tail_offset = 0;  // where `tail` begins in the table's file
  std::vector<uint8_t> tail;  // the last record length + 1 bytes of the file, or fewer
  bool dbt_found = false;     // a memo file of either kind beside the table,
  bool fpt_found = false;     // its name matched without regard to letter case
  bool index_found = false;   // the production index of the table's kind beside it
  // The memo file's own findings: its header and the table's pointers.
  std::vector<Finding> memo_findings;
  std::string memo_file;  // the memo file they were held against, or ""
  int64_t memos = 0;      // the memos its pointers name
};


// Reads the facts for `table`: its records from `table_file`, its header bytes
// from `header_file` (the table's own file, or the healthy table of /H).
HeaderFacts diagnose_read_facts(const DbfTable* table, const char* table_file,
                                const char* header_file);

// The findings in a fixed order; none when the header is consistent.
std::vector<Finding> diagnose_header(const DbfTable* table, const HeaderFacts& facts);

// A header that misplaces its records, which a clean run refuses: the finding
// that says where they are comes first, and every repair that would go
// through a clean run of the header as it stands goes through the header
// worked out from the file instead.
void diagnose_geometry(const DbfGeometry& geometry, std::vector<Finding>& findings);

// diagnose_read_facts, then diagnose_header.
std::vector<Finding> diagnose_table(const DbfTable* table, const char* header_file);

// Runs of records that hold nothing but zero bytes, deletion flag included
// (a block of zeros left by a power loss or a bad copy), as the record scan
// meets them in ascending order. A clean run makes such records blank active
// ones; naming them keeps the loss in sight.
class ZeroRecordRuns {
 public:
  // Record `number` (from 1) holds only zero bytes.
  void add(int64_t number);
  bool empty() const { return runs_ == 0; }
  // One finding per run (its first record, its length), the first kMaxShown
  // of them, then one that counts the rest.
  std::vector<Finding> findings() const;

  static constexpr std::size_t kMaxShown = 8;

 private:
  struct Run {
    int64_t first;
    int64_t last;
  };
  std::vector<Run> shown_;
  int64_t runs_ = 0;
  int64_t last_ = -1;  // the last record added
};

// Each finding as "\t   record check: <finding>\n"; nothing when there is none.
void diagnose_print_records(std::FILE* out, const std::vector<std::string>& findings);

// Each finding as "\t   header check: <finding>\n", or the one line
// "\t   header check: header consistent with the file\n" when there is none.
void diagnose_print(std::FILE* out, const std::vector<std::string>& findings);
