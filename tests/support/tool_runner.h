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
  int signal = 0;          // the signal that ended the process, or 0
  bool timed_out = false;  // killed by the watchdog of ToolSetup::time_limit_seconds
};

// Runs the executable with `args` in `workdir` (the current directory when
// empty), with no standard input. `file_size_limit` > 0 sets RLIMIT_FSIZE in
// bytes, with SIGXFSZ ignored, so writes past it fail with EFBIG.
ToolResult run_tool(const std::vector<std::string>& args,
                    const std::filesystem::path& workdir = {}, long long file_size_limit = 0);

// What each standard stream of the tool is.
enum class StreamSetup {
  kCaptured,  // a file, read into ToolResult (standard input: the null device)
  kClosed,    // no descriptor at all
  kFull,      // /dev/full: every write fails with ENOSPC
  kPipe,      // standard output only: a pipe that RunningTool reads
};

struct ToolSetup {
  std::vector<std::string> args;
  std::filesystem::path workdir;
  StreamSetup in = StreamSetup::kCaptured;
  StreamSetup out = StreamSetup::kCaptured;
  StreamSetup err = StreamSetup::kCaptured;
  bool ignore_sigpipe = false;
  // > 0: RLIMIT_FSIZE in bytes. A write past it fails with EFBIG while
  // SIGXFSZ is ignored; with `file_size_signal` the signal is sent instead.
  long long file_size_limit = 0;
  bool file_size_signal = false;
  // A watchdog, not a measure: a run still going after this long is killed
  // and reported as timed out. 0: wait for it however long it takes.
  int time_limit_seconds = 0;
};

ToolResult run_tool(const ToolSetup& setup);

// A run whose standard output is a pipe the test holds, so that the test can
// keep the run inside its record scan (a full pipe stops it at its next
// write) and act on its files meanwhile.
class RunningTool {
 public:
  explicit RunningTool(ToolSetup setup);  // setup.out is made kPipe
  ~RunningTool();
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

  // Waits, reading nothing, until the pipe holds at least half its capacity:
  // the run has opened its files and is past its summary, and with more left
  // to report than the pipe holds it cannot end before the pipe is read.
  // False when the run ended first or the watchdog fired.
  bool wait_until_held();
  // Reads what the pipe holds and everything that follows, to its end.
  void drain();
  // Closes the test's end of the pipe: the run's next write breaks it.
  void close_pipe();
  void send(int signal_number);
  // Waits for the end of the run (with the setup's watchdog).
  ToolResult finish();

 private:
  ToolSetup setup_;
  int pid_ = -1;
  int pipe_fd_ = -1;
  std::string out_;
  std::filesystem::path err_path_;
  int err_fd_ = -1;
};

// The banner the tool prints first.
std::string banner();

}  // namespace testing_dbf
