// Progress of a run over its tables, for a person watching a terminal: one
// line on standard error, redrawn in place at most ten times a second, with
// the share done, the rate and the time left, and cleared at the end. On a
// pipe or in a file there is none: a log must hold the report only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "cli/table_driver.h"

// Whether `stream` is a terminal (POSIX) or a console (Windows). A pipe, a
// file and the null device are not.
bool stream_is_terminal(std::FILE* stream);

struct ProgressState {
  uint64_t done_bytes = 0;
  uint64_t total_bytes = 0;
  std::size_t done_tables = 0;
  std::size_t total_tables = 0;
  double seconds = 0;  // since the run began
};

// "hdrmedic: checking 3 of 10 tables, 42%, 12.5 MB/s, 0:07 left", at most
// 79 columns. The share is of the bytes, or of the tables where no size is
// known; the time left is left off until there is a rate to tell it by.
std::string progress_text(std::string_view verb, const ProgressState& state);

// The meter of one run. Every call may come from any thread.
class ProgressMeter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `terminal` null: the meter shows nothing. The line goes to the error
  // stream of `terminal`.
  ProgressMeter(OutputTarget* terminal, std::string verb, uint64_t total_bytes,
                std::size_t total_tables, Clock clock = std::chrono::steady_clock::now);
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  void advance(uint64_t bytes);
  void table_done();
  // Clears the line for good.
  void finish();

  // Writes `text` to `stream` of the terminal with the line out of its way.
  bool write_through(OutputTarget& output, Stream stream, std::string_view text);

  // The lines drawn so far (for the tests of the rate limit).
  std::size_t draws() const;

 private:
  static constexpr std::chrono::milliseconds kInterval{100};

  void maybe_draw();
  void clear_locked();

  OutputTarget* terminal_;
  std::string verb_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  mutable std::mutex mutex_;
  ProgressState state_;
  std::size_t shown_ = 0;  // columns of the line on screen; 0: none
  std::size_t draws_ = 0;
  bool finished_ = false;
};

// An output whose every write first moves the progress line out of the way.
class ProgressOutput final : public OutputTarget {
 public:
  ProgressOutput(OutputTarget& inner, ProgressMeter& meter) : inner_(inner), meter_(meter) {}
  bool write(Stream stream, std::string_view text) override {
    return meter_.write_through(inner_, stream, text);
  }

 private:
  OutputTarget& inner_;
  ProgressMeter& meter_;
};
