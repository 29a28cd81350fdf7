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
