// The lines the record scan prints for each record, formatted by hand: on
// short records the scan prints a progress line every 50 records, and a
// formatted print for each cost more than reading the records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Each line is 30 characters wide before its line end.
constexpr std::size_t kScanLineLength = 31;
using ScanLine = std::array<char, kScanLineLength>;

// The bytes of "%10ld" and 20 blanks, then "\r", for a record number from 0
// to 2^31 - 1.
ScanLine progress_line(int32_t record_number);

// The bytes of "%10ld  %11d  %5c\n" with a record number from 0 to 2^31 - 1,
// a repair count from 0 to 65535, and 'Y' or 'N' for the end-of-file flag.
ScanLine record_line(int32_t record_number, int count, bool eof_flag);

// Writes the line to `stream` in one call.
void put_line(std::FILE* stream, const ScanLine& line);
