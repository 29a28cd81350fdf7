// A run never leaves a table, or any other file, worse than it found it:
// closed standard streams, every kind of name already taken by the /O file,
// signals and failures while a new file is written, a report that cannot be
// written, special files named as tables, and another program holding or
// changing a table that is repaired in place.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/expected_output.h"
#include "support/table_builder.h"
#include "support/table_layout.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testing_dbf::build_table;
using testing_dbf::Bytes;
using testing_dbf::dir_entries;
using testing_dbf::error_line;
using testing_dbf::read_file;
using testing_dbf::run_tool;
using testing_dbf::RunningTool;
using testing_dbf::StreamSetup;
using testing_dbf::TableSpec;
using testing_dbf::TempDir;
using testing_dbf::ToolResult;
using testing_dbf::ToolSetup;
using testing_dbf::write_file;
using Names = std::vector<std::string>;
using Args = std::vector<std::string>;

// Far more than any run here needs; only a hang comes near it.
constexpr int kWatchdogSeconds = 30;

constexpr uint8_t kRecordLength = 20;
constexpr std::size_t kBadByte = 4;

// Records of 20 bytes; every `bad_every`-th one (from record 0) has a
// control byte at byte 4.
TableSpec table_of(std::size_t records, std::size_t bad_every) {
  TableSpec spec;
  spec.fields = {{"TEXT", 'C', kRecordLength - 1}};
  for (std::size_t i = 0; i < records; ++i) {
    std::string record = " " + std::string(kRecordLength - 1, 'a');
    if (i % bad_every == 0) record[kBadByte] = '\x01';
    spec.records.push_back(record);
  }
  return spec;
}

// Every record bad: the report of a scan outgrows any pipe many times over.
TableSpec noisy_table() { return table_of(30000, 1); }

// The records of `bytes` as a completed clean run leaves them.
Bytes repaired(const TableSpec& spec, Bytes bytes, std::size_t bad_every) {
  const uint32_t first = testing_dbf::first_record_offset(spec);
  for (std::size_t i = 0; i < spec.records.size(); i += bad_every) {
    bytes.at(first + i * kRecordLength + kBadByte) = ' ';
  }
  return bytes;
}

void expect_only_error_line(const ToolResult& r, const std::string& line) {
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.ends_with(line)) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\a'), 1) << r.err;
}

ToolSetup setup_in(const fs::path& dir, Args args) {
  ToolSetup setup;
  setup.args = std::move(args);
  setup.workdir = dir;
  setup.time_limit_seconds = kWatchdogSeconds;
  return setup;
}

const std::vector<Args> kModes = {{"t.dbf"}, {"t.dbf", "/C"}, {"t.dbf", "/C", "/Oo.dbf"}};

std::string mode_label(const Args& args) {
  std::string label;
  for (const std::string& a : args) label += a + " ";
  return label;
}

// What /U tells of the undo file of t.dbf in `dir`, but when its newest
// entry was written.
std::string undo_told(const fs::path& dir) {
  std::istringstream lines(run_tool({"t.dbf", "/U"}, dir).out);
  std::string told;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("undo entries:") == std::string::npos) told += line + "\n";
  }
  return told;
}

// ---- Closed standard streams ----

struct StreamCase {
  const char* label;
  StreamSetup in;
  StreamSetup out;
  StreamSetup err;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.label; }

class ClosedStandardStream : public ::testing::TestWithParam<StreamCase> {};

// A closed descriptor is opened on the null device before any table is
// opened: what the run writes to that stream goes nowhere, and every file
// ends byte for byte as after a run with all three streams open.
TEST_P(ClosedStandardStream, LeavesTheFilesOfARunWithAllThreeOpen) {
  const StreamCase& c = GetParam();
  // More than 50 records, so progress lines go to standard error.
  const TableSpec spec = table_of(300, 7);
  const Bytes input = build_table(spec);
  for (const Args& args : kModes) {
    SCOPED_TRACE(mode_label(args));
    TempDir reference;
    TempDir dir;
    write_file(reference / "t.dbf", input);
    write_file(dir / "t.dbf", input);

    const ToolResult want = run_tool(args, reference.path());
    ToolSetup setup = setup_in(dir.path(), args);
    setup.in = c.in;
    setup.out = c.out;
    setup.err = c.err;
    const ToolResult got = run_tool(setup);

    EXPECT_FALSE(got.timed_out);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(want.status, 0);
    if (c.out == StreamSetup::kCaptured) {
      EXPECT_EQ(got.out, want.out);
    }
    if (c.err == StreamSetup::kCaptured) {
      EXPECT_EQ(got.err, want.err);
    }
    ASSERT_EQ(dir_entries(dir.path()), dir_entries(reference.path()));
    for (const std::string& name : dir_entries(dir.path())) {
      // An undo entry holds the second it was written in, which two runs
      // need not share: what it would restore is the same.
      if (name.ends_with(".undo")) {
        EXPECT_EQ(undo_told(dir.path()), undo_told(reference.path()));
        continue;
      }
      EXPECT_EQ(read_file(dir / name), read_file(reference / name)) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, ClosedStandardStream,
    ::testing::Values(
        StreamCase{"output", StreamSetup::kCaptured, StreamSetup::kClosed, StreamSetup::kCaptured},
        StreamCase{"error", StreamSetup::kCaptured, StreamSetup::kCaptured, StreamSetup::kClosed},
        StreamCase{"input_and_error", StreamSetup::kClosed, StreamSetup::kCaptured,
                   StreamSetup::kClosed},
        StreamCase{"all_three", StreamSetup::kClosed, StreamSetup::kClosed, StreamSetup::kClosed}),
    [](const auto& p) { return std::string(p.param.label); });

// ---- Names already taken for the new file ----

struct TakenName {
  const char* label;
  // Puts something under o.dbf in `dir`; false where this system cannot.
  std::function<bool(const fs::path&)> make;
  // Whether what was put there is still there as it was.
  std::function<bool(const fs::path&)> intact;
};

void PrintTo(const TakenName& t, std::ostream* os) { *os << t.label; }

const Bytes kKept{'k', 'e', 'e', 'p'};

bool put_kept(const fs::path& dir, fs::perms perms) {
  write_file(dir / "o.dbf", kKept);
  fs::permissions(dir / "o.dbf", perms);
  return true;
}

// Windows keeps no permission bits beyond a read-only flag.
bool kept_with(const fs::path& dir, fs::perms perms) {
#if defined(_WIN32)
  (void)perms;
  const bool same_perms = true;
#else
  const bool same_perms = fs::status(dir / "o.dbf").permissions() == perms;
#endif
  return fs::is_regular_file(fs::symlink_status(dir / "o.dbf")) && same_perms &&
         read_file(dir / "o.dbf") == kKept;
}

// False where the platform has no FIFOs (Windows).
bool make_fifo(const fs::path& path) {
#if defined(_WIN32)
  (void)path;
  return false;
#else
  return mkfifo(path.c_str(), 0600) == 0;
#endif
}

bool link_to(const fs::path& dir, const char* target) {
  std::error_code error;
  fs::create_symlink(target, dir / "o.dbf", error);
  return !error;
}

bool still_links_to(const fs::path& dir, const char* target) {
  std::error_code error;
  return fs::is_symlink(fs::symlink_status(dir / "o.dbf")) &&
         fs::read_symlink(dir / "o.dbf", error) == target;
}

const fs::perms kReadWrite = fs::perms::owner_read | fs::perms::owner_write;

const TakenName kTakenNames[] = {
    {"file", [](const fs::path& d) { return put_kept(d, kReadWrite); },
     [](const fs::path& d) { return kept_with(d, kReadWrite); }},
    // Windows has no file that may be written but not read.
    {"write_only_file",
     [](const fs::path& d) {
#if defined(_WIN32)
       (void)d;
       return false;
#else
       return put_kept(d, fs::perms::owner_write);
#endif
     },
     [](const fs::path& d) { return kept_with(d, fs::perms::owner_write); }},
    {"dangling_link", [](const fs::path& d) { return link_to(d, "gone.dbf"); },
     [](const fs::path& d) { return still_links_to(d, "gone.dbf") && !fs::exists(d / "gone.dbf"); }},
    {"link_to_the_input", [](const fs::path& d) { return link_to(d, "t.dbf"); },
     [](const fs::path& d) { return still_links_to(d, "t.dbf"); }},
    {"fifo", [](const fs::path& d) { return make_fifo(d / "o.dbf"); },
     [](const fs::path& d) { return fs::is_fifo(fs::symlink_status(d / "o.dbf")); }},
    {"directory", [](const fs::path& d) { return fs::create_directory(d / "o.dbf"); },
     [](const fs::path& d) { return fs::is_directory(d / "o.dbf") && fs::is_empty(d / "o.dbf"); }},
};

class TakenOutputName : public ::testing::TestWithParam<TakenName> {};

// Refused at once, without waiting on a FIFO, following a link or emptying
// a file, before anything is written; the input stays as it was.
TEST_P(TakenOutputName, IsRefusedAndLeftAsItWas) {
  const TakenName& t = GetParam();
  TempDir dir;
  const TableSpec spec = table_of(100, 3);
  const Bytes input = build_table(spec);
  write_file(dir / "t.dbf", input);
  if (!t.make(dir.path())) GTEST_SKIP() << "cannot make " << t.label << " here";

  const ToolResult r = run_tool(setup_in(dir.path(), {"t.dbf", "/C", "/Oo.dbf"}));

  expect_only_error_line(r, error_line(testing_dbf::kExistsError, "o.dbf", "create"));
  EXPECT_TRUE(t.intact(dir.path()));
  EXPECT_EQ(read_file(dir / "t.dbf"), input);
  Names expected{"o.dbf", "t.dbf"};
  EXPECT_EQ(dir_entries(dir.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TakenOutputName, ::testing::ValuesIn(kTakenNames),
                         [](const auto& p) { return std::string(p.param.label); });

// A file that appears under the new name while the run writes its own is
// not replaced: the run ends with the same refusal, leaving that file alone.
TEST(NewFile, AppearingWhileTheRunWritesIsNotReplaced) {
  TempDir dir;
  const Bytes input = build_table(noisy_table());
  write_file(dir / "t.dbf", input);
  RunningTool run(setup_in(dir.path(), {"t.dbf", "/C", "/Oo.dbf"}));
  ASSERT_TRUE(run.wait_until_held());
  write_file(dir / "o.dbf", kKept);

  const ToolResult r = run.finish();

  expect_only_error_line(r, error_line(testing_dbf::kExistsError, "o.dbf", "create"));
  EXPECT_EQ(read_file(dir / "o.dbf"), kKept);
  EXPECT_EQ(read_file(dir / "t.dbf"), input);
  Names expected{"o.dbf", "t.dbf"};
  EXPECT_EQ(dir_entries(dir.path()), expected);
}

// The temporary names beside an asked name as long as a directory entry may
// be are cut to fit: the run completes and leaves just the asked pair, as a
// run into a short name writes it.
TEST(NewFile, NamedAsLongAsTheDirectoryAllowsIsWrittenWithItsMemoFile) {
  SKIP_WITHOUT_CORPUS();
  const std::string table = "infused_dbf/dbase_83.dbf";
  const std::string base(246, 'n');
  TempDir dir;
  TempDir reference;
  if (!std::ofstream(dir / (base + ".dbf"))) GTEST_SKIP() << "a path this long does not fit here";
  fs::remove(dir / (base + ".dbf"));
  testing_dbf::copy_corpus_table(table, dir.path());
  testing_dbf::copy_corpus_table(table, reference.path());
  const Bytes input = read_file(dir / "dbase_83.dbf");
  const Bytes memo = read_file(dir / "dbase_83.dbt");

  const ToolResult r = run_tool({"dbase_83.dbf", "/C", "/O" + base + ".dbf"}, dir.path());
  const ToolResult short_name = run_tool({"dbase_83.dbf", "/C", "/Onew.dbf"}, reference.path());

  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(short_name.status, 0) << short_name.err;
  EXPECT_EQ(dir_entries(dir.path()),
            (Names{"dbase_83.dbf", "dbase_83.dbt", base + ".dbf", base + ".dbt"}));
  EXPECT_EQ(read_file(dir / (base + ".dbf")), read_file(reference / "new.dbf"));
  EXPECT_EQ(read_file(dir / (base + ".dbt")), read_file(reference / "new.dbt"));
  EXPECT_EQ(read_file(dir / "dbase_83.dbf"), input);
  EXPECT_EQ(read_file(dir / "dbase_83.dbt"), memo);
}

// ---- A new file that does not get finished ----

#if !defined(_WIN32)  // Windows has no signals to send another process
bool is_temporary_of(const std::string& name, const std::string& final_name) {
  return name.starts_with(final_name + ".") && name.ends_with(".tmp");
}

class SignalWhileWritingNewFile : public ::testing::TestWithParam<int> {};

// While the run writes, the new file is under a temporary name beside the
// asked-for one; the signal removes it and ends the run as the signal does.
TEST_P(SignalWhileWritingNewFile, LeavesNothingUnderEitherName) {
  TempDir dir;
  const Bytes input = build_table(noisy_table());
  write_file(dir / "t.dbf", input);
  RunningTool run(setup_in(dir.path(), {"t.dbf", "/C", "/Oo.dbf"}));
  ASSERT_TRUE(run.wait_until_held());
  const Names during = dir_entries(dir.path());
  ASSERT_EQ(during.size(), 2u);
  EXPECT_TRUE(is_temporary_of(during[0], "o.dbf")) << during[0];

  run.send(GetParam());
  run.close_pipe();
  const ToolResult r = run.finish();

  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, GetParam());
  EXPECT_EQ(dir_entries(dir.path()), Names{"t.dbf"});
  EXPECT_EQ(read_file(dir / "t.dbf"), input);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalWhileWritingNewFile,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& p) { return std::string(sigabbrev_np(p.param)); });
#else
TEST(SignalWhileWritingNewFile, LeavesNothingUnderEitherName) {
  GTEST_SKIP() << "Windows has no signals to send another process";
}
#endif

// `hdrmedic t.dbf /C /Oo.dbf | head -3`: the reader goes away in the middle.
// On Windows a broken pipe is a failed write, as where SIGPIPE is ignored.
TEST(NewFile, ReaderOfTheReportGoingAwayLeavesNoFile) {
#if defined(_WIN32)
  for (const bool ignored : {true}) {
#else
  for (const bool ignored : {false, true}) {
#endif
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE default");
    TempDir dir;
    const Bytes input = build_table(noisy_table());
    write_file(dir / "t.dbf", input);
    ToolSetup setup = setup_in(dir.path(), {"t.dbf", "/C", "/Oo.dbf"});
    setup.ignore_sigpipe = ignored;
    RunningTool run(setup);
    ASSERT_TRUE(run.wait_until_held());

    run.close_pipe();
    const ToolResult r = run.finish();

    if (ignored) {
      expect_only_error_line(r, error_line(testing_dbf::kWriteError, "", "standard output"));
    } else {
#if !defined(_WIN32)
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.signal, SIGPIPE);
#endif
    }
    EXPECT_EQ(dir_entries(dir.path()), Names{"t.dbf"});
    EXPECT_EQ(read_file(dir / "t.dbf"), input);
  }
}

// ---- A report that cannot be written ----

// Standard output on a full device: found before anything is written.
TEST(LostReport, FailsTheRunBeforeAnyTableIsWritten) {
  if (!testing_dbf::stream_setup_available(StreamSetup::kFull)) {
    GTEST_SKIP() << "this platform has no device that is always full";
  }
  const TableSpec spec = table_of(300, 7);
  const Bytes input = build_table(spec);
  std::vector<Args> modes = kModes;
  modes.push_back({"t.dbf", "/D"});
  for (const Args& args : modes) {
    SCOPED_TRACE(mode_label(args));
    TempDir dir;
    write_file(dir / "t.dbf", input);
    ToolSetup setup = setup_in(dir.path(), args);
    setup.out = StreamSetup::kFull;

    const ToolResult r = run_tool(setup);

    expect_only_error_line(r, error_line(testing_dbf::kWriteError, "", "standard output"));
    EXPECT_EQ(read_file(dir / "t.dbf"), input);
    EXPECT_EQ(dir_entries(dir.path()), Names{"t.dbf"});
  }
}

// The reader goes away during an in-place run: the repairs written stay, and
// the run stops before its header rewrite instead of ending as a success.
TEST(LostReport, DuringAnInPlaceRunStopsItBeforeItsHeaderRewrite) {
  TempDir dir;
  const TableSpec spec = noisy_table();
  const Bytes input = build_table(spec);
  write_file(dir / "t.dbf", input);
  ToolSetup setup = setup_in(dir.path(), {"t.dbf", "/C"});
  setup.ignore_sigpipe = true;
  RunningTool run(setup);
  ASSERT_TRUE(run.wait_until_held());

  run.close_pipe();
  const ToolResult r = run.finish();

  expect_only_error_line(r, error_line(testing_dbf::kWriteError, "", "standard output"));
  EXPECT_EQ(read_file(dir / "t.dbf"), repaired(spec, input, 1));
}

// ---- Special files named as tables ----

struct SpecialName {
  const char* label;
  const char* name;
  std::function<bool(const fs::path&)> make;
};

void PrintTo(const SpecialName& s, std::ostream* os) { *os << s.label; }

bool device_link(const fs::path& dir, const char* name, const char* device) {
  std::error_code error;
  fs::create_symlink(device, dir / name, error);
  return !error && fs::exists(dir / name);
}

const SpecialName kSpecialNames[] = {
    {"fifo", "f.dbf", [](const fs::path& d) { return make_fifo(d / "f.dbf"); }},
    {"urandom", "u.dbf", [](const fs::path& d) { return device_link(d, "u.dbf", "/dev/urandom"); }},
    {"zero", "z.dbf", [](const fs::path& d) { return device_link(d, "z.dbf", "/dev/zero"); }},
};

class SpecialFileNamed : public ::testing::TestWithParam<SpecialName> {};

// Neither read (a FIFO without a writer would wait for ever, a device reads
// without end) nor written: one error line at once, in every mode.
TEST_P(SpecialFileNamed, AsTableGivesOneErrorLineAtOnce) {
  const SpecialName& s = GetParam();
  TempDir dir;
  if (!s.make(dir.path())) GTEST_SKIP() << "cannot make " << s.label << " here";
  const std::string line = error_line(testing_dbf::kOpenError, s.name, "not a regular file");
  for (Args args : kModes) {
    args[0] = s.name;
    SCOPED_TRACE(mode_label(args));
    const ToolResult r = run_tool(setup_in(dir.path(), args));
    expect_only_error_line(r, line);
    EXPECT_EQ(r.out, testing_dbf::banner());
    EXPECT_FALSE(fs::exists(dir / "o.dbf"));
  }
}

TEST_P(SpecialFileNamed, AsHeaderTableGivesOneErrorLineAtOnce) {
  const SpecialName& s = GetParam();
  TempDir dir;
  if (!s.make(dir.path())) GTEST_SKIP() << "cannot make " << s.label << " here";
  const Bytes input = build_table(table_of(100, 3));
  write_file(dir / "t.dbf", input);
  const std::string line = error_line(testing_dbf::kOpenError, s.name, "not a regular file");
  for (Args args : kModes) {
    args.push_back(std::string("/H") + s.name);
    SCOPED_TRACE(mode_label(args));
    const ToolResult r = run_tool(setup_in(dir.path(), args));
    expect_only_error_line(r, line);
    EXPECT_EQ(read_file(dir / "t.dbf"), input);
    EXPECT_FALSE(fs::exists(dir / "o.dbf"));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialFileNamed, ::testing::ValuesIn(kSpecialNames),
                         [](const auto& p) { return std::string(p.param.label); });

// ---- Another program at the table ----

#if defined(_WIN32)
// A lock as a dBASE program holds it on Windows: on bytes far beyond the data
// (Windows locks are mandatory, so locks on the data would stop readers too).
class HeldLock {
 public:
  explicit HeldLock(const fs::path& path)
      : file_(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {
    OVERLAPPED far_beyond{};
    far_beyond.Offset = 1000000000;
    held_ = file_ != INVALID_HANDLE_VALUE &&
            LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &far_beyond) != 0;
  }
  ~HeldLock() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const { return held_; }

 private:
  HANDLE file_;
  bool held_ = false;
};
#else
// A write lock over the whole table, as another program holds it.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& path) : fd_(open(path.c_str(), O_RDWR)) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    held_ = fd_ >= 0 && fcntl(fd_, F_SETLK, &whole) == 0;
  }
  ~HeldLock() {
    if (fd_ >= 0) close(fd_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};
#endif

// The lock is held by this test's process, the run is another one.
TEST(OtherProgram, HoldingALockRefusesAnInPlaceRunOnly) {
  TempDir dir;
  const TableSpec spec = table_of(100, 3);
  const Bytes input = build_table(spec);
  write_file(dir / "t.dbf", input);
  HeldLock lock(dir / "t.dbf");
  if (!lock.held()) GTEST_SKIP() << "no record locks on this file system";

  const ToolResult in_place = run_tool(setup_in(dir.path(), {"t.dbf", "/C"}));
  expect_only_error_line(in_place,
                         error_line(testing_dbf::kOpenError, "t.dbf", "locked by another program"));
  EXPECT_EQ(in_place.out, testing_dbf::banner());
  EXPECT_EQ(read_file(dir / "t.dbf"), input);

  // A check run and a run into a new file only read the table: no lock.
  const ToolResult check = run_tool(setup_in(dir.path(), {"t.dbf"}));
  EXPECT_EQ(check.status, 0) << check.err;
  const ToolResult to_new = run_tool(setup_in(dir.path(), {"t.dbf", "/C", "/Oo.dbf"}));
  EXPECT_EQ(to_new.status, 0) << to_new.err;
  EXPECT_EQ(read_file(dir / "t.dbf"), input);
  Bytes expected = repaired(spec, input, 3);
  testing_dbf::put_date(expected, spec.version, testing_dbf::today());  // the header rewrite's
  EXPECT_EQ(read_file(dir / "o.dbf"), expected);
}

struct OtherWriter {
  const char* label;
  uint32_t count;        // what the other program leaves in the header's count
  std::size_t appended;  // records it adds at the end
};

void PrintTo(const OtherWriter& w, std::ostream* os) { *os << w.label; }

class OtherProgramWriting : public ::testing::TestWithParam<OtherWriter> {};

// The other program ignores the lock (it is only advisory) and writes while
// the run repairs in place. Before its header rewrite the run finds the
// table's size or stored count changed and stops: the records it repaired
// stay repaired, and the other program's count and records stand.
TEST_P(OtherProgramWriting, StopsTheRunBeforeItsHeaderRewrite) {
  const OtherWriter& w = GetParam();
  TempDir dir;
  const TableSpec spec = noisy_table();
  const Bytes input = build_table(spec);
  write_file(dir / "t.dbf", input);
  RunningTool run(setup_in(dir.path(), {"t.dbf", "/C"}));
  ASSERT_TRUE(run.wait_until_held());

  Bytes changed = input;
  testing_dbf::put_record_count(changed, spec.version, w.count);
  const std::string more = std::string(kRecordLength, 'z');
  for (std::size_t i = 0; i < w.appended; ++i) changed.insert(changed.end(), more.begin(), more.end());
#if defined(_WIN32)
  // Windows locks bind every program: there the other program's writes are
  // refused, and the run ends as it would have alone. (Wine, like POSIX
  // systems, lets them through, and the run stops as below.)
  bool refused = false;
  {
    const HANDLE file = CreateFileW((dir / "t.dbf").c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const auto write_at = [&](std::size_t at, std::size_t n) {
      OVERLAPPED place{};
      place.Offset = static_cast<DWORD>(at);
      DWORD written = 0;
      if (WriteFile(file, changed.data() + at, static_cast<DWORD>(n), &written, &place)) {
        return written == n;
      }
      refused = refused || GetLastError() == ERROR_LOCK_VIOLATION;
      return false;
    };
    const bool count_written = write_at(testing_dbf::kCountAt, 4);
    const bool tail_written = write_at(input.size(), changed.size() - input.size());
    CloseHandle(file);
    ASSERT_TRUE(refused || (count_written && tail_written));
  }
  if (refused) {
    const ToolResult alone = run.finish();
    EXPECT_EQ(alone.status, 0) << alone.err;
    Bytes expected = repaired(spec, input, 1);
    testing_dbf::put_date(expected, spec.version, testing_dbf::today());
    EXPECT_EQ(read_file(dir / "t.dbf"), expected);
    return;
  }
#else
  {
    // Written in place, as the other program would: the run's file stays the same file.
    const int fd = open((dir / "t.dbf").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    constexpr std::size_t kCountAt = testing_dbf::kCountAt;
    ASSERT_EQ(pwrite(fd, changed.data() + kCountAt, 4, kCountAt), 4);
    const auto tail = static_cast<off_t>(input.size());
    const std::size_t extra = changed.size() - input.size();
    ASSERT_EQ(pwrite(fd, changed.data() + input.size(), extra, tail), static_cast<ssize_t>(extra));
    close(fd);
  }
#endif

  const ToolResult r = run.finish();

  expect_only_error_line(
      r, error_line(testing_dbf::kMustStopError, "t.dbf", "changed by another program"));
  EXPECT_EQ(read_file(dir / "t.dbf"), repaired(spec, changed, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Writers, OtherProgramWriting,
    ::testing::Values(OtherWriter{"appends_records", 30000, 100},
                      OtherWriter{"appends_and_counts_them", 30100, 100},
                      OtherWriter{"changes_the_count", 29000, 0}),
    [](const auto& p) { return std::string(p.param.label); });


// A table with a memo field whose memo file's header needs its next free
// block mended; every record has a bad byte, so the report fills the pipe.
struct MemoPair {
  TableSpec spec;
  Bytes memo;
};

constexpr std::size_t kMemoRecordLength = kRecordLength + 10;

Bytes memo_block_of(const std::string& text) {
  Bytes block(512, 0);
  std::copy(text.begin(), text.end(), block.begin());
  block[text.size()] = 0x1A;
  block[text.size() + 1] = 0x1A;
  return block;
}

MemoPair memo_pair() {
  MemoPair pair;
  pair.spec.version = 0x83;
  pair.spec.fields = {{"TEXT", 'C', kRecordLength - 1}, {"NOTES", 'M', 10}};
  for (std::size_t i = 0; i < 30000; ++i) {
    std::string record = " " + std::string(kRecordLength - 1, 'a');
    record[kBadByte] = '\x01';
    record += i == 0 ? "         1" : "          ";
    pair.spec.records.push_back(record);
  }
  pair.memo = Bytes(512, 0);  // next free block 0: inside the header
  const Bytes first = memo_block_of("kept");
  pair.memo.insert(pair.memo.end(), first.begin(), first.end());
  return pair;
}

struct OtherMemoWriter {
  const char* label;
  bool appends;  // a memo in a new block at the end
  std::optional<uint32_t> next_free;  // what it stores in the header
};

void PrintTo(const OtherMemoWriter& w, std::ostream* os) { *os << w.label; }

class OtherProgramWritingTheMemoFile : public ::testing::TestWithParam<OtherMemoWriter> {};

// In place, the memo file's header is mended only over the file as the run
// read it: when its size or next free block changed meanwhile, the run stops
// before writing to it, and the other program's memo file stands.
TEST_P(OtherProgramWritingTheMemoFile, StopsTheRunBeforeTheMemoHeaderIsMended) {
  const OtherMemoWriter& w = GetParam();
  TempDir dir;
  const MemoPair pair = memo_pair();
  const Bytes input = build_table(pair.spec);
  write_file(dir / "t.dbf", input);
  write_file(dir / "t.dbt", pair.memo);
  RunningTool run(setup_in(dir.path(), {"t.dbf", "/C"}));
  ASSERT_TRUE(run.wait_until_held());

  Bytes changed = pair.memo;
  if (w.appends) {
    const Bytes block = memo_block_of("theirs");
    changed.insert(changed.end(), block.begin(), block.end());
  }
  if (w.next_free) testing_dbf::put32(changed, 0, *w.next_free);
  {
    // Over the same file, as the other program would write it.
    std::fstream memo(dir / "t.dbt", std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(memo.is_open());
    memo.write(reinterpret_cast<const char*>(changed.data()),
               static_cast<std::streamsize>(changed.size()));
    ASSERT_TRUE(memo.good());
  }

  const ToolResult r = run.finish();

  Bytes expected = input;
  const uint32_t first = testing_dbf::first_record_offset(pair.spec);
  for (std::size_t i = 0; i < pair.spec.records.size(); ++i) {
    expected.at(first + i * kMemoRecordLength + kBadByte) = ' ';
  }
  testing_dbf::put_date(expected, pair.spec.version, testing_dbf::today());
  EXPECT_EQ(read_file(dir / "t.dbf"), expected);
  if (!w.appends && !w.next_free) {
    EXPECT_EQ(r.status, 0) << r.err;
    Bytes mended = pair.memo;
    testing_dbf::put32(mended, 0, 2);
    EXPECT_EQ(read_file(dir / "t.dbt"), mended);
    return;
  }
  expect_only_error_line(
      r, error_line(testing_dbf::kMustStopError, "t.dbt", "changed by another program"));
  EXPECT_EQ(read_file(dir / "t.dbt"), changed);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, OtherProgramWritingTheMemoFile,
    ::testing::Values(OtherMemoWriter{"none", false, std::nullopt},
                      OtherMemoWriter{"appends_a_memo", true, std::nullopt},
                      OtherMemoWriter{"appends_and_sets_the_next_free_block", true, 3},
                      OtherMemoWriter{"sets_the_next_free_block", false, 2}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace
