/*
 * Puts user, group, mode and process numbers into words for a person, and finds and runs a helper
 * program with its output collected. The name lookups do not fail outright: an id or PID that
 * cannot be named comes back as its number. find_velklnx returns a path that run_program can
 * execute, and lines_of splits text such as the output in Ran.
 */
#include "doctor_system.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velkcap::doctor_system {

std::string user_name(uint32_t uid) {
  passwd pw{}, *found = nullptr;
  char buffer[1024];
  // A missing entry also returns 0, with found left null, so both are tested.
  if (getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
  return "uid " + std::to_string(uid);
}

std::string group_name(uint32_t gid) {
  group gr{}, *found = nullptr;
  char buffer[4096];
  if (getgrgid_r(gid, &gr, buffer, sizeof buffer, &found) == 0 && found) return found->gr_name;
  return "gid " + std::to_string(gid);
}

// Whether /etc/group lists `user` in group `gid` (a membership a login made
// before it was added does not carry yet).
bool listed_in_group(const std::string& user, uint32_t gid) {
  group gr{}, *found = nullptr;
  char buffer[16384];
  if (getgrgid_r(gid, &gr, buffer, sizeof buffer, &found) != 0 || !found) return false;
  // gr_mem holds the members named in the group's entry; a user who has gid only as primary group
  // is normally not among them.
  for (char** m = found->gr_mem; m && *m; ++m) {
    if (user == *m) return true;
  }
  return false;
}

std::string mode_text(uint32_t mode) {
  char text[8];
  // The mask drops the file type bits of an st_mode: 0100660 gives "0660".
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

std::string hex(int value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::string process_name(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name.empty() ? "PID " + std::to_string(pid) : name + " (PID " + std::to_string(pid) + ")";
}

// velklnx: beside velkcap (a build tree, or one prefix), else on the PATH,
// else where the packages install it.
std::string find_velklnx() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::vector<std::string> candidates;
  if (n > 0) {
    std::string dir(self, static_cast<std::size_t>(n));
    // readlink adds no terminator, hence the length n above. Cutting at the last slash turns
    // /opt/v/bin/velkcap into /opt/v/bin.
    dir.erase(dir.rfind('/'));
    candidates.push_back(dir + "/velklnx");
    candidates.push_back(dir + "/../sbin/velklnx");
  }
  if (const char* path = std::getenv("PATH")) {
    std::istringstream dirs(path);
    for (std::string d; std::getline(dirs, d, ':');) {
      if (!d.empty()) candidates.push_back(d + "/velklnx");
    }
  }
  for (const char* d : {"/usr/local/sbin", "/usr/sbin", "/sbin"}) candidates.push_back(std::string(d) + "/velklnx");
  for (const std::string& c : candidates) {
    if (access(c.c_str(), X_OK) == 0) return c;
  }
  return {};
}

// Runs `program` with `args` and takes its standard output (and error).
Ran run_program(const std::string& program, const std::vector<std::string>& args) {
  Ran ran;
  int fds[2];
  if (pipe(fds) != 0) return ran;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return ran;
  }
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    // argv points into the strings of all, so all must be complete before this loop.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // _exit leaves the stdio buffers copied from the parent unflushed. The parent sees a failed
    // exec as started with exit code 127.
    _exit(127);
  }
  // While the parent holds a write end, read never reports end of file.
  close(fds[1]);
  char block[4096];
  ssize_t got;
  // Reading to the end comes before waitpid, since a child blocked on a full pipe would never
  // exit.
  while ((got = read(fds[0], block, sizeof block)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) ran.out.append(block, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ran.started = true;
  ran.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace velkcap::doctor_system
