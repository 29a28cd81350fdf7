#include "run/report_lines.h"

namespace {

constexpr std::size_t kNumberWidth = 10;
constexpr std::size_t kCountWidth = 11;
constexpr std::size_t kGap = 2;

// Writes `value` right-aligned into the `width` characters at `field`, which
// hold blanks; a value with more digits than the width keeps its low ones.
void put_number(char* field, std::size_t width, uint32_t value) {
  std::size_t at = width;
  do {
    field[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && at > 0);
}

ScanLine blank_line() {
  ScanLine line;
  line.fill(' ');
  return line;
}

uint32_t unsigned_of(int64_t value) { return value < 0 ? 0 : static_cast<uint32_t>(value); }

}  // namespace

ScanLine progress_line(int32_t record_number) {
  ScanLine line = blank_line();
  put_number(line.data(), kNumberWidth, unsigned_of(record_number));
  line[kScanLineLength - 1] = '\r';
  return line;
}

ScanLine record_line(int32_t record_number, int count, bool eof_flag) {
  ScanLine line = blank_line();
  put_number(line.data(), kNumberWidth, unsigned_of(record_number));
  put_number(line.data() + kNumberWidth + kGap, kCountWidth, unsigned_of(count));
  line[kScanLineLength - 2] = eof_flag ? 'Y' : 'N';
  line[kScanLineLength - 1] = '\n';
  return line;
}

void put_line(std::FILE* stream, const ScanLine& line) {
#if defined(__GLIBC__)
  fwrite_unlocked(line.data(), 1, line.size(), stream);
#else
  std::fwrite(line.data(), 1, line.size(), stream);
#endif
}
