#include "run/console_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/table_builder.h"
#include "table/dbf_table.h"
#include "table/table_test_support.h"

namespace {

using namespace table_test;

// The summary of `table` as the console report prints it on standard output.
std::string summary_of(const DbfTable* table) {
  testing::internal::CaptureStdout();
  ConsoleReport report;
  report.summary(table_summary(table));
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(Summary, TypeTextFromTheVersionByte) {
  struct Case {
    uint8_t version;
    const char* text;
  };
  const Case cases[] = {
      {0x02, "dBASE II"},         {0x03, "dBASE III/IV"},     {0x83, "dBASE III/IV"},
      {0x8B, "dBASE III/IV"},     {0xF5, "dBASE III/IV"},     {0x00, "dBASE III/IV"},
      {0x43, "SQL Table"},        {0x63, "SQL System Table"}, {0xE5, "SQL System Table"},
      {0x30, "dBASE III/IV"},     {0x40, "SQL Table"},        {0xC3, "SQL Table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.version});
    EXPECT_STREQ(dbf_type_text(c.version), c.text);
    DbfTable table{};
    table.version = c.version;
    const std::string second_line = std::string("\t       DBF type: ") + c.text + "\n";
    EXPECT_NE(summary_of(&table).find(second_line), std::string::npos);
  }
}

TEST(Summary, EightLinesExactly) {
  struct Case {
    const char* label;
    uint8_t version;
    int32_t file_size;
    uint16_t record_length, header_length;
    int32_t record_count;
    int16_t field_count;
    uint8_t mdx;
    const char* expected;
  };
  const Case cases[] = {
      {"plain", 0x03, 190, 20, 129, 3, 3, 0,
       "\t       DBF name: dir/t.dbf\n"
       "\t       DBF type: dBASE III/IV\n"
       "\t       DBF size: 190 bytes\n"
       "\t    record size: 20 bytes\n"
       "\t    header size: 129 bytes\n"
       "\t   # of records: 3\n"
       "\t    # of fields: 3\n"
       "\t production MDX: NO \n"},
      {"extremes", 0x8B, -1, 65535, 65535, -1, -1, 1,
       "\t       DBF name: dir/t.dbf\n"
       "\t       DBF type: dBASE III/IV\n"
       "\t       DBF size: -1 bytes\n"
       "\t    record size: 65535 bytes\n"
       "\t    header size: 65535 bytes\n"
       "\t   # of records: 4294967295\n"
       "\t    # of fields: -1\n"
       "\t production MDX: YES\n"},
      {"count_with_high_bit", 0x02, 2147483647, 1, 521, INT32_MIN, 32, 0,
       "\t       DBF name: dir/t.dbf\n"
       "\t       DBF type: dBASE II\n"
       "\t       DBF size: 2147483647 bytes\n"
       "\t    record size: 1 bytes\n"
       "\t    header size: 521 bytes\n"
       "\t   # of records: 2147483648\n"
       "\t    # of fields: 32\n"
       "\t production MDX: NO \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DbfTable table{};
    dbf_set_name(&table, "dir/t.dbf");
    table.version = c.version;
    table.file_size = c.file_size;
    table.record_length = c.record_length;
    table.header_length = c.header_length;
    table.record_count = c.record_count;
    table.field_count = c.field_count;
    table.production_mdx = c.mdx;
    EXPECT_EQ(summary_of(&table), c.expected);
  }
}

TEST(Summary, PrintsToStandardOutput) {
  DbfTable table{};
  dbf_set_name(&table, "x.dbf");
  table.record_count = 7;
  EXPECT_EQ(summary_of(&table),
            "\t       DBF name: x.dbf\n"
            "\t       DBF type: dBASE III/IV\n"
            "\t       DBF size: 0 bytes\n"
            "\t    record size: 0 bytes\n"
            "\t    header size: 0 bytes\n"
            "\t   # of records: 7\n"
            "\t    # of fields: 0\n"
            "\t production MDX: NO \n");
}

using SummaryTest = TableTest;

TEST_F(SummaryTest, ShowsTheOpenedTable) {
  const std::string path = put("DATA.dbf", testing_dbf::build_table(three_field_spec()));
  OpenTable t;
  ASSERT_EQ(t.open(path.substr(0, path.size() - 4)), 0);
  dbf_set_record_count(t.get(), 12);  // what the run may set after the open
  EXPECT_EQ(summary_of(t.get()), "\t       DBF name: " + path +
                                     "\n"
                                     "\t       DBF type: dBASE III/IV\n"
                                     "\t       DBF size: 190 bytes\n"
                                     "\t    record size: 20 bytes\n"
                                     "\t    header size: 129 bytes\n"
                                     "\t   # of records: 12\n"
                                     "\t    # of fields: 3\n"
                                     "\t production MDX: NO \n");
}

}  // namespace
