// Runs one piece of work a table over many tables, several at once on
// threads of their own, while what each table prints is kept together and
// comes out in the order the tables were given: table k's output is written
// only once table k-1's is written whole, so -j 1 and -j 8 print the same
// bytes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class Stream { kOut, kErr };

// What one table prints, held until its turn: the pieces in the order
// written, each to its stream.
class TableSink {
 public:
  struct Piece {
    Stream stream;
    std::string text;
  };

  void write(Stream stream, std::string_view text);
  const std::vector<Piece>& pieces() const { return pieces_; }
  void clear() { std::vector<Piece>().swap(pieces_); }

 private:
  std::vector<Piece> pieces_;
};

// Where the pieces go at last.
class OutputTarget {
 public:
  virtual ~OutputTarget() = default;
  // Writes `text` whole to `stream`, and on to the platform; false when any
  // of it could not be written.
  virtual bool write(Stream stream, std::string_view text) = 0;
};

// Standard output and standard error.
class StandardOutput final : public OutputTarget {
 public:
  StandardOutput(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}
  bool write(Stream stream, std::string_view text) override;

 private:
  std::FILE* out_;
  std::FILE* err_;
};

// The work of table `index`: it writes into `sink` only, and gives the
// table's exit status. Called on the driver's threads; whatever it throws is
// that table's operational error.
using TableJob = std::function<int(std::size_t index, TableSink& sink)>;

struct DriverOutcome {
  int status = 0;              // every table's status, combined by OR
  std::size_t tables_run = 0;  // fewer than asked once the output failed
  bool output_failed = false;
};

// Runs `job` for tables 0 to count - 1 on up to `jobs` threads (0: one for
// each core; 1: on the calling thread) and writes each table's sink to
// `output` in order. Once the output fails, no table is begun any more: a
// repair whose report cannot be read is not made; those under way finish.
DriverOutcome run_tables(std::size_t count, unsigned jobs, const TableJob& job,
                         OutputTarget& output);

// The threads a run of `count` tables gets for `jobs` asked (0: the cores).
unsigned threads_for(std::size_t count, unsigned jobs);
