#include <cstdio>

#include "table/dbf_table.h"

using namespace dbf_layout;

const char* dbf_type_text(uint8_t version) {
  if (is_v2(version)) return "dBASE II";
  // 0xF5 has the SQL bit set but is a memo variant, not an SQL table.
  if (version != kVersion7Memo && (version & kSqlBit) != 0) {
    return (version & kSqlSystemBits) == kSqlSystemBits ? "SQL System Table" : "SQL Table";
  }
  return "dBASE III/IV";
}

void dbf_print_summary(const DbfTable* table) { dbf_print_summary_to(stdout, table); }

void dbf_print_summary_to(std::FILE* out, const DbfTable* table) {
  std::fprintf(out, "\t       DBF name: %s\n", table->name.data());
  std::fprintf(out, "\t       DBF type: %s\n", dbf_type_text(table->version));
  std::fprintf(out, "\t       DBF size: %lld bytes\n", static_cast<long long>(table->file_size));
  std::fprintf(out, "\t    record size: %u bytes\n", static_cast<unsigned>(table->record_length));
  std::fprintf(out, "\t    header size: %u bytes\n", static_cast<unsigned>(table->header_length));
  std::fprintf(out, "\t   # of records: %lu\n",
               static_cast<unsigned long>(static_cast<uint32_t>(table->record_count)));
  std::fprintf(out, "\t    # of fields: %d\n", static_cast<int>(table->field_count));
  std::fprintf(out, "\t production MDX: %s\n", table->production_mdx != 0 ? "YES" : "NO ");
}
