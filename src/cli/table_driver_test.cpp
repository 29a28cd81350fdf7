/*
 * Tests the driver that runs a job for each table, on one thread or several, and the sink and
 * output classes around it. A job gets a table's index and a TableSink; run_tables passes what was
 * written to an OutputTarget and returns the combined status, the tables run and whether the
 * output failed. RecordingOutput takes the place of real streams, so that text and order across
 * both compare as one string.
 */
#include "cli/table_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/exit_status.h"

namespace {

// Records what reaches each stream, piece by piece; it can be told to fail
// from a given piece on.
class RecordingOutput final : public OutputTarget {
 public:
  bool write(Stream stream, std::string_view text) override {
    // A refused piece is not stored, so the count stays put and every later write fails too. With
    // fail_from_ at 3, three pieces are kept and the fourth write returns false; a negative value
    // turns this off.
    if (fail_from_ >= 0 && static_cast<int>(pieces_.size()) >= fail_from_) return false;
    pieces_.emplace_back(stream, std::string(text));
    return true;
  }
  std::string all() const {
    std::string text;
    for (const auto& piece : pieces_) {
      text += (piece.first == Stream::kOut ? "out:" : "err:") + piece.second;
    }
    return text;
  }
  // Filled without a lock, so calls of write must not overlap, whatever the number of job threads.
  std::vector<std::pair<Stream, std::string>> pieces_;
  int fail_from_ = -1;
};

// Work that takes longer for some tables than others, so that with several
// threads they end out of order, and writes to both streams.
int uneven_job(std::size_t index, TableSink& sink) {
  // Since 7919 leaves 2 when divided by 13, table 1 yields 80 times, table 6 480 times and table 7
  // only 40.
  const unsigned spins = static_cast<unsigned>((index * 7919) % 13) * 40;
  for (unsigned i = 0; i < spins; ++i) std::this_thread::yield();
  const std::string name = "t" + std::to_string(index) + ".dbf";
  sink.write(Stream::kOut, name + ": first line\n");
  sink.write(Stream::kErr, "hdrmedic: " + name + ": an error\n");
  sink.write(Stream::kOut, name + ": last line\n");
  return index % 5 == 0 ? kExitFound : kExitNothingFound;
}

TEST(TableDriver, EachTablesOutputComesWholeAndInOrderWhateverTheThreads) {
  constexpr std::size_t kTables = 300;
  std::string expected;
  for (std::size_t i = 0; i < kTables; ++i) {
    const std::string name = "t" + std::to_string(i) + ".dbf";
    expected += "out:" + name + ": first line\nerr:hdrmedic: " + name + ": an error\nout:" + name +
                ": last line\n";
  }
  for (const unsigned jobs : {1U, 2U, 8U, 0U}) {
    SCOPED_TRACE(jobs);
    RecordingOutput output;
    const DriverOutcome outcome = run_tables(kTables, jobs, uneven_job, output);
    EXPECT_EQ(output.all(), expected);
    EXPECT_EQ(outcome.tables_run, kTables);
    EXPECT_EQ(outcome.status, kExitFound);
    EXPECT_FALSE(outcome.output_failed);
  }
}

TEST(TableDriver, SeveralJobsRunTablesAtTheSameTime) {
  constexpr int kTogether = 4;
  std::mutex mutex;
  std::condition_variable all_there;
  int running = 0;
  std::atomic<int> met{0};
  const TableJob meet = [&](std::size_t index, TableSink& sink) {
    std::unique_lock<std::mutex> lock(mutex);
    // The count is never lowered, so a job that wakes late still finds it at four, and waiting
    // releases the mutex to let the others in. Run one after another, the first three would time
    // out and only the fourth would raise met, leaving it at 1.
    ++running;
    all_there.notify_all();
    // A watchdog only: four tables run at once, or the wait gives up.
    if (all_there.wait_for(lock, std::chrono::seconds(30), [&] { return running >= kTogether; })) {
      ++met;
    }
    sink.write(Stream::kOut, std::to_string(index) + "\n");
    return 0;
  };
  RecordingOutput output;
  const DriverOutcome outcome = run_tables(kTogether, kTogether, meet, output);
  EXPECT_EQ(met.load(), kTogether);
  EXPECT_EQ(output.all(), "out:0\nout:1\nout:2\nout:3\n");
  EXPECT_EQ(outcome.status, 0);
}

TEST(TableDriver, StatusesCombineAndAThrowingTableFailsAloneWithItsError) {
  for (const unsigned jobs : {1U, 4U}) {
    SCOPED_TRACE(jobs);
    const TableJob job = [](std::size_t index, TableSink& sink) -> int {
      if (index == 2) throw std::runtime_error("broken table");
      // An int is not a std::exception and has no what(), so the line expected for table 4 ends at
      // "internal error".
      if (index == 4) throw 42;
      sink.write(Stream::kOut, std::to_string(index) + "\n");
      return index == 1 ? kExitFound : index == 3 ? kExitDamageLeft : 0;
    };
    RecordingOutput output;
    const DriverOutcome outcome = run_tables(6, jobs, job, output);
    EXPECT_EQ(output.all(),
              "out:0\nout:1\nerr:hdrmedic: internal error: broken table\nout:3\n"
              "err:hdrmedic: internal error\nout:5\n");
    // Tables 1 and 3 give their own bits and the two throwing tables kExitOperational, joined by a
    // bitwise or.
    EXPECT_EQ(outcome.status, kExitFound | kExitDamageLeft | kExitOperational);
    EXPECT_EQ(outcome.tables_run, 6U);
  }
}

// A report nobody can read must not go on being made: no table is begun once
// the output failed, and the run fails.
TEST(TableDriver, NoTableIsBegunOnceTheOutputFailed) {
  constexpr std::size_t kTables = 200;
  for (const unsigned jobs : {1U, 4U}) {
    SCOPED_TRACE(jobs);
    std::atomic<std::size_t> begun{0};
    const TableJob job = [&](std::size_t index, TableSink& sink) {
      ++begun;
      sink.write(Stream::kOut, std::to_string(index) + "\n");
      return 0;
    };
    RecordingOutput output;
    output.fail_from_ = 3;
    const DriverOutcome outcome = run_tables(kTables, jobs, job, output);
    EXPECT_TRUE(outcome.output_failed);
    EXPECT_EQ(outcome.status, kExitOperational);
    EXPECT_EQ(output.all(), "out:0\nout:1\nout:2\n");
    EXPECT_EQ(outcome.tables_run, begun.load());
    // With four threads, other tables may be under way when the fourth piece is refused, so only
    // an upper bound holds. With one, tables 0 to 2 are written, table 3 meets the failure and
    // exactly four are begun.
    EXPECT_LT(begun.load(), kTables);
    if (jobs == 1) {
      EXPECT_EQ(begun.load(), 4U);
    }
  }
}

TEST(TableDriver, NoTablesRunNothing) {
  RecordingOutput output;
  const DriverOutcome outcome =
      run_tables(0, 8, [](std::size_t, TableSink&) { return kExitOperational; }, output);
  EXPECT_EQ(outcome.tables_run, 0U);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(output.pieces_.empty());
}

TEST(TableDriver, ThreadsFollowTheJobsAskedAndTheTablesThereAre) {
  EXPECT_EQ(threads_for(10, 1), 1U);
  EXPECT_EQ(threads_for(10, 4), 4U);
  EXPECT_EQ(threads_for(3, 8), 3U);
  EXPECT_EQ(threads_for(0, 8), 1U);
  EXPECT_GE(threads_for(1000, 0), 1U);
  // hardware_concurrency may return 0 when the number is not known, hence the floor of one thread.
  EXPECT_EQ(threads_for(1000, 0), std::max(1U, std::thread::hardware_concurrency()));
}

TEST(TableSink, PiecesOfOneStreamInARowBecomeOne) {
  TableSink sink;
  sink.write(Stream::kOut, "a");
  sink.write(Stream::kOut, "b");
  sink.write(Stream::kErr, "");
  sink.write(Stream::kErr, "c");
  sink.write(Stream::kOut, "d");
  // The three are "ab", "c" and "d": a change of stream starts a new piece, which keeps the order
  // between the streams.
  ASSERT_EQ(sink.pieces().size(), 3U);
  EXPECT_EQ(sink.pieces()[0].text, "ab");
  EXPECT_EQ(sink.pieces()[1].stream, Stream::kErr);
  EXPECT_EQ(sink.pieces()[2].text, "d");
  sink.clear();
  EXPECT_TRUE(sink.pieces().empty());
}

TEST(StandardOutput, WritesEachStreamAndTellsAFailedWrite) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);
  StandardOutput streams(out, err);
  EXPECT_TRUE(streams.write(Stream::kOut, "to out\n"));
  EXPECT_TRUE(streams.write(Stream::kErr, "to err\n"));
  const auto read_back = [](std::FILE* file) {
    // A stream open for update must be repositioned between writing and reading; the resize then
    // cuts the 64 bytes to the number read, 7 here.
    std::rewind(file);
    std::string text(64, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file));
    return text;
  };
  EXPECT_EQ(read_back(out), "to out\n");
  EXPECT_EQ(read_back(err), "to err\n");
  std::fclose(out);
  std::fclose(err);
#if !defined(_WIN32)
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  StandardOutput failing(full, full);
  // stdio may hold these few bytes in its buffer, where the full device goes unnoticed, so write
  // has to flush before it returns to tell the failure.
  EXPECT_FALSE(failing.write(Stream::kOut, "lost\n"));
  std::fclose(full);
#endif
}

}  // namespace
