// Where the serving daemon looks for the logic array's configuration images,
// so that a front end can say where the missing data of an open that ended
// with status 13 belongs.
//
// The daemon's options are on its command line, which the kernel keeps for
// every process to read in /proc/PID/cmdline as long as it runs; the PID is
// the holder of the liveness token the library trusts anyway. Nothing is
// written for it (no status file to create, protect or clean up after a
// crash), and a daemon without write access to /run (ppdev, as its own user)
// is found the same way. A daemon that cannot be found or read (none
// serving, /proc mounted with hidepid) gives the build's default, which is
// what a daemon without --images uses.
#include <fcntl.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core.h"
#include "daemon_token.h"
#include "velk_key.h"
#include "velkapi.h"

namespace velk::api {

namespace {

#ifdef VELK_DEFAULT_IMAGE_DIR
constexpr const char* kDefaultImageDir = VELK_DEFAULT_IMAGE_DIR;
#else
constexpr const char* kDefaultImageDir = "/usr/local/lib/velk/lca";
#endif

constexpr std::size_t kMaxCommandLine = 1 << 16;

int32_t client_key() {
  const LibraryState& s = state();
  if (s.asp != nullptr) return s.key;
  const char* text = std::getenv(kKeyVariable);
  if (text == nullptr) return kDefaultKey;
  return parse_key(text).value_or(0);
}

// The PID that holds the daemon's liveness token on `key`, 0 for none.
pid_t daemon_pid(int32_t key) {
  if (key <= 0) return 0;
  const int semid = semget(key, 0, 0);
  if (semid < 0) return 0;
  if (semctl(semid, token::kToken, GETVAL) <= token::kTokenFree) return 0;
  const int pid = semctl(semid, token::kToken, GETPID);
  return pid > 0 ? pid : 0;
}

std::vector<std::string> command_line(pid_t pid) {
  std::vector<std::string> args;
  const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  std::string text;
  char block[4096];
  ssize_t n;
  while (text.size() < kMaxCommandLine && (n = read(fd, block, sizeof block)) > 0)
    text.append(block, static_cast<std::size_t>(n));
  close(fd);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// The last --images=DIR or --images DIR before "--", as getopt takes it.
std::string images_option(const std::vector<std::string>& args) {
  static const std::string kOption = "--images";
  std::string dir;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (a.compare(0, kOption.size() + 1, kOption + "=") == 0) {
      dir = a.substr(kOption.size() + 1);
    } else if (a == kOption && i + 1 < args.size()) {
      dir = args[++i];
    }
  }
  return dir;
}

// A relative directory is the daemon's working directory's, which only its
// own user (and root) may read; otherwise it is given as the daemon got it.
std::string absolute(const std::string& dir, pid_t pid) {
  if (dir.empty() || dir.front() == '/') return dir;
  char cwd[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/cwd";
  const ssize_t n = readlink(link.c_str(), cwd, sizeof cwd - 1);
  if (n <= 0) return dir;
  std::string out(cwd, static_cast<std::size_t>(n));
  if (out.back() != '/') out += '/';
  return out + dir;
}

}  // namespace

}  // namespace velk::api

VELK_API const char* velk_image_dir(void) {
  using namespace velk::api;
  static std::string answer;
  answer = kDefaultImageDir;
  if (const pid_t pid = daemon_pid(client_key())) {
    const std::string given = images_option(command_line(pid));
    if (!given.empty()) answer = absolute(given, pid);
  }
  return answer.c_str();
}
