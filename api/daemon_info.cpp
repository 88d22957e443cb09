// What a client can learn about the daemon on its key without attaching:
// whether the library would trust it, whose its objects are, which process
// it is, and how it was started (its backend, the device node of each port,
// its trace file, where it looks for the logic array's configuration
// images). A front end that checks a set-up asks here instead of reading
// the segment or guessing the daemon's options.
//
// The daemon's options are on its command line, which the kernel keeps for
// every process to read in /proc/PID/cmdline as long as it runs; the PID is
// the holder of the liveness token the library trusts anyway. Nothing is
// written for it (no status file to create, protect or clean up after a
// crash), and a daemon without write access to /run (ppdev, as its own user)
// is found the same way. Owner, group and mode of the System V objects come
// from /proc/sysvipc, which every user may read, so that a user the objects
// shut out still learns whose they are.
#include <fcntl.h>
#include <sys/sem.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core.h"
#include "daemon_token.h"
#include "liveness.h"
#include "printer_ports.h"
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

// The last value of long option `name` before "--", given as --name=VALUE
// or --name VALUE, as getopt takes it (the daemon takes long options only
// spelt out in full).
std::string option_value(const std::vector<std::string>& args, const std::string& name) {
  const std::string option = "--" + name;
  std::string value;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (a.compare(0, option.size() + 1, option + "=") == 0) {
      value = a.substr(option.size() + 1);
    } else if (a == option && i + 1 < args.size()) {
      value = args[++i];
    }
  }
  return value;
}

// The backend the daemon's options choose: the last of --backend, --sim
// (simulated) and --ppdev-map (ppdev) wins; ioport without any.
std::string backend_of(const std::vector<std::string>& args) {
  std::string backend = "ioport";
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    const auto named = [&](const std::string& name, std::string* value) {
      const std::string option = "--" + name;
      if (a.compare(0, option.size() + 1, option + "=") == 0) {
        *value = a.substr(option.size() + 1);
        return true;
      }
      if (a == option && i + 1 < args.size()) {
        *value = args[++i];
        return true;
      }
      return false;
    };
    std::string value;
    if (named("backend", &value)) {
      backend = value.compare(0, 7, "replay:") == 0 ? "replay" : value;
    } else if (named("sim", &value)) {
      backend = "sim";
    } else if (named("ppdev-map", &value)) {
      backend = "ppdev";
    }
  }
  return backend;
}

// A relative path is the daemon's working directory's, which only its own
// user (and root) may read; otherwise it is given as the daemon got it.
std::string absolute(const std::string& path, pid_t pid) {
  if (path.empty() || path.front() == '/') return path;
  char cwd[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/cwd";
  const ssize_t n = readlink(link.c_str(), cwd, sizeof cwd - 1);
  if (n <= 0) return path;
  std::string out(cwd, static_cast<std::size_t>(n));
  if (out.back() != '/') out += '/';
  return out + path;
}

template <std::size_t N>
void copy_text(char (&to)[N], const std::string& from) {
  const std::size_t n = std::min(from.size(), N - 1);
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

struct Perm {
  bool found = false;
  uint32_t uid = 0, cuid = 0, gid = 0, mode = 0;
};

// The line of `key` in /proc/sysvipc/shm or /proc/sysvipc/sem. The columns
// after key, id and perms differ: `uid_column` is where the owner's uid
// stands (uid gid cuid follow in that order).
Perm sysvipc_perm(const char* table, int32_t key, std::size_t uid_column) {
  Perm p;
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.size() < uid_column + 3 || std::atoll(f[0].c_str()) != key) continue;
    p.found = true;
    p.mode = static_cast<uint32_t>(std::strtoul(f[2].c_str(), nullptr, 8)) & 0777;
    p.uid = static_cast<uint32_t>(std::strtoul(f[uid_column].c_str(), nullptr, 10));
    p.gid = static_cast<uint32_t>(std::strtoul(f[uid_column + 1].c_str(), nullptr, 10));
    p.cuid = static_cast<uint32_t>(std::strtoul(f[uid_column + 2].c_str(), nullptr, 10));
    break;
  }
  return p;
}

// The effective user and group, the supplementary groups and the effective
// capabilities of `pid`, from /proc/PID/status.
bool read_process(pid_t pid, velk_daemon_info& info) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  if (!in) return false;
  bool any = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name == "Uid:" || name == "Gid:") {
      unsigned long real = 0, effective = 0;
      fields >> real >> effective;
      (name == "Uid:" ? info.uid : info.gid) = static_cast<uint32_t>(effective);
      any = true;
    } else if (name == "Groups:") {
      unsigned long g = 0;
      info.group_count = 0;
      while (info.group_count < static_cast<int32_t>(std::size(info.groups)) && fields >> g) {
        info.groups[info.group_count++] = static_cast<uint32_t>(g);
      }
    } else if (name == "CapEff:") {
      std::string hex;
      fields >> hex;
      info.capabilities = std::strtoull(hex.c_str(), nullptr, 16);
    }
  }
  return any;
}

}  // namespace

}  // namespace velk::api

VELK_API const char* velk_image_dir(void) {
  using namespace velk::api;
  static std::string answer;
  answer = kDefaultImageDir;
  if (const pid_t pid = daemon_pid(client_key())) {
    const std::string given = option_value(command_line(pid), "images");
    if (!given.empty()) answer = absolute(given, pid);
  }
  return answer.c_str();
}

VELK_API int32_t velk_get_daemon_info(struct velk_daemon_info* out) {
  using namespace velk::api;
  if (out == nullptr || out->size < sizeof(uint32_t)) return 0;
  velk_daemon_info info{};
  info.key = client_key();
  if (info.key > 0) {
    TrustedObjects found;
    info.trust = find_trusted(info.key, found);
    if (info.trust == 0) {
      const int holder = semctl(found.claim_semid, velk::token::kClaim, GETVAL) > 0
                             ? semctl(found.claim_semid, velk::token::kClaim, GETPID)
                             : 0;
      info.busy_pid = holder > 0 ? holder : 0;
    }
    // /proc/sysvipc/shm: key shmid perms size cpid lpid nattch uid gid cuid ...
    const Perm segment = sysvipc_perm("/proc/sysvipc/shm", info.key, 7);
    // /proc/sysvipc/sem: key semid perms nsems uid gid cuid ...
    const Perm token = sysvipc_perm("/proc/sysvipc/sem", info.key, 4);
    info.segment_found = segment.found;
    info.segment_uid = segment.uid;
    info.segment_cuid = segment.cuid;
    info.segment_gid = segment.gid;
    info.segment_mode = segment.mode;
    info.token_found = token.found;
    info.token_uid = token.uid;
    info.token_cuid = token.cuid;
    info.token_gid = token.gid;
    info.token_mode = token.mode;
  } else {
    info.trust = VELK_STATUS_NO_DAEMON;
  }
  info.daemon_user_known = trusted_owner_uid(&info.daemon_uid);
  for (int port = 0; port < 3; ++port) info.port_base[port] = velk::printer_ports[port];

  if (const pid_t pid = info.key > 0 ? daemon_pid(info.key) : 0) {
    info.pid = pid;
    info.process_known = read_process(pid, info);
    const std::vector<std::string> args = command_line(pid);
    std::string joined;
    for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
    copy_text(info.command_line, joined);
    const std::string backend = args.empty() ? "" : backend_of(args);
    copy_text(info.backend, backend);
    if (backend == "ppdev") {
      std::vector<velk::PpdevMapping> map;
      if (velk::parse_ppdev_map(option_value(args, "ppdev-map"), map, nullptr)) {
        for (int port = 0; port < 3; ++port) {
          for (const velk::PpdevMapping& m : map) {
            if (m.base == velk::printer_ports[port]) copy_text(info.port_device[port], absolute(m.device, pid));
          }
        }
      }
    }
    copy_text(info.trace_path, absolute(option_value(args, "trace"), pid));
    // The daemon takes its built-in placeholders only where no real unit
    // can be reached, and only when it was not given a directory.
    info.placeholder_images = (backend == "sim" || backend == "replay") && option_value(args, "images").empty();
  }
  const uint32_t size = std::min<uint32_t>(out->size, sizeof info);
  info.size = size;
  std::memcpy(out, &info, size);
  return 1;
}
