/*
 * Runs the tool as a child process and collects its output and how it ended in a ToolResult, with
 * one implementation for Windows and one for POSIX systems. run_tool sends captured output to
 * temporary files and reads them back after the run, so a full pipe cannot stall the tool.
 * RunningTool puts standard output on a pipe instead, so a test can let the tool block on it,
 * drain it or close it during the run. finish ends such a run: it waits for the process and then
 * gives it up, leaving wait_until_held nothing to watch.
 */
#include "support/tool_runner.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#endif

namespace testing_dbf {
namespace {

// A file that cannot be opened reads as an empty string, the same as a stream that got no output.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text of the raw bytes, with line ends as on Linux.
void finish_text(ToolResult& result) {
#if defined(_WIN32)
  result.out = lf_lines(result.raw_out);
  result.err = lf_lines(result.raw_err);
#else
  result.out = result.raw_out;
  result.err = result.raw_err;
#endif
}

}  // namespace

std::string lf_lines(const std::string& text) {
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops a CR only where an LF follows at once: "a\r\r\n" becomes "a\r\n", and a lone CR stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines.push_back(text[i]);
  }
  return lines;
}

#if defined(_WIN32)

namespace {

std::wstring wide(const std::string& utf8) {
  // MultiByteToWideChar fails on a length of zero, so empty text returns early. Below, the first
  // call measures and the second fills; as the byte count is passed, no terminator gets into the
  // result.
  if (utf8.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                         nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), length);
  return text;
}

// One argument as the C runtime's command-line parser takes it back apart:
// quoted when it is empty or holds a blank, tab or quote; a quote escaped by a
// backslash, and backslashes doubled where they come before a quote.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote becomes three: two that stand for the backslash and one that
    // escapes the quote.
    if (c == L'"') backslashes = backslashes * 2 + 1;
    text.append(backslashes, L'\\');
    backslashes = 0;
    text.push_back(c);
  }
  // The closing quote comes right after these, so they are doubled as well; a single one would
  // escape that quote and run the argument on into the next.
  text.append(backslashes * 2, L'\\');
  text.push_back(L'"');
  return text;
}

// The program path must come first: start passes CreateProcessW no application name, so Windows
// takes the program from this line.
std::wstring command_line(const std::vector<std::string>& args) {
  std::wstring command = quoted(std::filesystem::path(HDRMEDIC_EXE).make_preferred().wstring());
  for (const std::string& arg : args) command += L" " + quoted(wide(arg));
  return command;
}

// Owns one handle and closes it on reset or destruction. Copying is deleted because two owners
// would close the same handle twice.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : h_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  // Both values mean no handle: CreateFileW fails with INVALID_HANDLE_VALUE, while start and
  // child_handle return nullptr for none.
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (valid()) CloseHandle(h_);
    h_ = handle;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// A handle the child inherits: a fresh capture file, or the null device.
HANDLE inheritable(const std::wstring& name, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(name.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The process id keeps test processes that run side by side apart, and the serial number separates
// the captures of one process.
std::filesystem::path capture_file(const char* tag) {
  static unsigned serial = 0;
  return std::filesystem::temp_directory_path() /
         ("hdrmedic-" + std::string(tag) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
          std::to_string(++serial));
}

// The handle the child gets for a stream set up as `setup`: nullptr leaves
// it without one. kPipe is set up by RunningTool.
HANDLE child_handle(StreamSetup setup, bool input, const std::filesystem::path& capture) {
  switch (setup) {
    case StreamSetup::kCaptured:
      return input ? inheritable(L"NUL", false) : inheritable(capture.wstring(), true);
    case StreamSetup::kClosed:
      return nullptr;
    case StreamSetup::kFull:
    case StreamSetup::kPipe:
      break;
  }
  throw std::logic_error("no such standard stream on Windows");
}

// Exit statuses of a process that Wine (or Windows) could not get going:
// nothing of the tool ran, so the run may be tried again.
bool failed_to_start(DWORD status) {
  return status == 0xC0000142 /* STATUS_DLL_INIT_FAILED */ ||
         status == 0xC0000135 /* STATUS_DLL_NOT_FOUND */ ||
         status == 0xC000009A /* STATUS_INSUFFICIENT_RESOURCES */;
}

// Starts the tool with the three handles (nullptr: none); the process handle,
// or nullptr when it did not start.
HANDLE start(const ToolSetup& setup, HANDLE in, HANDLE out, HANDLE err) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  // Without this flag Windows would ignore the three handles below, and a stream meant to be
  // missing would not be.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  const std::wstring dir = setup.workdir.wstring();
  // Under load Wine now and then fails to bring up a new process.
  constexpr int kStarts = 5;
  for (int attempt = 0; attempt < kStarts; ++attempt) {
    std::wstring line = command_line(setup.args);  // CreateProcessW may write into it
    PROCESS_INFORMATION process{};
    // The TRUE lets the child inherit the stream handles, which were created inheritable for this.
    // With an empty workdir the child starts in the test's own directory.
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       dir.empty() ? nullptr : dir.c_str(), &startup, &process)) {
      // The thread handle has no further use here; the process handle passes to the caller, who
      // must close it.
      CloseHandle(process.hThread);
      return process.hProcess;
    }
    Sleep(200);
  }
  return nullptr;
}

// Waits for the process, killing it once `time_limit_seconds` (0: none) have
// passed; false when it had to be killed.
bool wait_for(HANDLE process, int time_limit_seconds, ToolResult& result) {
  const DWORD limit = time_limit_seconds > 0 ? static_cast<DWORD>(time_limit_seconds) * 1000 : INFINITE;
  if (WaitForSingleObject(process, limit) != WAIT_OBJECT_0) {
    TerminateProcess(process, 1);
    // TerminateProcess can return before the process is gone, so this waits until it can no longer
    // write to its captures.
    WaitForSingleObject(process, INFINITE);
    result.timed_out = true;
    return false;
  }
  DWORD status = 0;
  // A status such as 0xC0000142 turns negative as an int; run_once casts it back before it asks
  // failed_to_start.
  if (GetExitCodeProcess(process, &status)) result.status = static_cast<int>(status);
  return true;
}

void take_capture(const std::filesystem::path& file, std::string& text) {
  text = slurp(file);
  // A failed removal does not spoil the result. A closed stream, for one, never had a capture file
  // to remove.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

// One run with the standard streams as `setup` says; false when the process
// did not get going.
bool run_once(const ToolSetup& setup, ToolResult& result) {
  const std::filesystem::path out_file = capture_file("out");
  const std::filesystem::path err_file = capture_file("err");
  bool started = false;
  {
    Handle in(child_handle(setup.in, true, {}));
    Handle out(child_handle(setup.out, false, out_file));
    Handle err(child_handle(setup.err, false, err_file));
    Handle process(start(setup, in.get(), out.get(), err.get()));
    // The child holds its own copies by now, so the test gives up its handles before it waits.
    in.reset();
    out.reset();
    err.reset();
    if (process.valid() && wait_for(process.get(), setup.time_limit_seconds, result)) {
      started = !failed_to_start(static_cast<DWORD>(result.status));
    } else {
      // A run killed at its time limit did start, so run_tool takes its result and does not try
      // again.
      started = process.valid();
    }
  }
  take_capture(out_file, result.raw_out);
  take_capture(err_file, result.raw_err);
  return started;
}

// Used both to create the pipe and to judge how full it is: wait_until_held takes half of it,
// 32768 bytes, as the sign that output is piling up.
constexpr DWORD kPipeCapacity = 64 * 1024;

}  // namespace

bool file_size_limit_available() { return false; }

bool stream_setup_available(StreamSetup setup) { return setup != StreamSetup::kFull; }

ToolResult run_tool(const ToolSetup& setup) {
  if (setup.file_size_limit > 0) throw std::logic_error("no file size limit on Windows");
  constexpr int kRuns = 5;
  ToolResult result;
  for (int run = 0; run < kRuns; ++run) {
    // Each attempt begins with a fresh result, so nothing of a failed one is carried over. When
    // all five fail, the status stays -1.
    result = ToolResult{};
    if (run_once(setup, result)) break;
    result.status = -1;
    Sleep(200);
  }
  finish_text(result);
  return result;
}

RunningTool::RunningTool(ToolSetup setup) : setup_(std::move(setup)) {
  setup_.out = StreamSetup::kPipe;
  err_path_ = capture_file("err");
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, kPipeCapacity)) return;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);  // the test's end stays here
  pipe_ = read_end;
  // This owner closes the test's copy of the write end when the constructor returns. If it stayed
  // open, drain would never see the end of the output.
  Handle out(write_end);
  Handle in(child_handle(setup_.in, true, {}));
  Handle err(child_handle(setup_.err, false, err_path_));
  process_ = start(setup_, in.get(), out.get(), err.get());
}

RunningTool::~RunningTool() {
  if (process_ != nullptr) {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
  }
  close_pipe();
  std::error_code ignored;
  std::filesystem::remove(err_path_, ignored);
}

bool RunningTool::wait_until_held() {
  if (process_ == nullptr || pipe_ == nullptr) return false;
  using Clock = std::chrono::steady_clock;
  const int limit = setup_.time_limit_seconds > 0 ? setup_.time_limit_seconds : 60;
  const auto deadline = Clock::now() + std::chrono::seconds(limit);
  while (Clock::now() < deadline) {
    DWORD held = 0;
    // Counts the waiting bytes without taking them, so that looking does not make room for the
    // tool to write on.
    if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &held, nullptr)) return false;
    if (held >= kPipeCapacity / 2) return true;
    if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return false;
    Sleep(2);
  }
  return false;
}

void RunningTool::drain() {
  if (pipe_ == nullptr) return;
  std::array<char, 65536> buffer{};
  DWORD got = 0;
  // Blocks while the tool is quiet and ends when ReadFile fails, which it does once the pipe is
  // empty and its write ends are closed.
  while (ReadFile(pipe_, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
         got > 0) {
    out_.append(buffer.data(), got);
  }
}

void RunningTool::close_pipe() {
  if (pipe_ != nullptr) CloseHandle(pipe_);
  pipe_ = nullptr;
}

ToolResult RunningTool::finish() {
  ToolResult result;
  if (process_ != nullptr) {
    // A run that writes on must find its pipe read, or it would never end.
    if (pipe_ != nullptr) drain();
    wait_for(process_, setup_.time_limit_seconds, result);
    CloseHandle(process_);
    // Tells the destructor that there is no process left to kill or handle to close.
    process_ = nullptr;
  }
  result.raw_out = out_;
  take_capture(err_path_, result.raw_err);
  finish_text(result);
  return result;
}

#else

namespace {


constexpr int kNoDescriptor = -1;

// Descriptors the child gets as 0, 1 and 2 (kNoDescriptor: left closed).
struct ChildStreams {
  std::array<int, 3> fds{kNoDescriptor, kNoDescriptor, kNoDescriptor};
};

// /dev/null and /dev/full give a new descriptor that start must close, while `captured` is handed
// back as it came and stays with its owner. For standard input start passes kNoDescriptor, so
// kPipe there leaves the stream closed.
int open_for(StreamSetup setup, int target, int captured) {
  switch (setup) {
    case StreamSetup::kCaptured:
      return target == 0 ? open("/dev/null", O_RDONLY) : captured;
    case StreamSetup::kFull:
      return open("/dev/full", target == 0 ? O_RDONLY : O_WRONLY);
    case StreamSetup::kPipe:
      return captured;
    case StreamSetup::kClosed:
      break;
  }
  return kNoDescriptor;
}

// Runs in the forked child and never returns: execv replaces the process, or it leaves with status
// 127. It leaves through _exit, which skips the exit handlers and stdio buffers copied from the
// test.
[[noreturn]] void exec_child(const ToolSetup& setup, const ChildStreams& streams) {
  std::vector<std::string> argv_text{HDRMEDIC_EXE};
  argv_text.insert(argv_text.end(), setup.args.begin(), setup.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Every descriptor in place before any is closed, so that no open lands on
  // a number meant to stay closed.
  for (int target = 0; target < 3; ++target) {
    const int fd = streams.fds[static_cast<std::size_t>(target)];
    // The copy made by dup2 lacks the close-on-exec flag, so a pipe end created with O_CLOEXEC
    // lives on as descriptor 1 after execv.
    if (fd != kNoDescriptor && fd != target) dup2(fd, target);
  }
  for (int target = 0; target < 3; ++target) {
    if (streams.fds[static_cast<std::size_t>(target)] == kNoDescriptor) close(target);
  }
  for (const int fd : streams.fds) {
    if (fd > 2) close(fd);
  }
  // An ignored signal stays ignored across execv, so whatever the test process ignores is undone
  // first. The SIGPIPE choice has to come after this loop, which would otherwise reset it.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(signal_number, SIG_DFL);
  if (setup.ignore_sigpipe) signal(SIGPIPE, SIG_IGN);
  // The mask of blocked signals survives execv too; a signal blocked in the test would stay
  // pending in the tool when send delivers it.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!setup.workdir.empty() && chdir(setup.workdir.c_str()) != 0) _exit(127);
  // With SIGXFSZ ignored, a write beyond the size limit fails with EFBIG and the tool can report
  // it; with the default action the signal kills the tool.
  signal(SIGXFSZ, setup.file_size_signal ? SIG_DFL : SIG_IGN);
  if (setup.file_size_limit > 0) {
    const auto bytes = static_cast<rlim_t>(setup.file_size_limit);
    rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  execv(argv[0], argv.data());
  _exit(127);
}

// Waits for `pid`, killing it once `time_limit_seconds` (0: none) have passed.
void wait_for(int pid, int time_limit_seconds, ToolResult& result) {
  using Clock = std::chrono::steady_clock;
  // With a limit of 0 this is already past, but then waitpid blocks and the loop is left before
  // the deadline is looked at.
  const auto deadline = Clock::now() + std::chrono::seconds(time_limit_seconds);
  int wstatus = 0;
  while (true) {
    const int flags = time_limit_seconds > 0 ? WNOHANG : 0;
    const pid_t reaped = waitpid(pid, &wstatus, flags);
    if (reaped == pid) break;
    // When waitpid fails, the result keeps the status and signal it came with.
    if (reaped < 0) return;
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // Collects the killed child so that no zombie stays behind. Its SIGKILL is not recorded as
      // the signal; timed_out alone tells of it.
      waitpid(pid, &wstatus, 0);
      result.timed_out = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
}

struct CaptureFile {
  std::string path;
  int fd = kNoDescriptor;

  explicit CaptureFile(const char* kind) {
    std::string pattern = std::string("/tmp/hdrmedic-") + kind + "-XXXXXX";
    // mkstemp writes the final name into `pattern`, so the path is copied afterwards. On failure
    // it returns -1, which equals kNoDescriptor, and the destructor then closes nothing.
    fd = mkstemp(pattern.data());
    path = pattern;
  }
  ~CaptureFile() {
    if (fd != kNoDescriptor) close(fd);
    unlink(path.c_str());
  }
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;
  // Opens the file anew by its path, so reading starts at byte 0 wherever the child's writes left
  // the offset of `fd`.
  std::string text() const { return slurp(path); }
};

// Starts the tool; `pipe_write` is its standard output when setup.out is kPipe.
int start(const ToolSetup& setup, int out_fd, int err_fd, int pipe_write) {
  ChildStreams streams;
  streams.fds[0] = open_for(setup.in, 0, kNoDescriptor);
  streams.fds[1] = open_for(setup.out, 1, setup.out == StreamSetup::kPipe ? pipe_write : out_fd);
  streams.fds[2] = open_for(setup.err, 2, err_fd);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) exec_child(setup, streams);
  for (std::size_t i = 0; i < streams.fds.size(); ++i) {
    const int fd = streams.fds[i];
    // Closes what open_for opened for this run. The capture files and the pipe end belong to the
    // callers, who still use or close them.
    if (fd != kNoDescriptor && fd != out_fd && fd != err_fd && fd != pipe_write) close(fd);
  }
  return pid;
}

}  // namespace

bool file_size_limit_available() { return true; }

bool stream_setup_available(StreamSetup) { return true; }

ToolResult run_tool(const ToolSetup& setup) {
  CaptureFile out("out");
  CaptureFile err("err");
  ToolResult result;
  if (out.fd < 0 || err.fd < 0) return result;
  const int pid = start(setup, out.fd, err.fd, kNoDescriptor);
  // A failed fork gives -1; the result then keeps its defaults and the captures read as empty.
  if (pid > 0) wait_for(pid, setup.time_limit_seconds, result);
  result.raw_out = out.text();
  result.raw_err = err.text();
  finish_text(result);
  return result;
}

RunningTool::RunningTool(ToolSetup setup) : setup_(std::move(setup)) {
  setup_.out = StreamSetup::kPipe;
  char err_template[] = "/tmp/hdrmedic-err-XXXXXX";
  err_fd_ = mkstemp(err_template);
  err_path_ = err_template;
  std::array<int, 2> fds{};
  if (err_fd_ < 0) return;
  // O_CLOEXEC keeps the read end out of the tool. If the tool held one itself, close_pipe would
  // not make its next write fail or raise SIGPIPE.
  if (pipe2(fds.data(), O_CLOEXEC) != 0) return;
  pipe_fd_ = fds[0];
  pid_ = start(setup_, kNoDescriptor, err_fd_, fds[1]);
  // The tool has its own copy. If the test kept this one, read in drain would never return 0.
  close(fds[1]);
}

RunningTool::~RunningTool() {
  // The check matters beyond skipping work: kill with -1 would signal every process the user may
  // signal.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (pipe_fd_ >= 0) close(pipe_fd_);
  if (err_fd_ >= 0) close(err_fd_);
  unlink(err_path_.c_str());
}

bool RunningTool::wait_until_held() {
  if (pid_ <= 0 || pipe_fd_ < 0) return false;
  const int capacity = fcntl(pipe_fd_, F_GETPIPE_SZ);
  if (capacity <= 0) return false;
  using Clock = std::chrono::steady_clock;
  const int limit = setup_.time_limit_seconds > 0 ? setup_.time_limit_seconds : 60;
  const auto deadline = Clock::now() + std::chrono::seconds(limit);
  while (Clock::now() < deadline) {
    int held = 0;
    // FIONREAD counts the waiting bytes and leaves them there, so the tool stays held. With a
    // capacity of 65536, 32768 waiting bytes are enough.
    if (ioctl(pipe_fd_, FIONREAD, &held) != 0) return false;
    if (held >= capacity / 2) return true;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // waitpid has just collected the child, and its number may be given to another process, so
      // send and the destructor must no longer use it. A later finish returns the output but no
      // exit status.
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

void RunningTool::drain() {
  if (pipe_fd_ < 0) return;
  std::array<char, 65536> buffer{};
  while (true) {
    const ssize_t got = read(pipe_fd_, buffer.data(), buffer.size());
    if (got > 0) {
      // Adds to what earlier calls took, so output drained before finish is still part of the
      // result.
      out_.append(buffer.data(), static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;
  }
}

void RunningTool::close_pipe() {
  if (pipe_fd_ >= 0) close(pipe_fd_);
  // Marks the pipe as closed, so finish skips drain and the destructor does not close a number
  // that may be in use again.
  pipe_fd_ = -1;
}

void RunningTool::send(int signal_number) {
  if (pid_ > 0) kill(pid_, signal_number);
}

ToolResult RunningTool::finish() {
  ToolResult result;
  if (pid_ > 0) {
    // A run that writes on must find its pipe read, or it would never end.
    if (pipe_fd_ >= 0) drain();
    wait_for(pid_, setup_.time_limit_seconds, result);
    pid_ = -1;
  }
  result.raw_out = out_;
  // The file is read but not removed here; the destructor unlinks it.
  result.raw_err = slurp(err_path_);
  finish_text(result);
  return result;
}

#endif

ToolResult run_tool(const std::vector<std::string>& args, const std::filesystem::path& workdir,
                    long long file_size_limit) {
  // The streams, the time limit and the signal choices keep the defaults of ToolSetup.
  ToolSetup setup;
  setup.args = args;
  setup.workdir = workdir;
  setup.file_size_limit = file_size_limit;
  return run_tool(setup);
}

// The line ends are plain LF, so this compares with the text that finish_text leaves in `out`, and
// on Windows not with `raw_out` where that holds CR LF.
std::string banner() {
  return "HDRMEDIC v108 Jan 28 1991 by the HDRMEDIC developers\n"
         "-- Checks up/cleans up dBASE IV/III/II file headers/data\n\n";
}

}  // namespace testing_dbf
