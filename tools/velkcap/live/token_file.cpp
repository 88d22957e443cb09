/*
 * Picks a directory fit to hold a secret and keeps one token per port in it. The directory comes
 * from the environment, is made when missing and is checked for owner and mode before use.
 * keep_token then reads the port's file back or puts a new token in its place; when the file
 * cannot be used or written, it still returns a fresh token, with an empty path and the reason.
 */
#include "token_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "server.h"

namespace velkcap::live {

namespace {

constexpr std::size_t kTokenLength = 32;  // 128 bits in hex

// Exactly 32 lowercase hex digits; uppercase is refused too.
bool is_token(const std::string& s) {
  if (s.size() != kTokenLength) return false;
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A directory of this user's that nobody else may write (or, with
// `closed`, enter).
bool own_directory(const std::string& path, bool closed) {
  struct stat st {};
  // lstat does not follow a link in the last component, so a link to a directory fails S_ISDIR.
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  // Mode 0755 passes the open form, since 022 finds no write bit, but fails the closed one, where
  // 077 leaves 055.
  return (st.st_mode & (closed ? 077 : 022)) == 0;
}

// Makes each missing directory of `path` (an absolute one), the last with
// mode 0700.
bool make_directories(const std::string& path) {
  // The search starts at 1 to skip the root slash: "/a/b" gives "/a", then, with no slash left,
  // the whole path.
  for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), slash == std::string::npos ? 0700 : 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

std::string error_text(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::optional<std::string> private_runtime_dir() {
  const char* x = std::getenv("XDG_RUNTIME_DIR");
  if (x && x[0] == '/' && own_directory(x, true)) return std::string(x);
  return std::nullopt;
}

std::optional<std::string> token_directory(std::string* problem) {
  std::string dir;
  if (const auto runtime = private_runtime_dir()) {
    dir = *runtime + "/velk";
  } else if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
    dir = std::string(state) + "/velk";
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    dir = std::string(home) + "/.local/state/velk";
  } else {
    *problem = "no $XDG_RUNTIME_DIR, $XDG_STATE_HOME or $HOME to keep the token in";
    return std::nullopt;
  }
  if (!make_directories(dir)) {
    *problem = error_text("cannot make " + dir);
    return std::nullopt;
  }
  // mkdir leaves an existing entry as it is and EEXIST counts as success, so owner, type and mode
  // are checked here.
  if (!own_directory(dir, false)) {
    *problem = dir + " is not a directory of this user's that only this user may write";
    return std::nullopt;
  }
  return dir;
}

KeptToken keep_token(const std::string& dir, uint16_t port) {
  KeptToken k;
  const std::string path = dir + "/live-token-" + std::to_string(port);
  const auto alone = [&](const std::string& why) {
    k.token = make_token();
    k.path.clear();
    k.problem = why;
    return k;
  };
  // O_NONBLOCK keeps a FIFO under this name from blocking the open; a link fails with ELOOP and
  // ends in the branch for errors other than ENOENT.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    struct stat st {};
    // Asked of the open descriptor, so the file checked is the file read, even if the name is
    // changed meanwhile.
    const bool fit = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                     (st.st_mode & 077) == 0;
    // Room for the token, its newline and one byte more, so that a longer file shows up as too
    // long instead of being cut to a valid token.
    char buffer[kTokenLength + 2] = {};
    const ssize_t n = fit ? read(fd, buffer, sizeof buffer) : -1;
    close(fd);
    if (!fit) return alone(path + " is not a regular file of this user's that only this user may read");
    std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (is_token(text)) {
      k.token = text;
      k.path = path;
      return k;
    }
    // Ours, but not a token (cut short by a full disk, say): made anew.
    if (unlink(path.c_str()) != 0) return alone(error_text("cannot replace " + path));
  } else if (errno != ENOENT) {
    return alone(error_text("cannot read " + path));
  }
  k.token = make_token();
  // Written whole under another name and then put in place, so that a run
  // never reads half a token.
  const std::string temporary = path + ".new";
  // A file left by an interrupted run would make O_EXCL fail.
  unlink(temporary.c_str());
  fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return alone(error_text("cannot write " + temporary));
  const std::string line = k.token + "\n";
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // close comes first so that the descriptor is released even after a short write; the rename
  // happens only when both succeeded.
  if (close(fd) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return alone(error_text("cannot write " + path));
  }
  k.path = path;
  return k;
}

}  // namespace velkcap::live
