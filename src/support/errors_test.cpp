/*
 * Checks each thread's error state, the message table, the report line and the ways a fatal report
 * ends. The fixture clears the state around its tests, as the state outlives a test on the thread
 * that runs them. Non-fatal reports are captured from standard error and compared whole. Fatal
 * ones run in a child process whose exit status is checked, or meet a handler that throws so that
 * the test goes on.
 */
#include "support/errors.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

class ErrorStateTest : public ::testing::Test {
 protected:
  void SetUp() override { err_reset(); }
  void TearDown() override {
    err_reset();
    // The handler is the whole process's: one that throws, left installed, would meet the next
    // test's fatal report. Null puts the default exit back.
    err_set_fatal_handler(nullptr);
  }

  // Returns the printed line, and the call's own result through `result` when given. Meant for
  // non-fatal reports: a handler that throws would leave the capture running.
  static std::string report_line(int16_t fatal, int16_t* result = nullptr) {
    ::testing::internal::CaptureStderr();
    const int16_t got = err_report(fatal);
    if (result != nullptr) *result = got;
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(ErrorStateTest, SetCodeGivesTheCodeBack) {
  EXPECT_EQ(err_set_code(ERR_WRITE), 14);
  EXPECT_EQ(err_code(), 14);
}

TEST_F(ErrorStateTest, StartsWithoutFailureAndEmptyTexts) {
  err_set_code(ERR_READ);
  err_set_object("record");
  err_set_file("t.dbf");
  err_reset();
  EXPECT_EQ(err_code(), 0);
  EXPECT_STREQ(err_object(), "");
  EXPECT_STREQ(err_file(), "");
}

// Needs no fixture, as the lookup reads only a constant table. The codes are written as numbers,
// so that a changed enumerator shows. Of those without a row, 0 marks the table's end, 17 lies in
// the gap between 16 and 19, and 115 is one past the highest code.
TEST(ErrorMessages, EveryCodeHasItsMessage) {
  struct Row {
    int16_t code;
    const char* message;  // nullptr: no row for the code
  };
  const Row rows[] = {
      {10, "Error in creating file"},
      {11, "Error in opening file"},
      {12, "Error in closing file"},
      {13, "Error in deleting file"},
      {14, "Error in writing to file"},
      {15, "Error in reading from file"},
      {16, "Error in seeking in file"},
      {110, "Error in memory allocation of"},
      {111, "Error in parameter passed"},
      {19, "Error in finding size of file"},
      {20, "Error in renaming file"},
      {112, "Error must stop"},
      {113, "Error in value of parameter passed"},
      {21, "Error file exists"},
      {22, "Error in finding file"},
      {114, "Error no more"},
      {0, nullptr},
      {17, nullptr},
      {-1, nullptr},
      {115, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    const char* message = err_message(row.code);
    if (row.message == nullptr) {
      EXPECT_EQ(message, nullptr);
    } else {
      ASSERT_NE(message, nullptr);
      EXPECT_STREQ(message, row.message);
    }
  }
}

TEST_F(ErrorStateTest, ReportLineShowsMessageFileAndObject) {
  struct Row {
    int16_t code;
    const char* file;
    const char* object;
    const char* line;
  };
  // An empty text keeps its separators: no file gives two spaces before /QZ, no object a space
  // before the line's end. Code 17 has no message and prints as a null text does.
  const Row rows[] = {
      {ERR_PARAM, "", "/QZ", "\aError in parameter passed:  /QZ\n"},
      {ERR_READ, "SALES.DBF", "record", "\aError in reading from file: SALES.DBF record\n"},
      {ERR_WRITE, "SALES.DBF", "", "\aError in writing to file: SALES.DBF \n"},
      {17, "a.dbf", "field", "\a(null): a.dbf field\n"},
      {ERR_SEEK, nullptr, nullptr, "\aError in seeking in file: (null) (null)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    err_set_code(row.code);
    err_set_file(row.file);
    err_set_object(row.object);
    EXPECT_EQ(report_line(0), row.line);
  }
}

TEST_F(ErrorStateTest, ReportBeforeAnyFailureShowsNullMessage) {
  EXPECT_EQ(report_line(0), "\a(null):  \n");
}

TEST_F(ErrorStateTest, NonFatalReportGivesZeroAndKeepsState) {
  const char* file = "t.dbf";
  const char* object = "eof marker";
  err_set_code(ERR_SEEK);
  err_set_file(file);
  err_set_object(object);
  int16_t result = -1;
  report_line(0, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(err_code(), ERR_SEEK);
  EXPECT_STREQ(err_file(), file);
  EXPECT_STREQ(err_object(), object);
}

// A table handle freed after its failure must not take the texts along: the
// state holds copies, and a null text stays apart from an empty one.
TEST_F(ErrorStateTest, TextsAreCopiesOfWhatWasGiven) {
  std::string name = "orders.dbf";
  err_set_file(name.c_str());
  err_set_object("record");
  err_set_code(ERR_READ);
  // Ten characters over ten, so they fit the same storage: a kept pointer would now read x's.
  name.assign("xxxxxxxxxx");
  name.shrink_to_fit();
  EXPECT_STREQ(err_file(), "orders.dbf");
  err_set_object(nullptr);
  EXPECT_EQ(err_object(), nullptr);
  EXPECT_EQ(report_line(0), "\aError in reading from file: orders.dbf (null)\n");
}

// Tables checked at once on threads each see their own failure: one
// thread's codes and texts never show in another's state.
TEST_F(ErrorStateTest, EachThreadHasItsOwnState) {
  err_set_code(ERR_WRITE);
  err_set_file("main.dbf");
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes only its own element of a vector sized beforehand, and the main thread
    // reads them after the joins, so no lock is needed.
    threads.emplace_back([t, &failures] {
      std::string& failure = failures[static_cast<std::size_t>(t)];
      if (err_code() != 0 || std::string(err_file()) != "") failure = "not fresh";
      const std::string file = "t" + std::to_string(t) + ".dbf";
      for (int round = 0; round < kRounds && failure.empty(); ++round) {
        // Codes run from 10 to 16 and differ between the threads within a round: in round 5 thread
        // 0 has 15, and thread 3 has 10 + 8 % 7 = 11.
        const auto code = static_cast<int16_t>(ERR_CREATE + (t + round) % 7);
        const std::string object = "object " + std::to_string(round);
        err_set_file(file.c_str());
        err_set_object(object.c_str());
        err_set_code(code);
        // Gives other threads a chance to store theirs between this one's writes and reads, where
        // a shared state would show.
        std::this_thread::yield();
        if (err_code() != code || file != err_file() || object != err_object()) {
          failure = "round " + std::to_string(round) + ": " + std::to_string(err_code()) + " " +
                    err_file() + " " + err_object();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<std::size_t>(t)], "") << t;
  EXPECT_EQ(err_code(), ERR_WRITE);
  EXPECT_STREQ(err_file(), "main.dbf");
}

TEST_F(ErrorStateTest, FatalReportExitsWithStatusTwo) {
  err_set_code(ERR_PARAM);
  err_set_file("");
  err_set_object("/QZ");
  // The exit happens in a child process, so the test program lives on. The pattern may match
  // anywhere in the output, so it can leave out the alert character.
  EXPECT_EXIT(err_report(1), ::testing::ExitedWithCode(2), "Error in parameter passed:  /QZ\n");
}

struct FatalExit {
  int status;
};

// Throwing leaves err_report() before the std::exit that follows the handler call, and carries the
// status to the test.
[[noreturn]] void throw_fatal(int status) {
  throw FatalExit{status};
}

void return_from_fatal(int) {}

TEST_F(ErrorStateTest, FatalReportCallsInstalledHandlerWithStatusTwo) {
  err_set_fatal_handler(throw_fatal);
  err_set_code(ERR_OPEN);
  ::testing::internal::CaptureStderr();
  int status = -1;
  try {
    err_report(1);
  } catch (const FatalExit& exit) {
    status = exit.status;
  }
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  EXPECT_EQ(line, "\aError in opening file:  \n");
}

TEST_F(ErrorStateTest, FatalReportExitsEvenWhenHandlerReturns) {
  err_set_fatal_handler(return_from_fatal);
  EXPECT_EXIT(err_report(1), ::testing::ExitedWithCode(2), "");
}

}  // namespace
