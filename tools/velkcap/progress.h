// A one-line progress bar with the time left, redrawn in place on a
// terminal.
#pragma once

#include <cstdio>
#include <string>

namespace velkcap {

// The bar for `done` of `total` seconds: "[#######.............]  35%  1.3 s left".
// Past the total (a trigger not yet come): "waiting for the trigger  2.1 s".
std::string progress_line(double done_s, double total_s, int width = 30);

class Progress {
 public:
  // Draws only when `enabled`; the caller decides (a terminal on stderr, a
  // capture longer than about a second, not --quiet).
  Progress(std::FILE* out, bool enabled, double total_s);
  ~Progress();
  void update(double done_s, const std::string& label = {});
  void finish();

 private:
  std::FILE* out_;
  bool enabled_;
  bool drawn_ = false;
  double total_s_;
  double last_drawn_ = -1.0;
};

}  // namespace velkcap
