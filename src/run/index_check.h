// The index files of a table in /D: judged by the index room before the run
// writes anything, and printed after the record check, one line per
// finding, "\t   index check: <finding>". Damage makes /D's exit status 1;
// a note does not. The production index flag without any index file beside
// the table stays the header check's own line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "table/dbf_table.h"

struct IndexCheck {
  std::vector<std::string> lines;
  bool damage = false;
};

// Judges the indexes beside `table`, open (its deleted records counted only
// when index files lie beside it).
IndexCheck index_check_table(const DbfTable* table);

void index_check_print(std::FILE* out, const IndexCheck& check);
