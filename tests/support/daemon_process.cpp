/*
 * Runs test processes as forked children and reports how they ended. Each child writes stdout and
 * stderr to temporary files, which the parent reads back by path, so output can be read while the
 * child still runs. The process id, the reaped flag and the raw wait status carry the state:
 * polling reaps the child once, and later calls work from the stored status. The daemon wrapper
 * adds a start-up probe through /proc, shared memory and a semaphore, and client runs turn
 * GoogleTest failures recorded in the child into its exit code.
 */
#include "daemon_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "daemon_token.h"
#include "test_paths.h"
#include "velk_block.h"

namespace velk::test {

namespace {

using Clock = std::chrono::steady_clock;

std::string read_file(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string make_temp_file(int& fd) {
  // mkstemp writes the final name over the X's, so this must be a writable array. On failure the
  // empty path returned makes read_file give nothing and release() skip the unlink.
  char name[] = "/tmp/velk-test-XXXXXX";
  fd = mkstemp(name);
  if (fd < 0) {
    ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
    return {};
  }
  return name;
}

// State letter of /proc/PID/stat ('R', 'S', 'T' ...), or 0 when unreadable.
char process_state(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself contain spaces or ')', so the search is
  // for the last one. In "12 (a) b) S 1" the state S is two characters past it.
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return 0;
  return stat[paren + 2];
}

// Whether `pid` has the System V segment of `key` mapped: the kernel names
// such a mapping /SYSV followed by the key in eight hex digits.
bool has_segment_mapped(pid_t pid, int32_t key) {
  char name[16];
  // Key 0x1234 gives "/SYSV00001234"; with the terminator that is 14 bytes of the 16.
  std::snprintf(name, sizeof name, "/SYSV%08x", static_cast<unsigned>(key));
  return read_file("/proc/" + std::to_string(pid) + "/maps").find(name) != std::string::npos;
}

// The daemon marks its token serving right after its start-up write of
// idle; until then a client's first command waits for it.
bool token_serving(int32_t key) {
  // Size 0 and no flags only look up an existing set, so probing never creates one.
  const int semid = semget(key, 0, 0);
  return semid >= 0 && semctl(semid, token::kToken, GETVAL) == token::kTokenServing;
}

bool read_command(int32_t key, uint16_t& command) {
  const int sm = shmget(key, 0, 0);
  if (sm < 0) return false;
  void* address = shmat(sm, nullptr, SHM_RDONLY);
  if (address == reinterpret_cast<void*>(-1)) return false;
  command = load_command(static_cast<const Segment*>(address)->block);
  // Detached on each call, since the start-up wait polls this and attachments would otherwise pile
  // up.
  shmdt(address);
  return true;
}

// A forked child inherits the results its parent had already recorded. Counting from `first`
// leaves those out: with 2 parts before the body and one failure added at index 2, the result is
// 1.
int failed_parts_from(int first) {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return 0;
  const testing::TestResult* r = info->result();
  int failed = 0;
  for (int i = first; i < r->total_part_count(); ++i) {
    if (r->GetTestPartResult(i).failed()) ++failed;
  }
  return failed;
}

int part_count() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  return info == nullptr ? 0 : info->result()->total_part_count();
}

}  // namespace

std::string ProcessResult::describe() const {
  std::ostringstream s;
  if (timed_out) s << "timed out and killed; ";
  if (exited) {
    s << "exited with " << exit_code;
  } else if (signal != 0) {
    s << "ended by signal " << signal;
  } else {
    s << "still running";
  }
  s << "\n--- stdout ---\n" << out << "--- stderr ---\n" << err;
  return s.str();
}

ChildProcess::~ChildProcess() { release(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

// The source gives up its pid and paths, so its destructor neither kills the child nor deletes the
// files that now belong here.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = other.pid_;
    reaped_ = other.reaped_;
    status_ = other.status_;
    timed_out_ = other.timed_out_;
    out_path_ = std::move(other.out_path_);
    err_path_ = std::move(other.err_path_);
    other.pid_ = -1;
    other.out_path_.clear();
    other.err_path_.clear();
  }
  return *this;
}

void ChildProcess::release() {
  // Only an unreaped pid is signalled: once reaped, the number may belong to another process.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
  }
  if (!out_path_.empty()) unlink(out_path_.c_str());
  if (!err_path_.empty()) unlink(err_path_.c_str());
  out_path_.clear();
  err_path_.clear();
  pid_ = -1;
}

void ChildProcess::start(const std::function<void()>& body) {
  release();
  int out_fd = -1;
  int err_fd = -1;
  out_path_ = make_temp_file(out_fd);
  err_path_ = make_temp_file(err_fd);
  reaped_ = false;
  timed_out_ = false;
  // Text still buffered at the fork would be copied into the child and come out a second time in
  // its file.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_ = fork();
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    reaped_ = true;
    return;
  }
  if (pid_ == 0) {
    if (out_fd >= 0) dup2(out_fd, STDOUT_FILENO);
    if (err_fd >= 0) dup2(err_fd, STDERR_FILENO);
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
    body();
    std::fflush(stdout);
    // _exit skips the exit handlers and static destructors copied from the test program; it also
    // skips the stdio flush, hence the one above.
    _exit(127);
  }
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
}

void ChildProcess::reap(int status) {
  reaped_ = true;
  status_ = status;
}

bool ChildProcess::running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reap(status);
    return false;
  }
  if (r < 0 && errno == ECHILD) {
    // Not our child (a copy of this object in a forked client): ask by pid.
    return kill(pid_, 0) == 0;
  }
  return true;
}

ProcessResult ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (running()) {
    if (Clock::now() > deadline) {
      // SIGKILL cannot be caught or ignored, so the blocking waitpid that follows is not held up
      // by the child's own handling.
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      reap(status);
      timed_out_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return result();
}

ProcessResult ChildProcess::terminate(int sig) {
  // A child that has already ended gets no signal, and wait() then returns its stored status.
  if (running()) kill(pid_, sig);
  return wait(std::chrono::seconds(5));
}

ProcessResult ChildProcess::result() {
  ProcessResult r;
  if (reaped_) {
    r.exited = WIFEXITED(status_);
    r.exit_code = r.exited ? WEXITSTATUS(status_) : -1;
    r.signal = WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
  }
  r.timed_out = timed_out_;
  r.out = read_file(out_path_);
  r.err = read_file(err_path_);
  return r;
}

std::string ChildProcess::output() const {
  return read_file(out_path_) + read_file(err_path_);
}

DaemonProcess::DaemonProcess(const std::vector<std::string>& args) {
  child_.start([&args] {
    // The pointers refer to the strings in `args`, which stay valid because start() forks and runs
    // this body before it returns. execv needs the closing null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kDaemonPath));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kDaemonPath, argv.data());
    // Reached only when execv fails; the message lands in the child's stdout file.
    std::printf("exec %s: %s\n", kDaemonPath, std::strerror(errno));
    std::fflush(stdout);
    _exit(127);
  });
}

DaemonProcess DaemonProcess::serving(int32_t key, const std::vector<std::string>& extra_args) {
  std::vector<std::string> args = {"-k", std::to_string(key)};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  DaemonProcess d(args);
  // On failure the object is still returned, with a test failure recorded, so callers check
  // serving() before going on.
  if (!d.wait_until_serving(key)) {
    ADD_FAILURE() << "velklnx did not start serving key " << key << ": " << d.output();
  }
  return d;
}

DaemonProcess::~DaemonProcess() {
  if (child_.pid() > 0 && child_.running()) {
    // A stopped process does not act on SIGTERM until it is continued; without this a paused
    // daemon would sit out the 5 s and be killed.
    kill(child_.pid(), SIGCONT);
    child_.terminate(SIGTERM);
  }
}

bool DaemonProcess::wait_until_serving(int32_t key, std::chrono::milliseconds timeout) {
  serving_ = false;
  const auto deadline = Clock::now() + timeout;
  // Ends as soon as the daemon exits, so a refused command line does not use up the timeout.
  while (child_.running()) {
    uint16_t command = 0;
    // The mapping is checked first because the segment can exist before this daemon attaches it,
    // and an idle word in it would then say nothing about the daemon.
    if (has_segment_mapped(child_.pid(), key) && read_command(key, command) &&
        command == kCmdIdle && token_serving(key)) {
      serving_ = true;
      return true;
    }
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

bool DaemonProcess::serving() { return serving_ && child_.running(); }

ProcessResult DaemonProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  return child_.wait(timeout);
}

ProcessResult DaemonProcess::stop() {
  if (child_.running()) kill(child_.pid(), SIGCONT);
  return child_.terminate(SIGTERM);
}

bool stop_process(pid_t pid) {
  // kill() with pid 0 would stop the caller's whole process group, and with -1 every process it
  // may signal.
  if (pid <= 0 || kill(pid, SIGSTOP) != 0) return false;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    const char state = process_state(pid);
    // SIGSTOP takes effect some time after kill() returns, hence the polling; 't' is a stop under
    // a tracer. A process that vanishes reads as 0 and ends in false at the deadline.
    if (state == 'T' || state == 't') return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

void DaemonProcess::pause() {
  const pid_t pid = child_.pid();
  if (!stop_process(pid)) ADD_FAILURE() << "cannot stop velklnx " << pid;
}

void DaemonProcess::resume() {
  if (child_.pid() > 0) kill(child_.pid(), SIGCONT);
}

ChildProcess start_client(int32_t key, const std::function<void()>& body) {
  ChildProcess child;
  child.start([key, &body] {
    // Set after the fork, so the parent's environment keeps its own value.
    if (key > 0) setenv("VELK_KEY", std::to_string(key).c_str(), 1);
    // Taken before the body runs, so that only the body's own failures decide the exit code.
    const int first = part_count();
    body();
    const int failed = failed_parts_from(first);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(failed == 0 ? 0 : 1);
  });
  return child;
}

ProcessResult run_client(int32_t key, const std::function<void()>& body,
                         std::chrono::milliseconds timeout) {
  ChildProcess child = start_client(key, body);
  return child.wait(timeout);
}

}  // namespace velk::test
