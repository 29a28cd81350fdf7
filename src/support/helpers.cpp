/*
 * Splits file names at separators and dots, converts them to and from filesystem paths, reverses
 * bytes, formats text and reads the local date. Two backward scans, one for the extension's dot
 * and one for the end of the directory, serve all the name functions. These edit the caller's
 * string or return pointers into it, except path_directory(), which copies into a shared buffer.
 */
#include "support/helpers.h"

#include <ctime>

#include <algorithm>
#include <cstdarg>
#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstring>

namespace {

bool is_component_separator(char c) {
  return c == '\\' || c == '/';
}

bool is_directory_separator(char c) {
  return is_component_separator(c) || c == ':';
}

// Offset of the dot that starts the extension, or -1.
std::ptrdiff_t extension_offset(const char* name) {
  if (name == nullptr) return -1;
  for (std::size_t i = std::strlen(name); i > 0; --i) {
    const char c = name[i - 1];
    // A separator met before a dot ends the search, so "dir.old/file" has no extension.
    if (is_component_separator(c)) return -1;
    if (c == '.') return static_cast<std::ptrdiff_t>(i - 1);
  }
  return -1;
}

// Length of the directory part of the first `length` characters of `name`.
std::size_t directory_length(const char* name, std::size_t length) {
  // Stops just past the last separator: "a/b.dbf" gives 2, a bare name 0.
  std::size_t i = length;
  while (i > 0 && !is_directory_separator(name[i - 1])) --i;
  return i;
}

std::array<char, kDirectoryBufferSize> directory_buffer{};

}  // namespace

char* path_extension(char* name) {
  const std::ptrdiff_t offset = extension_offset(name);
  // Offset 0 is a real find: ".dbf" is all extension.
  return offset < 0 ? nullptr : name + offset;
}

const char* path_extension(const char* name) {
  const std::ptrdiff_t offset = extension_offset(name);
  return offset < 0 ? nullptr : name + offset;
}

char* path_add_extension(char* name, const char* extension) {
  // A trailing dot counts as an extension, so "table." stays as it is.
  if (name != nullptr && extension != nullptr && path_extension(name) == nullptr) {
    std::strcat(name, extension);
  }
  return name;
}

char* path_strip_extension(char* name) {
  char* dot = path_extension(name);
  if (dot != nullptr) *dot = '\0';
  return name;
}

const char* path_directory(const char* name) {
  std::size_t length = 0;
  if (name != nullptr) {
    length = std::min(std::strlen(name), directory_buffer.size() - 1);
    std::memcpy(directory_buffer.data(), name, length);
  }
  // The copy has no terminator until here; a null name leaves length 0 and so yields an empty
  // string.
  directory_buffer[directory_length(directory_buffer.data(), length)] = '\0';
  return directory_buffer.data();
}

const char* path_name(const char* name) {
  if (name == nullptr) return nullptr;
  // Measured on the whole name, so a name longer than the buffer still gives
  // its last component.
  return name + directory_length(name, std::strlen(name));
}

void reverse_bytes(uint8_t* buffer, uint16_t n) {
  // With n at 0, n - 1 below would wrap to a huge index.
  if (buffer == nullptr || n < 2) return;
  std::size_t low = 0;
  std::size_t high = static_cast<std::size_t>(n) - 1;
  while (low < high) {
    const uint8_t swapped = buffer[low];
    buffer[low++] = buffer[high];
    buffer[high--] = swapped;
  }
}

std::filesystem::path path_of_name(const std::string& name) {
#if defined(_WIN32)
  // The char8_t string makes the path read the bytes as UTF-8.
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
#else
  return std::filesystem::path(name);
#endif
}

std::string name_of_path(const std::filesystem::path& path) {
#if defined(_WIN32)
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.string();
#endif
}

std::string text_of(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up `args`, so the writing pass needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  // A negative length means a formatting error and gives an empty text, as zero does.
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length));
    // The extra byte is the string's own terminator, which vsnprintf overwrites with another zero.
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

std::optional<CalendarDay> local_today() {
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return std::nullopt;
  std::tm local{};
#if defined(_WIN32)
  if (localtime_s(&local, &now) != 0) return std::nullopt;
#else
  if (localtime_r(&now, &local) == nullptr) return std::nullopt;
#endif
  // tm_mon counts from 0, so March arrives as 2 and leaves as 3.
  return CalendarDay{local.tm_year, local.tm_mon + 1, local.tm_mday};
}

