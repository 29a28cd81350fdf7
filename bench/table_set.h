// A folder of many small dBASE III tables, for timing a check over a whole
// folder against one run of the program a table. The same count always
// gives the same files.
//
// The tables are spread over folders of at most 100 (set000/t00000.dbf, ...),
// so that a walk goes down a tree. Each has the fields ID N 6, NAME C 20,
// CITY C 12 and JOINED D 8, and 5 to 40 records. Every 10th table holds one
// control byte in a record (damage); every 50th (the 36th, 86th, ...) lacks its
// end-of-file byte (what writers commonly leave); every 25th is named with an
// upper-case extension (.DBF).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

struct TableSet {
  std::size_t tables = 0;
  std::size_t damaged = 0;      // one control byte each
  std::size_t without_eof = 0;  // no end-of-file byte, otherwise healthy
  std::size_t upper_case = 0;   // named .DBF
  std::string error;            // empty on success
};

// The name of table `index` under the folder, "set000/t00000.dbf".
std::string table_set_name(std::size_t index);

// Writes `count` tables under `dir`, which is made when missing.
TableSet write_table_set(const std::filesystem::path& dir, std::size_t count);
