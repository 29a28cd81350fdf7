#include "run/report_lines.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

std::string text_of(const ScanLine& line) { return {line.begin(), line.end()}; }

// The formats the scan's lines have always been printed with, with a long of
// 64 bits (as on 64-bit Linux; "%lld" gives the same everywhere).
std::string printed_progress(int64_t n) {
  std::array<char, 80> text{};
  std::snprintf(text.data(), text.size(), "%10lld                    \r", static_cast<long long>(n));
  return text.data();
}

std::string printed_record(int64_t n, int count, bool eof) {
  std::array<char, 80> text{};
  std::snprintf(text.data(), text.size(), "%10lld  %11d  %5c\n", static_cast<long long>(n), count,
                eof ? 'Y' : 'N');
  return text.data();
}

// Past 2^31 - 1 the numbers of a table beyond 2 GiB; past 10 digits (a count
// worked out from a file of more than 2^32 records) the field widens.
TEST(ReportLinesTest, SameBytesAsTheFormattedPrints) {
  for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{9}, int64_t{10}, int64_t{49}, int64_t{50},
                    int64_t{99}, int64_t{100}, int64_t{12345}, int64_t{999999999},
                    int64_t{1000000000}, int64_t{INT32_MAX}, int64_t{INT32_MAX} + 1,
                    int64_t{UINT32_MAX}, int64_t{UINT32_MAX} + 1, int64_t{9999999999},
                    int64_t{10000000000}, int64_t{123456789012345}, INT64_MAX}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(text_of(progress_line(n)), printed_progress(n));
    for (int count : {0, 1, 9, 10, 150, 65535}) {
      EXPECT_EQ(text_of(record_line(n, count, false)), printed_record(n, count, false));
      EXPECT_EQ(text_of(record_line(n, count, true)), printed_record(n, count, true));
    }
  }
}

}  // namespace
