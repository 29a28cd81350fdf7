// Access to the third-party files kept beside the project (never inside it):
// read them where they lie, and copy one into a test's own directory before
// anything writes to it.
//
// Two corpora: real tables (corpus_dir) and real index files with their
// tables (index_corpus_dir). Each is looked for, in this order, in
//   - the folder the CMake cache variable names (HDRMEDIC_CORPUS,
//     HDRMEDIC_INDEX_CORPUS), compiled into the tests;
//   - the folder the environment variable of the same name names;
//   - ../shared/corpus or ../shared/index-corpus beside the project.
// A relative folder is taken from the project root, where the tests run. A
// folder counts as the corpus only when it holds the corpus's MANIFEST.md,
// so that one named but empty or missing skips the tests that need it.
//
// A test that asked for a missing corpus and then skipped is put down in the
// folder the environment variable HDRMEDIC_SKIP_LOG names (CTest sets it), so
// that the test run can end with one line saying how many tests the missing
// corpus skipped.
#pragma once

#include <filesystem>
#include <string>

#include "support/table_builder.h"  // corpus_dir, corpus_tables

namespace testing_dbf {

// `relative` inside the corpus, for example "infused_dbf/dbase_83.dbf";
// empty when the corpus is absent.
std::filesystem::path corpus_file(const std::string& relative);

// Whether the corpus is there at all; a test that needs it skips when not.
bool corpus_present();

// Copies the corpus table `relative` into `dir` and returns the copy's path.
// With `with_memo`, a memo file beside it (.dbt or .fpt, any letter case, same
// base name) is copied along, keeping its name.
std::filesystem::path copy_corpus_table(const std::string& relative,
                                        const std::filesystem::path& dir, bool with_memo = true);

// The folder of real index files and the tables they index, or empty when absent.
std::filesystem::path index_corpus_dir();

// `relative` inside the index corpus; empty when it is absent.
std::filesystem::path index_corpus_file(const std::string& relative);

bool index_corpus_present();

}  // namespace testing_dbf

// Skips the running test when the corpus is missing.
#define SKIP_WITHOUT_CORPUS()                                                  \
  do {                                                                         \
    if (!::testing_dbf::corpus_present()) GTEST_SKIP() << "corpus not found";  \
  } while (0)

// Skips the running test when the index corpus is missing.
#define SKIP_WITHOUT_INDEX_CORPUS()                                                        \
  do {                                                                                     \
    if (!::testing_dbf::index_corpus_present()) GTEST_SKIP() << "index corpus not found";  \
  } while (0)
