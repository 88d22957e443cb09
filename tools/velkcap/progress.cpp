/*
 * Turns elapsed and total seconds into a text bar, or into a waiting message once the total is
 * passed, and redraws it in place with a carriage return and an erase to the end of the line.
 * update() sets drawn_, and finish(), which the destructor also calls, clears the line only if
 * something was drawn.
 */
#include "progress.h"

#include <algorithm>
#include <cmath>

namespace velkcap {

std::string progress_line(double done_s, double total_s, int width) {
  char buf[64];
  if (done_s > total_s) {
    std::snprintf(buf, sizeof buf, "waiting for the trigger  %.1f s", done_s);
    return buf;
  }
  // A total of zero counts as complete. For 1 s of 4 s at width 30, f is 0.25 and lround(7.5)
  // gives 8 filled cells and 22 dots.
  const double f = total_s > 0 ? std::clamp(done_s / total_s, 0.0, 1.0) : 1.0;
  const int filled = static_cast<int>(std::lround(f * width));
  // Appended piece by piece: GCC 12 at -O3 takes "[" + std::string(...) for
  // an overlapping copy (-Wrestrict) where there is none.
  std::string bar(1, '[');
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(width - filled), '.');
  bar += ']';
  std::snprintf(buf, sizeof buf, " %3d%%  %.1f s left", static_cast<int>(f * 100.0),
                std::max(0.0, total_s - done_s));
  return bar + buf;
}

Progress::Progress(std::FILE* out, bool enabled, double total_s)
    : out_(out), enabled_(enabled), total_s_(total_s) {}

Progress::~Progress() { finish(); }

void Progress::update(double done_s, const std::string& label) {
  if (!enabled_) return;
  // last_drawn_ starts at -1, so the first update draws at once; later ones wait for 0.1 s of
  // done_s.
  if (last_drawn_ >= 0 && done_s - last_drawn_ < 0.1) return;
  last_drawn_ = done_s;
  std::fprintf(out_, "\r%s%s\033[K", label.c_str(), progress_line(done_s, total_s_).c_str());
  std::fflush(out_);
  drawn_ = true;
}

void Progress::finish() {
  if (!drawn_) return;
  std::fprintf(out_, "\r\033[K");
  std::fflush(out_);
  drawn_ = false;
}

}  // namespace velkcap
