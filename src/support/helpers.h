// File-name helpers, formatted texts, today's date; the byte-order readers
// and writers come with it (support/byte_order.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "support/byte_order.h"


// Backslash and slash separate path components; the colon also does for
// path_directory() and path_name().

// The dot that starts the last component's extension, or nullptr.
char* path_extension(char* name);
const char* path_extension(const char* name);

// Appends `extension` (dot included) when `name` has none. The caller's
// buffer must have room for it. Returns `name`.
char* path_add_extension(char* name, const char* extension);

// Ends `name` at the dot of its extension, if any. Returns `name`.
char* path_strip_extension(char* name);

// The directory part, closing separator kept, in one static buffer that every
// call overwrites. A longer name than the buffer holds is cut to fit.
constexpr std::size_t kDirectoryBufferSize = FILENAME_MAX + 1;
const char* path_directory(const char* name);

// Where the last component of `name` starts.
const char* path_name(const char* name);

// A file name as the program holds it, the bytes of its argument, as a
// std::filesystem path, and back. On Windows those bytes are UTF-8 (the
// program's code page), which a path made from a plain string would take in
// another code page; elsewhere they pass unchanged.
std::filesystem::path path_of_name(const std::string& name);
std::string name_of_path(const std::filesystem::path& path);

void reverse_bytes(uint8_t* buffer, uint16_t n);

// printf into a string. MinGW's stdio is the GNU-style one (%zu, %lld), but
// unless told so the compiler checks formats against the Microsoft runtime's.
#if defined(__MINGW32__)
[[gnu::format(gnu_printf, 1, 2)]]
#else
[[gnu::format(printf, 1, 2)]]
#endif
std::string text_of(const char* format, ...);

// A calendar day: years since 1900, month 1 to 12, day 1 to 31.
struct CalendarDay {
  int years_since_1900;
  int month;
  int day;
};

// Today in local time, the one place the program asks the clock; nothing
// when the clock gives no time. Safe while other threads ask too.
std::optional<CalendarDay> local_today();

