#include "cli/table_driver.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "cli/exit_status.h"

void TableSink::write(Stream stream, std::string_view text) {
  if (text.empty()) return;
  if (!pieces_.empty() && pieces_.back().stream == stream) {
    pieces_.back().text.append(text);
    return;
  }
  pieces_.push_back({stream, std::string(text)});
}

bool StandardOutput::write(Stream stream, std::string_view text) {
  std::FILE* file = stream == Stream::kOut ? out_ : err_;
  if (text.empty()) return true;
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) return false;
  // Each piece reaches the platform at once: where both streams go to one
  // terminal or file, their lines stay in the order written.
  return std::fflush(file) == 0;
}

unsigned threads_for(std::size_t count, unsigned jobs) {
  unsigned threads = jobs;
  if (threads == 0) threads = std::max(1U, std::thread::hardware_concurrency());
  if (count < threads) threads = static_cast<unsigned>(std::max<std::size_t>(count, 1));
  return threads;
}

namespace {

// A job that throws is that table's failure; the other tables go on.
int guarded(const TableJob& job, std::size_t index, TableSink& sink) {
  try {
    return job(index, sink);
  } catch (const std::bad_alloc&) {
    sink.write(Stream::kErr, "hdrmedic: out of memory\n");
  } catch (const std::exception& error) {
    sink.write(Stream::kErr, std::string("hdrmedic: internal error: ") + error.what() + "\n");
  } catch (...) {
    sink.write(Stream::kErr, "hdrmedic: internal error\n");
  }
  return kExitOperational;
}

bool write_sink(const TableSink& sink, OutputTarget& output) {
  for (const TableSink::Piece& piece : sink.pieces()) {
    if (!output.write(piece.stream, piece.text)) return false;
  }
  return true;
}

DriverOutcome run_here(std::size_t count, const TableJob& job, OutputTarget& output) {
  DriverOutcome outcome;
  for (std::size_t i = 0; i < count; ++i) {
    TableSink sink;
    outcome.status = combined_exit_status(outcome.status, guarded(job, i, sink));
    ++outcome.tables_run;
    if (!write_sink(sink, output)) {
      outcome.output_failed = true;
      break;
    }
  }
  return outcome;
}

// The tables' state between the threads that run them and the calling
// thread that writes them out in order.
class Board {
 public:
  Board(std::size_t count, unsigned threads, const TableJob& job)
      : job_(job),
        count_(count),
        // How far a thread may run ahead of the output: a slow table holds
        // back at most this many finished ones in memory.
        window_(std::size_t{threads} * 4),
        sinks_(count),
        statuses_(count, 0),
        done_(count, 0) {}

  void work() {
    while (true) {
      std::size_t index = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || next_ >= count_ || next_ < written_ + window_; });
        if (stop_ || next_ >= count_) return;
        index = next_++;
      }
      const int status = guarded(job_, index, sinks_[index]);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        statuses_[index] = status;
        done_[index] = 1;
      }
      changed_.notify_all();
    }
  }

  // Writes each table as soon as it and all before it are done.
  DriverOutcome write_in_order(OutputTarget& output) {
    DriverOutcome outcome;
    for (std::size_t k = 0; k < count_; ++k) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return done_[k] != 0 || (stop_ && k >= next_); });
        if (done_[k] == 0) break;  // never begun: the output had failed
      }
      outcome.status = combined_exit_status(outcome.status, statuses_[k]);
      ++outcome.tables_run;
      if (!outcome.output_failed && !write_sink(sinks_[k], output)) outcome.output_failed = true;
      sinks_[k].clear();
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        written_ = k + 1;
        if (outcome.output_failed) stop_ = true;
      }
      changed_.notify_all();
    }
    return outcome;
  }

  void stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
  }

 private:
  const TableJob& job_;
  const std::size_t count_;
  const std::size_t window_;
  std::vector<TableSink> sinks_;
  std::vector<int> statuses_;
  std::vector<char> done_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;     // the next table to begin
  std::size_t written_ = 0;  // the tables written out
  bool stop_ = false;
};

}  // namespace

DriverOutcome run_tables(std::size_t count, unsigned jobs, const TableJob& job,
                         OutputTarget& output) {
  const unsigned threads = threads_for(count, jobs);
  DriverOutcome outcome;
  if (threads <= 1) {
    outcome = run_here(count, job, output);
  } else {
    Board board(count, threads, job);
    std::vector<std::thread> workers;
    try {
      for (unsigned i = 0; i < threads; ++i) workers.emplace_back([&board] { board.work(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked still run every table.
    }
    if (workers.empty()) {
      board.stop();
      outcome = run_here(count, job, output);
    } else {
      outcome = board.write_in_order(output);
      board.stop();
      for (std::thread& worker : workers) worker.join();
    }
  }
  if (outcome.output_failed) outcome.status |= kExitOperational;
  return outcome;
}
