/*
 * Tests the progress line without real time or a real screen: HandClock is moved by hand, and
 * Recording keeps what is written, tagged with its stream. The meter tests count and compare those
 * pieces to check the rate limit, the clearing and the padding. progress_text is checked against a
 * table of states, and stream_is_terminal with real files, a pipe and, outside Windows, a
 * pseudo-terminal.
 */
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

class Recording final : public OutputTarget {
 public:
  bool write(Stream stream, std::string_view text) override {
    // The tag is four characters long, which the size checks below allow for.
    pieces.push_back((stream == Stream::kOut ? "out:" : "err:") + std::string(text));
    return true;
  }
  std::vector<std::string> pieces;
};

// A clock the test moves by hand.
struct HandClock {
  Clock::time_point now{};
  ProgressMeter::Clock function() {
    // The lambda holds a pointer to this object, so the meter sees each change of `now`, and the
    // clock must outlive the meter and stay where it is.
    return [this] { return now; };
  }
};

TEST(ProgressText, TellsTheShareTheRateAndTheTimeLeft) {
  struct Row {
    ProgressState state;
    std::string text;
  };
  // The state's numbers are bytes done, bytes in all, tables done, tables in all and seconds. In
  // the third row 50 MB in 2 s make 25.0 MB/s, and the other 50 MB need 2 s more. With 1 MB of 1
  // GB done in a second, 999 MB are left, which is 999 s or 16:39.
  const Row rows[] = {
      {{0, 0, 0, 10, 0}, "hdrmedic: checking 0 of 10 tables, 0%"},
      {{0, 100'000'000, 0, 10, 0.5}, "hdrmedic: checking 0 of 10 tables, 0%"},
      {{50'000'000, 100'000'000, 4, 10, 2}, "hdrmedic: checking 4 of 10 tables, 50%, 25.0 MB/s, "
                                            "0:02 left"},
      {{100'000'000, 100'000'000, 10, 10, 4},
       "hdrmedic: checking 10 of 10 tables, 100%, 25.0 MB/s"},
      {{1'000'000, 1'000'000'000, 0, 1, 1}, "hdrmedic: checking 0%, 1.0 MB/s, 16:39 left"},
      {{1'000'000, 10'000'000'000, 0, 1, 1}, "hdrmedic: checking 0%, 1.0 MB/s, 2:46:39 left"},
      {{0, 0, 3, 4, 1}, "hdrmedic: checking 3 of 4 tables, 75%"},  // sizes unknown
      {{999, 1000, 0, 1, 1}, "hdrmedic: checking 99%, 0.0 MB/s, 0:00 left"},
      {{2000, 1000, 1, 1, 1}, "hdrmedic: checking 100%, 0.0 MB/s"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(progress_text("checking", row.state), row.text);
  }
  const std::string long_verb(200, 'v');
  EXPECT_EQ(progress_text(long_verb, {}).size(), 79U);
}

TEST(ProgressMeter, DrawsAtMostTenLinesASecondAndNoneInTheFirstTenth) {
  HandClock clock;
  Recording terminal;
  ProgressMeter meter(&terminal, "checking", 10'000, 1000, clock.function());
  // Nine steps of 10 ms reach 90 ms, just short of the first interval.
  for (int i = 0; i < 9; ++i) {
    clock.now += std::chrono::milliseconds(10);
    meter.advance(1);
  }
  EXPECT_EQ(meter.draws(), 0U);
  // Ten simulated seconds of calls every millisecond.
  for (int i = 0; i < 10'000; ++i) {
    clock.now += std::chrono::milliseconds(1);
    if (i % 2 == 0) {
      meter.advance(1);
    } else {
      meter.table_done();
    }
  }
  // The clock runs from 90 ms to 10,090 ms, and a draw falls due at 100 ms and every 100 ms after,
  // which makes about 100. The bounds leave some room on both sides.
  EXPECT_LE(meter.draws(), 101U);
  EXPECT_GE(meter.draws(), 90U);
  // Nothing else writes here, so there are no clearing pieces and each draw is exactly one write.
  EXPECT_EQ(terminal.pieces.size(), meter.draws());
  for (const std::string& piece : terminal.pieces) {
    ASSERT_EQ(piece.rfind("err:\r", 0), 0U) << piece;
    ASSERT_EQ(piece.find('\n'), std::string::npos) << piece;
    // The tag, the "\r" and at most 79 columns; padding cannot exceed that, as it only reaches the
    // width of an earlier line.
    ASSERT_LE(piece.size(), 4 + 1 + 79U);
  }
}

TEST(ProgressMeter, TheLineMakesWayForOutputAndIsClearedAtTheEnd) {
  HandClock clock;
  Recording terminal;
  ProgressMeter meter(&terminal, "checking", 100, 2, clock.function());
  ProgressOutput output(terminal, meter);
  clock.now += std::chrono::milliseconds(150);
  meter.advance(50);
  ASSERT_EQ(terminal.pieces.size(), 1U);
  const std::string line = terminal.pieces[0];
  EXPECT_EQ(line.rfind("err:\rhdrmedic: checking 0 of 2 tables, 50%", 0), 0U) << line;
  // Takes off "err:" and "\r", which leaves the columns that the clearing must blank.
  const std::size_t columns = line.size() - 5;

  EXPECT_TRUE(output.write(Stream::kOut, "t.dbf: ok\n"));
  // One write of the caller became two pieces, the clearing and then the text.
  ASSERT_EQ(terminal.pieces.size(), 3U);
  EXPECT_EQ(terminal.pieces[1], "err:\r" + std::string(columns, ' ') + "\r");
  EXPECT_EQ(terminal.pieces[2], "out:t.dbf: ok\n");
  // Nothing on screen: the next output needs no clearing.
  EXPECT_TRUE(output.write(Stream::kErr, "hdrmedic: u.dbf: cannot open\n"));
  EXPECT_EQ(terminal.pieces.size(), 4U);

  // 150 ms after the last draw, so the line is due again although it was cleared in between.
  clock.now += std::chrono::milliseconds(150);
  meter.table_done();
  ASSERT_EQ(terminal.pieces.size(), 5U);
  meter.finish();
  ASSERT_EQ(terminal.pieces.size(), 6U);
  EXPECT_EQ(terminal.pieces.back().rfind("err:\r    ", 0), 0U);
  EXPECT_EQ(terminal.pieces.back().back(), '\r');
  // Far past the interval, so only the call of finish can be what stops this draw.
  clock.now += std::chrono::milliseconds(500);
  meter.advance(50);
  EXPECT_EQ(terminal.pieces.size(), 6U);
}

TEST(ProgressMeter, ALongerLineLeftOnScreenIsBlankedByTheShorterOne) {
  HandClock clock;
  Recording terminal;
  ProgressMeter meter(&terminal, "checking", 1'000'000'000, 1, clock.function());
  clock.now += std::chrono::milliseconds(200);
  // 100 MB in 0.2 s make 500.0 MB/s and leave 1.8 s, shown as 0:02; the line has 45 columns.
  meter.advance(100'000'000);  // with a rate and a time left
  clock.now += std::chrono::milliseconds(200);
  // Now 1000 MB in 0.4 s make 2500.0 MB/s with nothing left. The text has 36 columns and is padded
  // with 9 blanks to the old width.
  meter.advance(900'000'000);  // done: no time left any more
  ASSERT_EQ(terminal.pieces.size(), 2U);
  EXPECT_EQ(terminal.pieces[0].size(), terminal.pieces[1].size());
  EXPECT_EQ(terminal.pieces[1].back(), ' ');
}

TEST(ProgressMeter, WithoutATerminalThereIsNone) {
  HandClock clock;
  ProgressMeter meter(nullptr, "checking", 100, 1, clock.function());
  clock.now += std::chrono::seconds(5);
  meter.advance(10);
  meter.table_done();
  meter.finish();
  EXPECT_EQ(meter.draws(), 0U);
  Recording out;
  // Output still gets through, and with no line to clear it arrives as a single piece.
  EXPECT_TRUE(meter.write_through(out, Stream::kOut, "x\n"));
  EXPECT_EQ(out.pieces, std::vector<std::string>{"out:x\n"});
}

TEST(Terminal, FilesPipesAndTheNullDeviceAreNoTerminal) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(stream_is_terminal(file));
  std::fclose(file);
  EXPECT_FALSE(stream_is_terminal(nullptr));
#if defined(_WIN32)
  std::FILE* null_device = std::fopen("NUL", "w");
  int ends[2] = {-1, -1};
  ASSERT_EQ(_pipe(ends, 256, _O_BINARY), 0);
  std::FILE* pipe_end = _fdopen(ends[1], "w");
  _close(ends[0]);
#else
  std::FILE* null_device = std::fopen("/dev/null", "w");
  int ends[2] = {-1, -1};
  ASSERT_EQ(pipe(ends), 0);
  std::FILE* pipe_end = fdopen(ends[1], "w");
  // fclose on pipe_end closes the write end later, so only the read end is closed by hand.
  close(ends[0]);
#endif
  ASSERT_NE(null_device, nullptr);
  EXPECT_FALSE(stream_is_terminal(null_device));
  std::fclose(null_device);
  ASSERT_NE(pipe_end, nullptr);
  EXPECT_FALSE(stream_is_terminal(pipe_end));
  std::fclose(pipe_end);
}

#if !defined(_WIN32)
TEST(Terminal, APseudoTerminalIsOne) {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminals here";
  // The other side can be opened by name only after grantpt and unlockpt, in this order.
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const char* name = ptsname(master);
  ASSERT_NE(name, nullptr);
  std::FILE* terminal = std::fopen(name, "w");
  ASSERT_NE(terminal, nullptr);
  EXPECT_TRUE(stream_is_terminal(terminal));
  std::fclose(terminal);
  // The master stays open until here, because closing it would hang up the terminal under test.
  close(master);
}
#endif

}  // namespace
