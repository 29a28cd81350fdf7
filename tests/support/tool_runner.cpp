#include "support/tool_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

namespace testing_dbf {
namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr int kNoDescriptor = -1;

// Descriptors the child gets as 0, 1 and 2 (kNoDescriptor: left closed).
struct ChildStreams {
  std::array<int, 3> fds{kNoDescriptor, kNoDescriptor, kNoDescriptor};
};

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
    if (fd != kNoDescriptor && fd != target) dup2(fd, target);
  }
  for (int target = 0; target < 3; ++target) {
    if (streams.fds[static_cast<std::size_t>(target)] == kNoDescriptor) close(target);
  }
  for (const int fd : streams.fds) {
    if (fd > 2) close(fd);
  }
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(signal_number, SIG_DFL);
  if (setup.ignore_sigpipe) signal(SIGPIPE, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!setup.workdir.empty() && chdir(setup.workdir.c_str()) != 0) _exit(127);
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
  const auto deadline = Clock::now() + std::chrono::seconds(time_limit_seconds);
  int wstatus = 0;
  while (true) {
    const int flags = time_limit_seconds > 0 ? WNOHANG : 0;
    const pid_t reaped = waitpid(pid, &wstatus, flags);
    if (reaped == pid) break;
    if (reaped < 0) return;
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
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
    fd = mkstemp(pattern.data());
    path = pattern;
  }
  ~CaptureFile() {
    if (fd != kNoDescriptor) close(fd);
    unlink(path.c_str());
  }
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;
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
    if (fd != kNoDescriptor && fd != out_fd && fd != err_fd && fd != pipe_write) close(fd);
  }
  return pid;
}

}  // namespace

ToolResult run_tool(const ToolSetup& setup) {
  CaptureFile out("out");
  CaptureFile err("err");
  ToolResult result;
  if (out.fd < 0 || err.fd < 0) return result;
  const int pid = start(setup, out.fd, err.fd, kNoDescriptor);
  if (pid > 0) wait_for(pid, setup.time_limit_seconds, result);
  result.out = out.text();
  result.err = err.text();
  return result;
}

ToolResult run_tool(const std::vector<std::string>& args, const std::filesystem::path& workdir,
                    long long file_size_limit) {
  ToolSetup setup;
  setup.args = args;
  setup.workdir = workdir;
  setup.file_size_limit = file_size_limit;
  return run_tool(setup);
}

RunningTool::RunningTool(ToolSetup setup) : setup_(std::move(setup)) {
  setup_.out = StreamSetup::kPipe;
  char err_template[] = "/tmp/hdrmedic-err-XXXXXX";
  err_fd_ = mkstemp(err_template);
  err_path_ = err_template;
  std::array<int, 2> fds{};
  if (err_fd_ < 0) return;
  if (pipe2(fds.data(), O_CLOEXEC) != 0) return;
  pipe_fd_ = fds[0];
  pid_ = start(setup_, kNoDescriptor, err_fd_, fds[1]);
  close(fds[1]);
}

RunningTool::~RunningTool() {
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
    if (ioctl(pipe_fd_, FIONREAD, &held) != 0) return false;
    if (held >= capacity / 2) return true;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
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
      out_.append(buffer.data(), static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;
  }
}

void RunningTool::close_pipe() {
  if (pipe_fd_ >= 0) close(pipe_fd_);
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
  result.out = out_;
  result.err = slurp(err_path_);
  return result;
}

std::string banner() {
  return "HDRMEDIC v108 Jan 28 1991 by the HDRMEDIC developers\n"
         "-- Checks up/cleans up dBASE IV/III/II file headers/data\n\n";
}

}  // namespace testing_dbf
