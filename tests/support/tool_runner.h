// Runs the built hdrmedic executable and captures what it prints.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_dbf {

struct ToolResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  // Standard output and error with their line ends as on Linux: on Windows
  // the tool's text-mode streams end lines in CRLF, given here as LF.
  std::string out;
  std::string err;
  // The bytes as the tool wrote them.
  std::string raw_out;
  std::string raw_err;
  int signal = 0;          // the signal that ended the process, or 0 (always on Windows)
  bool timed_out = false;  // killed by the watchdog of ToolSetup::time_limit_seconds
};

// Whether run_tool can limit the size of the files the tool writes: POSIX
// systems have RLIMIT_FSIZE; Windows has no such limit.
bool file_size_limit_available();

// Runs the executable with `args` in `workdir` (the current directory when
// empty), with standard input from the null device. `file_size_limit` > 0
// sets RLIMIT_FSIZE in bytes, with SIGXFSZ ignored, so writes past it fail
// with EFBIG; only where file_size_limit_available().
ToolResult run_tool(const std::vector<std::string>& args,
                    const std::filesystem::path& workdir = {}, long long file_size_limit = 0);

// What each standard stream of the tool is.
enum class StreamSetup {
  kCaptured,  // a file, read into ToolResult (standard input: the null device)
  kClosed,    // no descriptor (on Windows: no handle) at all
  kFull,      // /dev/full: every write fails with ENOSPC; POSIX systems only
  kPipe,      // standard output only: a pipe that RunningTool reads
};

// Whether this platform has `setup`: Windows has no device that is always full.
bool stream_setup_available(StreamSetup setup);

struct ToolSetup {
  std::vector<std::string> args;
  std::filesystem::path workdir;
  StreamSetup in = StreamSetup::kCaptured;
  StreamSetup out = StreamSetup::kCaptured;
  StreamSetup err = StreamSetup::kCaptured;
  bool ignore_sigpipe = false;  // POSIX systems only
  // > 0: RLIMIT_FSIZE in bytes. A write past it fails with EFBIG while
  // SIGXFSZ is ignored; with `file_size_signal` the signal is sent instead.
  // Only where file_size_limit_available().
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
#if !defined(_WIN32)
  void send(int signal_number);  // Windows has no signals to send another process
#endif
  // Waits for the end of the run (with the setup's watchdog).
  ToolResult finish();

 private:
  ToolSetup setup_;
#if defined(_WIN32)
  void* process_ = nullptr;  // HANDLE of the run
  void* pipe_ = nullptr;     // HANDLE of the pipe's reading end
#else
  int pid_ = -1;
  int pipe_fd_ = -1;
  int err_fd_ = -1;
#endif
  std::string out_;
  std::filesystem::path err_path_;
};

// `text` with every CRLF as LF.
std::string lf_lines(const std::string& text);

// The banner the tool prints first.
std::string banner();

}  // namespace testing_dbf
