// `velkcap live --open`: the desktop's browser on the page, without the
// token where another user of the machine can read it. A program's
// arguments are public (ps, /proc/PID/cmdline) and a browser keeps its own
// for as long as it runs, so the browser is not given the URL: it is given
// a small local page, readable by this user alone, that forwards to it.
#pragma once

#include <string>

namespace velkcap::live {

class BrowserLaunch {
 public:
  BrowserLaunch() = default;
  ~BrowserLaunch();  // removes the forwarding page and its directory
  BrowserLaunch(const BrowserLaunch&) = delete;
  BrowserLaunch& operator=(const BrowserLaunch&) = delete;

  // Writes the page that forwards to `url` into a directory of its own
  // (mode 0700, in $XDG_RUNTIME_DIR when that is this user's alone, else
  // under $TMPDIR or /tmp), then hands its file:// URL to xdg-open, else
  // sensible-browser. False, with *problem set, when there is neither or
  // the page cannot be written; the printed URL still works by hand.
  bool open(const std::string& url, std::string* problem);

  // Where the forwarding page is (empty before open()).
  const std::string& page() const { return page_; }

 private:
  std::string dir_;
  std::string page_;
};

}  // namespace velkcap::live
