// Whose segment the daemon takes. A segment already on its key may belong
// to another user, who can open it to everyone or remove it whenever they
// like, or to another program that uses the same key with another size.
// The daemon takes neither: it ends with code 1 and says why, and leaves the
// segment as it found it. One of its own user with other permissions is made
// the group's with mode 0660, and the daemon says so. A refused daemon
// leaves none of its own semaphore sets behind.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "daemon_process.h"
#include "private_segment.h"

namespace velk::test {
namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

// Hands the segment on `seg`'s key to another user (root may do so).
void give_to_other_user(const PrivateSegment& seg) {
  shmid_ds ds = seg.stat();
  ds.shm_perm.uid = kOtherUser;
  ASSERT_EQ(shmctl(seg.id(), IPC_SET, &ds), 0);
}

TEST(SegmentOwnership, ASegmentOfAnotherUserIsRefusedAndLeftAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a segment to another user";
  PrivateSegment seg;
  Segment& s = seg.create(0666);
  fill_pattern(s, 9);
  give_to_other_user(seg);
  const std::vector<uint8_t> before = block_bytes(s.block);

  DaemonProcess d({"-k", std::to_string(seg.key()), "--sim=1=7", "--clock=instant"});
  const ProcessResult r = d.wait_for_exit();
  EXPECT_TRUE(r.exited) << r.describe();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("belongs to user 65534 ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mode 0666, 131348 bytes"), std::string::npos) << r.out;
  EXPECT_FALSE(seg.has_token_set()) << "the refused daemon left its semaphore sets";

  const shmid_ds ds = seg.stat();
  EXPECT_EQ(ds.shm_perm.uid, kOtherUser);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0666u);
  EXPECT_EQ(block_bytes(s.block), before) << "not even the start-up idle";
}

TEST(SegmentOwnership, ASegmentOfAnotherSizeIsRefusedAndLeftAsItWas) {
  PrivateSegment seg;
  seg.create_sized(kSegmentSize + 4096, 0666);

  DaemonProcess d({"-k", std::to_string(seg.key()), "--sim=1=7", "--clock=instant"});
  const ProcessResult r = d.wait_for_exit();
  EXPECT_TRUE(r.exited) << r.describe();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("has " + std::to_string(kSegmentSize + 4096) + " bytes"), std::string::npos)
      << r.out;
  EXPECT_FALSE(seg.has_token_set()) << "the refused daemon left its semaphore sets";
  const shmid_ds ds = seg.stat();
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0666u);
  EXPECT_EQ(ds.shm_nattch, 0u);
}

TEST(SegmentOwnership, ItsOwnSegmentWithOtherPermissionsIsTakenBackAndSaidSo) {
  PrivateSegment seg;
  Segment& s = seg.create(0666);
  s.block.hw_version = 11;

  DaemonProcess d = DaemonProcess::serving(seg.key(), {"--sim=1=7", "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();
  const shmid_ds ds = seg.stat();
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
  EXPECT_EQ(ds.shm_perm.uid, geteuid());
  EXPECT_EQ(s.block.hw_version, 11);
  EXPECT_NE(d.output().find("mode 666"), std::string::npos) << d.output();
}

// What the daemon creates is its own from the start: created by it, owned
// by it, mode 0660, the size of block and buffer.
TEST(SegmentOwnership, ANewSegmentIsTheDaemonsOwn) {
  PrivateSegment seg;
  DaemonProcess d = DaemonProcess::serving(seg.key(), {"--sim=1=7", "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();
  const shmid_ds ds = seg.stat();
  EXPECT_EQ(ds.shm_perm.cuid, geteuid());
  EXPECT_EQ(ds.shm_perm.uid, geteuid());
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
  EXPECT_EQ(ds.shm_segsz, kSegmentSize);
  EXPECT_EQ(d.output().find("velklnx:"), std::string::npos) << "nothing to say: " << d.output();
}

}  // namespace
}  // namespace velk::test
