// A test run without the corpus ends with one line saying how many tests the
// missing corpus skipped. Each test that found the corpus missing and then
// skipped puts itself down in the folder HDRMEDIC_SKIP_LOG names, and
// cmake/corpus_skips.cmake turns that folder into the line. A folder counts
// as the corpus only when it holds the corpus's MANIFEST.md, wherever
// HDRMEDIC_CORPUS points, and a relative one counts from the project root.
// CI always has the corpus, so nothing else would notice when this breaks.
#include <gtest/gtest.h>

#if defined(_WIN32)

TEST(CorpusSkipLog, NamesWhatWasSkipped) {
  GTEST_SKIP() << "the probe runs through a POSIX shell";
}

#else

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/table_builder.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `command` through the shell in `dir`; its exit status, or -1.
int shell(const fs::path& dir, const std::string& command) {
  const int wstatus = std::system(("cd '" + dir.string() + "' && " + command).c_str());
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

struct LogCase {
  const char* label;
  const char* corpus;  // HDRMEDIC_CORPUS; "<dir>" stands for the test's folder
  bool manifest;       // whether that folder holds a MANIFEST.md
  bool relative;       // whether the variable names it relative to the project root
  bool skipped;
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.label; }

class CorpusSkipLog : public ::testing::TestWithParam<LogCase> {};

TEST_P(CorpusSkipLog, NamesWhatWasSkipped) {
  const LogCase& c = GetParam();
  const testing_dbf::TempDir dir;
  const fs::path corpus = dir / "corpus";
  const fs::path log = dir / "log";
  fs::create_directory(corpus);
  if (c.manifest) std::ofstream(corpus / "MANIFEST.md") << "# a corpus\n";
  std::string named = c.corpus;
  if (named == "<dir>") {
    named = c.relative ? fs::relative(corpus, HDRMEDIC_SOURCE_DIR).string() : corpus.string();
  }
  const std::string clear = std::string("'") + HDRMEDIC_CMAKE + "' '-DLOG=" + log.string() +
                            "' -DMODE=clear -P '" + HDRMEDIC_SKIP_SCRIPT + "'";
  ASSERT_EQ(shell(dir.path(), clear), 0);

  // The probe runs in the test's folder, so that only the project root can
  // make sense of a relative name.
  const std::string probe = "HDRMEDIC_CORPUS='" + named + "' HDRMEDIC_SKIP_LOG='" + log.string() +
                            "' '" + HDRMEDIC_CORPUS_PROBE + "' >probe.txt 2>&1";
  const int probe_status = shell(dir.path(), probe);
  const std::string probe_output = read_text(dir / "probe.txt");
  EXPECT_EQ(probe_status, 0) << probe_output;
  EXPECT_EQ(probe_output.find("[  SKIPPED ]") != std::string::npos, c.skipped) << probe_output;

  const std::string report = std::string("'") + HDRMEDIC_CMAKE + "' '-DLOG=" + log.string() +
                             "' -DMODE=report -P '" + HDRMEDIC_SKIP_SCRIPT + "' >report.txt 2>&1";
  ASSERT_EQ(shell(dir.path(), report), 0);
  const std::string looked_at =
      (c.relative ? (fs::path(HDRMEDIC_SOURCE_DIR) / named).lexically_normal() : fs::path(named))
          .generic_string();
  const std::string expected =
      c.skipped ? "1 test skipped: no corpus of third-party tables at " + looked_at +
                      " (set HDRMEDIC_CORPUS to its folder; see CONTRIBUTING.md)\n"
                : "";
  EXPECT_EQ(read_text(dir / "report.txt"), expected);

  // The next run starts with an empty log.
  ASSERT_EQ(shell(dir.path(), clear), 0);
  EXPECT_TRUE(fs::is_empty(log));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, CorpusSkipLog,
    ::testing::Values(LogCase{"empty_folder", "<dir>", false, false, true},
                      LogCase{"no_such_folder", "/nonexistent/hdrmedic-corpus", false, false, true},
                      LogCase{"folder_with_its_manifest", "<dir>", true, false, false},
                      LogCase{"relative_to_project_root", "<dir>", true, true, false},
                      LogCase{"relative_and_empty", "<dir>", false, true, true}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace

#endif
