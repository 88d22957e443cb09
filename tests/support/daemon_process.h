// Processes that end-to-end tests start: the real velklnx binary, and client
// processes that run library calls.
//
// The daemon:
//
//   PrivateSegment seg;
//   auto d = DaemonProcess::serving(seg.key(), {"--sim=1=7", "--clock=instant"});
//   ASSERT_TRUE(d.serving()) << d.output();   // attached and idle
//   ...                                       // ~DaemonProcess: SIGTERM, reap
//
// A daemon expected to refuse its command line is started with the plain
// constructor and waited for:
//
//   DaemonProcess d({"-k", "0"});
//   ProcessResult r = d.wait_for_exit();      // r.exit_code 99, r.out the message
//
// A client: the library keeps its key and attachment for the life of a
// process, so each test runs its client calls in a child of its own, with
// VELK_KEY set to the test's key. GoogleTest assertions work inside the
// body; the child exits 0 when the body added no failure, 1 otherwise, and
// the parent sees the child's output:
//
//   ProcessResult r = run_client(seg.key(), [] {
//     EXPECT_EQ(velk_open_unit(0), 0);
//   });
//   EXPECT_TRUE(r.passed()) << r.describe();
//
// A client that is meant to end inside the library (exit 1 or 2 with the
// library's message) is checked through r.exit_code and r.out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velk::test {

struct ProcessResult {
  bool exited = false;    // ended by exit (false: by a signal, or still running)
  int exit_code = -1;     // when exited
  int signal = 0;         // the signal that ended it, 0 if none
  bool timed_out = false; // had to be killed by the waiter
  std::string out;        // everything it wrote to stdout
  std::string err;        // everything it wrote to stderr

  bool passed() const { return exited && exit_code == 0; }
  // A one-paragraph account for failure messages.
  std::string describe() const;
};

// A child whose stdout and stderr go to files of its own, read back by
// output() and by the result of waiting. Killed (SIGKILL) and reaped on
// destruction if it is still running.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Forks; the child redirects its output and runs `body`, which must not
  // return (exec, or _exit).
  void start(const std::function<void()>& body);

  pid_t pid() const { return pid_; }
  // Reaps the child if it has ended; true while it runs.
  bool running();
  // Waits for the child to end; kills it (SIGKILL) when `timeout` passes.
  ProcessResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Sends `sig` and waits for the end; SIGKILL if it has not ended in 5 s.
  ProcessResult terminate(int sig);
  std::string output() const;  // stdout and stderr so far

 private:
  void reap(int status);
  ProcessResult result();
  void release();

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  bool timed_out_ = false;
  std::string out_path_;
  std::string err_path_;
};

class DaemonProcess {
 public:
  // Starts velklnx with `args` (argv[0] is the binary) and returns at once.
  explicit DaemonProcess(const std::vector<std::string>& args);
  // Starts velklnx with "-k key" and `extra_args` and waits until it serves.
  static DaemonProcess serving(int32_t key, const std::vector<std::string>& extra_args = {});
  // SIGTERM (after SIGCONT, in case it is paused) and reap.
  ~DaemonProcess();
  DaemonProcess(DaemonProcess&&) = default;
  DaemonProcess& operator=(DaemonProcess&&) = default;

  // Waits until the daemon has attached the segment on `key`, its start-up
  // write of idle is in the command word and its token says it serves.
  // False when the process ended first or the time ran out.
  bool wait_until_serving(int32_t key,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Whether the last wait_until_serving succeeded and the process still runs.
  bool serving();

  // For a daemon that is expected to end by itself (a bad command line).
  ProcessResult wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // SIGTERM and reap.
  ProcessResult stop();

  // Stops the process (SIGSTOP) and returns once the system reports it
  // stopped: from then on it looks at nothing until resume(). Works from a
  // forked client too, since it goes by pid.
  void pause();
  void resume();

  pid_t pid() const { return child_.pid(); }
  std::string output() const { return child_.output(); }

 private:
  ChildProcess child_;
  bool serving_ = false;
};

// Sends SIGSTOP to `pid` and returns once the system reports it stopped
// (false after 5 s); SIGCONT resumes it.
bool stop_process(pid_t pid);

// Runs `body` in a forked child with VELK_KEY set to `key` (when > 0) and
// waits for it. See the header comment.
ProcessResult run_client(int32_t key, const std::function<void()>& body,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The same, without waiting: the caller may act meanwhile (as a daemon of
// its own, or by starting one) and then wait().
ChildProcess start_client(int32_t key, const std::function<void()>& body);

}  // namespace velk::test
