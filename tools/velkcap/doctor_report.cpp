// The bundle of `velkcap doctor --report`: a zip file, which every system
// opens without asking for tools, with deflate compressing the trace (a
// trace of an open and a short capture is a few megabytes of text and
// shrinks to a tenth).
#include <zip.h>

#include <cstring>
#include <string>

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

}  // namespace velkcap
