// What doctor asks of the system beside the library: names of users and
// groups, the velklnx program to check the images with, and running it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velkcap::doctor_system {

std::string user_name(uint32_t uid);
std::string group_name(uint32_t gid);
// Whether /etc/group lists `user` in group `gid` (a membership a login made
// before it was added does not carry yet).
bool listed_in_group(const std::string& user, uint32_t gid);
std::string mode_text(uint32_t mode);  // "0660"
std::string hex(int value, int digits);  // "0x378"
// "name (PID n)", from /proc/PID/comm.
std::string process_name(int pid);
// velklnx: beside velkcap (a build tree, or one prefix), else on the PATH,
// else where the packages install it; empty when none is found.
std::string find_velklnx();

struct Ran {
  bool started = false;
  int exit_code = -1;
  std::string out;  // standard output and error
};
Ran run_program(const std::string& program, const std::vector<std::string>& args);

// The lines of `text` that are not empty.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace velkcap::doctor_system
