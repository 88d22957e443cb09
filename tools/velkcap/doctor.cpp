/*
 * Checks the chain from the daemon to the unit's inputs step by step, printing each step as it
 * finishes and keeping it for the report. One Doctor object takes a snapshot of the daemon's state
 * when it is made, and run() then goes through the steps in a fixed order, since later ones use
 * what earlier ones stored: the backend, the port's verdict and the opened unit. A step that
 * cannot run is recorded as skipped with the reason. Without a usable daemon only the images are
 * still checked. run_doctor turns the findings into the exit code and, when asked, a report file.
 */
#include "doctor.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "capture.h"
#include "doctor_system.h"
#include "console.h"
#include "measure.h"
#include "quantities.h"
#include "velkapi.h"

namespace velkcap {

namespace {

using namespace doctor_system;

// Linux numbers its capabilities by bit, and CAP_SYS_RAWIO is number 17; the mask is tested
// against the daemon's capability set in check_port.
constexpr uint64_t kCapSysRawio = 1ull << 17;
// The loopback: the generator at 1 kHz, eight periods on input B.
constexpr int kLoopbackHz = 1000;
constexpr double kLoopbackIntervalNs = 2000.0;
// 4000 samples of 2000 ns last 8 ms, which is 8 periods at 1 kHz with 500 samples in each.
// Changing the frequency or the interval changes how many periods measure() gets to see.
constexpr long kLoopbackSamples = 4000;
constexpr double kLoopbackRangeV = 5.0;
// The level in volts handed to measure() for telling a flat trace from a signal; a flat one gets
// the advice about missing wiring.
constexpr double kLoopbackFlatV = 0.05;
// A fraction of the generator's frequency: at 1000 Hz it allows 20 Hz, so 980 to 1020 Hz passes.
constexpr double kLoopbackTolerance = 0.02;
// The free-running capture with open inputs.
constexpr long kProbeSamples = 1000;

const char* verdict_word(Verdict v) {
  switch (v) {
    case Verdict::kOk: return "ok";
    case Verdict::kWarn: return "warn";
    case Verdict::kFail: return "FAIL";
    case Verdict::kSkip: return "skip";
  }
  return "";
}

// ---------------------------------------------------------------------------

class Doctor {
 public:
  // The size goes in before the library fills the structure. The result is a snapshot: no step
  // asks again, so a daemon that starts or ends later does not change what the steps say about it.
  // The call's outcome is judged in check_daemon through info_.trust.
  explicit Doctor(const Request& r) : r_(r) {
    info_.size = sizeof info_;
    velk_get_daemon_info(&info_);
    key_ = std::to_string(info_.key);
  }

  DoctorFindings run();

 private:
  // Steps start as kOk, so a check sets the verdict only when something is amiss. The reference
  // points into the vector and is invalid once the next begin() makes it grow; a step must be done
  // with it before another one starts.
  DoctorStep& begin(const char* name) {
    findings_.steps.push_back(DoctorStep{name, Verdict::kOk, {}, {}, {}});
    return findings_.steps.back();
  }
  void show(const DoctorStep& s) {
    std::fputs(step_text(s).c_str(), stdout);
    // Flushed at once so that the person sees each result while a slower step, such as a capture,
    // is still running.
    std::fflush(stdout);
  }
  void skip(const char* name, const std::string& why) {
    DoctorStep& s = begin(name);
    s.verdict = Verdict::kSkip;
    s.text = why;
    show(s);
  }

  bool check_daemon();
  void check_port();
  void check_images();
  bool check_open();
  void check_calibration();
  void check_capture();
  void check_loopback();
  // Puts the wish into the unit and takes one capture with it, within its
  // length plus 5 s; a refused wish fails the step (named by what).
  struct Probe {
    Applied applied;
    Taken taken;
    // Kept beside the result so that a capture that did not end can name the limit it was given.
    double timeout_s = 0;
  };
  std::optional<Probe> take_probe(DoctorStep& s, const CaptureWish& wish, const char* what);
  void describe_system();
  std::string daemon_command(const std::string& extra) const;

  // Held by reference: the request has to outlive the Doctor.
  const Request& r_;
  velk_daemon_info info_{};
  std::string key_;
  // Set by check_port and read by the image, open and capture steps, which is why the port step
  // comes before them.
  std::string backend_;
  std::string device_;
  // False only after check_port failed; check_open then points to that step instead of giving its
  // own advice about port access.
  bool port_ok_ = true;
  // Filled by check_open even when the open failed, since the messages need the hardware version.
  // The calibration and capture steps need it from an open that succeeded.
  UnitInfo unit_;
  DoctorFindings findings_;
};

// Prefers the command line the daemon was really started with, so that its other options survive
// in the suggested restart; when that is not visible, a plain call is built, with -k only for a
// key other than the default.
std::string Doctor::daemon_command(const std::string& extra) const {
  std::string line = info_.command_line;
  if (line.empty()) line = "velklnx" + (info_.key == kDefaultKey ? std::string() : " -k " + key_);
  return line + extra;
}

// True only when a daemon serves the key, may be reached and is not held by another program. Each
// other outcome is shown as a failed step and returns false, on which run() skips the steps that
// need the unit.
bool Doctor::check_daemon() {
  DoctorStep& s = begin("daemon");
  const std::string me = user_name(geteuid());
  const std::string k = info_.key == kDefaultKey ? std::string() : " -k " + key_;
  const std::string owner = info_.segment_found ? "segment of " + user_name(info_.segment_uid) + ", group " +
                                                      group_name(info_.segment_gid) + ", mode " +
                                                      mode_text(info_.segment_mode)
                                                : std::string("no segment");
  switch (info_.trust) {
    case 0:
      break;
    case VELK_STATUS_NO_DAEMON:
      s.verdict = Verdict::kFail;
      // A segment or token without a daemon means one ended and left them behind, which is told
      // apart from a key that was never used.
      s.text = info_.segment_found || info_.token_found
                   ? "no velklnx daemon serves key " + key_ + " (" + owner + ", left by a daemon that ended)"
                   : "no velklnx daemon serves key " + key_;
      s.advice = "start it: `sudo systemctl start velklnx` where the package is installed, or `sudo velklnx" + k +
                 "` (ioport), `velklnx" + k + " --backend=ppdev` (ppdev); with another key give velkcap -k KEY";
      show(s);
      return false;
    case VELK_STATUS_UNTRUSTED:
      s.verdict = Verdict::kFail;
      s.text = "the objects on key " + key_ + " are not a velklnx daemon's (" + owner +
               "): neither root nor the daemon's user " +
               (info_.daemon_user_known ? user_name(info_.daemon_uid) : std::string("(unknown)")) + " made them";
      s.advice = "if the daemon runs as another user, name it with VELK_DAEMON_USER=NAME; otherwise remove "
                 "them (`ipcrm -M " + key_ + " -S " + key_ + "` and the claim set, see velkapi(3)) and start velklnx";
      show(s);
      return false;
    case VELK_STATUS_NOT_PERMITTED: {
      s.verdict = Verdict::kFail;
      const std::string g = group_name(info_.segment_gid);
      s.text = "the daemon's segment on key " + key_ + " (" + owner + ") is closed to " + me +
               ", who is not in group " + g;
      // A group added after login does not reach processes already running. Someone listed in the
      // group yet refused needs a new login, not another usermod.
      s.advice = listed_in_group(me, info_.segment_gid)
                     ? me + " was added to group " + g + " after this login: log out and in again (or `newgrp " + g + "`)"
                     : "add " + me + " to the group: `sudo usermod -aG " + g + " " + me +
                           "`, then log out and in again";
      show(s);
      return false;
    }
    default:
      s.verdict = Verdict::kFail;
      s.text = "key " + key_ + ": " + status_text(info_.trust);
      show(s);
      return false;
  }
  s.text = "velklnx (PID " + std::to_string(info_.pid) + ") serves key " + key_ + "; " + owner;
  // 0 means nobody holds the daemon, and this process's own PID is no obstacle.
  if (info_.busy_pid != 0 && info_.busy_pid != getpid()) {
    s.verdict = Verdict::kFail;
    s.text += "; in use by " + process_name(info_.busy_pid);
    s.advice = "end that program (or let it finish) and run velkcap doctor again: one program at a time holds the daemon";
    show(s);
    return false;
  }
  show(s);
  return true;
}

// Judges whether the daemon, not the person running velkcap, can reach the printer port; what is
// checked depends on the backend. It needs a reachable daemon, because everything here comes from
// the snapshot.
void Doctor::check_port() {
  DoctorStep& s = begin("port");
  backend_ = info_.backend;
  const std::string daemon_user = info_.process_known ? user_name(info_.uid) : std::string("?");
  if (backend_.empty()) {
    s.verdict = Verdict::kWarn;
    s.text = "the daemon's process (PID " + std::to_string(info_.pid) + ") cannot be seen from this user";
    s.advice = "/proc may be mounted with hidepid: run velkcap doctor as root to check the port";
  } else if (backend_ == "sim") {
    s.text = "simulated unit (velklnx --sim): no printer port to check";
  } else if (backend_ == "replay") {
    s.text = "replay of a recorded trace: no printer port to check";
  } else if (backend_ == "ppdev") {
    // Ports count from 1 and the arrays from 0: printer port 1 is element 0. The same shift is
    // used for port_base.
    device_ = info_.port_device[r_.port - 1];
    struct stat st {};
    if (device_.empty()) {
      s.verdict = Verdict::kFail;
      s.text = "ppdev: the daemon's map names no device for printer port " + std::to_string(r_.port);
      s.advice = "name it: velklnx --ppdev-map=BASE=/dev/parportN (see velklnx(8))";
    } else if (stat(device_.c_str(), &st) != 0) {
      s.verdict = Verdict::kFail;
      s.text = "ppdev: " + device_ + ": " + std::strerror(errno);
      s.advice = errno == ENOENT
                     ? "load the kernel's parallel-port drivers (`sudo modprobe parport_pc ppdev`) and look for the "
                       "port with `ls /dev/parport*`; a port on another node goes into velklnx --ppdev-map=" +
                           hex(info_.port_base[r_.port - 1], 3) + "=/dev/parportN"
                     : "the daemon must be able to reach " + device_;
    } else if (!S_ISCHR(st.st_mode)) {
      s.verdict = Verdict::kFail;
      s.text = "ppdev: " + device_ + " is not a device node";
      s.advice = "point velklnx --ppdev-map at the port's /dev/parportN";
    } else {
      const std::string node = device_ + " (" + user_name(st.st_uid) + ":" + group_name(st.st_gid) + ", mode " +
                               mode_text(st.st_mode & 0777) + ")";
      // When the daemon's user cannot be seen, the node's permissions cannot be judged, and the
      // step passes rather than report a guess as a failure.
      bool may = !info_.process_known;
      if (info_.process_known) {
        bool in_group = info_.gid == st.st_gid;
        // The supplementary groups count as much as the main one; the port is often granted
        // through them.
        for (int i = 0; i < info_.group_count; ++i) in_group = in_group || info_.groups[i] == st.st_gid;
        // As in the kernel, just one class of bits applies: the owner's, else the group's, else
        // the others'. With mode 0660 a group member gets 06, read and write; with 0640 the same
        // member gets 04 and is refused. An owner is held to the owner's bits even if the group
        // has more. Root is given both.
        const unsigned bits = info_.uid == 0 ? 06 : info_.uid == st.st_uid ? (st.st_mode >> 6) & 06
                                                  : in_group                 ? (st.st_mode >> 3) & 06
                                                                             : st.st_mode & 06;
        may = bits == 06;
      }
      if (may) {
        s.text = "ppdev: " + node + " is open to the daemon (" + daemon_user + "); it is claimed at each open";
      } else {
        s.verdict = Verdict::kFail;
        s.text = "ppdev: " + node + " is closed to the daemon's user " + daemon_user;
        s.advice = "give the daemon's user the node's group (`sudo usermod -aG " + group_name(st.st_gid) + " " +
                   daemon_user + "`, then restart the daemon), or install the udev rule 60-velklnx.rules that "
                   "gives group velk the ports";
      }
    }
  } else if (backend_ == "ioport") {
    // Root without the capability (a container that dropped it) is refused too.
    const bool privileged = info_.process_known && (info_.capabilities & kCapSysRawio) != 0;
    // A kernel in lockdown refuses ioperm to root as well.
    std::string lockdown;
    std::ifstream lockdown_file("/sys/kernel/security/lockdown");
    // The kernel marks the mode in force with brackets, as in "none [integrity] confidentiality".
    // If the file is missing or cannot be read, the line stays empty and counts as not locked
    // down.
    std::getline(lockdown_file, lockdown);
    const bool locked = lockdown.find("[integrity]") != std::string::npos ||
                        lockdown.find("[confidentiality]") != std::string::npos;
    // Has to come before the test of the privilege, which is also false when the process is
    // unknown; in the other order a hidden process would be reported as lacking the capability.
    if (!info_.process_known) {
      s.verdict = Verdict::kWarn;
      s.text = "ioport: the daemon's privileges cannot be seen from this user";
    } else if (!privileged) {
      s.verdict = Verdict::kFail;
      s.text = "ioport: the daemon (" + daemon_user + ") runs without CAP_SYS_RAWIO, so the system refuses it the "
               "port's registers";
      s.advice = "start it as root (`sudo velklnx`), with velklnx-ioport.service, or use the kernel's ppdev "
                 "driver instead (velklnx --backend=ppdev)";
    } else if (locked) {
      s.verdict = Verdict::kFail;
      s.text = "ioport: the kernel is locked down (" + lockdown + "): it refuses I/O-port access even to root";
      s.advice = "use the kernel's ppdev driver: velklnx --backend=ppdev";
    } else {
      s.text = "ioport: the daemon (" + daemon_user + ") holds CAP_SYS_RAWIO for the registers at " +
               hex(info_.port_base[r_.port - 1], 3);
    }
  } else {
    s.verdict = Verdict::kWarn;
    s.text = "backend " + backend_ + ": not known to this velkcap";
  }
  // A warning still counts as a port in order, since it means the check could not be made, not
  // that it failed.
  port_ok_ = s.verdict != Verdict::kFail;
  show(s);
}

// Leaves the judging to velklnx itself, run with --check-images, and reads its exit code and its
// lines. It works without a daemon, so run() calls it in either case.
void Doctor::check_images() {
  DoctorStep& s = begin("images");
  // The pid is tested too, because without a running daemon there is no backend whose placeholder
  // images could be meant.
  if (info_.pid != 0 && info_.placeholder_images) {
    s.text = "the " + backend_ + " backend loads the placeholder images built into velklnx";
    show(s);
    return;
  }
  const std::string dir = velk_image_dir();
  const std::string velklnx = find_velklnx();
  if (velklnx.empty()) {
    s.verdict = Verdict::kWarn;
    s.text = dir + ": not checked (velklnx not found beside velkcap or on the PATH)";
    s.advice = "check it yourself: velklnx --check-images=" + dir;
    show(s);
    return;
  }
  const Ran ran = run_program(velklnx, {"--check-images=" + dir});
  const std::vector<std::string> lines = lines_of(ran.out);
  int good = 0, refused = 0;
  for (const std::string& line : lines) {
    // Looks for ": ok" at the very end of the line. The length is tested first because size() - 4
    // is unsigned and would wrap around for a shorter line.
    if (line.size() >= 4 && line.compare(line.size() - 4, 4, ": ok") == 0) ++good;
    else if (line.find("refused") != std::string::npos) ++refused;
  }
  if (ran.started && ran.exit_code == 0) {
    s.text = dir + ": all eight images installed and valid";
    show(s);
    return;
  }
  // Exit code 1 with some output is read as a list of images with faults. A program that did not
  // start, another code or an empty output says nothing about the images, so this gives a warning
  // and not a failure.
  if (!ran.started || ran.exit_code != 1 || lines.empty()) {
    s.verdict = Verdict::kWarn;
    s.text = dir + ": not checked (" + velklnx + " --check-images ended with " + std::to_string(ran.exit_code) + ")";
    s.details = lines;
    s.advice = "check it yourself: velklnx --check-images=" + dir;
    show(s);
    return;
  }
  for (const std::string& line : lines) {
    if (line.find(": ok") == std::string::npos) s.details.push_back(line);
  }
  // A refused file fails the step even beside seven good ones, and so does having no good file at
  // all. With 3 good and none refused the verdict is a warning, since a unit does not need the
  // images of other versions.
  s.verdict = refused > 0 || good == 0 ? Verdict::kFail : Verdict::kWarn;
  s.text = dir + ": " + std::to_string(good) + " of 8 images installed and valid" +
           (refused ? ", " + std::to_string(refused) + " refused" : "");
  s.advice = refused > 0 ? "replace the refused files with the maker's data; the daemon does not start with them"
             : good == 0 ? "install the maker's configuration images for your unit into " + dir +
                               " (one file per image, see velklnx(8)), then `velklnx --check-images=" + dir + "`"
                         : "a unit needs only the images of its version: the open below says whether its are there";
  show(s);
}

// On true the unit stays open for the steps that follow, and run() closes it. On false there is
// nothing to close: the library has already done so.
bool Doctor::check_open() {
  DoctorStep& s = begin("open");
  const OpenResult o = open_unit(r_.port);
  unit_ = o.unit;
  const std::string port = "printer port " + std::to_string(r_.port);
  const int st = o.unit.status;
  if (o.opened) {
    // The status is printed for an open that succeeded as well, because a unit can open with a
    // status worth reading, as when its calibration fell back to defaults.
    s.text = port + ": hardware version " + std::to_string(unit_.hw_version) + " (" + unit_.variant + ", " +
             std::to_string(unit_.converter_bits) + "-bit), microcontroller " +
             hex(unit_.microcontroller_version, 2) + ", registers at " + hex(unit_.port_base, 3) + ": status " +
             std::to_string(st) + ", " + velk_status_text(st);
    show(s);
    return true;
  }
  s.verdict = Verdict::kFail;
  s.text = port + ": status " + std::to_string(st) + ", " + status_text(st, unit_.hw_version);
  // Picks advice by status; one without a case leaves the advice empty, and step_text then drops
  // the "what to do" line.
  switch (st) {
    case VELK_STATUS_BAD_PORT:
      s.advice = "printer ports are 1 to 3 (velkcap doctor -p N)";
      break;
    case VELK_STATUS_BAD_HW_VERSION:
    case VELK_STATUS_BAD_FIRMWARE:
      s.advice = "the unit answered, but not as one of the versions this driver knows; a garbled answer also "
                 "looks like this: check the cable, then send a report (--report FILE)";
      break;
    case VELK_STATUS_NOT_LOADED:
      s.advice = "the logic array refused its configuration: are the installed images the maker's for this unit? "
                 "Check them with `velklnx --check-images`, then send a report (--report FILE)";
      break;
    case VELK_STATUS_LOOPBACK_FAILED:
      s.advice = "the logic array did not read back the trace address: check the cable and set the printer port "
                 "to SPP or bidirectional (PS/2) mode in the BIOS setup, not EPP or ECP";
      break;
    case VELK_STATUS_NO_ANSWER:
      s.advice = "no unit answers on " + port + ": is it connected to this port and powered? Check the cable at "
                 "both ends, the port number (-p) and the port mode in the BIOS setup (SPP or bidirectional)";
      break;
    case VELK_STATUS_BLOCK_SIZE:
      s.advice = "velkcap's library and the daemon are of different versions: install them from one build";
      break;
    case VELK_STATUS_NO_PORT_ACCESS:
      // The port step's finding comes first, as it is the more exact one. Only when that step
      // found no fault does the advice turn to what it cannot see: another driver holding the
      // device, or ioperm refused.
      s.advice = !port_ok_ ? "the port step above says why and what to do"
                 : backend_ == "ppdev"
                     ? "the daemon could not open or claim " + (device_.empty() ? std::string("its device") : device_) +
                           ": another driver may hold it (the printer driver lp: `sudo rmmod lp`, or a print "
                           "spooler); the daemon says why on its output (journalctl -u velklnx)"
                     : "the system refused the daemon the port's registers (ioperm): it needs CAP_SYS_RAWIO and a "
                       "kernel that is not locked down";
      break;
    case VELK_STATUS_NO_IMAGES:
      s.advice = "install the maker's configuration images for hardware version " + std::to_string(unit_.hw_version) +
                 " into " + velk_image_dir() + " (see velklnx(8)) and restart the daemon; nothing was sent to "
                 "the logic array";
      break;
    case VELK_STATUS_BUSY:
      s.advice = "another program (PID " + std::to_string(o.busy_pid) + ") holds the daemon: end it and try again";
      break;
    default:
      break;
  }
  show(s);
  return false;
}

void Doctor::check_calibration() {
  DoctorStep& s = begin("calibration");
  const Calibration& c = unit_.calibration;
  const std::string what = "record format " + std::to_string(c.format) + ", maker \"" + c.maker + "\", model \"" +
                           c.model + "\", " + std::to_string(c.memory_kwords) + " K words of memory";
  // Stricter than open_for, which only warns of the defaults: here they fail the step and so the
  // exit code. The capture steps still run, on nominal values.
  if (c.defaults) {
    s.verdict = Verdict::kFail;
    s.text = "the unit's record failed its checksum: the defaults of hardware version " +
             std::to_string(unit_.hw_version) + " are in use (" + what + ")";
    s.advice = "readings use nominal gains and offsets and may be off by several percent; the EEPROM is erased or "
               "damaged. If the unit was calibrated before, send a report (--report FILE): its trace holds what "
               "the EEPROM answered";
  } else {
    s.text = "checksum good: " + what;
  }
  show(s);
}

// On a refusal the step is already filled in and shown here, so the caller just returns and must
// not show it again. Otherwise the caller judges the result, since a capture that never started or
// ran out of time also comes back as a Probe.
std::optional<Doctor::Probe> Doctor::take_probe(DoctorStep& s, const CaptureWish& wish, const char* what) {
  auto applied = apply_wish(unit_, wish);
  if (const auto* refusal = std::get_if<Refusal>(&applied)) {
    s.verdict = Verdict::kFail;
    s.text = std::string("the settings of the ") + what + " were refused: " + refusal->message;
    show(s);
    return std::nullopt;
  }
  Probe p{std::move(std::get<Applied>(applied)), {}, 0};
  WaitRules rules;
  // Worked from the settings the unit accepted, which may differ from the wish. For 4000 samples
  // of 2000 ns that is 0.008 s plus 5 s, so 5.008 s.
  rules.timeout_s = p.applied.setup.samples * p.applied.setup.interval_ns * 1e-9 + 5.0;
  p.timeout_s = rules.timeout_s;
  p.taken = take_capture(p.applied, rules);
  return p;
}

// Takes one capture from open inputs and looks for two signs of a fault: an overflow, or a channel
// that gives the same code throughout. It relies on nothing being connected.
void Doctor::check_capture() {
  DoctorStep& s = begin("capture");
  if (!unit_.reads_samples) {
    s.verdict = Verdict::kSkip;
    s.text = "the " + std::to_string(unit_.channels) + "-channel unit delivers no converted samples through this "
             "library: nothing to check";
    show(s);
    return;
  }
  CaptureWish wish;
  wish.channels = VELK_CHANNELS_BOTH;
  // The most sensitive range: noise shows there, so a readout that does
  // not move stands out.
  const double range_v = unit_.ranges_mv.empty() ? 5.0 : unit_.ranges_mv.front() / 1000.0;
  // Both inputs get the same range, so the summary below can quote the range of channel 0 for the
  // two of them.
  wish.range_v = {range_v, range_v};
  wish.samples = kProbeSamples;
  const auto probe = take_probe(s, wish, "capture");
  if (!probe) return;
  const Applied& a = probe->applied;
  const Taken& t = probe->taken;
  if (!t.started || t.ending != Ending::kComplete) {
    s.verdict = Verdict::kFail;
    s.text = t.started ? "the free-running capture did not end within " + format_si(probe->timeout_s, "s")
                       : "the capture did not start: the logic array could not be loaded again";
    s.advice = "send a report (--report FILE)";
    show(s);
    return;
  }
  const bool simulated = backend_ == "sim";
  std::vector<std::string> parts, problems;
  for (int ch = 0; ch < 2; ++ch) {
    const std::vector<int16_t>& counts = t.trace.counts[static_cast<std::size_t>(ch)];
    // A channel that delivered nothing is passed over; minmax_element below would otherwise give
    // end iterators that must not be read.
    if (counts.empty()) continue;
    // The set keeps each code once, so its size is the number of different codes: 12, 13, 12, 13
    // gives 2.
    const std::set<int16_t> codes(counts.begin(), counts.end());
    const auto [lo, hi] = std::minmax_element(counts.begin(), counts.end());
    const std::string name = channel_name(ch);
    parts.push_back(name + " " + format_si(sample_volts(a.setup, ch, *lo), "V") + " to " +
                    format_si(sample_volts(a.setup, ch, *hi), "V") + " (" + std::to_string(codes.size()) +
                    (codes.size() == 1 ? " code)" : " codes)"));
    // Overflow is asked about first, so a channel pinned at the end of its range is reported as
    // overflowed and not as stuck as well. One code is a fault on a real unit only, because a
    // simulated input has no noise.
    if (t.trace.overflow[static_cast<std::size_t>(ch)]) {
      problems.push_back("channel " + name + " overflowed the " + format_range(a.setup.channel[static_cast<std::size_t>(ch)].range_mv) +
                         " range with its input open");
    } else if (codes.size() == 1 && !simulated) {
      problems.push_back("channel " + name + " is stuck at one code");
    }
  }
  s.text = std::to_string(a.setup.samples) + " samples free running at " + format_si(a.setup.interval_ns * 1e-9, "s") +
           " on the " + format_range(a.setup.channel[0].range_mv) + " range: " ;
  for (std::size_t i = 0; i < parts.size(); ++i) s.text += (i ? ", " : "") + parts[i];
  bool one_code = false;
  // Searches the finished text with its brackets, so "(11 codes)" does not match. The wording has
  // to stay in step with the one put together above.
  for (const std::string& part : parts) one_code = one_code || part.find("(1 code)") != std::string::npos;
  if (simulated && one_code) s.text += " (a simulated input holds its level without noise)";
  if (!problems.empty()) {
    s.verdict = Verdict::kFail;
    for (const std::string& p : problems) s.details.push_back(p);
    s.advice = "leave both inputs open (nothing connected) for this step. An overflow on open inputs, or a readout "
               "that never moves, points to the unit's front end or its memory lines: check the cable and the "
               "port mode, then send a report (--report FILE)";
  }
  show(s);
}

// Runs only with --loopback, as it needs a wire from the generator's output to input B. It proves
// the generator, the input and the time base together: the frequency measured at B has to be the
// one sent out.
void Doctor::check_loopback() {
  DoctorStep& s = begin("loopback");
  CaptureWish wish;
  wish.channels = VELK_CHANNELS_B;
  wish.range_v = {kLoopbackRangeV, kLoopbackRangeV};
  wish.interval_ns = kLoopbackIntervalNs;
  wish.samples = kLoopbackSamples;
  wish.generator_hz = kLoopbackHz;
  const auto probe = take_probe(s, wish, "loopback");
  if (!probe) return;
  const Applied& a = probe->applied;
  const Taken& t = probe->taken;
  // Index 1 is input B, the one channel this capture asks for; the same index goes to sample_volts
  // and to the overflow flag.
  const std::vector<int16_t>& counts = t.trace.counts[1];
  if (!t.started || t.ending != Ending::kComplete || counts.empty()) {
    s.verdict = Verdict::kFail;
    s.text = "the capture of input B did not complete";
    show(s);
    return;
  }
  std::vector<double> volts;
  for (int16_t c : counts) volts.push_back(sample_volts(a.setup, 1, c));
  const TraceStats st = measure(volts, a.setup.interval_ns * 1e-9, kLoopbackFlatV);
  // The unit may reach only a frequency near the one asked for, so the comparison uses what it
  // reports; the wish serves when it reports none.
  const int achieved = a.setup.generator_hz > 0 ? a.setup.generator_hz : kLoopbackHz;
  const std::string seen = "input B shows " + frequency_text(st) + ", " + format_si(st.amplitude_v, "V") +
                           " amplitude, with the generator at " + std::to_string(achieved) + " Hz";
  // A trace with no measurable frequency fails here too, and the advice then depends on whether it
  // was flat.
  if (st.frequency_hz && std::fabs(*st.frequency_hz - achieved) <= kLoopbackTolerance * achieved) {
    s.text = seen;
  } else {
    s.verdict = Verdict::kFail;
    s.text = seen;
    s.advice = st.periodicity == Periodicity::kFlat
                   ? "no signal at B: is the generator's output wired to input B (and its ground to the unit's)?"
                   : "B does not follow the generator: check the wiring; if it is right, send a report (--report FILE)";
  }
  // Fails the step even when the frequency was right. The text names 5 V itself, so it has to
  // change along with kLoopbackRangeV.
  if (t.trace.overflow[1]) {
    s.verdict = Verdict::kFail;
    s.details.push_back("input B overflowed the 5 V range");
  }
  show(s);
}

// Gathers the facts for the report without printing them. It runs before the first step, so they
// are there even when no daemon is found, and it opens no unit.
void Doctor::describe_system() {
  std::vector<std::string>& sys = findings_.system;
  sys.push_back(std::string("velkcap ") + kVersion + ", library " + velk_version());
  const std::string velklnx = find_velklnx();
  if (!velklnx.empty()) {
    const Ran ran = run_program(velklnx, {"--version"});
    if (ran.started && !lines_of(ran.out).empty()) sys.push_back(lines_of(ran.out).front() + " (" + velklnx + ")");
  }
  utsname u{};
  if (uname(&u) == 0) {
    sys.push_back(std::string("kernel ") + u.sysname + " " + u.release + " " + u.version + " " + u.machine);
  }
  sys.push_back("key " + key_ + ", printer port " + std::to_string(r_.port));
  if (info_.pid != 0) {
    sys.push_back("daemon PID " + std::to_string(info_.pid) + ": " +
                  (info_.command_line[0] ? info_.command_line : "(command line not visible)"));
    sys.push_back(std::string("backend ") + (info_.backend[0] ? info_.backend : "?") +
                  (info_.port_device[r_.port - 1][0] ? std::string(", ") + info_.port_device[r_.port - 1] : ""));
    if (info_.process_known) {
      sys.push_back("daemon user " + user_name(info_.uid) + ", group " + group_name(info_.gid));
    }
  }
  sys.push_back("images " + std::string(velk_image_dir()));
  sys.push_back("run by " + user_name(geteuid()));
}

// Leaves at once when the daemon is unusable, with the remaining steps marked as skipped, so the
// findings name the same steps whether or not they ran.
DoctorFindings Doctor::run() {
  describe_system();
  std::printf("velkcap doctor: printer port %d, the daemon on key %s\n", r_.port, key_.c_str());
  const bool daemon = check_daemon();
  if (daemon) check_port();
  else skip("port", "no daemon to ask");
  check_images();
  if (!daemon) {
    for (const char* name : {"open", "calibration", "capture", "loopback"}) skip(name, "no daemon to open the unit with");
    findings_.trace_note = "no trace: no daemon served the key";
    return findings_;
  }

  // The daemon's own trace of what follows, when it keeps one: from the
  // end the file has now to where it ends after the close.
  const std::string trace_path = info_.trace_path;
  // -1 stands for a trace that cannot be read; it is told apart below from a trace that is still
  // empty, whose end is 0.
  std::streamoff trace_from = -1;
  if (!trace_path.empty()) {
    // Opened at its end, so tellg() gives the current length. If the file has 5000 bytes now, only
    // what comes after byte 5000 is searched for this run's open.
    std::ifstream trace(trace_path, std::ios::binary | std::ios::ate);
    if (trace) trace_from = trace.tellg();
  }

  // The calls that work the unit are in this block, so a daemon lost in any of these steps ends
  // them together and control goes on to the trace below.
  try {
    const bool opened = check_open();
    if (opened) {
      check_calibration();
      check_capture();
      if (r_.loopback) check_loopback();
      else skip("loopback", "not asked: wire the generator's output to input B and add --loopback");
      // Closed before the trace is read, so that the daemon's record of the close can be part of
      // it.
      close_unit(r_.port);
    } else {
      for (const char* name : {"calibration", "capture", "loopback"}) skip(name, "the unit did not open");
    }
  } catch (const DaemonLost& lost) {
    // What the steps found so far, and the trace up to here, still go
    // into the report.
    DoctorStep& s = begin("daemon");
    // Added as a second step named "daemon": the first one passed when the run began, and both
    // stay in the findings.
    s.verdict = Verdict::kFail;
    s.text = lost_text(lost);
    s.advice = "look at what the daemon said (journalctl -u velklnx), start it again and run velkcap doctor again";
    show(s);
  }

  if (trace_path.empty()) {
    findings_.trace_note = "no trace: the daemon was started without --trace. For one, restart it with it: `" +
                           daemon_command(" --trace=/tmp/velk.trace") +
                           "` (with systemd: add it to ExecStart with `systemctl edit velklnx`), then run velkcap "
                           "doctor --report again";
  } else if (trace_from < 0) {
    findings_.trace_note = "no trace: the daemon's trace " + trace_path + " cannot be read by " +
                           user_name(geteuid()) + " (run velkcap doctor --report as root, or give the daemon a "
                           "trace in a place this user may read)";
  } else {
    std::ifstream in(trace_path, std::ios::binary);
    findings_.trace = trace_since(in, trace_from);
    // An empty result means the file could be read but held no open from this run, so the note
    // says that instead of blaming the permissions.
    findings_.trace_note = findings_.trace.empty() ? "no trace: the daemon's trace " + trace_path +
                                                         " holds no open since this doctor began"
                                                   : "trace: from the daemon's " + trace_path;
  }
  return findings_;
}

}  // namespace

// The verdict takes 5 columns, a space 1 and the name 12, 18 in all, which is the indent of the
// lines below so that they stand under the text. A longer name would push its own text out of
// line; "calibration", with 11 letters, still fits.
std::string step_text(const DoctorStep& step) {
  char head[32];
  std::snprintf(head, sizeof head, "%-5s %-12s", verdict_word(step.verdict), step.name.c_str());
  std::string out = head + step.text + "\n";
  for (const std::string& d : step.details) out += std::string(18, ' ') + d + "\n";
  if (!step.advice.empty()) out += std::string(18, ' ') + "what to do: " + step.advice + "\n";
  return out;
}

// Only kFail counts as failure: warnings and skipped steps leave the exit code at kExitOk.
int run_doctor(const Request& r) {
  Doctor doctor(r);
  const DoctorFindings findings = doctor.run();
  bool failed = false;
  for (const DoctorStep& s : findings.steps) failed = failed || s.verdict == Verdict::kFail;
  std::printf("%s\n", failed ? "velkcap doctor: something needs doing (see \"what to do\" above)"
                             : "velkcap doctor: every step ok");
  // The report is written whether or not a step failed. If it cannot be written the exit code is
  // kExitFailure, even after a run without faults, because a file that was asked for is not there.
  if (!r.report.empty()) {
    std::string why;
    if (!write_doctor_report(r.report, findings, &why)) {
      error("cannot write " + r.report + ": " + why);
      return kExitFailure;
    }
    std::printf("report: %s (%s)\n", r.report.c_str(), findings.trace_note.c_str());
  } else if (failed) {
    std::printf("velkcap doctor --report FILE.zip writes what a report needs\n");
  }
  return failed ? kExitFailure : kExitOk;
}

}  // namespace velkcap
