/*
 * Tests RWDiskBTree, a B-tree of fixed-length keys and 32-bit values stored in an RWManagedFile,
 * together with its block cache. Most tests drive the tree through Spool, which owns file and tree
 * as a pair, then compare the raw bytes or an independent checker's reading with exact
 * expectations. Reopening the file shows what reached the disk, as opposed to what the tree still
 * held in memory. Later tests patch bytes of a sound file, or limit its growth, and require
 * operations to fail with a recorded error, to end, and to keep the stored keys.
 */
#include "rw/disktree.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/spoolcheck.h"
#include "rw/rwerr.h"
#include "support/bytes.h"
#include "support/fsizelimit.h"
#include "support/tempdir.h"

namespace {
namespace disktree_test {

using zktest::Put32;
const auto& I32 = zktest::Get32;

// A node takes at most 2 * halfOrder keys, and a node other than the root that falls below minKeys
// borrows from a sibling or merges. The node size is 16h + 8 + 2hL for half order h and key length
// L.
struct Shape {
  int32_t keyLength = 16;
  int32_t keyKind = RWDiskBTree::kTextKeys;
  int32_t halfOrder = 10;
  int32_t minKeys = 10;
  bool rootOnly = false;
};

// A managed file with its directory tree, opened and closed as one.
class Spool {
 public:
  Spool(const std::string& path, const Shape& shape = {}, const char* mode = nullptr,
        uint32_t cacheBlocks = 10)
      : path_(path) {
    // The file comes first because the tree works through a raw pointer to it. A null mode takes
    // the file class's default, which creates a missing file and keeps the content of an existing
    // one.
    file_ = std::make_unique<RWManagedFile>(path.c_str(), mode);
    tree_ = std::make_unique<RWDiskBTree>(file_.get(), cacheBlocks, false, shape.keyLength,
                                          shape.keyKind, -1, shape.rootOnly, shape.halfOrder,
                                          shape.minKeys);
  }
  ~Spool() { Close(); }
  void Close() {
    // The tree must go before the file: closing it can still write the entry count to the header.
    // Resetting an empty pointer does nothing, so an explicit Close() followed by the destructor
    // is fine.
    tree_.reset();
    file_.reset();
  }
  RWDiskBTree& tree() { return *tree_; }
  RWManagedFile& file() { return *file_; }
  std::string Bytes() {
    // The bytes are read through a separate opening of the path, so buffered writes have to be
    // flushed first. The entry count in the header may still lag behind the tree's own until a
    // root change or close.
    file_->FlushBuffers();
    return zkcheck::ReadWholeFile(path_);
  }
  bool Add(const std::string& key, int32_t value) { return tree_->AddEntry(key.c_str(), value); }
  bool Lookup(const std::string& key, std::string* found, int32_t* value) {
    RWCString text;
    int32_t v = 0;
    const bool ok = tree_->LookupEntry(key.c_str(), text, v);
    if (found) *found = text.Std();
    if (value) *value = v;
    return ok;
  }
  bool Remove(const std::string& key, std::string* removed = nullptr, int32_t* value = nullptr) {
    RWCString text;
    int32_t v = 0;
    const bool ok = tree_->RemoveEntry(key.c_str(), text, v);
    if (removed) *removed = text.Std();
    if (value) *value = v;
    return ok;
  }
  // The tree as the independent checker reads it; also checks that header,
  // nodes and free space cover the file exactly.
  zkcheck::TreeLayout Layout() {
    const std::string bytes = Bytes();
    zkcheck::TreeLayout layout;
    std::string why;
    // These are EXPECT checks since an ASSERT can't be used in a function that returns a value; a
    // failed one still fails the test, with the checker's reason.
    EXPECT_TRUE(zkcheck::ReadTreeLayout(bytes, tree_->HeaderOffset(), &layout, &why)) << why;
    zkcheck::FreeLayout free;
    EXPECT_TRUE(zkcheck::ReadFreeLayout(bytes, &free, &why)) << why;
    std::vector<int32_t> used = layout.nodes;
    // The header is an allocated area like the nodes. Without it the tiling check would see a gap
    // where it lies.
    used.push_back(tree_->HeaderOffset());
    EXPECT_TRUE(zkcheck::CheckTiling(bytes, free, used, &why)) << why;
    return layout;
  }

 private:
  std::string path_;
  std::unique_ptr<RWManagedFile> file_;
  std::unique_ptr<RWDiskBTree> tree_;
};

std::string Key(int i) {
  char text[16];
  // Padding to three digits makes text order equal number order for 0 to 999, so the tests can
  // work out by index which key a split moves up.
  std::snprintf(text, sizeof text, "k%03d", i);
  return text;
}

class DiskTreeTest : public ::testing::Test {
 protected:
  zktest::TempDir dir_;
  std::string path_ = dir_.File("spool.tmp");
};

TEST_F(DiskTreeTest, NewSpoolFileGetsItsDirectoryHeaderFirst) {
  Spool s(path_);
  ASSERT_TRUE(s.tree().IsValid());
  EXPECT_EQ(s.tree().HeaderOffset(), 284);
  EXPECT_EQ(s.file().FirstAllocation(), 284);
  // With h = 10 and L = 16: 160 + 8 + 320 = 488.
  EXPECT_EQ(s.tree().NodeSize(), 488);
  const std::string bytes = s.Bytes();
  // Ten 32-bit words. Word 0 is the root offset, -1 for an empty tree; word 2 is the version mark;
  // words 4, 5 and 6 hold key length, half order and minimum keys; word 9 is the key kind.
  const int32_t want[10] = {-1, -1, 512, 0, 16, 10, 10, -1, 0, 0};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(I32(bytes, 284 + 4 * i), want[i]) << i;
}

TEST_F(DiskTreeTest, TwentyOneKeysSplitTheRootLeaf) {
  Spool s(path_);
  // Twenty keys fill the root leaf. The 21st splits it around the middle key, k010, leaving ten
  // keys on each side.
  for (int i = 0; i < 21; ++i) ASSERT_TRUE(s.Add(Key(i), 100 + i));
  const auto layout = s.Layout();
  ASSERT_EQ(layout.nodes.size(), 3u);
  const std::string bytes = s.Bytes();
  const int32_t root = s.tree().RootOffset();
  EXPECT_EQ(I32(bytes, root), 1);
  // A node starts with its count, followed by 21 child offsets from 4, 20 values from 88 and 20
  // keys from 168. That is 4 + 84 = 88 and 88 + 80 = 168. Short text keys are padded with zeros.
  EXPECT_EQ(bytes.substr(root + 168, 16), std::string("k010\0\0\0\0\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(I32(bytes, root + 88), 110);  // its value
  EXPECT_EQ(I32(bytes, I32(bytes, root + 4)), 10);
  EXPECT_EQ(I32(bytes, I32(bytes, root + 8)), 10);
  EXPECT_EQ(I32(bytes, I32(bytes, root + 4) - 4), 492);  // node areas: N + size word
  EXPECT_EQ(I32(bytes, 284), root);                       // header written at the root split
  EXPECT_EQ(s.tree().Entries(), 21u);
}

TEST_F(DiskTreeTest, PresentKeyIsNotAddedAgain) {
  Spool s(path_);
  ASSERT_TRUE(s.Add("alpha", 1));
  EXPECT_FALSE(s.Add("alpha", 2));
  int32_t value = 0;
  std::string found;
  ASSERT_TRUE(s.Lookup("alpha", &found, &value));
  EXPECT_EQ(value, 1);
  EXPECT_EQ(found, "alpha");
  EXPECT_EQ(s.tree().Entries(), 1u);
  EXPECT_FALSE(s.Lookup("beta", &found, &value));
  // A miss sets the value to -1, so a result from an earlier lookup can't be mistaken for a hit.
  EXPECT_EQ(value, -1);
}

TEST_F(DiskTreeTest, RemovingTheOnlyKeyReleasesTheRoot) {
  Spool s(path_);
  ASSERT_TRUE(s.Add("only", 7));
  const int32_t root = s.tree().RootOffset();
  const int32_t endWithRoot = s.file().End();
  std::string removed;
  int32_t value = 0;
  ASSERT_TRUE(s.Remove("only", &removed, &value));
  EXPECT_EQ(removed, "only");
  EXPECT_EQ(value, 7);
  EXPECT_EQ(s.tree().RootOffset(), -1);
  // The header on disk must lose the root at once. If it kept the old offset, a later opening
  // would follow it into released space.
  EXPECT_EQ(I32(s.Bytes(), 284), -1);
  EXPECT_EQ(s.file().End(), root - 4);  // the last area: the end moved back
  EXPECT_LT(s.file().End(), endWithRoot);
  EXPECT_FALSE(s.Remove("only"));
  s.Layout();
}

TEST_F(DiskTreeTest, UnderfullLeafBetweenMinimalSiblingsIsMerged) {
  Spool s(path_);
  // Adding in rising order gives [0..9] 10 [11..20] 21 [22..31], three leaves at the minimum of
  // 10, so none of them has a key to lend.
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(s.Add(Key(i), i));
  std::string bytes = s.Bytes();
  int32_t root = s.tree().RootOffset();
  ASSERT_EQ(I32(bytes, root), 2);
  for (int c = 0; c < 3; ++c) ASSERT_EQ(I32(bytes, I32(bytes, root + 4 + 4 * c)), 10);

  ASSERT_TRUE(s.Remove(Key(15)));
  bytes = s.Bytes();
  root = s.tree().RootOffset();
  ASSERT_EQ(I32(bytes, root), 1);
  EXPECT_EQ(I32(bytes, I32(bytes, root + 4)), 10);
  // The middle leaf is down to 9 keys and merges with its right sibling, pulling the separator 21
  // down between them: 9 + 1 + 10 = 20, exactly a full node.
  EXPECT_EQ(I32(bytes, I32(bytes, root + 8)), 20);
  EXPECT_EQ(s.Layout().items.size(), 31u);
}

TEST_F(DiskTreeTest, BorrowsFromASiblingWithKeysToSpare) {
  Shape shape;
  shape.halfOrder = 2;
  shape.minKeys = 2;
  struct Case {
    std::vector<int> adds;
    int remove;
    std::vector<std::string> rootKeys;  // after the removal
  };
  // h = 2: five keys split into [0 1] 2 [3 4].
  const Case cases[] = {
      {{0, 1, 2, 3, 4, 5}, 0, {Key(3)}},        // from the right: [1 2] 3 [4 5]
      {{1, 2, 3, 4, 5, 0}, 4, {Key(2)}},        // from the left: [0 1] 2 [3 5]
  };
  for (const Case& c : cases) {
    // A leftover file would be opened with its old keys in it, so each case starts from none.
    std::remove(path_.c_str());
    Spool s(path_, shape);
    for (int k : c.adds) ASSERT_TRUE(s.Add(Key(k), k));
    // Borrowing turns through the parent. In the first case [0 1] 2 [3 4 5] loses 0, then the
    // separator 2 moves down to the left leaf and 3 moves up to replace it.
    ASSERT_TRUE(s.Remove(Key(c.remove)));
    const std::string bytes = s.Bytes();
    const int32_t root = s.tree().RootOffset();
    ASSERT_EQ(I32(bytes, root), static_cast<int32_t>(c.rootKeys.size()));
    // Keys start at 16h + 8 = 40 for h = 2: the count, 5 child offsets and 4 values come before
    // them.
    const int32_t keys = 16 * 2 + 8;
    EXPECT_EQ(bytes.substr(root + keys, 4), c.rootKeys[0]);
    EXPECT_EQ(I32(bytes, I32(bytes, root + 4)), 2);
    EXPECT_EQ(I32(bytes, I32(bytes, root + 8)), 2);
    s.Layout();
  }
}

TEST_F(DiskTreeTest, LongTextKeysAreCutToTheKeyLength) {
  Spool s(path_);
  ASSERT_TRUE(s.Add("ABCDEFGHIJKLMNOPQRST", 5));
  EXPECT_FALSE(s.Add("ABCDEFGHIJKLMNOPxyz", 6));  // same first 16 characters
  std::string found;
  int32_t value = 0;
  ASSERT_TRUE(s.Lookup("ABCDEFGHIJKLMNOP", &found, &value));
  EXPECT_EQ(found, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(value, 5);
  const std::string bytes = s.Bytes();
  const int32_t root = s.tree().RootOffset();
  // A key of the full 16 characters is stored without a terminator. The zero after it is the first
  // byte of the next, unused key slot, so a reader must stop at the key length.
  EXPECT_EQ(bytes.substr(root + 168, 17), std::string("ABCDEFGHIJKLMNOP\0", 17));
}

TEST_F(DiskTreeTest, BinaryKeysKeepEveryByte) {
  Shape shape;
  shape.keyLength = 4;
  shape.keyKind = RWDiskBTree::kBinaryKeys;
  Spool s(path_, shape);
  // Both keys begin with a zero byte, where a text compare would stop and call them equal. They
  // differ only in the third byte.
  const std::string a("\0\0\1\0", 4), b("\0\0\2\0", 4);
  ASSERT_TRUE(s.Add(b, 2));
  ASSERT_TRUE(s.Add(a, 1));  // equal to b under a text compare
  for (const auto& [key, want] : {std::pair{a, 1}, std::pair{b, 2}}) {
    RWCString text;
    int32_t value = 0;
    ASSERT_TRUE(s.tree().LookupEntry(key.data(), text, value));
    EXPECT_EQ(text.Std(), key);
    EXPECT_EQ(value, want);
  }
  EXPECT_EQ(s.Layout().items.size(), 2u);
}

TEST_F(DiskTreeTest, SetCompareInstallsAnotherOrder) {
  Spool s(path_);
  ASSERT_TRUE(s.Add("report", 1));
  // Stored keys are not sorted again when the order changes. With a single key any order fits; a
  // fuller tree has to be searched with the order it was built with.
  const RWDiskTreeCompare previous =
      s.tree().SetCompare([](const char* a, const char* b, size_t n) { return strncasecmp(a, b, n); });
  EXPECT_LT(previous("a", "b", 1), 0);
  std::string found;
  ASSERT_TRUE(s.Lookup("REPORT", &found, nullptr));
  EXPECT_EQ(found, "report");
}

// The entry count lives in memory between root changes; a file reopened
// for update must still get it back on close.
TEST_F(DiskTreeTest, ReopenedForUpdateKeepsTheEntryCount) {
  {
    Spool s(path_);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(s.Add(Key(i), i));
  }
  // These adds don't change the root, so the new count reaches the file only when the tree closes.
  // A lost update would show as a wrong count in the next round.
  for (int round = 0; round < 3; ++round) {
    Spool s(path_, {}, "rb+");
    ASSERT_TRUE(s.tree().IsValid());
    EXPECT_EQ(s.tree().Entries(), 5u + round);
    ASSERT_TRUE(s.Add(Key(100 + round), round));
  }
  Spool s(path_);
  EXPECT_EQ(s.tree().Entries(), 8u);
  const auto layout = s.Layout();
  EXPECT_EQ(layout.items.size(), 8u);
  EXPECT_EQ(layout.entries, 8u);
}

TEST_F(DiskTreeTest, ReadOnlyFileIsReadAndNeverWritten) {
  {
    Spool s(path_);
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(s.Add(Key(i), i));
  }
  const std::string before = zkcheck::ReadWholeFile(path_);
  {
    Spool s(path_, {}, "rb");
    ASSERT_TRUE(s.tree().IsValid());
    int32_t value = 0;
    ASSERT_TRUE(s.Lookup(Key(17), nullptr, &value));
    EXPECT_EQ(value, 17);
    // Both calls would succeed on a writable file, as k099 is absent and k003 present, so the
    // refusals come from the open mode alone.
    EXPECT_FALSE(s.Add(Key(99), 99));
    EXPECT_FALSE(s.Remove(Key(3)));
    s.tree().Clear();
  }
  // Compared after the spool has closed, so a header written on the way out would be caught too.
  EXPECT_EQ(zkcheck::ReadWholeFile(path_), before);
}

TEST_F(DiskTreeTest, ClearFreesEveryNode) {
  Shape shape;
  shape.halfOrder = 2;
  shape.minKeys = 2;
  Spool s(path_, shape);
  // 37 and 200 have no common factor, so the 200 keys are distinct, as the assertion needs, and
  // arrive scattered: 0, 37, 74, 111, 148, 185, 22 and so on.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(s.Add(Key((i * 37) % 200), i));
  const int32_t header = s.tree().HeaderOffset();
  s.tree().Clear();
  EXPECT_EQ(s.tree().RootOffset(), -1);
  EXPECT_EQ(s.tree().Entries(), 0u);
  EXPECT_TRUE(s.Layout().nodes.empty());  // and the free list covers the rest
  EXPECT_EQ(I32(s.Bytes(), header), -1);
  ASSERT_TRUE(s.Add(Key(1), 1));
  EXPECT_TRUE(s.Lookup(Key(1), nullptr, nullptr));
}

TEST_F(DiskTreeTest, RootOnlyFormStoresJustTheRoot) {
  Shape shape;
  shape.rootOnly = true;
  {
    Spool s(path_, shape);
    ASSERT_TRUE(s.tree().IsValid());
    EXPECT_EQ(s.tree().HeaderOffset(), 284);
    EXPECT_EQ(I32(s.Bytes(), 280), 8);  // a 4-byte area
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(s.Add(Key(i), i));
    EXPECT_EQ(I32(s.Bytes(), 284), s.tree().RootOffset());
  }
  // The file holds only the root offset, so the caller must pass the same shape again; nothing
  // stored would reveal a different one.
  Spool s(path_, shape);
  int32_t value = 0;
  ASSERT_TRUE(s.Lookup(Key(33), nullptr, &value));
  EXPECT_EQ(value, 33);
}

TEST_F(DiskTreeTest, HeaderOfAnotherVersionFallsBackToTheRootOnlyForm) {
  {
    Spool s(path_);
    ASSERT_TRUE(s.Add("x", 1));
  }
  std::string bytes = zkcheck::ReadWholeFile(path_);
  // Word 2 of the header normally holds 512. With another value the words after it are not used,
  // but the root offset comes first in both forms. The tree still opens because the default shape
  // passed in matches its nodes.
  Put32(&bytes, 284 + 8, 0);
  ASSERT_TRUE(zkcheck::WriteWholeFile(path_, bytes));
  Spool s(path_);
  ASSERT_TRUE(s.tree().IsValid());
  EXPECT_TRUE(s.tree().IsRootOnly());
  int32_t value = 0;
  EXPECT_TRUE(s.Lookup("x", nullptr, &value));
  EXPECT_EQ(value, 1);
}

// A leaf split needs two areas: the first comes from the free list, the
// second would pass 2 GiB. The first goes back and the tree is unchanged.
// The disk fills up during a root split (two new node areas of 492 bytes at
// the end): before either area, inside a size word, between the areas, and
// inside the new root. The split fails and every stored key stays.
TEST_F(DiskTreeTest, SplitOnAFullDiskLosesNothing) {
  // Two areas of 492 bytes need 984, so even the largest room is 4 bytes short.
  for (int room : {0, 2, 496, 600, 980}) {
    SCOPED_TRACE(room);
    std::filesystem::remove(path_);
    {
      Spool s(path_);
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(s.Add(Key(i), i));  // a full root leaf
      const size_t size = s.Bytes().size();
      RWClearInputErrors();
      {
        // The limit ends with this block, before the spool closes, so the header can be written
        // normally afterwards. It counts from the flushed size, which puts each cut at a known
        // place.
        zktest::FileSizeLimit full(size + static_cast<size_t>(room));
        ASSERT_TRUE(full.Ok());
        EXPECT_FALSE(s.Add(Key(20), 20));
      }
      EXPECT_GT(RWInputErrorCount(), 0u);
      EXPECT_EQ(s.tree().Entries(), 20u);
    }
    // Reopening reads the tree from disk, which shows that the failed split left no half-written
    // node behind a tree that looked right in memory.
    Spool s(path_);
    ASSERT_TRUE(s.tree().IsValid());
    const zkcheck::TreeLayout before = s.Layout();
    EXPECT_EQ(before.items.size(), 20u);
    for (int i = 0; i < 20; ++i) {
      int32_t value = -1;
      EXPECT_TRUE(s.Lookup(Key(i), nullptr, &value)) << Key(i);
      EXPECT_EQ(value, i);
    }
    EXPECT_TRUE(s.Add(Key(20), 20));  // room again
  }
}

TEST_F(DiskTreeTest, SplitThatTheFileCannotTakeChangesNothing) {
  int32_t hole = 0;
  {
    Spool s(path_);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(s.Add(Key(i), i));  // a full root leaf
    // The hole holds 500 bytes, enough for one node of 488. The small area allocated behind it
    // keeps it from being the last one, because releasing the last area would move the end back
    // and leave no free block.
    hole = s.file().AllocateSpace(500);
    s.file().AllocateSpace(4);
    s.file().ReleaseSpace(hole);
  }
  std::string bytes = zkcheck::ReadWholeFile(path_);
  // The word at offset 4 is the recorded end of the file. Only 100 bytes remain below the largest
  // signed 32-bit offset, too few for the second node.
  const int32_t end = 0x7FFFFFFF - 100;
  Put32(&bytes, 4, end);
  ASSERT_TRUE(zkcheck::WriteWholeFile(path_, bytes));

  Spool s(path_);
  ASSERT_TRUE(s.tree().IsValid());
  EXPECT_FALSE(s.Add(Key(20), 20));
  EXPECT_EQ(s.file().End(), end);
  EXPECT_EQ(s.tree().Entries(), 20u);
  // The checkers are called directly, without the tiling step of Layout(), since the forged end
  // leaves a long stretch that belongs to no area.
  const std::string after = s.Bytes();
  zkcheck::TreeLayout tree;
  zkcheck::FreeLayout free;
  std::string why;
  ASSERT_TRUE(zkcheck::ReadTreeLayout(after, 284, &tree, &why)) << why;
  EXPECT_EQ(tree.items.size(), 20u);
  ASSERT_TRUE(zkcheck::ReadFreeLayout(after, &free, &why)) << why;
  ASSERT_EQ(free.free.size(), 1u);
  EXPECT_EQ(free.free[0].offset, hole - 4);
  // 500 bytes and their 4-byte size word: the area taken for the first node is back and joined to
  // its remainder.
  EXPECT_EQ(free.free[0].size, 504);
}

TEST_F(DiskTreeTest, BlockCacheEvictsTheLeastRecentlyUsed) {
  RWManagedFile file(path_.c_str());
  std::vector<int32_t> blocks;
  for (int i = 0; i < 11; ++i) {
    blocks.push_back(file.AllocateSpace(8));
    const std::string data(8, static_cast<char>('A' + i));
    ASSERT_EQ(file.WriteAt(blocks.back(), data.data(), 8), 0);
  }
  RWBlockCache cache(&file, 8, 10);
  unsigned char out[8];
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(cache.ReadBlock(blocks[i], out));  // K evicts A
  // Change A and B behind the cache's back: B is still held, A is read anew.
  for (int i : {0, 1}) ASSERT_EQ(file.WriteAt(blocks[i], "zzzzzzzz", 8), 0);
  // This hit also makes B the most recently used block, which leaves C as the oldest. Without that
  // renewal the next read would evict B.
  ASSERT_TRUE(cache.ReadBlock(blocks[1], out));
  EXPECT_EQ(out[0], 'B');
  ASSERT_TRUE(cache.ReadBlock(blocks[0], out));  // evicts C, the oldest now
  EXPECT_EQ(out[0], 'z');
  // C is changed only in the file, so reading 'z' below proves that it had really been evicted.
  // Its return pushes out D, and the write further down therefore goes to a block the cache no
  // longer holds.
  ASSERT_EQ(file.WriteAt(blocks[2], "zzzzzzzz", 8), 0);
  ASSERT_TRUE(cache.ReadBlock(blocks[2], out));
  EXPECT_EQ(out[0], 'z');

  // Writes go through to the file at once.
  ASSERT_TRUE(cache.WriteBlock(blocks[3], reinterpret_cast<const unsigned char*>("dddddddd")));
  file.FlushBuffers();
  EXPECT_EQ(zkcheck::ReadWholeFile(path_).substr(blocks[3], 8), "dddddddd");

  EXPECT_EQ(RWBlockCache(&file, 0x10000, 0x100000).Capacity(), 0xFFFFu);
}

TEST_F(DiskTreeTest, FailedReadIsNotServedLater) {
  RWManagedFile file(path_.c_str());
  // Space is only reserved, so the file ends before the block does and the first read comes up
  // short.
  const int32_t block = file.AllocateSpace(8);  // allocated, never written
  RWBlockCache cache(&file, 8, 2);
  unsigned char out[8];
  RWClearInputErrors();
  EXPECT_FALSE(cache.ReadBlock(block, out));
  EXPECT_EQ(RWLastInputError(), "[READERR] Read error");
  ASSERT_EQ(file.WriteAt(block, "12345678", 8), 0);
  // The failed read must not leave its slot marked as holding this block; a hit would return the
  // bytes of the short read and miss what was written since.
  ASSERT_TRUE(cache.ReadBlock(block, out));
  EXPECT_EQ(out[0], '1');
}

// Random adds and removes against std::map, with close and reopen between
// rounds, over several tree shapes.
TEST_F(DiskTreeTest, RandomAddAndRemoveMatchStdMap) {
  struct Case {
    const char* name;
    Shape shape;
    int keys;  // size of the key pool
  };
  const Case cases[] = {
      {"directory", {16, RWDiskBTree::kTextKeys, 10, 10, false}, 3000},
      {"small nodes", {16, RWDiskBTree::kTextKeys, 2, 2, false}, 600},
      {"loose nodes", {8, RWDiskBTree::kTextKeys, 3, 1, false}, 600},
      {"binary keys", {4, RWDiskBTree::kBinaryKeys, 2, 2, false}, 600},
      {"root only", {16, RWDiskBTree::kTextKeys, 3, 3, true}, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(path_.c_str());
    // The fixed seed repeats the same sequence of steps, so a failure can be reproduced.
    std::mt19937 rng(42);
    std::map<std::string, int32_t> model;
    const bool binary = c.shape.keyKind == RWDiskBTree::kBinaryKeys;
    auto make = [&](int i) {
      if (binary) {
        std::string k(4, '\0');
        Put32(&k, 0, i * 7919);
        return k;
      }
      // 7919 and 100000 have no common factor, so keys within the pool don't collide. They have at
      // most 3 + 5 = 8 characters, just the key length of the "loose nodes" shape; longer ones
      // could be cut to the same key.
      return "key" + std::to_string(i * 7919 % 100000);
    };
    auto spool = std::make_unique<Spool>(path_, c.shape);
    ASSERT_TRUE(spool->tree().IsValid());
    for (int round = 0; round < 6; ++round) {
      for (int step = 0; step < 700; ++step) {
        const std::string key = make(static_cast<int>(rng() % c.keys));
        const bool present = model.count(key) != 0;
        // Adds outweigh removes at 60 to 40, so the tree grows while still going through splits,
        // borrows and merges.
        if (rng() % 100 < 60) {
          const int32_t value = static_cast<int32_t>(rng());
          ASSERT_EQ(spool->Add(key, value), !present);
          if (!present) model[key] = value;
        } else {
          std::string removed;
          int32_t value = 0;
          ASSERT_EQ(spool->Remove(key, &removed, &value), present);
          if (present) {
            EXPECT_EQ(removed, key);
            EXPECT_EQ(value, model[key]);
            model.erase(key);
          }
        }
      }
      for (int probe = 0; probe < 200; ++probe) {
        const std::string key = make(static_cast<int>(rng() % c.keys));
        int32_t value = 0;
        const auto it = model.find(key);
        ASSERT_EQ(spool->Lookup(key, nullptr, &value), it != model.end());
        if (it != model.end()) {
          EXPECT_EQ(value, it->second);
        }
      }
      // The root-only form stores no entry count or directory header, so neither check could hold
      // after a reopening.
      if (!c.shape.rootOnly) {
        EXPECT_EQ(spool->tree().Entries(), model.size());
        const auto layout = spool->Layout();
        // std::map walks its keys in byte order, the order in which the checker must find the
        // tree's items, so this compares sequence as well as content.
        std::vector<std::pair<std::string, int32_t>> want(model.begin(), model.end());
        EXPECT_EQ(layout.items, want);
      }
      // Assigning the new spool directly would open the file a second time while the old one was
      // still unwritten.
      spool.reset();  // close, then reopen
      spool = std::make_unique<Spool>(path_, c.shape);
      ASSERT_TRUE(spool->tree().IsValid());
    }
    // Remove everything: the tree ends empty with all its space given back.
    for (const auto& [key, value] : model) ASSERT_TRUE(spool->Remove(key)) << key;
    EXPECT_EQ(spool->tree().RootOffset(), -1);
  }
}

// A sound file with a tree of three levels or more (h = 2) to corrupt.
class MalformedTreeTest : public DiskTreeTest {
 protected:
  void SetUp() override {
    Shape shape;
    shape.halfOrder = 2;
    shape.minKeys = 2;
    Spool s(path_, shape);
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(s.Add(Key(i), i));
    root_ = s.tree().RootOffset();
    const std::string bytes = s.Bytes();
    inner_ = I32(bytes, root_ + 4);
    leaf_ = I32(bytes, inner_ + 4);
    while (I32(bytes, leaf_ + 4) != -1) leaf_ = I32(bytes, leaf_ + 4);
    // The root's first child has children of its own, so root_, inner_ and leaf_ are three
    // different nodes.
    ASSERT_NE(I32(bytes, inner_ + 4), -1);
    s.Close();
    sound_ = zkcheck::ReadWholeFile(path_);
  }
  int32_t root_ = 0, inner_ = 0, leaf_ = 0;
  std::string sound_;
};

TEST_F(MalformedTreeTest, BadHeadersAreRefusedWithoutWriting) {
  struct Field {
    size_t at;
    int32_t value;
  };
  struct Case {
    const char* name;
    std::vector<Field> fields;
  };
  constexpr size_t kKeyLength = 284 + 16, kHalfOrder = 284 + 20, kMinKeys = 284 + 24;
  // The size limit is 1048576. With h = 1 a key length of 524276 gives 16 + 8 + 2 * 524276,
  // exactly the limit, and 524277 passes it by 2. Cases with several fields keep the other rules
  // satisfied, such as the minimum not exceeding the half order.
  const Case cases[] = {
      // 16h + 8 + 2hL passes 2^63 and would wrap to a small size.
      {"node size overflows", {{kHalfOrder, 0x7FFFFFFF}, {kKeyLength, 0x7FFFFFFF}, {kMinKeys, 0}}},
      {"node size overflows 32 bits", {{kHalfOrder, 0x40000000}}},
      {"node size too big", {{kKeyLength, 0x100000}}},
      {"node size one past the limit", {{kHalfOrder, 1}, {kMinKeys, 0}, {kKeyLength, 524277}}},
      {"negative key length", {{kKeyLength, -16}}},
      {"zero key length", {{kKeyLength, 0}}},
      {"zero half order", {{kHalfOrder, 0}}},
      {"minimum above half order", {{kMinKeys, 3}}},
      {"unknown key kind", {{284 + 36, 7}}},
      {"root outside", {{284, 0x7000000}}},
      {"root in the header", {{284, 20}}},
  };
  // The limit itself is a size the tree takes.
  ASSERT_EQ(RWDiskBTree::NodeSizeFor(1, 524276), RWDiskBTree::kMaxNodeSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = sound_;
    for (const Field& f : c.fields) Put32(&bytes, f.at, f.value);
    ASSERT_TRUE(zkcheck::WriteWholeFile(path_, bytes));
    RWClearInputErrors();
    {
      // Opened in the default mode, which permits writing. The unchanged bytes afterwards thus
      // come from the tree's own refusal, its destructor included.
      RWManagedFile file(path_.c_str());
      RWDiskBTree tree(&file, 10, false, 16, RWDiskBTree::kTextKeys);
      EXPECT_FALSE(tree.IsValid());
      RWCString text;
      int32_t value = 0;
      EXPECT_FALSE(tree.LookupEntry(Key(3).c_str(), text, value));
      EXPECT_FALSE(tree.AddEntry("new", 1));
      EXPECT_FALSE(tree.RemoveEntry(Key(3).c_str(), text, value));
      tree.Clear();
      EXPECT_NE(RWLastInputError(), "");
    }
    EXPECT_EQ(zkcheck::ReadWholeFile(path_), bytes);
  }
}

// A node holds at most 2h keys: a leaf filled to exactly that is read, one
// key more is refused.
TEST_F(MalformedTreeTest, KeyCountUpToTwiceTheHalfOrder) {
  ASSERT_EQ(I32(sound_, leaf_), 2);
  ASSERT_EQ(sound_.substr(static_cast<size_t>(leaf_) + 40, 5), std::string("k000\0", 5));
  std::string bytes = sound_;
  // Keys 2 and 3 of the leftmost leaf (h = 2, L = 16): keys from 40, values from 24.
  for (int32_t i : {2, 3}) {
    // The new keys are k001c and k001d, which sort after k001 and before the separator k002. The
    // order stays valid, so the count is the only thing that can be wrong.
    const std::string key = Key(1) + static_cast<char>('a' + i);
    bytes.replace(static_cast<size_t>(leaf_ + 40 + 16 * i), key.size(), key);
    Put32(&bytes, static_cast<size_t>(leaf_ + 24 + 4 * i), 500 + i);
  }
  for (int32_t count : {4, 5}) {
    SCOPED_TRACE(count);
    Put32(&bytes, static_cast<size_t>(leaf_), count);
    ASSERT_TRUE(zkcheck::WriteWholeFile(path_, bytes));
    RWClearInputErrors();
    RWManagedFile file(path_.c_str(), "rb");
    RWDiskBTree tree(&file, 10, false, 16, RWDiskBTree::kTextKeys);
    ASSERT_TRUE(tree.IsValid());
    RWCString found;
    int32_t value = 0;
    // The key sits in the fourth slot, so finding it shows that the last allowed slot is searched.
    // With a count of 5 the same lookup must record one error and report a miss.
    const bool ok = tree.LookupEntry((Key(1) + "d").c_str(), found, value);
    EXPECT_EQ(ok, count == 4);
    EXPECT_EQ(value, count == 4 ? 503 : -1);
    EXPECT_EQ(RWInputErrorCount(), count == 4 ? 0u : 1u) << RWLastInputError();
  }
}

TEST_F(MalformedTreeTest, BadNodesFailTheOperationCleanly) {
  struct Case {
    const char* name;
    std::function<void(std::string*)> patch;
  };
  const Case cases[] = {
      {"root count above capacity", [&](std::string* b) { Put32(b, root_, 5); }},
      {"inner count above capacity", [&](std::string* b) { Put32(b, inner_, 99); }},
      {"negative leaf count", [&](std::string* b) { Put32(b, leaf_, -3); }},
      {"child outside the file", [&](std::string* b) { Put32(b, inner_ + 4, 0x7FFFFF00); }},
      {"child in the header", [&](std::string* b) { Put32(b, inner_ + 4, 16); }},
      {"node is its own child", [&](std::string* b) { Put32(b, inner_ + 4, inner_); }},
      {"leaf points back to the root", [&](std::string* b) {
         // With h = 2 a node has 5 child slots. Filling them all turns the leaf into an inner node
         // that leads back to the root, a loop that a descent has to break off.
         for (int i = 0; i < 5; ++i) Put32(b, leaf_ + 4 + 4 * i, root_);
       }},
      {"leaf with one child", [&](std::string* b) { Put32(b, leaf_ + 8, root_); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = sound_;
    c.patch(&bytes);
    ASSERT_TRUE(zkcheck::WriteWholeFile(path_, bytes));
    RWClearInputErrors();
    RWManagedFile file(path_.c_str());
    RWDiskBTree tree(&file, 10, false, 16, RWDiskBTree::kTextKeys);
    RWCString text;
    int32_t value = 0;
    // Damage to the root may already be refused on opening, so the repeated lookups apply only to
    // a tree that opened.
    if (tree.IsValid()) {
      // A damaged node is refused each time a lookup meets it, never
      // answered from memory as if it were sound.
      for (int i = 0; i < 60; ++i) {
        const bool first = tree.LookupEntry(Key(i).c_str(), text, value);
        EXPECT_EQ(tree.LookupEntry(Key(i).c_str(), text, value), first) << i;
      }
    }
    // Every operation ends; keys that live in the damaged part are not found.
    for (int i = 0; i < 60; ++i) {
      tree.LookupEntry(Key(i).c_str(), text, value);
      // Adding "x" to a key places it directly behind that key, so the adds reach the damaged
      // nodes as well. Results are ignored because keys in the sound part may still succeed.
      tree.AddEntry((Key(i) + "x").c_str(), i);
    }
    for (int i = 0; i < 60; i += 3) tree.RemoveEntry(Key(i).c_str(), text, value);
    // Clearing walks the nodes themselves, so with a child that points upwards it must stop rather
    // than go round or release a node twice.
    tree.Clear();
    EXPECT_GT(RWInputErrorCount(), 0u);
  }
}

}  // namespace disktree_test
}  // namespace
