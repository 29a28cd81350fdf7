// Tables past 2 and 4 GiB under the built executable. The files are sparse:
// their records are mostly zeros the file system keeps no blocks for, laid
// out so that the zeros are valid (binary fields, whose bytes are never
// judged, after deletion flags written where a record needs one), and a
// run reads them from the page cache in moments.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/expected_output.h"
#include "support/large_file.h"
#include "support/table_builder.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testing_dbf::build_table;
using testing_dbf::Bytes;
using testing_dbf::kGiB;
using testing_dbf::run_tool;
using testing_dbf::TableSpec;
using testing_dbf::TempDir;
using testing_dbf::ToolResult;
using testing_dbf::write_file;

// A header's count has 32 bits: a file of more records than that (here of
// records of the deletion flag alone) is read, but a clean run that would
// write its count is refused before it writes anything.
TEST(LargeTable, CountBeyondThirtyTwoBitsIsRefusedForACleanRun) {
  TempDir dir;
  TableSpec spec;
  spec.record_count = 0;
  const Bytes header = build_table(spec);
  const fs::path table = dir / "t.dbf";
  write_file(table, header);
  const std::uintmax_t size = 4 * kGiB + 100;
  if (const std::string why = testing_dbf::make_sparse(table, size); !why.empty()) {
    GTEST_SKIP() << why;
  }
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"t.dbf", "/C", "/R?"}, {"t.dbf", "/C", "/R?", "/Oo.dbf"}}) {
    SCOPED_TRACE(args.back());
    const ToolResult r = run_tool(args, dir.path());
    EXPECT_EQ(r.status, 2);
    // Every byte after the 33-byte header is a record of one byte.
    EXPECT_NE(r.out.find("\t   # of records: " + std::to_string(size - 33) + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, testing_dbf::error_line(testing_dbf::kParamError, "",
                                             "record count beyond 4294967295, the most a header "
                                             "holds"));
    EXPECT_EQ(testing_dbf::dir_entries(dir.path()), std::vector<std::string>{"t.dbf"});
    EXPECT_EQ(fs::file_size(table), size);
    EXPECT_EQ(testing_dbf::read_head(table, header.size()), header);
  }
}

}  // namespace
