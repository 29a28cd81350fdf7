// Memo texts read back from a table and its memo file, worked out here from
// the bytes without the product's code: what a reader of the pair shows for
// each memo field of each record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/table_builder.h"

namespace testing_dbf {

enum class MemoLayout { kNone, kDbase3, kDbase4, kFoxPro };

// The memo file a table of `version` keeps.
MemoLayout memo_layout_of(uint8_t version);

struct MemoField {
  std::string name;
  std::size_t offset = 0;  // in the record
  std::size_t length = 0;  // 10: digits, 4: binary
};

// The memo fields of `table` (M, G, P, W, and a 10-byte B), at their offsets;
// a character field's decimal byte counts as the high byte of its length when
// the record length adds up only that way.
std::vector<MemoField> memo_fields(const Bytes& table);

// The block number in a pointer field; 0 for none, nullopt when not a number.
std::optional<uint64_t> memo_block(const uint8_t* field, std::size_t length);

// What a reader shows for the memo at `block`: a dBASE III text up to its
// first 0x1A (or the file's end), a dBASE IV text after its 8-byte block
// header, a FoxPro block's type (4 bytes) and data. Nothing when the block
// lies outside the file or its block header is not of its kind.
std::optional<Bytes> memo_at(const Bytes& memo, MemoLayout layout, uint64_t block);

struct MemoValue {
  std::size_t record = 0;  // from 1
  std::string field;
  uint64_t block = 0;
  std::optional<Bytes> bytes;  // nothing when no memo, or the memo cannot be read
};

// Every memo field of every whole record of the pair, the empty ones included.
std::vector<MemoValue> memo_values(const Bytes& table, const Bytes& memo);

// The memo file beside `table`: same stem, .dbt or .fpt, any letter case.
std::optional<std::filesystem::path> memo_file_beside(const std::filesystem::path& table);

}  // namespace testing_dbf
