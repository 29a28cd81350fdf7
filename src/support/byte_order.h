// The byte orders of the files' numbers: little-endian in tables and dBASE
// memo files, big-endian in FoxPro memo files. The one set of readers and
// writers; each takes a pointer to as many bytes as the number has.
#pragma once

#include <cstdint>

inline uint16_t get_le16(const uint8_t* src) {
  return static_cast<uint16_t>(unsigned{src[0]} | (unsigned{src[1]} << 8));
}

inline uint32_t get_le32(const uint8_t* src) {
  return uint32_t{src[0]} | (uint32_t{src[1]} << 8) | (uint32_t{src[2]} << 16) |
         (uint32_t{src[3]} << 24);
}

inline uint16_t get_be16(const uint8_t* src) {
  return static_cast<uint16_t>((unsigned{src[0]} << 8) | unsigned{src[1]});
}

inline uint32_t get_be32(const uint8_t* src) {
  return (uint32_t{src[0]} << 24) | (uint32_t{src[1]} << 16) | (uint32_t{src[2]} << 8) |
         uint32_t{src[3]};
}

inline uint8_t* put_le16(uint8_t* dest, uint16_t value) {
  dest[0] = static_cast<uint8_t>(value & 0xFFu);
  dest[1] = static_cast<uint8_t>((value >> 8) & 0xFFu);
  return dest;
}

inline uint8_t* put_le32(uint8_t* dest, uint32_t value) {
  for (int i = 0; i < 4; ++i) dest[i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFFu);
  return dest;
}

inline uint8_t* put_be32(uint8_t* dest, uint32_t value) {
  for (int i = 0; i < 4; ++i) dest[3 - i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFFu);
  return dest;
}
