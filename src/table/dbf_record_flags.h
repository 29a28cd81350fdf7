// The records a file holds past a given one, told by their deletion flags:
// a reader that reads up to the end-of-file byte shows every record whose
// flag is blank or '*', whatever count the header gives.
#pragma once

#include <cstdint>

#include "table/dbf_table.h"

// Whole records of the open `table` from record `from` (from 0) on whose
// deletion flags are blank or '*', one after the other up to the first that
// is not (an end-of-file byte among them) or to the end of the file; a last
// record the file ends inside is not counted. Read through the handle's
// header length and record length; 0 for records of no length.
int64_t dbf_flagged_records_from(const DbfTable* table, int64_t from);

// Of the first `count` records of the open `table`, those the file holds
// whole whose deletion flags are blank or '*', wherever they stand.
int64_t dbf_flagged_records(const DbfTable* table, int64_t count);
