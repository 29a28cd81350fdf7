// What the libFuzzer targets share: fatal errors that throw instead of ending
// the process, broken invariants reported through the sanitizer runtime,
// the program run as the shell would run it, files written and read back,
// a temporary folder of the process's own, and the standard streams sent to
// libFuzzer's sink unless its command line says otherwise.
#pragma once

#include <sanitizer/common_interface_defs.h>
#include <stdlib.h>  // mkdtemp

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "run/options.h"
#include "run/run.h"
#include "support/errors.h"
#include "support/file_slots.h"
#include "table/dbf_table.h"

namespace fuzz_harness {

using Bytes = std::vector<uint8_t>;

struct FatalExit {
  int status;
};

[[noreturn]] inline void throw_fatal(int status) { throw FatalExit{status}; }

// A broken invariant: a report through the sanitizer runtime, then a crash
// that libFuzzer records with its input.
[[noreturn]] inline void broken(const char* what) {
  __sanitizer_report_error_summary(what);
  std::abort();
}

inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) broken("cannot write a fuzz file");
}

inline Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the program as the shell would, the process state as at its start;
// gives its exit status, and in `fatal` whether a fatal error ended it. A
// run that leaves a file slot open breaks an invariant.
inline int run_as_shell(std::vector<std::string> args, bool* fatal) {
  err_reset();
  args.insert(args.begin(), "hdrmedic");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = 0;
  *fatal = false;
  try {
    status = run_program(static_cast<int>(argv.size() - 1), argv.data());
  } catch (const FatalExit& exit) {
    status = exit.status;
    *fatal = true;
  }
  if (fs_open_count() != kPredefinedSlots) broken("a run left a file slot open");
  return status;
}

// A folder of the process's own (libFuzzer's jobs and forks each have
// theirs), named after `prefix`; the caller removes it at exit.
inline std::filesystem::path make_folder(const char* prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) broken("cannot make the fuzz directory");
  return pattern;
}

// For LLVMFuzzerInitialize: both standard streams go to libFuzzer's sink
// (-close_fd_mask=3) unless the command line says otherwise, and fatal
// errors throw.
inline void set_up_process(int* argc, char*** argv) {
  static std::vector<char*> args(*argv, *argv + *argc);
  static char sink[] = "-close_fd_mask=3";
  bool told = false;
  for (int i = 1; i < *argc; ++i) {
    told = told || std::string_view((*argv)[i]).starts_with("-close_fd_mask=");
  }
  if (!told) {
    args.push_back(sink);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size() - 1);
    *argv = args.data();
  }
  err_set_fatal_handler(throw_fatal);
}

}  // namespace fuzz_harness
