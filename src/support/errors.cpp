#include "support/errors.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct MessageRow {
  int16_t code;  // 0 ends the table
  const char* message;
};

constexpr std::array<MessageRow, 17> kMessages{{
    {ERR_CREATE, "Error in creating file"},
    {ERR_OPEN, "Error in opening file"},
    {ERR_CLOSE, "Error in closing file"},
    {ERR_DELETE, "Error in deleting file"},
    {ERR_WRITE, "Error in writing to file"},
    {ERR_READ, "Error in reading from file"},
    {ERR_SEEK, "Error in seeking in file"},
    {ERR_MEMORY, "Error in memory allocation of"},
    {ERR_PARAM, "Error in parameter passed"},
    {ERR_FILESIZE, "Error in finding size of file"},
    {ERR_RENAME, "Error in renaming file"},
    {ERR_MUST_STOP, "Error must stop"},
    {ERR_PARAM_VALUE, "Error in value of parameter passed"},
    {ERR_EXISTS, "Error file exists"},
    {ERR_NOT_FOUND, "Error in finding file"},
    {ERR_NO_MORE, "Error no more"},
    {0, nullptr},
}};

constexpr int kFatalStatus = 2;
constexpr char kAlert = '\a';

// Each thread has its own: several tables may be checked at once, and a
// failure on one must never be read as another's. The texts are copies, so
// that a table handle freed after its failure cannot take them along. A
// null pointer is kept apart from an empty text, as the report line shows
// it.
struct OwnedText {
  std::string text;
  bool null = false;

  void set(const char* value) {
    null = value == nullptr;
    // assign() keeps the capacity: the per-record calls that name the same
    // file again cost a copy of its name, never an allocation.
    text.assign(value != nullptr ? value : "");
  }
  const char* get() const { return null ? nullptr : text.c_str(); }
};

struct ThreadErrorState {
  int16_t code = 0;
  OwnedText object;
  OwnedText file;
};

thread_local ThreadErrorState error_state;

void exit_process(int status) {
  std::exit(status);
}

// Set once, by a fuzz target before its runs; read by whichever thread ends
// the process.
std::atomic<FatalExitHandler> fatal_handler{exit_process};

// printf's "%s" must never see a null pointer.
const char* printable(const char* text) {
  return text != nullptr ? text : "(null)";
}

}  // namespace

int16_t err_set_code(int16_t code) {
  error_state.code = code;
  return code;
}

void err_set_object(const char* text) {
  error_state.object.set(text);
}

void err_set_file(const char* text) {
  error_state.file.set(text);
}

int16_t err_code() {
  return error_state.code;
}

const char* err_object() {
  return error_state.object.get();
}

const char* err_file() {
  return error_state.file.get();
}

const char* err_message(int16_t code) {
  for (const MessageRow& row : kMessages) {
    if (row.code == 0) break;
    if (row.code == code) return row.message;
  }
  return nullptr;
}

int16_t err_report(int16_t fatal) {
  std::fprintf(stderr, "%c%s: %s %s\n", kAlert, printable(err_message(error_state.code)),
               printable(err_file()), printable(err_object()));
  if (fatal == 0) return 0;
  fatal_handler.load()(kFatalStatus);
  std::exit(kFatalStatus);
}

void err_exit_fatal() {
  fatal_handler.load()(kFatalStatus);
  std::exit(kFatalStatus);
}

void err_set_fatal_handler(FatalExitHandler handler) {
  fatal_handler.store(handler != nullptr ? handler : exit_process);
}

void err_reset() {
  error_state.code = 0;
  error_state.object.set("");
  error_state.file.set("");
}
