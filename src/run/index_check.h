// The index files of a table in /D: judged by the index room before the run
// writes anything, as findings the report tells after the record check.
// Damage makes /D's exit status 1; a note does not. The production index
// flag without any index file beside the table stays the header check's own
// finding.
#pragma once

#include <vector>

#include "support/finding.h"
#include "table/dbf_table.h"

struct IndexCheck {
  std::vector<Finding> findings;
  bool damage = false;
};

// Judges the indexes beside `table`, open (its deleted records counted only
// when index files lie beside it).
IndexCheck index_check_table(const DbfTable* table);
