/*
 * Follows the pointers in a table's memo fields to the contents in its memo file. memo_values
 * drives the rest: memo_fields locates the pointers within a record, memo_block decodes one of
 * them and memo_at fetches the block it names. The table's version byte picks the memo layout, and
 * with it the block size, the block header and the way a text ends. A pointer that cannot be
 * followed gives a value without bytes, and the remaining fields are still read.
 */
#include "support/memo_reader.h"

#include <algorithm>
#include <cctype>

#include "support/table_model.h"

namespace testing_dbf {

namespace fs = std::filesystem;

namespace {

// High byte first, as FoxPro block headers store their numbers; get32 reads the dBASE IV length
// low byte first. The indexing is unchecked, so memo_at makes sure of the 8 header bytes before
// calling.
uint32_t be32(const Bytes& b, std::size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

uint32_t block_size(const Bytes& memo, MemoLayout layout) {
  if (layout == MemoLayout::kDbase3) return 512;
  // A memo too short to hold its size field gives 0, which memo_at must refuse before it divides
  // by the size.
  if (memo.size() < 22) return 0;
  if (layout == MemoLayout::kFoxPro) return uint32_t{memo[6]} << 8 | memo[7];
  return get16(memo, 20);
}

}  // namespace

MemoLayout memo_layout_of(uint8_t version) {
  switch (version) {
    case 0x83: return MemoLayout::kDbase3;
    case 0x8B: return MemoLayout::kDbase4;
    case 0xF5: case 0x30: case 0x31: case 0x32: return MemoLayout::kFoxPro;
    default: return MemoLayout::kNone;
  }
}

std::vector<MemoField> memo_fields(const Bytes& table) {
  const std::optional<Layout> layout = parse_layout(table);
  if (!layout) return {};
  // The 1 is the deletion flag. A C field with length byte 44 and decimal byte 1 adds up to 45
  // here; a stored record length of 301 differs from that, so the field is taken as 44 + 256 = 300
  // bytes wide.
  std::size_t plain = 1;
  for (const Field& f : layout->fields) plain += f.length;
  const bool extended = plain != layout->record_length;
  std::vector<MemoField> out;
  std::size_t offset = 1;
  for (const Field& f : layout->fields) {
    std::size_t length = f.length;
    if (extended && f.type == 'C') length += 256u * f.decimals;
    const bool memo = std::string("MGPW").find(f.type) != std::string::npos ||
                      (f.type == 'B' && f.length == 10);
    if (memo && (length == 10 || length == 4)) out.push_back({f.name, offset, length});
    // Fields that are not memos advance the offset too, by their extended length, or every later
    // pointer would be read from the wrong place.
    offset += length;
  }
  return out;
}

std::optional<uint64_t> memo_block(const uint8_t* field, std::size_t length) {
  // Four blanks mean no memo. This test has to come before the binary reading, which would turn
  // them into block 0x20202020.
  if (length == 4 && std::all_of(field, field + 4, [](uint8_t b) { return b == ' '; })) return 0;
  if (length == 4) return uint64_t{field[0]} | uint64_t{field[1]} << 8 |
                          uint64_t{field[2]} << 16 | uint64_t{field[3]} << 24;
  const std::string text(field, field + length);
  const std::size_t first = text.find_first_not_of(' ');
  // An all-blank pointer means no memo. Otherwise only the outer blanks are dropped: "        12"
  // gives 12, while a blank between digits gives nullopt.
  if (first == std::string::npos) return 0;
  const std::size_t last = text.find_last_not_of(' ');
  const std::string digits = text.substr(first, last - first + 1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoull(digits);
}

std::optional<Bytes> memo_at(const Bytes& memo, MemoLayout layout, uint64_t block) {
  const uint64_t size = block_size(memo, layout);
  // Dividing the file size, instead of multiplying the block number, keeps a huge pointer from
  // overflowing. Block 0 is refused because the memo file's own header lies there.
  if (size == 0 || block == 0 || block > memo.size() / size) return std::nullopt;
  const std::size_t at = static_cast<std::size_t>(block * size);
  // The quotient lets one block too many through: with 1536 bytes and blocks of 512, block 3
  // passes above but starts exactly at the end.
  if (at >= memo.size()) return std::nullopt;
  if (layout == MemoLayout::kDbase3) {
    const auto begin = memo.begin() + static_cast<std::ptrdiff_t>(at);
    return Bytes(begin, std::find(begin, memo.end(), uint8_t{0x1A}));
  }
  if (at + 8 > memo.size()) return std::nullopt;
  if (layout == MemoLayout::kDbase4) {
    if (memo[at] != 0xFF || memo[at + 1] != 0xFF || memo[at + 2] != 0x08 || memo[at + 3] != 0) {
      return std::nullopt;
    }
    const uint32_t length = get32(memo, at + 4);
    // The stored length counts the 8 header bytes, so 13 stands for 5 bytes of text, and less than
    // 8 cannot be right.
    if (length < 8 || at + length > memo.size()) return std::nullopt;
    return Bytes(memo.begin() + static_cast<std::ptrdiff_t>(at + 8),
                 memo.begin() + static_cast<std::ptrdiff_t>(at + length));
  }
  const uint32_t type = be32(memo, at);
  // This length counts the data alone, unlike the dBASE IV one. It is held in 64 bits so that the
  // sum in the next check cannot wrap.
  const uint64_t length = be32(memo, at + 4);
  if (type > 2 || at + 8 + length > memo.size()) return std::nullopt;
  Bytes value(memo.begin() + static_cast<std::ptrdiff_t>(at),
              memo.begin() + static_cast<std::ptrdiff_t>(at + 4));
  value.insert(value.end(), memo.begin() + static_cast<std::ptrdiff_t>(at + 8),
               memo.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
  return value;
}

std::vector<MemoValue> memo_values(const Bytes& table, const Bytes& memo) {
  const std::optional<Layout> layout = parse_layout(table);
  std::vector<MemoValue> values;
  if (!layout || layout->record_length == 0) return values;
  const MemoLayout kind = memo_layout_of(layout->version);
  const std::vector<MemoField> fields = memo_fields(table);
  for (std::size_t r = 0; r < layout->count; ++r) {
    const std::size_t at = layout->record_at(r);
    // The header may count more records than the file holds; reading stops at the first one that
    // is cut short.
    if (at + layout->record_length > table.size()) break;
    for (const MemoField& f : fields) {
      MemoValue value;
      value.record = r + 1;
      value.field = f.name;
      const std::optional<uint64_t> block = memo_block(&table[at + f.offset], f.length);
      // A pointer that is not a number is listed as block 0, like an empty one, and neither gets
      // bytes.
      value.block = block.value_or(0);
      if (block && *block != 0) value.bytes = memo_at(memo, kind, *block);
      values.push_back(value);
    }
  }
  return values;
}

std::optional<fs::path> memo_file_beside(const fs::path& table) {
  const std::string stem = lower(table.stem().string());
  fs::path folder = table.parent_path();
  // A bare file name has an empty parent path, which directory_iterator would refuse.
  if (folder.empty()) folder = ".";
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string ext = lower(entry.path().extension().string());
    if ((ext == ".dbt" || ext == ".fpt") && lower(entry.path().stem().string()) == stem) {
      return entry.path();
    }
  }
  return std::nullopt;
}

}  // namespace testing_dbf
