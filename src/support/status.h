// The outcome of a fallible step, owned: the error code (the message table
// of support/errors.h), the object and the file it concerns, and room for
// the system's own reason. A run's steps return one; only the program's
// entry renders it and ends the process.
#pragma once

#include <cstdint>
#include <string>

#include "support/finding.h"

class Status {
 public:
  Status() = default;  // success

  static Status failure(int16_t code, std::string file, std::string object, int system_error = 0);
  // A run refused before anything was written, because it could harm: the
  // classic code, file and object of its line, a stable identifier for
  // machine readers ("gate.dbase7"), and the repair that is the safe way on
  // (Repair::kNone: none, or the object says it).
  static Status refused(std::string id, int16_t code, std::string file, std::string object,
                        Repair way_on = Repair::kNone);
  // The library's error state as it stands now, copied: what a failed table,
  // memo or file call left there.
  static Status from_error_state();

  bool ok() const { return !failed_; }
  int16_t code() const { return code_; }
  const std::string& file() const { return file_; }
  const std::string& object() const { return object_; }
  int system_error() const { return system_error_; }
  // A refusal's identifier; empty for every other status.
  const std::string& refusal_id() const { return refusal_id_; }
  Repair way_on() const { return way_on_; }

 private:
  bool failed_ = false;
  int16_t code_ = 0;
  std::string file_;
  std::string object_;
  int system_error_ = 0;
  std::string refusal_id_;
  Repair way_on_ = Repair::kNone;
};

// The one line a fatal status is told in: "\a<message>: <file> <object>\n",
// "(null)" for a code the message table has no row for.
std::string status_line(const Status& status);
