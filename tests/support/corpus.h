// Access to the third-party tables kept beside the project (never inside it):
// read them where they lie, and copy one into a test's own directory before
// anything writes to it.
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

}  // namespace testing_dbf

// Skips the running test when the corpus is missing.
#define SKIP_WITHOUT_CORPUS()                                                  \
  do {                                                                         \
    if (!::testing_dbf::corpus_present()) GTEST_SKIP() << "corpus not found";  \
  } while (0)
