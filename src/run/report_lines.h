// The lines the record scan prints for each record, formatted by hand: on
// short records the scan prints a progress line every 50 records, and a
// formatted print for each cost more than reading the records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// A line is 30 characters wide before its line end while its record number
// has at most 10 digits; a longer number widens it, as the print would.
struct ScanLine {
  static constexpr std::size_t kRoom = 64;  // the widest 64-bit number's line fits
  std::array<char, kRoom> bytes{};
  std::size_t size = 0;

  const char* begin() const { return bytes.data(); }
  const char* end() const { return bytes.data() + size; }
};

// The bytes of "%10ld" and 20 blanks, then "\r", for a record number from 0
// up, as a 64-bit long prints it.
ScanLine progress_line(int64_t record_number);

// The bytes of "%10ld  %11d  %5c\n" with a record number from 0 up (as a
// 64-bit long prints it), a repair count from 0 to 65535, and 'Y' or 'N' for
// the end-of-file flag.
ScanLine record_line(int64_t record_number, int count, bool eof_flag);

// Writes the line to `stream` in one call.
void put_line(std::FILE* stream, const ScanLine& line);
