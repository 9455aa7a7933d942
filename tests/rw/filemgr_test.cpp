/*
 * Checks a space allocator that lives inside a file, mostly by reading the file's bytes back and
 * comparing them with what the calls returned. The file starts with a 12-byte header and a block
 * of free-list entries at 12; further blocks join the first in a ring. Each allocated area has a
 * four-byte size word, and the offset handed out points just past it. The central check is that
 * free areas, list blocks and live areas together cover the file with no gap or overlap. Other
 * tests fill the disk, damage the file or compare long random runs with a model.
 */
#include "rw/filemgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "harness/spoolcheck.h"
#include "rw/rwerr.h"
#include "support/errors.h"
#include "support/bytes.h"
#include "support/fsizelimit.h"
#include "support/tempdir.h"

namespace {
namespace filemgr_test {

using zktest::Put32;
const auto& I32 = zktest::Get32;

class ManagedFileTest : public ::testing::Test {
 protected:
  // The file as it is on disk. Pass the open object if there is one, or writes still in its
  // buffers may be absent from the result.
  std::string Bytes(RWManagedFile* open = nullptr) {
    if (open) open->FlushBuffers();
    return zkcheck::ReadWholeFile(path_);
  }
  // With no mode given, a missing file is created and an existing one is opened with its contents.
  std::unique_ptr<RWManagedFile> Open(const char* mode = nullptr) {
    return std::make_unique<RWManagedFile>(path_.c_str(), mode);
  }
  // Checks that free areas, blocks and the live areas cover the file exactly.
  void ExpectTiled(RWManagedFile* f, const std::vector<int32_t>& live) {
    // The live list holds data offsets as AllocateSpace returned them, past the size word, and
    // must name each area in use, or its bytes count as a gap.
    const std::string bytes = Bytes(f);
    zkcheck::FreeLayout layout;
    std::string why;
    ASSERT_TRUE(zkcheck::ReadFreeLayout(bytes, &layout, &why)) << why;
    EXPECT_EQ(layout.end, f->End());
    EXPECT_TRUE(zkcheck::CheckTiling(bytes, layout, live, &why)) << why;
  }
  // Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
  // that returns one. After a failure the layout may be incomplete.
  zkcheck::FreeLayout Layout(RWManagedFile* f) {
    zkcheck::FreeLayout layout;
    std::string why;
    EXPECT_TRUE(zkcheck::ReadFreeLayout(Bytes(f), &layout, &why)) << why;
    return layout;
  }

  // Must be declared before path_, whose initializer uses it.
  zktest::TempDir dir_;
  std::string path_ = dir_.File("spool.tmp");
};

// 12 bytes of header and a block of 268 make 280. The header holds the first allocation (-1 for
// none), the end and the block size. In the block the entry count is at 260 and the offset of the
// next block at 264.
TEST_F(ManagedFileTest, NewFileHasHeaderAndOneEmptyBlock) {
  auto f = Open();
  ASSERT_TRUE(f->IsValid());
  std::string bytes = Bytes(f.get());
  ASSERT_EQ(bytes.size(), 280u);
  EXPECT_EQ(I32(bytes, 0), -1);
  EXPECT_EQ(I32(bytes, 4), 280);
  EXPECT_EQ(I32(bytes, 8), 268);
  EXPECT_EQ(bytes.substr(12, 2), std::string("\x35\x12", 2));
  EXPECT_EQ(I32(bytes, 12 + 260), 0);   // entries
  EXPECT_EQ(I32(bytes, 12 + 264), 12);  // next: itself

  // The area starts at the old end, 280. Its size word counts itself, 40 + 4 = 44, so the data is
  // at 284 and the new end is 324.
  EXPECT_EQ(f->AllocateSpace(40), 284);
  bytes = Bytes(f.get());
  EXPECT_EQ(I32(bytes, 280), 44);
  EXPECT_EQ(I32(bytes, 4), 324);
  EXPECT_EQ(I32(bytes, 0), 284);
  EXPECT_EQ(f->FirstAllocation(), 284);
  EXPECT_EQ(f->End(), 324);
}

// A disk that fills up (no byte more, or a size word cut short) while the
// file grows: the allocation fails, and the file reopens with every stored
// area as it was.
TEST_F(ManagedFileTest, FullDiskFailsTheAllocationAndLosesNothing) {
  // Room for no byte more, then for half of the four-byte size word.
  for (int room : {0, 2}) {
    SCOPED_TRACE(room);
    std::filesystem::remove(path_);
    std::vector<int32_t> live;
    {
      auto f = Open();
      for (int i = 0; i < 6; ++i) {
        live.push_back(f->AllocateSpace(16));
        ASSERT_EQ(f->WriteAt(live.back(), ("area " + std::to_string(i) + "........").c_str(), 16), 0);
      }
      // The hole has 16 + 4 = 20 bytes and the next request needs 64 + 4 = 68, so the file has to
      // grow.
      f->ReleaseSpace(live[2]);  // a hole too small for what comes
      live.erase(live.begin() + 2);
      ASSERT_TRUE(f->FlushBuffers());
      const std::string before = Bytes(f.get());
      const int32_t end = f->End();
      RWClearInputErrors();
      {
        // The limit holds for this scope only; the checks below it run with room again.
        zktest::FileSizeLimit full(before.size() + static_cast<size_t>(room));
        ASSERT_TRUE(full.Ok());
        EXPECT_EQ(f->AllocateSpace(64), -1);
      }
      EXPECT_GT(RWInputErrorCount(), 0u);
      EXPECT_EQ(f->End(), end);
      const std::string after = Bytes(f.get());
      // Only the old length is compared, since the cut write may have left a byte or two after it.
      EXPECT_EQ(after.substr(0, before.size()), before);
      ExpectTiled(f.get(), live);
    }
    // The first object went with its scope, so this one knows only what reached the disk.
    auto f = Open();
    ASSERT_TRUE(f->IsValid());
    for (size_t i = 0; i < live.size(); ++i) {
      char text[17] = {};
      ASSERT_EQ(f->ReadAt(live[i], text, 16), 0);
      EXPECT_EQ(std::string(text, 5), "area ");
    }
    EXPECT_GE(f->AllocateSpace(64), 0);  // room again
  }
}

// The list's ring needs a block more when the disk is full: the released
// area is not listed, and the ring stays whole.
TEST_F(ManagedFileTest, FullDiskWhileTheRingGrowsKeepsTheRing) {
  // The 8-byte areas kept between the holes stop them from joining, so each hole needs an entry of
  // its own. A block holds 32.
  std::vector<int32_t> live, holes;
  {
    auto f = Open();
    live.push_back(f->AllocateSpace(4));
    for (int i = 0; i < 33; ++i) {
      holes.push_back(f->AllocateSpace(8));
      live.push_back(f->AllocateSpace(8));
    }
    for (int i = 0; i < 32; ++i) f->ReleaseSpace(holes[i]);  // the first block is full
    ASSERT_TRUE(f->FlushBuffers());
    const size_t size = Bytes(f.get()).size();
    RWClearInputErrors();
    {
      zktest::FileSizeLimit full(size + 100);  // the new block's size word, not the block
      ASSERT_TRUE(full.Ok());
      // The 33rd hole needs a new block, 268 bytes and a size word, which is more than the 100
      // allowed.
      f->ReleaseSpace(holes[32]);
    }
    EXPECT_GT(RWInputErrorCount(), 0u);
  }
  auto f = Open();
  ASSERT_TRUE(f->IsValid());
  const zkcheck::FreeLayout layout = Layout(f.get());
  // Still one block with its 32 entries: the last hole is missing from the list, but the file
  // opens as valid.
  EXPECT_EQ(layout.blocks.size(), 1u);
  EXPECT_EQ(layout.free.size(), 32u);
}

// Read-only mode cannot create the file, and the object then answers -1 instead of an offset.
TEST_F(ManagedFileTest, MissingFileOpenedReadOnlyHasNoList) {
  RWManagedFile f(path_.c_str(), "rb");
  EXPECT_FALSE(f.IsValid());
  EXPECT_EQ(f.AllocateSpace(8), -1);
  EXPECT_EQ(f.FirstAllocation(), -1);
  EXPECT_EQ(f.End(), -1);
}

TEST_F(ManagedFileTest, ReleasingTheLastAreaMovesTheEndBack) {
  auto f = Open();
  const int32_t first = f->AllocateSpace(40);
  const int32_t a = f->AllocateSpace(100);
  const int32_t b = f->AllocateSpace(100);
  // The last area is cut off the end instead of being listed. The end moves back to the area's
  // size word, four bytes before its data.
  f->ReleaseSpace(b);
  EXPECT_EQ(f->End(), b - 4);
  EXPECT_TRUE(Layout(f.get()).free.empty());
  f->ReleaseSpace(first);  // never released
  EXPECT_EQ(f->FirstAllocation(), first);
  ExpectTiled(f.get(), {first, a});
}

// Where the next allocation goes when it can only extend the file: data
// written there first and allocated after leave the same bytes as data
// allocated first; a listed free area answers no such place.
TEST_F(ManagedFileTest, NextEndOffsetIsWhereTheNextAllocationGoes) {
  // Two files get the same steps. One allocates and then writes; the other writes at the predicted
  // place and allocates afterwards.
  const std::string other = dir_.File("first.tmp");
  auto later = Open();
  RWManagedFile first(other.c_str());
  ASSERT_TRUE(later->IsValid() && first.IsValid());
  struct Step {
    uint32_t size;     // allocated, then written with the step's letter
    bool releaseBack;  // the one before the last allocated is released
  };
  // The fourth step releases the area of 100, which leaves a hole of 104 bytes. The request for 96
  // needs 100 of them, and the 4 left over go with it, so the list is empty again for the last
  // step.
  const Step steps[] = {{40, false}, {13, false}, {100, false}, {7, true}, {96, false}, {1, false}};
  std::vector<int32_t> areas;
  char letter = 'a';
  for (const Step& step : steps) {
    SCOPED_TRACE(step.size);
    const std::string data(step.size, letter++);
    // Asked before the allocation, which may use up the list.
    const bool listed = !first.FreeSpaceList()->Empty();
    const int32_t at = later->NextEndOffset();
    // The data of an appended area starts one size word past the end. With a free area listed the
    // answer is -1, because the request might go there instead.
    EXPECT_EQ(at, listed ? -1 : later->End() + 4);
    const int32_t expected = first.AllocateSpace(step.size);
    ASSERT_GE(expected, 0);
    ASSERT_EQ(first.WriteAt(expected, data.data(), data.size()), 0);
    if (at >= 0) {
      ASSERT_EQ(later->WriteAt(at, data.data(), data.size()), 0);
      EXPECT_EQ(later->AllocateSpace(step.size), at);
    } else {
      const int32_t got = later->AllocateSpace(step.size);
      ASSERT_EQ(got, expected);
      ASSERT_EQ(later->WriteAt(got, data.data(), data.size()), 0);
    }
    areas.push_back(expected);
    if (step.releaseBack) {
      first.ReleaseSpace(areas[areas.size() - 2]);
      later->ReleaseSpace(areas[areas.size() - 2]);
      EXPECT_EQ(later->NextEndOffset(), -1);
    }
    ASSERT_TRUE(first.FlushBuffers());
    // Compared after each step, so the first step at which the two files part is the one named.
    EXPECT_EQ(Bytes(later.get()), zkcheck::ReadWholeFile(other));
  }
}

TEST_F(ManagedFileTest, NeighboursJoinInEitherOrder) {
  // The middle area is released second: it joins one neighbour at once, and the third release
  // joins the pair from the other side.
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward);
    std::remove(path_.c_str());
    auto f = Open();
    const int32_t first = f->AllocateSpace(4);
    const int32_t a = f->AllocateSpace(20);  // 24-byte areas
    const int32_t b = f->AllocateSpace(20);
    const int32_t c = f->AllocateSpace(20);
    // Keeps c from being the last area; otherwise its release would shorten the file and leave
    // nothing to join.
    const int32_t keep = f->AllocateSpace(20);
    f->ReleaseSpace(forward ? a : c);
    f->ReleaseSpace(b);
    f->ReleaseSpace(forward ? c : a);
    const auto layout = Layout(f.get());
    ASSERT_EQ(layout.free.size(), 1u);
    EXPECT_EQ(layout.free[0].offset, a - 4);
    // Three areas of 20 + 4 bytes, starting at the size word of the first.
    EXPECT_EQ(layout.free[0].size, 72);
    ExpectTiled(f.get(), {first, keep});
  }
}

TEST_F(ManagedFileTest, SmallTailsGoWithTheArea) {
  struct Case {
    uint32_t freed;     // request that made the free area
    int32_t size_word;  // size of the area the request of 40 gets
    int32_t tail;       // free bytes left, 0 for none
  };
  // Sizes are rounded up to a multiple of four. A request of 45 makes an area of 52; 40 needs 44,
  // and the 8 left over stay free. A request of 41 makes 48, and the 4 left over are too few for
  // an area, so the new area keeps them and its size word says 48.
  for (const Case& c : {Case{45, 44, 8}, Case{41, 48, 0}}) {
    SCOPED_TRACE(c.freed);
    std::remove(path_.c_str());
    auto f = Open();
    const int32_t first = f->AllocateSpace(4);
    const int32_t hole = f->AllocateSpace(c.freed);
    const int32_t keep = f->AllocateSpace(4);
    f->ReleaseSpace(hole);
    const int32_t got = f->AllocateSpace(40);
    EXPECT_EQ(got, hole);
    EXPECT_EQ(I32(Bytes(f.get()), got - 4), c.size_word);
    const auto layout = Layout(f.get());
    if (c.tail) {
      ASSERT_EQ(layout.free.size(), 1u);
      EXPECT_EQ(layout.free[0].size, c.tail);
    } else {
      EXPECT_TRUE(layout.free.empty());
    }
    ExpectTiled(f.get(), {first, got, keep});
  }
}

// 33 separate free areas need a second block; allocating them all back
// empties it again, and the ring shrinks back to the block at 12.
TEST_F(ManagedFileTest, FullBlockGrowsTheRingAndEmptyBlocksLeaveIt) {
  auto f = Open();
  std::vector<int32_t> live{f->AllocateSpace(4)};
  std::vector<int32_t> holes;
  for (int i = 0; i < 34; ++i) {
    holes.push_back(f->AllocateSpace(8));
    live.push_back(f->AllocateSpace(8));
  }
  for (int i = 0; i < 32; ++i) f->ReleaseSpace(holes[i]);
  auto layout = Layout(f.get());
  ASSERT_EQ(layout.blocks.size(), 1u);
  EXPECT_EQ(layout.free.size(), 32u);

  // One more than the first block can hold, so a second block is added and becomes the current
  // one.
  f->ReleaseSpace(holes[32]);
  layout = Layout(f.get());
  ASSERT_EQ(layout.blocks.size(), 2u);
  const int32_t second = layout.blocks[1];
  EXPECT_EQ(second, f->FreeSpaceList()->CurrentBlock());
  EXPECT_EQ(I32(Bytes(f.get()), 12 + 264), second);  // linked after 12
  EXPECT_EQ(I32(Bytes(f.get()), second + 264), 12);
  EXPECT_EQ(layout.free.size(), 33u);
  // This hole was never released, so it counts as live for the tiling check.
  live.push_back(holes[33]);
  ExpectTiled(f.get(), live);

  // Survives close and reopen.
  f.reset();
  // The old object is closed first. Assignment alone would open the new one while the old one
  // still had the file.
  f = Open();
  ASSERT_TRUE(f->IsValid());
  EXPECT_EQ(Layout(f.get()).blocks.size(), 2u);

  // Exactly as many requests as there are free areas, each the size of a hole.
  for (int i = 0; i < 33; ++i) live.push_back(f->AllocateSpace(8));
  layout = Layout(f.get());
  EXPECT_TRUE(layout.free.empty() || layout.blocks.size() == 1u);
  EXPECT_EQ(layout.blocks.size(), 1u);
  ExpectTiled(f.get(), live);
}

TEST_F(ManagedFileTest, ReadsTheTenEntryForm) {
  // 12 bytes of header and a block of 92: two magic bytes padded to four, ten offsets, ten sizes,
  // the count at 84 and the next block at 88. The count stays zero.
  std::string bytes(104, '\0');
  Put32(&bytes, 0, -1);
  Put32(&bytes, 4, 104);
  Put32(&bytes, 8, 92);
  bytes[12] = 0x34;
  bytes[13] = 0x12;
  // A single block is its own successor in the ring.
  Put32(&bytes, 12 + 88, 12);
  ASSERT_TRUE(zkcheck::WriteWholeFile(path_, bytes));

  auto f = Open();
  ASSERT_TRUE(f->IsValid());
  EXPECT_EQ(f->FreeSpaceList()->BlockSize(), 92);
  std::vector<int32_t> live{f->AllocateSpace(40)};
  EXPECT_EQ(live[0], 108);
  std::vector<int32_t> holes;
  // Eleven holes, one more than a block of this form can list.
  for (int i = 0; i < 11; ++i) {
    holes.push_back(f->AllocateSpace(8));
    live.push_back(f->AllocateSpace(8));
  }
  for (int32_t h : holes) f->ReleaseSpace(h);
  const auto layout = Layout(f.get());
  EXPECT_EQ(layout.blocks.size(), 2u);
  EXPECT_EQ(layout.free.size(), 11u);
  ExpectTiled(f.get(), live);
  // A block added to such a file has the old form too, because the file records one block size for
  // the whole ring.
  EXPECT_EQ(Bytes(f.get()).substr(layout.blocks[1], 2), std::string("\x34\x12", 2));
}

// A sound file with two free-list blocks and entries in both, to corrupt.
std::string SoundFile(const std::string& path, int32_t* second, std::vector<int32_t>* holes) {
  {
    RWManagedFile f(path.c_str());
    f.AllocateSpace(36);  // first allocation at 284, area 280..320
    for (int i = 0; i < 34; ++i) {
      holes->push_back(f.AllocateSpace(8));
      f.AllocateSpace(8);
    }
    // 32 entries fill the first block and the other two go to the second.
    for (int i = 0; i < 34; ++i) f.ReleaseSpace((*holes)[i]);
  }
  // Read only after the scope above has closed the file.
  const std::string bytes = zkcheck::ReadWholeFile(path);
  *second = I32(bytes, 12 + 264);
  return bytes;
}

TEST_F(ManagedFileTest, MalformedFilesAreRefusedWithoutWriting) {
  int32_t second = 0;
  std::vector<int32_t> holes;
  const std::string sound = SoundFile(path_, &second, &holes);
  ASSERT_NE(second, 12);
  const int32_t end = I32(sound, 4);
  // Places in the first block: the offsets start at 4, the sizes at 4 + 32 * 4 = 132, the count is
  // at 260.
  const size_t count12 = 12 + 260, offsets12 = 12 + 4, sizes12 = 12 + 132;

  struct Case {
    const char* name;
    std::function<void(std::string*)> patch;
    std::string message;
  };
  // Each row damages one thing in a copy of the sound file. Where the message is only "[FLIST]",
  // just that prefix is compared. The magic 4660 is right for the ten-entry form, but not with a
  // block size of 268. The first allocation covers 280 to 320, so an entry at 300 lies inside it.
  const Case cases[] = {
      {"block size", [](std::string* b) { Put32(b, 8, 100); },
       "[FLIST] Free list size error: expected 268, got 100"},
      {"magic", [](std::string* b) { (*b)[12] = 0; (*b)[13] = 0; },
       "[MAGIC] Bad magic number: 0 (should be 4661)"},
      {"magic of the second block", [&](std::string* b) { (*b)[second] = 0x34; },
       "[MAGIC] Bad magic number: 4660 (should be 4661)"},
      {"count above capacity", [&](std::string* b) { Put32(b, count12, 33); },
       "[FLIST] Free list size error: expected 32, got 33"},
      {"negative count", [&](std::string* b) { Put32(b, count12, -1); },
       "[FLIST] Free list size error: expected 32, got -1"},
      {"entry past the end", [&](std::string* b) { Put32(b, sizes12 + 4 * 31, 1 << 20); },
       "[FLIST]"},
      {"entry in the header", [&](std::string* b) { Put32(b, offsets12, 8); }, "[FLIST]"},
      {"entries out of order", [&](std::string* b) { Put32(b, offsets12 + 4, I32(*b, offsets12)); },
       "[FLIST]"},
      {"entry over the first allocation",
       [&](std::string* b) { Put32(b, offsets12, 300); }, "[FLIST]"},
      {"entry over the second block",
       [&](std::string* b) {
         // Twelve bytes from second - 4 reach 8 bytes into the second block. Entry 31 is the last
         // of its block, so the offsets stay in ascending order and the overlap is what has to be
         // noticed.
         Put32(b, offsets12 + 4 * 31, second - 4);
         Put32(b, sizes12 + 4 * 31, 12);
       },
       "[FLIST]"},
      {"block loops on itself", [&](std::string* b) { Put32(b, second + 264, second); },
       "[SEEKERR] Seek error"},
      {"next block outside", [&](std::string* b) { Put32(b, 12 + 264, end + 100); },
       "[SEEKERR] Seek error"},
      {"next block in the header", [&](std::string* b) { Put32(b, 12 + 264, 16); },
       "[SEEKERR] Seek error"},
      {"end inside the header", [](std::string* b) { Put32(b, 4, 100); },
       "[FLIST] Free list size error: expected 280, got 100"},
      {"first allocation outside", [&](std::string* b) { Put32(b, 0, end + 8); },
       "[SEEKERR] Seek error"},
      {"first allocation too long", [&](std::string* b) { Put32(b, 280, 0x100000); }, "[FLIST]"},
      {"short header", [](std::string* b) { b->resize(6); }, "[READERR] Read error"},
      {"short block", [](std::string* b) { b->resize(200); }, "[READERR] Read error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = sound;
    c.patch(&bytes);
    ASSERT_TRUE(zkcheck::WriteWholeFile(path_, bytes));
    RWClearInputErrors();
    {
      auto f = Open();
      EXPECT_FALSE(f->IsValid());
      EXPECT_EQ(f->AllocateSpace(8), -1);
      f->ReleaseSpace(holes[0]);
      // Checked after the allocation and the release, so neither may replace the message given at
      // opening.
      EXPECT_EQ(RWLastInputError().substr(0, c.message.size()), c.message);
    }
    // Compared once the object is gone, so a write made on closing would show as well.
    EXPECT_EQ(zkcheck::ReadWholeFile(path_), bytes);
  }
}

TEST_F(ManagedFileTest, ReleaseRefusesSizeWordsThatDoNotFit) {
  // Zero, not a multiple of four, negative, and far past the end of the file. The true size word
  // would be 16 + 4 = 20.
  for (int32_t bad : {0, 6, -8, 0x1000000}) {
    SCOPED_TRACE(bad);
    std::remove(path_.c_str());
    auto f = Open();
    const int32_t first = f->AllocateSpace(4);
    const int32_t a = f->AllocateSpace(16);
    const int32_t b = f->AllocateSpace(16);
    ASSERT_EQ(f->WriteInt32At(a - 4, bad), 0);
    RWClearInputErrors();
    f->ReleaseSpace(a);
    EXPECT_EQ(RWLastInputError().substr(0, 7), "[FLIST]");
    EXPECT_TRUE(Layout(f.get()).free.empty());
    // b is the last area, so an end at b + 16 means that the refused release moved nothing.
    EXPECT_EQ(f->End(), b + 16);
    // Put right, it is released normally.
    ASSERT_EQ(f->WriteInt32At(a - 4, 20), 0);
    f->ReleaseSpace(a);
    ExpectTiled(f.get(), {first, b});
  }
}

TEST_F(ManagedFileTest, NothingInsideTheFirstAllocationIsReleased) {
  auto f = Open();
  const int32_t first = f->AllocateSpace(40);
  const int32_t a = f->AllocateSpace(16);
  // With this value the words alone look right: an area of 16 bytes at first + 8 would lie wholly
  // within the file. Only its place inside the first allocation gives it away.
  ASSERT_EQ(f->WriteInt32At(first + 8, 16), 0);  // looks like a size word
  RWClearInputErrors();
  f->ReleaseSpace(first + 12);
  EXPECT_EQ(RWLastInputError().substr(0, 7), "[FLIST]");
  ExpectTiled(f.get(), {first, a});
}

TEST_F(ManagedFileTest, SecondReleaseOfAnAreaIsRefused) {
  auto f = Open();
  const int32_t first = f->AllocateSpace(4);
  const int32_t a = f->AllocateSpace(16);
  const int32_t b = f->AllocateSpace(16);
  // b lies behind it, so the area goes on the free list and does not shorten the file.
  f->ReleaseSpace(a);
  RWClearInputErrors();
  f->ReleaseSpace(a);
  EXPECT_EQ(RWLastInputError().substr(0, 7), "[FLIST]");
  // The area must still be listed exactly once, or the tiling would show an overlap.
  ExpectTiled(f.get(), {first, b});
}

TEST_F(ManagedFileTest, NeverGrowsPastTwoGigabytes) {
  auto f = Open();
  f->AllocateSpace(4);
  f.reset();
  std::string bytes = zkcheck::ReadWholeFile(path_);
  // Only the recorded end is raised; the file itself stays small. The limit can so be tested
  // without writing two gigabytes.
  Put32(&bytes, 4, 0x7FFFFF00);
  ASSERT_TRUE(zkcheck::WriteWholeFile(path_, bytes));

  f = Open();
  ASSERT_TRUE(f->IsValid());
  // 0x7FFFFF00 + 0x100 is 0x80000000, one more than an int32 can hold. The largest value would
  // wrap round to 3 if the size word were added in 32 bits.
  for (uint32_t n : {0x100u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(f->AllocateSpace(n), -1) << n;
    EXPECT_EQ(f->Extend(n), -1) << n;
    EXPECT_EQ(f->End(), 0x7FFFFF00);
  }
  EXPECT_EQ(I32(Bytes(f.get()), 4), 0x7FFFFF00);
}

// Random allocations and releases against a model of the live areas: the
// free list, its blocks and the live areas always cover the file exactly,
// and no live area is ever overwritten, across close and reopen.
TEST_F(ManagedFileTest, RandomAllocateAndReleaseMatchModel) {
  // Fixed seeds make a failing run repeatable.
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::remove(path_.c_str());
    std::mt19937 rng(seed);
    auto f = Open();
    std::map<int32_t, std::string> live;  // data offset -> contents
    const int32_t first = f->AllocateSpace(40);
    live[first] = std::string(40, 'F');
    f->WriteAt(first, live[first].data(), 40);

    size_t most_blocks = 0;
    // An ASSERT in here leaves the lambda, not the test, so the steps after a failed check still
    // run.
    auto check = [&] {
      std::vector<int32_t> used;
      const std::string bytes = Bytes(f.get());
      most_blocks = std::max(most_blocks, Layout(f.get()).blocks.size());
      for (const auto& [offset, data] : live) {
        used.push_back(offset);
        ASSERT_EQ(bytes.substr(offset, data.size()), data) << "area " << offset;
        // At least, not exactly: rounding and small tails can make an area larger than was asked
        // for.
        ASSERT_GE(I32(bytes, offset - 4), static_cast<int32_t>(data.size()) + 4);
      }
      ExpectTiled(f.get(), used);
    };
    for (int step = 0; step < 1500; ++step) {
      const uint32_t op = rng() % 100;
      // With fewer than two live areas it must allocate, since the release below divides by
      // live.size() - 1.
      if (op < 55 || live.size() < 2) {
        // One request in four may be up to 599 bytes, the others up to 39; zero is possible too.
        const uint32_t n = rng() % 4 == 0 ? rng() % 600 : rng() % 40;
        const int32_t d = f->AllocateSpace(n);
        ASSERT_GE(d, f->DataStart() + 4);
        ASSERT_EQ(live.count(d), 0u);
        std::string data(n, static_cast<char>('a' + step % 26));
        ASSERT_EQ(f->WriteAt(d, data.data(), n), 0);
        live[d] = data;
      } else {
        auto it = live.begin();
        // The map is ordered by offset, so its first entry is the first allocation. The file keeps
        // that one even when asked to release it, and erasing it from the model would make the two
        // disagree.
        std::advance(it, 1 + rng() % (live.size() - 1));  // never the first
        f->ReleaseSpace(it->first);
        live.erase(it);
      }
      if (step % 25 == 0) check();
      if (step % 200 == 199) {
        f.reset();
        f = Open();
        ASSERT_TRUE(f->IsValid());
      }
    }
    check();
    // Drain in random order: many separate holes, a longer ring.
    std::vector<int32_t> order;
    for (const auto& entry : live) {
      // The first allocation stays out for the same reason as above.
      if (entry.first != first) order.push_back(entry.first);
    }
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t i = 0; i < order.size(); ++i) {
      f->ReleaseSpace(order[i]);
      live.erase(order[i]);
      if (i % 20 == 0) check();
    }
    check();
    // Counted over the checks of this seed: unless the ring once had three blocks, growing and
    // shrinking it was hardly tried.
    EXPECT_GT(most_blocks, 2u);  // the ring paths were walked
  }
}

}  // namespace filemgr_test
}  // namespace
