// A test program of one test that needs the table corpus, for the skip log's
// test (tests/corpus_skip_log_test.cpp): run without a corpus and with
// HDRMEDIC_SKIP_LOG set, it leaves what every such test of a run leaves for
// the run's closing line. It reads the corpus's folder from the environment
// alone, whatever the build's cache says.
#include <gtest/gtest.h>

#include "support/corpus.h"

TEST(CorpusProbe, NeedsTheCorpus) {
  SKIP_WITHOUT_CORPUS();
  EXPECT_FALSE(testing_dbf::corpus_dir().empty());
}
