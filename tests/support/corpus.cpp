#include "support/corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <system_error>

// The CMake cache's choice of folder, empty when it leaves the choice to the
// environment.
#ifndef HDRMEDIC_CORPUS_CONFIGURED
#define HDRMEDIC_CORPUS_CONFIGURED ""
#endif
#ifndef HDRMEDIC_INDEX_CORPUS_CONFIGURED
#define HDRMEDIC_INDEX_CORPUS_CONFIGURED ""
#endif

namespace testing_dbf {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

struct CorpusKind {
  const char* key;         // what the skip log calls it
  const char* configured;  // the cache variable's value
  const char* variable;    // the environment variable
  const char* beside;      // the folder's name under ../shared
};

const CorpusKind kTables{"corpus", HDRMEDIC_CORPUS_CONFIGURED, "HDRMEDIC_CORPUS", "corpus"};
const CorpusKind kIndexes{"index-corpus", HDRMEDIC_INDEX_CORPUS_CONFIGURED,
                          "HDRMEDIC_INDEX_CORPUS", "index-corpus"};

// Records, for the test run's summary, each test that asked for a missing
// corpus and then skipped: one file per test in HDRMEDIC_SKIP_LOG, naming
// the corpus and where it was looked for. CTest runs every test in a process
// of its own, so the files never clash and their number is that of tests.
class MissingCorpusLog : public ::testing::EmptyTestEventListener {
 public:
  explicit MissingCorpusLog(fs::path dir) : dir_(std::move(dir)) {}

  void missing(const CorpusKind& kind, const fs::path& looked_at) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) return;
    test_ = test;
    key_ = kind.key;
    looked_at_ = looked_at;
  }

  void OnTestStart(const ::testing::TestInfo&) override { test_ = nullptr; }

  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (test_ != &info || !info.result()->Skipped()) return;
    std::string name = std::string(info.test_suite_name()) + "." + info.name();
    std::replace(name.begin(), name.end(), '/', '@');
    std::ofstream(dir_ / name) << key_ << '\t' << looked_at_.generic_string() << '\n';
  }

 private:
  fs::path dir_;
  const ::testing::TestInfo* test_ = nullptr;
  std::string key_;
  fs::path looked_at_;
};

// The log, listening from the first time a test finds a corpus missing; null
// when no log is asked for.
MissingCorpusLog* skip_log() {
  static MissingCorpusLog* const log = []() -> MissingCorpusLog* {
    const char* dir = std::getenv("HDRMEDIC_SKIP_LOG");
    if (dir == nullptr || *dir == '\0') return nullptr;
    auto* listener = new MissingCorpusLog(dir);
    ::testing::UnitTest::GetInstance()->listeners().Append(listener);  // takes it over
    return listener;
  }();
  return log;
}

bool holds_corpus(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "MANIFEST.md", ec);
}

fs::path find_corpus(const CorpusKind& kind) {
  fs::path dir;
  const char* from_environment = std::getenv(kind.variable);
  if (*kind.configured != '\0') {
    dir = kind.configured;
  } else if (from_environment != nullptr && *from_environment != '\0') {
    dir = from_environment;
  } else {
    dir = fs::path(HDRMEDIC_SOURCE_DIR) / ".." / "shared" / kind.beside;
    // A test program run by hand from the project root of a moved build.
    if (!holds_corpus(dir) && holds_corpus(fs::path("..") / "shared" / kind.beside)) {
      return fs::path("..") / "shared" / kind.beside;
    }
  }
  if (dir.is_relative()) dir = fs::path(HDRMEDIC_SOURCE_DIR) / dir;
  if (holds_corpus(dir)) return dir;
  if (MissingCorpusLog* log = skip_log()) log->missing(kind, dir.lexically_normal());
  return {};
}

}  // namespace

fs::path corpus_dir() { return find_corpus(kTables); }

fs::path index_corpus_dir() { return find_corpus(kIndexes); }

fs::path corpus_file(const std::string& relative) {
  const fs::path dir = corpus_dir();
  return dir.empty() ? fs::path() : dir / relative;
}

fs::path index_corpus_file(const std::string& relative) {
  const fs::path dir = index_corpus_dir();
  return dir.empty() ? fs::path() : dir / relative;
}

bool corpus_present() { return !corpus_dir().empty(); }

bool index_corpus_present() { return !index_corpus_dir().empty(); }

fs::path copy_corpus_table(const std::string& relative, const fs::path& dir, bool with_memo) {
  const fs::path source = corpus_file(relative);
  const fs::path target = dir / source.filename();
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
  if (!with_memo) return target;
  const std::string stem = lower(source.stem().string());
  for (const auto& entry : fs::directory_iterator(source.parent_path())) {
    const std::string ext = lower(entry.path().extension().string());
    if ((ext == ".dbt" || ext == ".fpt") && lower(entry.path().stem().string()) == stem) {
      const fs::path memo = dir / entry.path().filename();
      fs::copy_file(entry.path(), memo, fs::copy_options::overwrite_existing);
      fs::permissions(memo, fs::perms::owner_read | fs::perms::owner_write,
                      fs::perm_options::add);
    }
  }
  return target;
}

}  // namespace testing_dbf
