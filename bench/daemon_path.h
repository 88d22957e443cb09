// Where the benchmarks that start velklnx find it: beside the bench/
// directory they run from, so a copied build tree works as well.
#pragma once

#include <unistd.h>

#include <string>

inline std::string daemon_path() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "velklnx";
  self[n] = '\0';
  std::string dir(self);
  dir = dir.substr(0, dir.rfind('/'));  // .../bench
  return dir.substr(0, dir.rfind('/')) + "/velklnx";
}
