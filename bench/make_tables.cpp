// Writes a folder of many small tables for bench/many_tables.sh.
//
//   hdrmedic_make_tables DIR COUNT
//
// Prints "tables N damaged D without-eof E" on standard output.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "table_set.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hdrmedic_make_tables DIR COUNT\n");
    return 2;
  }
  errno = 0;
  char* end = nullptr;
  const unsigned long count = std::strtoul(argv[2], &end, 10);
  if (errno != 0 || end == argv[2] || *end != '\0' || count == 0 || count > 1000000) {
    std::fprintf(stderr, "hdrmedic_make_tables: COUNT must be 1 to 1000000\n");
    return 2;
  }
  const TableSet set = write_table_set(argv[1], count);
  if (!set.error.empty()) {
    std::fprintf(stderr, "hdrmedic_make_tables: %s\n", set.error.c_str());
    return 1;
  }
  const std::string line = "tables " + std::to_string(set.tables) + " damaged " +
                           std::to_string(set.damaged) + " without-eof " +
                           std::to_string(set.without_eof) + "\n";
  std::fputs(line.c_str(), stdout);
  return 0;
}
