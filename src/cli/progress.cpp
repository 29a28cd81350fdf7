/*
 * Draws a progress line on the error stream of a terminal and blanks it before other output.
 * advance and table_done change the counters under the mutex, and maybe_draw then decides whether
 * enough time has passed to have progress_text word them anew. write_through clears the line and
 * writes the caller's text under the same mutex, so no redraw can come between the two. shown_ is
 * the width now on screen, which both clearing and overwriting go by.
 */
#include "cli/progress.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <utility>

#include "support/helpers.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

bool stream_is_terminal(std::FILE* stream) {
  if (stream == nullptr) return false;
#if defined(_WIN32)
  const int descriptor = _fileno(stream);
  if (descriptor < 0) return false;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
  // The null device is a character device too, but no console.
  DWORD mode = 0;
  // GetConsoleMode fails on a handle that is no console, so its success is the answer and the mode
  // itself is not used.
  return GetConsoleMode(handle, &mode) != 0;
#else
  const int descriptor = fileno(stream);
  return descriptor >= 0 && isatty(descriptor) == 1;
#endif
}

namespace {

constexpr std::size_t kMaxColumns = 79;

// `seconds` must be finite and not negative. 999 gives "16:39"; 9999 gives 2 hours, 166 % 60 = 46
// minutes and 39 seconds, "2:46:39".
std::string time_text(double seconds) {
  const auto whole = static_cast<uint64_t>(std::llround(seconds));
  const uint64_t hours = whole / 3600;
  const uint64_t minutes = whole / 60 % 60;
  const uint64_t rest = whole % 60;
  if (hours > 0) {
    return text_of("%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, hours, minutes, rest);
  }
  return text_of("%" PRIu64 ":%02" PRIu64, minutes, rest);
}

}  // namespace

std::string progress_text(std::string_view verb, const ProgressState& state) {
  std::string text = "hdrmedic: " + std::string(verb);
  if (state.total_tables != 1) {
    text += text_of(" %zu of %zu tables,", state.done_tables, state.total_tables);
  }
  double share = 0;
  if (state.total_bytes > 0) {
    // The min holds the share at 1 when more bytes are reported than were announced: 2000 of 1000
    // shows 100%.
    share = static_cast<double>(std::min(state.done_bytes, state.total_bytes)) /
            static_cast<double>(state.total_bytes);
  } else if (state.total_tables > 0) {
    share = static_cast<double>(state.done_tables) / static_cast<double>(state.total_tables);
  }
  // Rounded down, so that 999 of 1000 bytes shows 99% and not a finished run.
  text += text_of(" %d%%", static_cast<int>(std::floor(share * 100)));
  // Both must be above zero: the time divides here, and the rate divides in the time left.
  if (state.seconds > 0 && state.done_bytes > 0) {
    const double rate = static_cast<double>(state.done_bytes) / state.seconds;
    text += text_of(", %.1f MB/s", rate / 1e6);
    // The comparison also keeps the unsigned subtraction below from wrapping when done_bytes has
    // passed the total.
    if (state.total_bytes > state.done_bytes) {
      const double left = static_cast<double>(state.total_bytes - state.done_bytes) / rate;
      text += ", " + time_text(left) + " left";
    }
  }
  // A line that wrapped could not be redrawn, as "\r" goes back only to the start of the last
  // screen row.
  if (text.size() > kMaxColumns) text.resize(kMaxColumns);
  return text;
}

ProgressMeter::ProgressMeter(OutputTarget* terminal, std::string verb, uint64_t total_bytes,
                             std::size_t total_tables, Clock clock)
    : terminal_(terminal), verb_(std::move(verb)), clock_(std::move(clock)) {
  // The member is called, not the parameter, which has been moved from by now.
  start_ = clock_();
  last_draw_ = start_;
  state_.total_bytes = total_bytes;
  state_.total_tables = total_tables;
}

void ProgressMeter::advance(uint64_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  state_.done_bytes += bytes;
  maybe_draw();
}

void ProgressMeter::table_done() {
  const std::lock_guard<std::mutex> lock(mutex_);
  ++state_.done_tables;
  maybe_draw();
}

void ProgressMeter::finish() {
  const std::lock_guard<std::mutex> lock(mutex_);
  clear_locked();
  // Later calls still count but draw nothing.
  finished_ = true;
}

// `output` must not be a ProgressOutput on this same meter: its write would lock the mutex a
// second time. The line comes back with the next draw that is due.
bool ProgressMeter::write_through(OutputTarget& output, Stream stream, std::string_view text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  clear_locked();
  return output.write(stream, text);
}

std::size_t ProgressMeter::draws() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return draws_;
}

// Called with the mutex held. The first line waits an interval too, so that a
// run over in a moment shows none.
void ProgressMeter::maybe_draw() {
  if (terminal_ == nullptr || finished_) return;
  const auto now = clock_();
  if (now - last_draw_ < kInterval) return;
  last_draw_ = now;
  state_.seconds = std::chrono::duration<double>(now - start_).count();
  const std::string text = progress_text(verb_, state_);
  std::string line = "\r" + text;
  // Blanks cover the tail of a longer line before: 45 columns followed by 36 need 9.
  if (shown_ > text.size()) line.append(shown_ - text.size(), ' ');
  // Progress is no part of the report: a terminal that refuses it fails
  // nothing.
  terminal_->write(Stream::kErr, line);
  shown_ = text.size();
  ++draws_;
}

// The caller holds the mutex. The closing "\r" lets the next output start in the first column.
void ProgressMeter::clear_locked() {
  if (terminal_ == nullptr || shown_ == 0) return;
  std::string line = "\r";
  line.append(shown_, ' ');
  line += '\r';
  terminal_->write(Stream::kErr, line);
  shown_ = 0;
}
