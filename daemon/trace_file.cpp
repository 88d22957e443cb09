#include "trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "port/trace.h"

namespace velk {

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < path.size()) {
    const std::size_t slash = path.find('/', pos);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > pos) out.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// The directory that holds the file, reached one component at a time. A
// component that is a symbolic link fails O_PATH | O_DIRECTORY | O_NOFOLLOW
// with ENOTDIR, like one that is a file; lstat tells the two apart for the
// message. Returns -1 with `why` set.
int open_directory(const std::string& path, const std::vector<std::string>& parts,
                   std::string& why) {
  const bool absolute = !path.empty() && path.front() == '/';
  Fd dir(open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    why = std::strerror(errno);
    return -1;
  }
  std::string walked = absolute ? "/" : "";
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    walked += parts[i];
    const int next = openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int error = errno;
      struct stat st {};
      if (fstatat(dir.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        why = walked + " is a symbolic link";
      } else {
        why = std::strerror(error);
      }
      return -1;
    }
    dir.reset(next);
    walked += '/';
  }
  return dir.release();
}

// Why an open file may not take the trace, or null when it may.
const char* refusal(int fd, std::string& why) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    why = std::strerror(errno);
    return why.c_str();
  }
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != geteuid()) return "it belongs to another user";
  if (st.st_nlink > 1) return "it has other names (hard links)";
  if (st.st_size == 0) return nullptr;
  char head[kDaemonTraceMarkBytes];
  const ssize_t n = pread(fd, head, sizeof head, 0);
  if (n < 0) {
    why = std::strerror(errno);
    return why.c_str();
  }
  if (!begins_as_daemon_trace(std::string_view(head, static_cast<std::size_t>(n))))
    return "it exists and is not a velklnx trace";
  return nullptr;
}

}  // namespace

std::FILE* open_trace_file(const std::string& path, std::FILE* out) {
  const auto say = [&](const std::string& reason) {
    std::fprintf(out, "velklnx: Unable to open trace file %s: %s\n", path.c_str(), reason.c_str());
    return nullptr;
  };
  const std::vector<std::string> parts = components(path);
  // "dir/" or "/" names a directory, as open() would say.
  if (parts.empty() || path.back() == '/') return say(std::strerror(EISDIR));

  std::string why;
  Fd dir(open_directory(path, parts, why));
  if (dir.get() < 0) return say(why);
  // Read and write: the head of an existing file is looked at. Not blocking,
  // so that a FIFO in its place is refused instead of waiting for a reader.
  Fd fd(openat(dir.get(), parts.back().c_str(),
               O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0640));
  if (fd.get() < 0) return say(std::strerror(errno));
  if (const char* refused = refusal(fd.get(), why)) return say(refused);
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return say(std::strerror(errno));

  std::FILE* file = fdopen(fd.get(), "w");
  if (file == nullptr) return say(std::strerror(errno));
  fd.release();
  return file;
}

bool empty_trace_file(std::FILE* file, const std::string& path, std::FILE* out) {
  if (ftruncate(fileno(file), 0) == 0) return true;
  std::fprintf(out, "velklnx: Unable to open trace file %s: %s\n", path.c_str(), std::strerror(errno));
  return false;
}

}  // namespace velk
