// Writes a dBASE III table of generated records for the benchmark.
//
//   hdrmedic_make_table FILE RECORD_LENGTH SIZE_MIB DAMAGED_PER_MILLE
//
// The same arguments always give the same file. A numeric ID field comes
// first, then character fields of at most 40 bytes filled with letters and
// blanks; one record in 97 is marked deleted. A damaged record holds exactly
// one control byte in a character field, so a check reports one error for
// each. With DAMAGED_PER_MILLE k, record i is damaged when i % 1000 < k.
// Prints "records N damaged D deleted X" on standard output.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMinRecordLength = 12;  // flag + a 10-digit ID + one character byte
constexpr uint32_t kMaxRecordLength = 4000;
// 16 GiB: past 2 and 4 GiB, and never more records of the shortest length
// than a header's 32-bit count holds.
constexpr uint32_t kMaxSizeMib = 16384;
constexpr std::size_t kHeaderPrefix = 32;
constexpr std::size_t kDescriptorSize = 32;
constexpr std::size_t kIdWidth = 10;
constexpr std::size_t kMaxCharWidth = 40;
constexpr uint32_t kDeletedEvery = 97;
constexpr uint32_t kPerMille = 1000;
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
constexpr uint64_t kSeed = 0x6864726d65646963;  // fixed: the tables are reproducible

struct Field {
  std::string name;
  char type;
  std::size_t width;
};

struct Settings {
  const char* file = nullptr;
  uint32_t record_length = 0;
  uint32_t size_mib = 0;
  uint32_t damaged_per_mille = 0;
};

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

bool parse_number(const char* text, uint32_t low, uint32_t high, uint32_t& out) {
  errno = 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

bool parse_settings(int argc, char** argv, Settings& s) {
  if (argc != 5) return false;
  s.file = argv[1];
  return parse_number(argv[2], kMinRecordLength, kMaxRecordLength, s.record_length) &&
         parse_number(argv[3], 1, kMaxSizeMib, s.size_mib) &&
         parse_number(argv[4], 0, kPerMille, s.damaged_per_mille);
}

// An ID field, then character fields of up to kMaxCharWidth bytes.
std::vector<Field> make_fields(uint32_t record_length) {
  std::vector<Field> fields{{"ID", 'N', kIdWidth}};
  std::size_t left = record_length - 1 - kIdWidth;
  for (int n = 1; left > 0; ++n) {
    const std::size_t width = left < kMaxCharWidth ? left : kMaxCharWidth;
    fields.push_back({"TEXT" + std::to_string(n), 'C', width});
    left -= width;
  }
  return fields;
}

void put_le16(uint8_t* at, std::size_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

void put_le32(uint8_t* at, uint32_t value) {
  for (std::size_t k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>((value >> (8 * k)) & 0xFF);
}

std::vector<uint8_t> make_header(const std::vector<Field>& fields, uint32_t record_length,
                                 uint32_t records) {
  const std::size_t header_length = kHeaderPrefix + kDescriptorSize * fields.size() + 1;
  std::vector<uint8_t> header(header_length, 0);
  header[0] = 0x03;  // dBASE III without memo
  header[1] = 124;   // last update 2024-01-01, fixed so that the bytes never change
  header[2] = 1;
  header[3] = 1;
  put_le32(&header[4], records);
  put_le16(&header[8], header_length);
  put_le16(&header[10], record_length);
  for (std::size_t f = 0; f < fields.size(); ++f) {
    uint8_t* d = &header[kHeaderPrefix + kDescriptorSize * f];
    std::memcpy(d, fields[f].name.data(), fields[f].name.size());
    d[11] = static_cast<uint8_t>(fields[f].type);
    d[16] = static_cast<uint8_t>(fields[f].width);
  }
  header[header_length - 1] = 0x0D;
  return header;
}

// Mostly letters, some blanks, as names and addresses would be.
void fill_text(uint8_t* at, std::size_t width, Random& random) {
  static constexpr std::array<char, 32> kAlphabet{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H',
                                                  'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
                                                  'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X',
                                                  'Y', 'Z', 'E', 'A', 'I', 'O', ' ', ' '};
  uint64_t bits = 0;
  for (std::size_t k = 0; k < width; ++k) {
    if (k % 12 == 0) bits = random.next();
    at[k] = static_cast<uint8_t>(kAlphabet[bits & 31]);
    bits >>= 5;
  }
}

void fill_id(uint8_t* at, uint32_t record) {
  std::array<char, kIdWidth + 1> text{};
  std::snprintf(text.data(), text.size(), "%10u", record + 1);
  std::memcpy(at, text.data(), kIdWidth);
}

// One control byte (0x01 to 0x1F) somewhere in the character fields.
void damage(uint8_t* record, uint32_t record_length, Random& random) {
  const uint64_t r = random.next();
  const std::size_t first_char = 1 + kIdWidth;
  const std::size_t at = first_char + r % (record_length - first_char);
  record[at] = static_cast<uint8_t>(1 + (r >> 32) % 31);
}

void make_record(uint8_t* record, const Settings& s, const std::vector<Field>& fields,
                 uint32_t i, Random& random) {
  record[0] = i % kDeletedEvery == kDeletedEvery - 1 ? '*' : ' ';
  std::size_t at = 1;
  for (const Field& field : fields) {
    if (field.type == 'N') {
      fill_id(record + at, i);
    } else {
      fill_text(record + at, field.width, random);
    }
    at += field.width;
  }
  if (i % kPerMille < s.damaged_per_mille) damage(record, s.record_length, random);
}

bool write_all(std::FILE* out, const uint8_t* data, std::size_t size) {
  return std::fwrite(data, 1, size, out) == size;
}

int write_table(const Settings& s) {
  const std::vector<Field> fields = make_fields(s.record_length);
  const uint64_t bytes = uint64_t{s.size_mib} << 20;
  const auto records = static_cast<uint32_t>(bytes / s.record_length);
  std::FILE* out = std::fopen(s.file, "wb");
  if (out == nullptr) {
    std::perror(s.file);
    return 1;
  }
  bool ok = write_all(out, make_header(fields, s.record_length, records).data(),
                      kHeaderPrefix + kDescriptorSize * fields.size() + 1);
  const std::size_t per_chunk = kChunkBytes / s.record_length;
  std::vector<uint8_t> chunk(per_chunk * s.record_length);
  Random random{kSeed ^ s.record_length};
  uint32_t damaged = 0;
  uint32_t deleted = 0;
  for (uint32_t i = 0; ok && i < records;) {
    std::size_t filled = 0;
    for (; filled < per_chunk && i < records; ++filled, ++i) {
      uint8_t* record = &chunk[filled * s.record_length];
      make_record(record, s, fields, i, random);
      if (i % kPerMille < s.damaged_per_mille) ++damaged;
      if (record[0] == '*') ++deleted;
    }
    ok = write_all(out, chunk.data(), filled * s.record_length);
  }
  const uint8_t eof_marker = 0x1A;
  ok = ok && write_all(out, &eof_marker, 1);
  if (std::fclose(out) != 0 || !ok) {
    std::perror(s.file);
    return 1;
  }
  std::printf("records %u damaged %u deleted %u\n", records, damaged, deleted);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!parse_settings(argc, argv, settings)) {
    std::fprintf(stderr,
                 "usage: hdrmedic_make_table FILE RECORD_LENGTH(%u-%u) SIZE_MIB(1-%u) "
                 "DAMAGED_PER_MILLE(0-1000)\n",
                 kMinRecordLength, kMaxRecordLength, kMaxSizeMib);
    return 2;
  }
  return write_table(settings);
}
