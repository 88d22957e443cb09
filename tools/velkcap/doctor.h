// `velkcap doctor`: first contact with a unit, step by step. Each step says
// "ok" or what is wrong and what to do about it: the daemon (running, and
// the library's to trust), the backend and its port, the logic array's
// images, the open, the calibration record, a short free-running capture
// and, when the person says it is wired, the generator looped back to
// input B. With --report the steps, the versions, the kernel and a trace of
// the open and the capture go into a zip file a person can send.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "cli.h"

namespace velkcap {

enum class Verdict { kOk, kWarn, kFail, kSkip };

struct DoctorStep {
  std::string name;     // "daemon", "port", "images", "open", "calibration", "capture", "loopback"
  Verdict verdict = Verdict::kOk;
  std::string text;     // what was found
  std::vector<std::string> details;  // further lines (image lines, ...)
  std::string advice;   // what to do; empty when nothing is to be done
};

// The step as the terminal and the report show it: "ok    daemon  ...",
// its detail lines and its advice, each line ending in a newline.
std::string step_text(const DoctorStep& step);

// What a --report bundle holds beside the steps.
struct DoctorFindings {
  std::vector<DoctorStep> steps;
  std::vector<std::string> system;  // "velkcap 0.1.0", "kernel Linux ...", "backend ppdev", ...
  std::string trace;                // the daemon's trace of the doctor's commands, empty for none
  std::string trace_note;           // why there is none, or where it came from
};

int run_doctor(const Request& r);

// Writes the bundle: a zip file with report.txt (the system lines and the
// steps) and, when there is one, port.trace (compressed inside the zip).
// False with *why when it could not be written.
bool write_doctor_report(const std::string& path, const DoctorFindings& findings, std::string* why);

// The part of a daemon's trace that belongs to the commands sent once the
// file had reached byte `from`: its header comments and every line from
// the first open command after `from`, with the port grant the daemon held
// from an earlier open written where a daemon replaying it asks for one.
// Empty when no open came.
std::string trace_since(std::istream& trace, std::streamoff from);

}  // namespace velkcap
