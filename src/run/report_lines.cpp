/*
 * Builds the scan's lines byte by byte in a ScanLine and hands each to stdio whole. The builders
 * append from left to right through line.size, and nothing checks bounds: kRoom must hold the
 * longest line, 40 bytes with a 19-digit record number.
 */
#include "run/report_lines.h"

namespace {

constexpr std::size_t kNumberWidth = 10;
constexpr std::size_t kCountWidth = 11;
constexpr std::size_t kGap = 2;
constexpr std::size_t kProgressBlanks = 20;
constexpr std::size_t kFlagWidth = 5;

// Appends `value` right-aligned in a field of at least `width` characters,
// wider when it has more digits, as "%*ld" prints it.
void put_number(ScanLine& line, std::size_t width, uint64_t value) {
  // Digits come lowest first, so 150 is gathered as 0, 5, 1 and copied out backwards; 20 places
  // hold any uint64_t.
  std::array<char, 20> digits{};
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t pad = count; pad < width; ++pad) line.bytes[line.size++] = ' ';
  while (count > 0) line.bytes[line.size++] = digits[--count];
}

void put_blanks(ScanLine& line, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) line.bytes[line.size++] = ' ';
}

// A negative number becomes 0, where a bare cast would wrap to a huge one.
uint64_t unsigned_of(int64_t value) { return value < 0 ? 0 : static_cast<uint64_t>(value); }

}  // namespace

ScanLine progress_line(int64_t record_number) {
  ScanLine line;
  put_number(line, kNumberWidth, unsigned_of(record_number));
  put_blanks(line, kProgressBlanks);
  line.bytes[line.size++] = '\r';
  return line;
}

ScanLine record_line(int64_t record_number, int count, bool eof_flag) {
  ScanLine line;
  put_number(line, kNumberWidth, unsigned_of(record_number));
  put_blanks(line, kGap);
  put_number(line, kCountWidth, unsigned_of(count));
  // 2 + 5 - 1 = 6 blanks put the flag letter in the last of its five columns.
  put_blanks(line, kGap + kFlagWidth - 1);
  line.bytes[line.size++] = eof_flag ? 'Y' : 'N';
  line.bytes[line.size++] = '\n';
  return line;
}

void put_line(std::FILE* stream, const ScanLine& line) {
#if defined(__GLIBC__)
  // This call takes no stream lock, so no other thread may use the stream meanwhile.
  fwrite_unlocked(line.bytes.data(), 1, line.size, stream);
#else
  std::fwrite(line.bytes.data(), 1, line.size, stream);
#endif
}
