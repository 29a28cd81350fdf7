/*
 * Feeds an undo writer while a repair goes on, and turns the writer's results into Status values.
 * begin comes first, as it registers the table that the later calls refer to; add_memo does the
 * same for the memo. Regions pair original bytes with repaired ones, the feed calls pass on table
 * content and advance fed_, and commit hashes the rest before it closes the entry. SurveyThread
 * stands apart: a worker that holds one job at a time, shared through an atomic flag, a mutex and
 * a condition variable.
 */
#include "run/undo_entry.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "support/errors.h"
#include "support/file_blocks.h"
#include "table/dbf_blocks.h"

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

Status failure_of(int16_t code, const std::string& file, const char* object) {
  return Status::failure(code, file, object);
}

}  // namespace

// Success and a stopped run both give an empty Status. `repairing` alters only the wording for
// three of the codes, never the error code.
Status undo_failure(const UndoResult& r, bool repairing) {
  // An undo file the run must not touch: the repair in place is refused,
  // and a repair into a new file leaves the table and that file alone.
  const char* foreign = repairing ? "not an undo file (repair: /C with /O, or move it away)"
                                  : "not an undo file";
  const char* later = repairing ? "undo file of a later version (repair: /C with /O)"
                                : "undo file of a later version";
  const char* damaged = repairing ? "undo file damaged (repair: /C with /O, or move it away)"
                                  : "undo file damaged";
  switch (r.code) {
    case UndoCode::kOk:
    case UndoCode::kStopped:
      return {};
    case UndoCode::kNone:
      return failure_of(ERR_NOT_FOUND, r.file, "undo file");
    case UndoCode::kForeign:
      return failure_of(ERR_MUST_STOP, r.file, foreign);
    case UndoCode::kNewerVersion:
      return failure_of(ERR_MUST_STOP, r.file, later);
    case UndoCode::kDamaged:
      return failure_of(ERR_MUST_STOP, r.file, damaged);
    case UndoCode::kUnreadable:
      // A refusal by the system is told as a failed open, any other cause as a failed read.
      if (r.os != OsRefusal::kNone) return failure_of(ERR_OPEN, r.file, "");
      return failure_of(ERR_READ, r.file, "");
    case UndoCode::kLocked:
      return failure_of(ERR_OPEN, r.file, "locked by another program");
    case UndoCode::kChanged:
      return failure_of(ERR_MUST_STOP, r.file, "changed since the repair");
    case UndoCode::kWriteFailed:
      return failure_of(ERR_WRITE, r.file, "undo file");
    case UndoCode::kRestoreFailed:
      return failure_of(ERR_WRITE, r.file, "undo restore cut short (repair: /U /C again)");
    case UndoCode::kMisuse:
      break;
  }
  return failure_of(ERR_PARAM, r.file, "undo entry");
}

Status RepairUndo::failure() { return undo_failure(writer_.failure(), true); }

Status RepairUndo::begin(const DbfTable* table, int64_t written_at) {
  const UndoResult begun = writer_.begin(dbf_name(table), written_at);
  if (!begun.ok()) return undo_failure(begun, true);
  table_name_ = dbf_name(table);
  table_slot_ = dbf_slot(table);
  // The size is fixed here once; later reads of original bytes are clamped to it, so bytes beyond
  // the old end are not taken for original ones.
  table_size_ = dbf_stamp(table).file_size;
  if (table_size_ < 0) return failure_of(ERR_FILESIZE, dbf_name(table), "");
  table_ = writer_.add_file(dbf_name(table), true, table_size_);
  if (table_ < 0) return failure();
  return {};
}

Status RepairUndo::add_memo(const std::string& name, int16_t slot, int64_t size) {
  memo_ = writer_.add_file(name, false, size);
  if (memo_ < 0) return failure();
  memo_name_ = name;
  memo_slot_ = slot;
  // The writer gets the size as given, but a negative one counts as 0 here, so that read_original
  // finds nothing to read.
  memo_size_ = std::max<int64_t>(size, 0);
  return {};
}

Status RepairUndo::set_table_segments(int64_t first_end, int64_t length) {
  if (!writer_.set_rest_segments(table_, first_end, length)) return failure();
  return {};
}

// Fills original_ with the part of the range that lies inside the old size. With size 1000, offset
// 960 and n 100 it keeps 40 bytes; at offset 1200 the difference is negative, clamps to 0 and
// nothing is read. A short read is a failure.
Status RepairUndo::read_original(int16_t slot, int64_t size, int64_t offset, std::size_t n,
                                 const std::string& name) {
  const auto kept =
      static_cast<std::size_t>(std::clamp<int64_t>(size - offset, 0, static_cast<int64_t>(n)));
  original_.resize(kept);
  if (kept > 0 && fs_read_at(slot, original_.data(), kept, offset) != static_cast<int64_t>(kept)) {
    return failure_of(ERR_READ, name, "");
  }
  return {};
}

Status RepairUndo::add_table_region(int64_t offset, std::span<const uint8_t> repaired,
                                    std::span<const uint8_t> original) {
  if (!writer_.add_region(table_, offset, original.data(), original.size(), repaired.data(),
                          repaired.size())) {
    return failure();
  }
  return {};
}

// Reads the original from the table itself, so it must run before the repaired bytes are written
// over that range.
Status RepairUndo::add_table_region(int64_t offset, std::span<const uint8_t> repaired) {
  if (Status read = read_original(table_slot_, table_size_, offset, repaired.size(), table_name_);
      !read.ok()) {
    return read;
  }
  return add_table_region(offset, repaired, original_);
}

Status RepairUndo::add_memo_region(int64_t offset, std::span<const uint8_t> repaired) {
  if (memo_slot_ >= 0) {
    if (Status read = read_original(memo_slot_, memo_size_, offset, repaired.size(), memo_name_);
        !read.ok()) {
      return read;
    }
  } else {
    // A memo without a slot has no original to read; the buffer is emptied so that bytes of an
    // earlier region are not recorded for it.
    original_.clear();
  }
  if (!writer_.add_region(memo_, offset, original_.data(), original_.size(), repaired.data(),
                          repaired.size())) {
    return failure();
  }
  return {};
}

Status RepairUndo::feed_table(int64_t offset, std::span<const uint8_t> bytes) {
  if (!writer_.feed_rest(table_, offset, bytes.data(), bytes.size())) return failure();
  fed_ = offset + static_cast<int64_t>(bytes.size());
  return {};
}

// Reads and feeds the table from fed_ up to `offset`, which is cut to the table's size; an offset
// already passed does nothing. From 0 to 150000 the chunks are 65536, 65536 and 18928 bytes.
// feed_table moves fed_, which is what ends the loop.
Status RepairUndo::feed_table_to(int64_t offset) {
  offset = std::min(offset, table_size_);
  std::vector<uint8_t> chunk(kReadChunk);
  while (fed_ < offset) {
    const auto take = static_cast<std::size_t>(std::min<int64_t>(offset - fed_, kReadChunk));
    if (fs_read_at(table_slot_, chunk.data(), take, fed_) != static_cast<int64_t>(take)) {
      return failure_of(ERR_READ, table_name_, "");
    }
    if (Status fed = feed_table(fed_, {chunk.data(), take}); !fed.ok()) return fed;
  }
  return {};
}

// Takes a hash in place of the bytes, and moves fed_ so that a later feed_table_to starts behind
// the segment.
Status RepairUndo::feed_table_segment(int64_t end, uint64_t segment_hash) {
  if (!writer_.feed_rest_segment(table_, end, segment_hash)) return failure();
  fed_ = end;
  return {};
}

Status RepairUndo::commit() {
  // Read through the run's own slots: on Windows a file the run holds
  // locked cannot be read through another handle.
  const auto reader = [](int16_t slot) {
    // The slot is captured by value, so the inner function stays usable after the outer call has
    // returned.
    return [slot](void* buffer, std::size_t n, int64_t offset) {
      return fs_read_at(slot, buffer, n, offset);
    };
  };
  if (!writer_.hash_rest_of(table_, reader(table_slot_))) return failure();
  // A memo that was never added, or has no slot, is passed over.
  if (memo_ >= 0 && memo_slot_ >= 0 && !writer_.hash_rest_of(memo_, reader(memo_slot_))) {
    return failure();
  }
  const UndoResult committed = writer_.commit();
  if (!committed.ok()) return undo_failure(committed, true);
  return {};
}

// ---- The survey's thread ----

namespace {

// How long a side keeps looking for the other before it sleeps.
constexpr auto kSpinFor = std::chrono::microseconds(500);

// Polls without a lock and looks at the clock only every 256th pass, as that costs more than the
// check. False means the time ran out, and the caller goes on to sleep on the condition variable.
template <typename Done>
bool spin_until(Done done) {
  const auto until = std::chrono::steady_clock::now() + kSpinFor;
  for (unsigned i = 1;; ++i) {
    if (done()) return true;
    if (i % 256 == 0 && std::chrono::steady_clock::now() >= until) return false;
  }
}

}  // namespace

SurveyThread::SurveyThread() {
  try {
    thread_ = std::thread(&SurveyThread::loop, this);
    // The loop does not read started_, so setting it after the thread is running is no race. If no
    // thread can be had, run does each job on the caller's thread.
    started_ = true;
  } catch (const std::system_error&) {
    started_ = false;
  }
}

SurveyThread::~SurveyThread() {
  if (!started_) return;
  wait();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex: otherwise the change could fall between the loop's check and its sleep,
    // and the wake-up would be lost, leaving join waiting for good.
    stopping_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
  thread_.join();
}

void SurveyThread::run(std::function<void()> job) {
  // The previous job must be over before job_ is replaced, as the worker uses job_ without the
  // lock. For the same reason two threads must not call run at once.
  wait();
  if (!started_) {
    job();
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    job_ = std::move(job);
    pending_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
}

void SurveyThread::wait() {
  const auto done = [this] { return !pending_.load(std::memory_order_acquire); };
  // The acquire load pairs with the release store in loop, so even the path without the lock sees
  // the job's results.
  if (!started_ || done() || spin_until(done)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, done);
}

void SurveyThread::loop() {
  const auto job_or_stop = [this] {
    return pending_.load(std::memory_order_acquire) || stopping_.load(std::memory_order_acquire);
  };
  for (;;) {
    if (!spin_until(job_or_stop)) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, job_or_stop);
    }
    if (!pending_.load(std::memory_order_acquire)) return;  // stopping, nothing left
    // A job must not throw: an exception leaving this thread's function would end the process.
    job_();
    {
      // Released: what the job did is seen by whoever sees it done.
      const std::lock_guard<std::mutex> lock(mutex_);
      // Cleared before the flag drops, so whatever the job captured is destroyed before a waiter
      // goes on, and a new job cannot be wiped out.
      job_ = nullptr;
      pending_.store(false, std::memory_order_release);
    }
    changed_.notify_all();
  }
}
