/*
 * Checks the byte-order, path and byte-reversal helpers against tables of inputs and expected
 * results. Each table-driven test walks its rows under a SCOPED_TRACE, so a failure names the row
 * that caused it. Pointer results are compared by address as well as by text, which pins down
 * where in the caller's string or buffer a helper points. One further test builds names longer
 * than the directory buffer to fix where the copy is cut.
 */
#include "support/helpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(ByteOrder, StoresAndLoadsLittleEndian) {
  struct Row {
    uint32_t value;
    int width;  // 2 or 4 bytes
    // Rows of width 2 leave the last two bytes zero, and only the first `width` bytes are
    // compared.
    std::array<uint8_t, 4> bytes;
  };
  const Row rows[] = {
      {1000, 4, {0xE8, 0x03, 0x00, 0x00}},
      {0x0209, 2, {0x09, 0x02}},
      {0xFFFFFFFFu, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
      {0x80402010u, 4, {0x10, 0x20, 0x40, 0x80}},
      {0xFFFF, 2, {0xFF, 0xFF}},
      {0x8001, 2, {0x01, 0x80}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    // Odd offset: the helpers must not need aligned buffers.
    std::array<uint8_t, 7> buffer{};
    uint8_t* field = buffer.data() + 1;
    if (row.width == 4) {
      EXPECT_EQ(put_le32(field, row.value), field);
      EXPECT_EQ(get_le32(row.bytes.data()), row.value);
    } else {
      EXPECT_EQ(put_le16(field, static_cast<uint16_t>(row.value)), field);
      EXPECT_EQ(get_le16(row.bytes.data()), row.value);
    }
    const auto width = static_cast<std::size_t>(row.width);
    EXPECT_EQ(std::vector<uint8_t>(field, field + width),
              std::vector<uint8_t>(row.bytes.begin(), row.bytes.begin() + row.width));
    EXPECT_EQ(buffer[0], 0);
    // The byte just past the field must still be zero: index 5 for a 4-byte store, index 3 for a
    // 2-byte one.
    EXPECT_EQ(buffer[1 + width], 0);
  }
}

TEST(PathHelpers, SplitNamesAsDescribed) {
  struct Row {
    const char* name;
    const char* extension;  // nullptr: none
    // A lone trailing dot counts as an extension, so "SALES." gains nothing, while the dot in
    // "OLD.DIR/SALES" belongs to the directory and ".dbf" is added.
    const char* with_default;
    const char* stripped;
    // Keeps its closing separator or drive colon, so `directory` followed by `last_component`
    // gives `name` again in every row.
    const char* directory;
    const char* last_component;
  };
  const Row rows[] = {
      {"C:\\DATA\\SALES.DBF", ".DBF", "C:\\DATA\\SALES.DBF", "C:\\DATA\\SALES", "C:\\DATA\\",
       "SALES.DBF"},
      {"..\\SALES", nullptr, "..\\SALES.dbf", "..\\SALES", "..\\", "SALES"},
      {"OLD.DIR/SALES", nullptr, "OLD.DIR/SALES.dbf", "OLD.DIR/SALES", "OLD.DIR/", "SALES"},
      {"SALES.", ".", "SALES.", "SALES", "", "SALES."},
      {"C:SALES", nullptr, "C:SALES.dbf", "C:SALES", "C:", "SALES"},
      {"SALES", nullptr, "SALES.dbf", "SALES", "", "SALES"},
      {"dir/.hidden", ".hidden", "dir/.hidden", "dir/", "dir/", ".hidden"},
      {"A.B.C", ".C", "A.B.C", "A.B", "", "A.B.C"},
      {"C:x.y", ".y", "C:x.y", "C:x", "C:", "x.y"},
      {"dir/", nullptr, "dir/.dbf", "dir/", "dir/", ""},
      {"", nullptr, ".dbf", "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const char* extension = path_extension(row.name);
    if (row.extension == nullptr) {
      EXPECT_EQ(extension, nullptr);
    } else {
      ASSERT_NE(extension, nullptr);
      // Compares addresses, not text: for "A.B.C" the result must be the name's own pointer plus 5
      // - 2 = 3.
      EXPECT_EQ(extension, row.name + std::strlen(row.name) - std::strlen(row.extension));
    }

    std::array<char, 64> buffer{};
    std::strcpy(buffer.data(), row.name);
    EXPECT_EQ(path_add_extension(buffer.data(), ".dbf"), buffer.data());
    EXPECT_STREQ(buffer.data(), row.with_default);

    // The name is copied in afresh because path_add_extension changed the buffer in place.
    std::strcpy(buffer.data(), row.name);
    EXPECT_EQ(path_strip_extension(buffer.data()), buffer.data());
    EXPECT_STREQ(buffer.data(), row.stripped);

    EXPECT_STREQ(path_directory(row.name), row.directory);
    const char* start = path_name(row.name);
    EXPECT_EQ(start, row.name + std::strlen(row.name) - std::strlen(row.last_component));
    // Asked again after path_name, to show that call leaves the directory result unchanged.
    EXPECT_STREQ(path_directory(row.name), row.directory);
  }
}

TEST(PathHelpers, DirectoryOfOverlongNameIsCutToTheBuffer) {
  std::string name(kDirectoryBufferSize + 40, 'a');
  name[10] = '/';
  name[kDirectoryBufferSize + 20] = '/';
  const char* directory = path_directory(name.c_str());
  // The separator past the buffer's reach is not seen; the copy is cut.
  EXPECT_EQ(std::string(directory), name.substr(0, 11));
  // path_name is not bound by the buffer: it finds the far separator at kDirectoryBufferSize + 20
  // and points one past it.
  EXPECT_EQ(path_name(name.c_str()), name.c_str() + kDirectoryBufferSize + 21);

  std::string no_separator(kDirectoryBufferSize * 2, 'b');
  EXPECT_STREQ(path_directory(no_separator.c_str()), "");
  std::string all_separators(kDirectoryBufferSize * 2, '/');
  // One byte of the buffer goes to the terminator.
  EXPECT_EQ(std::strlen(path_directory(all_separators.c_str())), kDirectoryBufferSize - 1);
}

TEST(ReverseBytes, SwapsFromTheOutsideIn) {
  struct Row {
    std::vector<uint8_t> before;
    // May be smaller than the vector: with n = 3, {1, 2, 3, 9} style rows keep their last byte,
    // and a zero byte inside the range does not end the reversal.
    uint16_t n;
    std::vector<uint8_t> after;
  };
  const Row rows[] = {
      {{1, 2, 3, 4, 5}, 5, {5, 4, 3, 2, 1}},
      {{1, 2, 3, 4}, 4, {4, 3, 2, 1}},
      {{1, 0, 3, 9}, 3, {3, 0, 1, 9}},
      {{7, 8}, 1, {7, 8}},
      {{7, 8}, 0, {7, 8}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    std::vector<uint8_t> bytes = row.before;
    reverse_bytes(bytes.data(), row.n);
    EXPECT_EQ(bytes, row.after);
  }
}

}  // namespace
