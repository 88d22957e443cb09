// The live server's token, kept between runs: a page left open while the
// server is restarted by the same user (a new build, a daemon restarted)
// comes back in with the cookie it holds. The token lies in a file only
// that user can read, one per port, since the cookie is one per port:
//
//   $XDG_RUNTIME_DIR/velk/live-token-PORT    (when that directory is the
//                                            user's own and closed to others)
//   $XDG_STATE_HOME/velk/live-token-PORT     (else; ~/.local/state by default)
//
// The file must be a regular file of the user's, mode 0600, in a directory
// of the user's that no one else may write; anything else is not used, and
// the run makes a token of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velkcap::live {

// $XDG_RUNTIME_DIR when it is a directory of this user's that nobody else
// may enter; nullopt otherwise.
std::optional<std::string> private_runtime_dir();

// The directory the tokens are kept in, made (mode 0700) when missing;
// nullopt, with *problem set, when there is none fit to hold a secret.
std::optional<std::string> token_directory(std::string* problem);

struct KeptToken {
  std::string token;
  std::string path;     // the file it is kept in; empty when it is this run's alone
  std::string problem;  // why it could not be kept, when it is this run's alone
};

// The token kept for `port` in `dir`, or a new one written there.
KeptToken keep_token(const std::string& dir, uint16_t port);

}  // namespace velkcap::live
