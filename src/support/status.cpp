/*
 * Builds the Status values that steps return and renders one as a line; refusals and copies of the
 * error state both go through Status::failure, which alone sets failed_.
 */
#include "support/status.h"

#include <cerrno>
#include <utility>

#include "support/errors.h"

namespace {

// Building a std::string from a null pointer is undefined, so null becomes visible text first.
std::string text_of(const char* text) { return text != nullptr ? text : "(null)"; }

}  // namespace

Status Status::failure(int16_t code, std::string file, std::string object, int system_error) {
  Status status;
  status.failed_ = true;
  status.code_ = code;
  status.file_ = std::move(file);
  status.object_ = std::move(object);
  status.system_error_ = system_error;
  return status;
}

Status Status::refused(std::string id, int16_t code, std::string file, std::string object,
                       Repair way_on) {
  Status status = failure(code, std::move(file), std::move(object));
  status.refusal_id_ = std::move(id);
  status.way_on_ = way_on;
  return status;
}

Status Status::from_error_state() {
  // errno is read here, so call this before anything else that may change it.
  return failure(err_code(), text_of(err_file()), text_of(err_object()), errno);
}

std::string status_line(const Status& status) {
  return '\a' + text_of(err_message(status.code())) + ": " + status.file() + " " +
         status.object() + "\n";
}
