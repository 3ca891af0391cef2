// nebtool convert: the progress display, one line on standard error redrawn
// at most ten times a second.
#include <cinttypes>
#include <cstring>

#include "base.h"
#include "tool_run.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);
constexpr int DEFAULT_WIDTH = 80;

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

std::string clock_text(double seconds) {
  if (seconds < 0) seconds = 0;
  uint64_t s = uint64_t(seconds + 0.5);
  char text[48];
  if (s >= 3600)
    snprintf(text, sizeof text, "%" PRIu64 ":%02u:%02u", s / 3600, unsigned(s / 60 % 60), unsigned(s % 60));
  else
    snprintf(text, sizeof text, "%u:%02u", unsigned(s / 60), unsigned(s % 60));
  return text;
}

void draw(ProgressDisplay& d, const std::string& line) {
  std::string text = "\r" + line;
  // Blanks wipe out the rest of a longer line drawn before.
  if (line.size() < d.shown) text.append(d.shown - line.size(), ' ');
  fwrite(text.data(), 1, text.size(), d.stream);
  fflush(d.stream);
  d.shown = line.size();
}

}  // namespace

std::string progress_line(uint64_t frames_read, uint64_t total, double elapsed_seconds, int width) {
  char piece[4][96];
  double share = total > 0 ? double(frames_read) / double(total) : 0.0;
  if (share > 1.0) share = 1.0;
  snprintf(piece[0], sizeof piece[0], "%5.1f%%", share * 100.0);
  snprintf(piece[1], sizeof piece[1], "  %" PRIu64 "/%" PRIu64 " frames", frames_read, total);
  double rate = elapsed_seconds > 0 ? double(frames_read) / elapsed_seconds : 0.0;
  snprintf(piece[2], sizeof piece[2], "  %.0f frames/s", rate);
  uint64_t remaining = frames_read < total ? total - frames_read : 0;
  std::string left = rate > 0 ? clock_text(double(remaining) / rate) : "?";
  snprintf(piece[3], sizeof piece[3], "  %s left", left.c_str());
  // The pieces in order of worth, as many as the width holds (the last
  // column is left free, so the cursor never wraps).
  std::string line;
  size_t room = width > 1 ? size_t(width - 1) : 0;
  bool take[4] = {false, false, false, false};
  size_t used = 0;
  for (int priority : {0, 3, 1, 2}) {
    size_t length = strlen(piece[priority]);
    if (used + length <= room) {
      take[priority] = true;
      used += length;
    }
  }
  for (int i = 0; i < 4; ++i)
    if (take[i]) line += piece[i];
  return line;
}

void progress_start(ProgressDisplay& d, bool on, FILE* stream, uint64_t total_frames) {
  d = ProgressDisplay{};
  d.on = on;
  d.stream = stream;
  d.total = total_frames;
  int width = platform_is_terminal(stream) ? platform_terminal_width(stream) : 0;
  d.width = width > 0 ? width : DEFAULT_WIDTH;
  d.start = d.last = Clock::now();
}

void progress_update(ProgressDisplay& d, uint64_t frames_read) {
  // The clock is read every 16 frames: a frame takes microseconds.
  if (!d.on || frames_read % 16 != 0) return;
  Clock::time_point now = Clock::now();
  if (now - d.last < REDRAW_INTERVAL) return;
  d.last = now;
  draw(d, progress_line(frames_read, d.total, seconds_between(d.start, now), d.width));
}

void progress_end(ProgressDisplay& d, uint64_t frames_read) {
  if (!d.on) return;
  draw(d, progress_line(frames_read, d.total, seconds_between(d.start, Clock::now()), d.width));
  fputc('\n', d.stream);
  fflush(d.stream);
  d.shown = 0;
}
