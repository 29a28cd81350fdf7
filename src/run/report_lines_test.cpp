#include "run/report_lines.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

std::string text_of(const ScanLine& line) { return {line.begin(), line.end()}; }

// The formats the scan's lines have always been printed with.
std::string printed_progress(int32_t n) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%10ld                    \r", static_cast<long>(n));
  return text.data();
}

std::string printed_record(int32_t n, int count, bool eof) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%10ld  %11d  %5c\n", static_cast<long>(n), count,
                eof ? 'Y' : 'N');
  return text.data();
}

TEST(ReportLinesTest, SameBytesAsTheFormattedPrints) {
  for (int32_t n : {0, 1, 9, 10, 49, 50, 99, 100, 12345, 999999999, 1000000000, INT32_MAX}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(text_of(progress_line(n)), printed_progress(n));
    for (int count : {0, 1, 9, 10, 150, 65535}) {
      EXPECT_EQ(text_of(record_line(n, count, false)), printed_record(n, count, false));
      EXPECT_EQ(text_of(record_line(n, count, true)), printed_record(n, count, true));
    }
  }
}

}  // namespace
