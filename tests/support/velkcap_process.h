// The velkcap binary as the end-to-end tests run it: started against a
// daemon on a test's own key, with what it writes read back (CSV by
// column) from files in a directory of the test's own.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "daemon_process.h"
#include "test_paths.h"

namespace velk::test {

inline const std::string kVelkcap = std::string(kBinaryDir) + "/velkcap";

inline ChildProcess start_velkcap(int32_t key, const std::vector<std::string>& args) {
  ChildProcess child;
  child.start([key, &args] {
    unsetenv("VELK_KEY");
    std::vector<std::string> all = {kVelkcap, "-k", std::to_string(key)};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(kVelkcap.c_str(), argv.data());
    std::perror("exec velkcap");
    _exit(127);
  });
  return child;
}

inline ProcessResult velkcap(int32_t key, const std::vector<std::string>& args) {
  return start_velkcap(key, args).wait(std::chrono::seconds(30));
}

// A directory for the files one test writes, removed with it.
class OutputDir {
 public:
  OutputDir() {
    char name[] = "/tmp/velkcap-test-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~OutputDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The CSV as columns by name, and its header comments.
struct Csv {
  std::string comments;
  std::map<std::string, std::vector<double>> columns;
  const std::vector<double>& operator[](const std::string& name) const { return columns.at(name); }
};

inline Csv parse_csv(const std::string& text) {
  Csv csv;
  std::istringstream in(text);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      csv.comments += line + "\n";
      continue;
    }
    std::vector<std::string> cells;
    std::stringstream ls(line);
    for (std::string cell; std::getline(ls, cell, ',');) cells.push_back(cell);
    if (names.empty()) {
      names = cells;
      for (const auto& n : names) csv.columns[n];
      continue;
    }
    for (std::size_t i = 0; i < names.size() && i < cells.size(); ++i) {
      csv.columns[names[i]].push_back(std::strtod(cells[i].c_str(), nullptr));
    }
  }
  return csv;
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace velk::test
