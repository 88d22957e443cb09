// The token kept between runs: in a file of the user's alone, the same one
// each run on a port, and nothing else taken for it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "token_file.h"

namespace velkcap::live {
namespace {

namespace fs = std::filesystem;

// Each test works in a directory of its own, removed with all it holds, so token files from one
// test cannot reach another.
class TokenFile : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so it needs a writable string rather than
    // the path itself.
    std::string name = (fs::temp_directory_path() / "velk-token-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    root_ = name;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(TokenFile, KeptPerPortInAFileOnlyTheUserReads) {
  const KeptToken first = keep_token(root_, 8080);
  ASSERT_EQ(first.path, (root_ / "live-token-8080").string()) << first.problem;
  EXPECT_EQ(first.token.size(), 32u);
  struct stat st {};
  ASSERT_EQ(stat(first.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(keep_token(root_, 8080).token, first.token) << "a restart on the port lets the page back in";
  EXPECT_NE(keep_token(root_, 8081).token, first.token);
  // Cut short: made anew, and kept.
  std::ofstream(first.path, std::ios::trunc) << "0123";
  // Four characters fail the length check, so keep_token unlinks the file and writes a new token
  // under the same name; the next call must then read that one back.
  const KeptToken mended = keep_token(root_, 8080);
  EXPECT_EQ(mended.path, first.path);
  EXPECT_NE(mended.token, first.token);
  EXPECT_EQ(keep_token(root_, 8080).token, mended.token);
}

TEST_F(TokenFile, AFileOthersCouldReadOrALinkIsNotTaken) {
  const KeptToken kept = keep_token(root_, 9000);
  ASSERT_FALSE(kept.path.empty());
  // 0644 & 077 leaves 044, so the mode check refuses the file although owner and content are still
  // good.
  chmod(kept.path.c_str(), 0644);
  const KeptToken open_to_all = keep_token(root_, 9000);
  EXPECT_TRUE(open_to_all.path.empty());
  EXPECT_NE(open_to_all.token, kept.token) << "a token others may have read is not used";
  EXPECT_NE(open_to_all.problem.find("only this user may read"), std::string::npos) << open_to_all.problem;

  // The target would pass every check by itself: the user's own, mode 0600, a whole token. Only
  // the link at the port's name can cause the refusal, through O_NOFOLLOW.
  std::ofstream(root_ / "elsewhere") << kept.token << "\n";
  chmod((root_ / "elsewhere").c_str(), 0600);
  fs::create_symlink(root_ / "elsewhere", root_ / "live-token-9001");
  const KeptToken linked = keep_token(root_, 9001);
  EXPECT_TRUE(linked.path.empty());
  EXPECT_NE(linked.token, kept.token);
}

TEST_F(TokenFile, TheDirectoryIsTheRuntimeOneWhenItIsTheUsersAlone) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied before setenv, which may invalidate the pointer getenv returned; afterwards `saved`
  // only tells whether the variable was set.
  const std::string before = saved ? saved : "";
  const fs::path runtime = root_ / "run";
  fs::create_directory(runtime);
  chmod(runtime.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  std::string problem;
  EXPECT_EQ(token_directory(&problem), (runtime / "velk").string()) << problem;
  struct stat st {};
  ASSERT_EQ(stat((runtime / "velk").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Open to others: not a place for a secret; the state directory then.
  chmod(runtime.c_str(), 0755);
  // Neither "state" nor "velk" exists yet, so this also has make_directories create more than one
  // level.
  setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
  EXPECT_EQ(token_directory(&problem), (root_ / "state" / "velk").string()) << problem;
  unsetenv("XDG_STATE_HOME");
  if (saved) setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace velkcap::live
