// The bundle of `velkcap doctor --report`, and the part of the daemon's
// trace that goes into it. The bundle is a zip file, which every system
// opens without asking for tools, with deflate compressing the trace (a
// trace of an open and a short capture is a few megabytes of text and
// shrinks to a tenth).
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "doctor.h"

namespace velkcap {

namespace {

bool add(zip_t* archive, const char* name, const std::string& text, std::string* why) {
  zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
  if (source == nullptr) {
    *why = zip_strerror(archive);
    return false;
  }
  const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    *why = zip_strerror(archive);
    return false;
  }
  zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
  return true;
}

}  // namespace

bool write_doctor_report(const std::string& path, const DoctorFindings& findings, std::string* why) {
  std::string report = "velkcap doctor report\n\n";
  for (const std::string& line : findings.system) report += line + "\n";
  report += "\n";
  for (const DoctorStep& step : findings.steps) report += step_text(step);
  report += "\n" + findings.trace_note + "\n";

  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    *why = zip_error_strerror(&e);
    zip_error_fini(&e);
    return false;
  }
  // The buffers stay alive until zip_close, which reads them.
  bool good = add(archive, "report.txt", report, why);
  if (good && !findings.trace.empty()) good = add(archive, "port.trace", findings.trace, why);
  if (!good) {
    zip_discard(archive);
    return false;
  }
  if (zip_close(archive) != 0) {
    *why = zip_strerror(archive);
    zip_discard(archive);
    return false;
  }
  return true;
}

namespace {

// A trace line's kind letter and fields, after its optional time field.
std::vector<std::string> trace_fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> f;
  for (std::string w; in >> w;) f.push_back(w);
  if (!f.empty() && !f[0].empty() && f[0][0] >= '0' && f[0][0] <= '9') f.erase(f.begin());
  return f;
}

}  // namespace

std::string trace_since(std::istream& in, std::streamoff from) {
  std::string header, out;
  bool in_header = true, found = false, first_access = true;
  std::map<unsigned long, unsigned long> held;  // base -> count granted and not released
  std::streamoff at = 0;
  for (std::string line; std::getline(in, line); at += static_cast<std::streamoff>(line.size()) + 1) {
    if (in_header && !line.empty() && line[0] == '#') {
      header += line + "\n";
      continue;
    }
    in_header = false;
    const std::vector<std::string> f = trace_fields(line);
    if (!found) {
      if (f.size() >= 3 && f[0] == "G" && f[2] != "refused" && (f.size() < 4 || f[3] == "ok")) {
        held[std::strtoul(f[1].c_str(), nullptr, 16)] = std::strtoul(f[2].c_str(), nullptr, 10);
      } else if (f.size() >= 2 && f[0] == "X") {
        held.erase(std::strtoul(f[1].c_str(), nullptr, 16));
      } else if (at >= from && f.size() >= 2 && f[0] == "C" && f[1] == "0") {
        found = true;
        out = header + line + "\n";
      }
      continue;
    }
    // The daemon keeps a port granted from its first open on; a daemon
    // that replays this part starts without, and asks for the grant at the
    // open's first access. The grant in force is written there.
    if (first_access && f.size() >= 2 && (f[0] == "W" || f[0] == "R" || f[0] == "G")) {
      first_access = false;
      const unsigned long address = std::strtoul(f[1].c_str(), nullptr, 16);
      for (const auto& [base, count] : held) {
        if (f[0] != "G" && address >= base && address < base + count) {
          char grant[64];
          std::snprintf(grant, sizeof grant, "G %04lx %lu ok\n", base, count);
          out += "# the grant the daemon held from an earlier open\n";
          out += grant;
        }
      }
    }
    out += line + "\n";
  }
  return out;
}


}  // namespace velkcap
