/*
 * Builds small dBASE III tables wholly in memory and writes each to its own path under a folder.
 * write_table_set takes the indexes in rising order, derives the path and the kind of table from
 * each, gets the finished bytes from make_table, and counts a table only once it is written. The
 * first failure ends the loop, with the counts so far and the error text in the result. Within a
 * table all random values come from one sequence, so adding or reordering a draw changes the bytes
 * that follow.
 */
#include "table_set.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

namespace {

constexpr std::size_t kPerFolder = 100;
constexpr std::size_t kPrefix = 32;
constexpr std::size_t kDescriptor = 32;
constexpr uint64_t kSeed = 0x6d616e797461626c;  // fixed: the tables are reproducible

struct Field {
  const char* name;
  char type;
  std::size_t width;
};

// make_table writes the values at fixed record offsets 1, 7, 27 and 39, so a changed width or
// order here must be matched there.
constexpr std::array<Field, 4> kFields{{
    {"ID", 'N', 6},
    {"NAME", 'C', 20},
    {"CITY", 'C', 12},
    {"JOINED", 'D', 8},
}};

// splitmix64: cheap, and the same sequence on every platform.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
  }
};

// Starts at 1 for the deletion flag: 1 + 6 + 20 + 12 + 8 = 47.
std::size_t record_length() {
  std::size_t length = 1;
  for (const Field& field : kFields) length += field.width;
  return length;
}

void put_le(std::vector<uint8_t>& bytes, std::size_t at, uint64_t value, std::size_t size) {
  for (std::size_t k = 0; k < size; ++k) bytes[at + k] = static_cast<uint8_t>(value >> (8 * k));
}

// Cuts text longer than `width` and pads shorter text with blanks, which keeps the buffer's zero
// bytes out of the field.
void put_text(std::vector<uint8_t>& bytes, std::size_t at, const std::string& text,
              std::size_t width) {
  for (std::size_t k = 0; k < width; ++k) {
    bytes[at + k] = static_cast<uint8_t>(k < text.size() ? text[k] : ' ');
  }
}

std::string letters(Random& random, std::size_t length) {
  std::string text;
  for (std::size_t k = 0; k < length; ++k) {
    text += static_cast<char>('A' + random.next() % 26);
  }
  return text;
}

std::vector<uint8_t> make_table(std::size_t index, bool damaged, bool end_of_file) {
  // Seeded by the index alone, so a table keeps its bytes when the set grows.
  Random random{kSeed ^ (index * 0x100000001B3)};
  const std::size_t records = 5 + random.next() % 36;
  const std::size_t header = kPrefix + kDescriptor * kFields.size() + 1;
  const std::size_t length = record_length();
  // The zero fill also pads the field names and the header bytes not set below. Five records give
  // 161 + 5 * 47 = 396 bytes, or 397 with the end marker.
  std::vector<uint8_t> bytes(header + records * length + (end_of_file ? 1 : 0), 0);
  bytes[0] = 0x03;
  bytes[1] = 124;  // last update 2024-01-01, fixed so that the bytes never change
  bytes[2] = 1;
  bytes[3] = 1;
  put_le(bytes, 4, records, 4);
  put_le(bytes, 8, header, 2);
  put_le(bytes, 10, length, 2);
  for (std::size_t f = 0; f < kFields.size(); ++f) {
    const std::size_t at = kPrefix + kDescriptor * f;
    std::memcpy(&bytes[at], kFields[f].name, std::strlen(kFields[f].name));
    bytes[at + 11] = static_cast<uint8_t>(kFields[f].type);
    bytes[at + 16] = static_cast<uint8_t>(kFields[f].width);
  }
  bytes[header - 1] = 0x0D;
  for (std::size_t r = 0; r < records; ++r) {
    const std::size_t at = header + r * length;
    bytes[at] = ' ';
    const std::string number = std::to_string(r + 1);
    // Right-aligned: record 12 becomes four blanks and "12". With at most 40 records the
    // subtraction cannot wrap.
    put_text(bytes, at + 1, std::string(6 - number.size(), ' ') + number, 6);
    put_text(bytes, at + 7, letters(random, 4 + random.next() % 12), 20);
    put_text(bytes, at + 27, letters(random, 3 + random.next() % 8), 12);
    const uint64_t year = 1990 + random.next() % 30;
    const uint64_t month = 1 + random.next() % 12;
    const uint64_t day = 1 + random.next() % 28;
    // Year 2003, month 7 and day 5 give 20030705; days stop at 28 so that each month has them.
    put_text(bytes, at + 39, std::to_string(year * 10000 + month * 100 + day), 8);
  }
  if (damaged) {
    // One control byte in the NAME field of a record.
    const std::size_t r = random.next() % records;
    // Drawn after the records, so damage changes this one byte and no other. NAME covers offsets 7
    // to 26.
    bytes[header + r * length + 7 + random.next() % 20] =
        static_cast<uint8_t>(1 + random.next() % 0x1F);
  }
  if (end_of_file) bytes.back() = 0x1A;
  return bytes;
}

}  // namespace

namespace {

std::string padded(std::size_t number, std::size_t digits) {
  const std::string text = std::to_string(number);
  return text.size() >= digits ? text : std::string(digits - text.size(), '0') + text;
}

}  // namespace

std::string table_set_name(std::size_t index) {
  // Index 124 gives "set001/t00124.DBF". write_table_set repeats this test for its upper_case
  // count, so the two must change together.
  const bool upper = index % 25 == 24;
  return "set" + padded(index / kPerFolder, 3) + "/t" + padded(index, 5) +
         (upper ? ".DBF" : ".dbf");
}

TableSet write_table_set(const std::filesystem::path& dir, std::size_t count) {
  TableSet set;
  for (std::size_t i = 0; i < count; ++i) {
    const bool damaged = i % 10 == 9;
    // Indexes such as 35 and 85 end in 5 and damaged ones in 9, so no table has both defects.
    const bool without_eof = !damaged && i % 50 == 35;
    const std::filesystem::path path = dir / table_set_name(i);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
      set.error = path.parent_path().string() + ": " + error.message();
      return set;
    }
    const std::vector<uint8_t> bytes = make_table(i, damaged, !without_eof);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a late write failure shows in the check below.
    out.close();
    if (!out) {
      set.error = path.string() + ": cannot be written";
      return set;
    }
    ++set.tables;
    if (damaged) ++set.damaged;
    if (without_eof) ++set.without_eof;
    if (i % 25 == 24) ++set.upper_case;
  }
  return set;
}
