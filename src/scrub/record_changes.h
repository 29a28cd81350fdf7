// What the record check and the repairs that go with it changed over a run:
// which byte offsets of a record some repair changed, and which records'
// deletion flags. One mark per offset of the record and a list of records:
// the memory follows the record length and the flags changed, never the
// bytes repaired. Records that no repair touched are never seen here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class RecordChanges {
 public:
  explicit RecordChanges(std::size_t record_length) : changed_(record_length, 0) {}

  // Record `record` (from 1) as it was read (`before`) and as it goes out
  // (`after`), each of the record length.
  void note(int64_t record, const uint8_t* before, const uint8_t* after);
  // Bytes [begin, end) of a record that the file did not hold, made by the
  // run (a last record the file ends inside, blank-filled).
  void note_made(std::size_t begin, std::size_t end);

  // One entry per byte of the record, non-zero where some record's byte
  // changed; entry 0, the deletion flag, stays 0 (see deletion_changed).
  const std::vector<uint8_t>& offsets() const { return changed_; }
  // The records whose deletion flag changed, in the order noted.
  const std::vector<int64_t>& deletion_changed() const { return deletion_changed_; }

 private:
  std::vector<uint8_t> changed_;
  std::vector<int64_t> deletion_changed_;
};
