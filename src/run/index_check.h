// The index files of a table in a run: judged by the index room before the
// run writes anything. /D tells the findings after the record check; damage
// makes its exit status 1, a note does not. The production index flag
// without any index file beside the table stays the header check's own
// finding. After a repair, the run names each index the repair leaves
// behind, and with /O each index not carried to the new table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "index/index_file.h"
#include "support/finding.h"
#include "table/dbf_table.h"

struct IndexCheck {
  std::vector<IndexReport> indexes;  // beside the table, then those named (/I)
  std::vector<Finding> findings;
  bool damage = false;
  // The production index lies beside the table damaged beyond reading
  // (index_beyond_reading): its name, else "".
  std::string unusable_production;
};

// Judges the indexes beside `table`, open, and the files `named` (/I),
// whatever their base name. With `keys` (/D) the trees are walked and the
// keys held against the table, whose deleted records are counted (a read of
// the whole table) when there is an index to hold them against; without,
// only the headers are read: what a repair needs of each tag, and whether
// the production index is beyond reading.
IndexCheck index_check_table(const DbfTable* table, const std::vector<std::string>& named,
                             bool keys);

// What a repair changed that an index may hang on, and the counts it went
// between.
struct IndexRepairChange {
  IndexChange change;
  int64_t count_before = 0;  // as the table's own header stated it
  int64_t count_after = 0;   // as the written table's header states it
  bool new_table = false;    // the repair went into a new table (/O)
};

// One finding (Repair::kRebuildIndex) for each index of `check` the change
// leaves behind, in the order they were judged.
std::vector<Finding> index_rebuild_findings(const IndexCheck& check,
                                            const IndexRepairChange& repair);

// A repair in place that ended with an error part way: what it wrote is not
// known line by line, so every index of `check` is named.
std::vector<Finding> index_part_way_findings(const IndexCheck& check);

// One note for each index of `check`: not carried to a new table.
std::vector<Finding> index_not_carried_findings(const IndexCheck& check);
