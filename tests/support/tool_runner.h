// Runs the built hdrmedic executable and captures what it prints.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_dbf {

struct ToolResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs the executable with `args` in `workdir` (the current directory when
// empty), with no standard input. `file_size_limit` > 0 sets RLIMIT_FSIZE in
// bytes, with SIGXFSZ ignored, so writes past it fail with EFBIG.
ToolResult run_tool(const std::vector<std::string>& args,
                    const std::filesystem::path& workdir = {}, long long file_size_limit = 0);

// The banner the tool prints first.
std::string banner();

}  // namespace testing_dbf
