#include "launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "token_file.h"

namespace velkcap::live {

namespace {

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// $XDG_RUNTIME_DIR when it is a directory of this user's that nobody else
// may enter; otherwise the temporary directory.
std::string private_base() {
  if (const auto runtime = private_runtime_dir()) return *runtime;
  if (const char* t = std::getenv("TMPDIR"); t && t[0] == '/') return t;
  return "/tmp";
}

// A path as a file:// URL: every byte but letters, digits and -._~/ escaped.
std::string file_url(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (const unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("-._~/", c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// The URL inside an attribute: it holds an address, a port and a hex token,
// but nothing is left to chance.
std::string html_attribute(const std::string& s) {
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

BrowserLaunch::~BrowserLaunch() {
  if (!page_.empty()) unlink(page_.c_str());
  if (!dir_.empty()) rmdir(dir_.c_str());
}

bool BrowserLaunch::open(const std::string& url, std::string* problem) {
  if (!on_path("xdg-open") && !on_path("sensible-browser")) {
    *problem = "no xdg-open or sensible-browser here; open the URL by hand";
    return false;
  }
  std::string dir_template = private_base() + "/velkcap-live-XXXXXX";
  std::vector<char> name(dir_template.begin(), dir_template.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) {
    *problem = "cannot make a directory for the page (" + dir_template + "): " + std::strerror(errno);
    return false;
  }
  dir_ = name.data();
  const std::string path = dir_ + "/open.html";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *problem = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  page_ = path;
  const std::string target = html_attribute(url);
  const std::string html =
      "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
      "<meta http-equiv=\"refresh\" content=\"0; url=" + target + "\">\n<title>velkcap live</title>\n"
      "<p><a href=\"" + target + "\">Open the velkcap live page</a></p>\n";
  const bool written = write_all(fd, html);
  if (close(fd) != 0 || !written) {
    *problem = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }

  const std::string link = file_url(page_);
  std::fflush(stdout);
  std::fflush(stderr);
  // Twice, so that the browser's launcher is not left a zombie of ours.
  // The server's threads run on: the child makes only system calls.
  const pid_t pid = fork();
  if (pid < 0) {
    *problem = std::string("cannot start the browser: ") + std::strerror(errno);
    return false;
  }
  if (pid > 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return true;
  }
  if (fork() != 0) _exit(0);
  setsid();
  // A browser started from here would otherwise inherit the listening
  // socket and every connection, and hold the port after velkcap ends.
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
  }
  close_range(3, ~0U, 0);
  execlp("xdg-open", "xdg-open", link.c_str(), static_cast<char*>(nullptr));
  execlp("sensible-browser", "sensible-browser", link.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

}  // namespace velkcap::live
