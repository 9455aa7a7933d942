/*
 * Checks RWBinaryFile against real files in a temporary directory. Typed values go in through the
 * class, and the bytes on disk are compared through plain standard streams, so that a mistake
 * shared by its reads and writes still shows. The first tests open by path, with or without a
 * mode; the later ones pass an open descriptor and hold the file in memory, where changes stay
 * until WriteOut. Many tests put a file object in a scope of its own, so that it is gone before
 * the bytes on disk are read.
 */
#include "rw/bfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/fsizelimit.h"
#include "support/membuf.h"
#include "support/tempdir.h"

namespace {
namespace bfile_test {

using zktest::Bytes;

// Takes the raw bytes with no skipping of white space or line ends. A file that cannot be opened
// gives an empty string, not an error, so a missing file and an empty one look the same here.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held, since an ofstream truncates by default. The stream closes on
// return, so the bytes can be read by other means right after the call.
void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

class BinaryFileTest : public ::testing::Test {
 protected:
  // Must stay ahead of path_, whose initializer calls it: members are built in the order they are
  // declared. GoogleTest builds a new fixture for each test, so no test sees the data file of
  // another.
  zktest::TempDir dir_;
  std::string path_ = dir_.File("data.bin");
};

TEST_F(BinaryFileTest, OpensExistingOrCreatesNew) {
  {
    // Without a mode the constructor picks one itself: the file is missing here, so it is created
    // and the mode reads "wb+".
    RWBinaryFile file(path_.c_str());
    ASSERT_TRUE(file.IsOpen());
    EXPECT_STREQ(file.OpenMode(), "wb+");
    EXPECT_TRUE(file.IsZeroLength());
    EXPECT_TRUE(file.FileExists());
    EXPECT_TRUE(file.WriteULong(7));
  }
  // The same call on a file that now exists must choose "rb+". Opening with "wb+" again would
  // empty it, and the 7 written above would be lost.
  RWBinaryFile again(path_.c_str());
  ASSERT_TRUE(again.IsOpen());
  EXPECT_STREQ(again.OpenMode(), "rb+");
  EXPECT_FALSE(again.IsZeroLength());
  uint32_t v = 0;
  EXPECT_TRUE(again.ReadULong(&v));
  EXPECT_EQ(v, 7u);
}

TEST_F(BinaryFileTest, ReadOnlyModeOnMissingFileIsNotOpen) {
  // A mode given by the caller is taken as it is: "rb" creates nothing, and OpenMode still reports
  // it although the open failed.
  RWBinaryFile file(path_.c_str(), "rb");
  EXPECT_FALSE(file.IsOpen());
  EXPECT_STREQ(file.OpenMode(), "rb");
  EXPECT_FALSE(file.FileExists());
}

TEST_F(BinaryFileTest, WritesLittleEndianFixedWidths) {
  struct Case {
    const char* name;
    std::function<bool(RWBinaryFile&)> write;
    std::string bytes;
  };
  // Each element is swapped on its own while the order of the elements stays: 0x0102 and 0xA0B0
  // become the bytes 02 01 B0 A0.
  const uint16_t shorts[] = {0x0102, 0xA0B0};
  const Case cases[] = {
      {"char", [](RWBinaryFile& f) { return f.WriteChar('A'); }, "A"},
      {"uchar", [](RWBinaryFile& f) { return f.WriteUChar(0xFE); }, Bytes({0xFE})},
      {"ushort tag", [](RWBinaryFile& f) { return f.WriteUShort(0x888F); }, Bytes({0x8F, 0x88})},
      {"short", [](RWBinaryFile& f) { return f.WriteShort(-2); }, Bytes({0xFE, 0xFF})},
      {"int", [](RWBinaryFile& f) { return f.WriteInt(-2); }, Bytes({0xFE, 0xFF, 0xFF, 0xFF})},
      {"uint", [](RWBinaryFile& f) { return f.WriteUInt(0x01020304); }, Bytes({4, 3, 2, 1})},
      {"long is 4 bytes", [](RWBinaryFile& f) { return f.WriteLong(-1); },
       Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
      {"ulong", [](RWBinaryFile& f) { return f.WriteULong(0x8888); }, Bytes({0x88, 0x88, 0, 0})},
      {"float", [](RWBinaryFile& f) { return f.WriteFloat(1.0f); }, Bytes({0, 0, 0x80, 0x3F})},
      {"chars", [](RWBinaryFile& f) { return f.WriteChars("abc", 3); }, "abc"},
      {"shorts", [&](RWBinaryFile& f) { return f.WriteShorts(shorts, 2); },
       Bytes({2, 1, 0xB0, 0xA0})},
      {"no shorts", [&](RWBinaryFile& f) { return f.WriteShorts(shorts, 0); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // "wb" empties the file for each row, so bytes left by a longer row cannot pass into the
      // next comparison.
      RWBinaryFile file(path_.c_str(), "wb");
      ASSERT_TRUE(file.IsOpen());
      EXPECT_TRUE(c.write(file));
    }
    // Read only after the scope has ended, because bytes the file object still buffers need not be
    // on disk before that.
    EXPECT_EQ(Slurp(path_), c.bytes);
  }
}

TEST_F(BinaryFileTest, ReadsBackEveryWidth) {
  // The values sit where a wrong type would show: 200 does not fit a signed char, 60000 an int16_t
  // or 4000000000 an int32_t. -0.15625 is -5/32, which a float holds exactly, so it can be
  // compared with ==.
  const uint16_t wide[] = {0x41, 0xFFFF, 0x1234};
  {
    RWBinaryFile file(path_.c_str());
    EXPECT_TRUE(file.WriteChar('x'));
    EXPECT_TRUE(file.WriteUChar(200));
    EXPECT_TRUE(file.WriteShort(-300));
    EXPECT_TRUE(file.WriteUShort(60000));
    EXPECT_TRUE(file.WriteInt(-70000));
    EXPECT_TRUE(file.WriteUInt(4000000000u));
    EXPECT_TRUE(file.WriteLong(INT32_MIN));
    EXPECT_TRUE(file.WriteULong(UINT32_MAX));
    EXPECT_TRUE(file.WriteFloat(-0.15625f));
    EXPECT_TRUE(file.WriteChars("hello", 5));
    EXPECT_TRUE(file.WriteShorts(wide, 3));
  }
  RWBinaryFile file(path_.c_str(), "rb");
  char c = 0;
  unsigned char uc = 0;
  int16_t s = 0;
  uint16_t us = 0;
  int32_t i = 0, l = 0;
  uint32_t ui = 0, ul = 0;
  float f = 0;
  char text[5];
  uint16_t shorts[3];
  // The reads must follow the order of the writes, since the file carries no tags or padding: one
  // read of the wrong width would shift all values after it.
  EXPECT_TRUE(file.ReadChar(&c));
  EXPECT_TRUE(file.ReadUChar(&uc));
  EXPECT_TRUE(file.ReadShort(&s));
  EXPECT_TRUE(file.ReadUShort(&us));
  EXPECT_TRUE(file.ReadInt(&i));
  EXPECT_TRUE(file.ReadUInt(&ui));
  EXPECT_TRUE(file.ReadLong(&l));
  EXPECT_TRUE(file.ReadULong(&ul));
  EXPECT_TRUE(file.ReadFloat(&f));
  EXPECT_TRUE(file.ReadChars(text, 5));
  EXPECT_TRUE(file.ReadShorts(shorts, 3));
  EXPECT_EQ(c, 'x');
  EXPECT_EQ(uc, 200);
  EXPECT_EQ(s, -300);
  EXPECT_EQ(us, 60000);
  EXPECT_EQ(i, -70000);
  EXPECT_EQ(ui, 4000000000u);
  EXPECT_EQ(l, INT32_MIN);
  EXPECT_EQ(ul, UINT32_MAX);
  EXPECT_EQ(f, -0.15625f);
  EXPECT_EQ(std::string(text, 5), "hello");
  EXPECT_EQ(shorts[0], 0x41);
  EXPECT_EQ(shorts[1], 0xFFFF);
  EXPECT_EQ(shorts[2], 0x1234);
  // All 37 bytes have been read by now, yet the end is not reported: it takes a read that asks for
  // more than is left to set it.
  EXPECT_FALSE(file.AtEnd());
  EXPECT_FALSE(file.HasError());
}

TEST_F(BinaryFileTest, ShortArraysSpanManyBlocks) {
  std::vector<uint16_t> out(1000);
  // Multiplying by the odd number 67 gives each of the 1000 elements its own value even after
  // wrapping at 65536 (i = 978 gives 65527, i = 979 gives 58), so a block put in the wrong place
  // cannot go unseen.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint16_t>(i * 67 + 1);
  {
    RWBinaryFile file(path_.c_str());
    ASSERT_TRUE(file.WriteShorts(out.data(), out.size()));
  }
  std::vector<uint16_t> in(out.size());
  RWBinaryFile file(path_.c_str(), "rb");
  EXPECT_TRUE(file.ReadShorts(in.data(), in.size()));
  EXPECT_EQ(in, out);
  // The array ended exactly at the last byte, so it is this extra element that meets the end of
  // the file.
  EXPECT_FALSE(file.ReadShorts(in.data(), 1));
  EXPECT_TRUE(file.AtEnd());
}

TEST_F(BinaryFileTest, ShortReadsSetEndOfFile) {
  Spit(path_, Bytes({1, 2, 3, 4, 5, 6}));
  RWBinaryFile file(path_.c_str(), "rb");
  uint32_t v = 0;
  EXPECT_TRUE(file.ReadULong(&v));
  EXPECT_EQ(v, 0x04030201u);
  EXPECT_FALSE(file.ReadULong(&v));  // only two bytes left
  EXPECT_TRUE(file.AtEnd());
  // Asking again at the end fails again; the indicator stays up until it is reset.
  EXPECT_FALSE(file.ReadULong(&v));
  EXPECT_TRUE(file.AtEnd());
  file.ResetIndicators();
  EXPECT_FALSE(file.AtEnd());
  uint16_t shorts[2];
  // Offset 3 of 6 leaves 3 bytes: the first element would be complete and the second only half
  // there, which must fail the whole call.
  EXPECT_TRUE(file.MoveTo(3));
  EXPECT_FALSE(file.ReadShorts(shorts, 2));  // three bytes for four
  EXPECT_TRUE(file.AtEnd());
}

TEST_F(BinaryFileTest, WriteToReadOnlyFileSetsError) {
  Spit(path_, "abc");
  RWBinaryFile file(path_.c_str(), "rb");
  ASSERT_TRUE(file.IsOpen());
  // The open succeeded, so the refusal has to come from the write itself. It raises the error
  // indicator, which lasts until ResetIndicators.
  EXPECT_FALSE(file.WriteULong(1));
  EXPECT_TRUE(file.HasError());
  file.ResetIndicators();
  EXPECT_FALSE(file.HasError());
}

TEST_F(BinaryFileTest, PositionsAndRecreates) {
  RWBinaryFile file(path_.c_str());
  ASSERT_TRUE(file.WriteChars("0123456789", 10));
  EXPECT_EQ(file.Position(), 10);
  EXPECT_TRUE(file.MoveTo(4));
  // Offsets count from 0, so the read after this move gives the fifth character, '4'.
  EXPECT_EQ(file.Position(), 4);
  char c = 0;
  EXPECT_TRUE(file.ReadChar(&c));
  EXPECT_EQ(c, '4');
  EXPECT_TRUE(file.MoveToEnd());
  EXPECT_EQ(file.Position(), 10);
  EXPECT_FALSE(file.MoveTo(-1));
  EXPECT_TRUE(file.FlushBuffers());
  EXPECT_EQ(file.FileSize(), 10);

  // The object stays usable through Recreate: it is open on an empty file, at position 0, and none
  // of the ten digits remain.
  EXPECT_TRUE(file.Recreate());
  EXPECT_TRUE(file.IsOpen());
  EXPECT_STREQ(file.OpenMode(), "wb+");
  EXPECT_TRUE(file.IsZeroLength());
  EXPECT_EQ(file.Position(), 0);
  EXPECT_TRUE(file.WriteUShort(0x888F));
  // The object is still open here, so the two bytes have to be flushed before another stream can
  // see them.
  EXPECT_TRUE(file.FlushBuffers());
  EXPECT_EQ(Slurp(path_), Bytes({0x8F, 0x88}));
}

TEST_F(BinaryFileTest, RecreateFailsWhenTheFileCannotBeRemoved) {
  RWBinaryFile file(path_.c_str());
  ASSERT_TRUE(file.IsOpen());
  // POSIX lets the name of an open file be removed while its descriptor stays valid. Recreate then
  // finds nothing to remove, reports failure and leaves the object closed.
  ASSERT_EQ(std::remove(path_.c_str()), 0);  // someone else removed it
  EXPECT_FALSE(file.Recreate());
  EXPECT_FALSE(file.IsOpen());
}

// A file held in memory reads and writes its bytes there: nothing reaches
// the file before WriteOut, and then only the blocks that changed (a block
// someone else changed meanwhile keeps their bytes).
TEST_F(BinaryFileTest, HeldInMemoryWritesOnlyChangedBlocksAtWriteOut) {
  const std::string before(10000, 'a');
  Spit(path_, before);
  {
    // The last argument asks for the file to be held in memory. No mode is passed: "rb+" follows
    // from the descriptor, opened with O_RDWR.
    RWBinaryFile file(open(path_.c_str(), O_RDWR), path_.c_str(), true);
    ASSERT_TRUE(file.IsHeldInMemory());
    EXPECT_STREQ(file.OpenMode(), "rb+");
    EXPECT_EQ(file.FileSize(), 10000);
    char c = 0;
    // 9999 is the last byte of 10000, so the first read succeeds and the second sets the end
    // indicator. The next MoveTo must clear it again.
    ASSERT_TRUE(file.MoveTo(9999));
    EXPECT_TRUE(file.ReadChar(&c));
    EXPECT_EQ(c, 'a');
    EXPECT_FALSE(file.ReadChar(&c));
    EXPECT_TRUE(file.AtEnd());
    ASSERT_TRUE(file.MoveTo(5000));
    EXPECT_FALSE(file.AtEnd());
    ASSERT_TRUE(file.WriteChars("XY", 2));
    // Starts 2000 bytes past the end. The gap from 10000 to 11999 must read as zeros, and the size
    // becomes 12000 + 4 = 12004.
    ASSERT_TRUE(file.MoveTo(12000));
    ASSERT_TRUE(file.WriteULong(0x04030201));
    EXPECT_EQ(file.FileSize(), 12004);
    EXPECT_EQ(file.Position(), 12004);
    EXPECT_EQ(Slurp(path_), before);
    {
      // Changes byte 0 on disk behind the held file's back. The held file wrote at 5000 and 12000,
      // not in the first block, so WriteOut must leave the 'z' alone. Opening with both in and out
      // keeps the rest of the file, and the scope closes it before WriteOut.
      std::fstream other(path_, std::ios::in | std::ios::out | std::ios::binary);
      other.put('z');
    }
    EXPECT_TRUE(file.WriteOut());
  }
  std::string expected = before;
  expected[0] = 'z';
  expected.replace(5000, 2, "XY");
  expected.resize(12000, '\0');
  expected += Bytes({1, 2, 3, 4});
  EXPECT_EQ(Slurp(path_), expected);

  // Read only as its descriptor is.
  RWBinaryFile reader(open(path_.c_str(), O_RDONLY), path_.c_str(), true);
  EXPECT_STREQ(reader.OpenMode(), "rb");
  EXPECT_EQ(reader.FileSize(), 12004);
}

// A held file reads its blocks only when needed: a write into blocks not
// read yet keeps the file's other bytes of those blocks, at the file's end
// too, and a block that can no longer be read fails the read.
TEST_F(BinaryFileTest, HeldInMemoryWritesIntoUnreadBlocksKeepTheirOtherBytes) {
  // Other bytes for each file: memory an earlier held file left behind
  // must not pass for the file's.
  auto bytesOf = [](size_t seed) {
    std::string bytes(10000, 'a');
    // Letters 'a' to 'w' in turn, shifted by 7 places for each seed: byte 0 is 'h' for seed 1 and
    // 'o' for seed 2. Files with neighbouring seeds therefore differ at every position, and bytes
    // left from the one before show up.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i + 7 * seed) % 23);
    return bytes;
  };
  struct Row {
    const char* what;
    long offset;
    std::string bytes;
  };
  // The offsets assume blocks of 4096 bytes. 8190 puts two bytes in each of two blocks, 4096
  // covers the second block exactly, and 10000 falls in the block from 8192 that the file fills
  // only in part.
  const Row rows[] = {
      {"within a block", 5000, "XY"},
      {"across two blocks", 8190, "PQRS"},
      {"a whole block", 4096, std::string(4096, 'c')},
      {"at the end, in the file's last block", 10000, "WXYZ"},
      {"past the end", 12000, "END"},
  };
  size_t seed = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string before = bytesOf(++seed);
    Spit(path_, before);
    {
      RWBinaryFile file(open(path_.c_str(), O_RDWR), path_.c_str(), true);
      ASSERT_TRUE(file.IsHeldInMemory());
      ASSERT_TRUE(file.MoveTo(row.offset));
      // Nothing has been read before this write, so the untouched bytes of a partly written block
      // still have to come from the disk.
      ASSERT_TRUE(file.WriteChars(row.bytes.data(), row.bytes.size()));
      EXPECT_TRUE(file.WriteOut());
    }
    std::string expected = before;
    // The gap before a write past the end is zeros. At offset 10000 nothing is added here, and the
    // replace below simply appends.
    if (static_cast<size_t>(row.offset) > expected.size()) expected.resize(static_cast<size_t>(row.offset), '\0');
    expected.replace(static_cast<size_t>(row.offset), row.bytes.size(), row.bytes);
    EXPECT_EQ(Slurp(path_), expected);
  }

  std::string large;
  for (int i = 0; i < 40; ++i) large += bytesOf(static_cast<size_t>(i));
  Spit(path_, large);
  RWBinaryFile file(open(path_.c_str(), O_RDWR), path_.c_str(), true);
  char head[4] = {};
  // The file is 400000 bytes long, and this read asks only for its first four. Blocks far behind
  // them are still unread when the file is cut.
  ASSERT_TRUE(file.ReadChars(head, 4));
  ASSERT_EQ(truncate(path_.c_str(), 100), 0);  // someone else cut it short
  char c = 0;
  // Inside the size the file had when it was opened, but no longer on disk. That is an error, not
  // an end of file: HasError must tell the caller.
  ASSERT_TRUE(file.MoveTo(390000));
  EXPECT_FALSE(file.ReadChar(&c));
  EXPECT_TRUE(file.HasError());
  const unsigned char* held = file.HeldBytes();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(held), 4), large.substr(0, 4));
  EXPECT_EQ(held[390000], 0) << "what could not be read reads as zeros";
}

// Held files follow one another in memory a file that went leaves behind:
// none of its bytes may show in the next one, whether that one is new,
// read from disk or left with a gap by a write past its end (also one
// just past what an earlier write there made ready).
TEST_F(BinaryFileTest, HeldInMemoryFilesShowNoBytesOfAnEarlierOne) {
  struct Row {
    const char* what;
    std::string onDisk;         // the file before it is held
    std::vector<long> offsets;  // where the writes go, one after another
  };
  // The last two rows write twice. With offsets 0 and 100 the first write ends at 3, so bytes 3 to
  // 99 are a gap close to memory already in use; with 5000 and 5200 the gap is 5003 to 5199. Both
  // must be zeros.
  const Row rows[] = {
      {"a new file written far from its start", "", {70000}},
      {"a new file written at its start", "", {0}},
      {"a small file written past its end", std::string(5000, 'f'), {90000}},
      {"a large file written past its end", std::string(150000, 'g'), {200000}},
      {"a new file written again a little past its end", "", {0, 100}},
      {"a small file written again a little past its end", std::string(5000, 'f'), {5000, 5200}},
  };
  const std::string other = dir_.File("other.bin");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    {
      // An earlier file filled with other bytes, larger than the next.
      unlink(other.c_str());
      RWBinaryFile earlier(open(other.c_str(), O_RDWR | O_CREAT, 0600), other.c_str(), true);
      // 300000 bytes exceed the largest file below, which ends at 200003. 'J' occurs in no
      // expected content, so one stray byte is enough to fail the comparison.
      const std::string junk(300000, 'J');
      ASSERT_TRUE(earlier.WriteChars(junk.data(), junk.size()));
    }
    // Each row starts with no file: where onDisk is empty the open below creates it, and otherwise
    // Spit writes it first.
    unlink(path_.c_str());
    if (!row.onDisk.empty()) Spit(path_, row.onDisk);
    std::string expected = row.onDisk;
    {
      RWBinaryFile file(open(path_.c_str(), O_RDWR | O_CREAT, 0600), path_.c_str(), true);
      ASSERT_TRUE(file.IsHeldInMemory());
      for (const long offset : row.offsets) {
        ASSERT_TRUE(file.MoveTo(offset));
        ASSERT_TRUE(file.WriteChars("END", 3));
        if (expected.size() < static_cast<size_t>(offset)) expected.resize(static_cast<size_t>(offset), '\0');
        expected.replace(static_cast<size_t>(offset), 3, "END");
      }
      const unsigned char* held = file.HeldBytes();
      ASSERT_NE(held, nullptr);
      ASSERT_EQ(file.HeldSize(), expected.size());
      // Compared in memory and once more on disk after WriteOut, since a gap could be right in one
      // and wrong in the other.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(held), expected.size()), expected);
      EXPECT_TRUE(file.WriteOut());
    }
    EXPECT_EQ(Slurp(path_), expected);
  }
}

// A move back within what a read or a write made ready, and a write there:
// the bytes reach the disk at WriteOut, and what lies further on reads as
// it was.
TEST_F(BinaryFileTest, HeldInMemoryWritesAfterAMoveBackReachTheDisk) {
  for (const bool openedByRead : {true, false}) {
    SCOPED_TRACE(openedByRead ? "after a read" : "after a write");
    std::string expected(9000, 'a');
    Spit(path_, expected);
    {
      RWBinaryFile file(open(path_.c_str(), O_RDWR), path_.c_str(), true);
      ASSERT_TRUE(file.IsHeldInMemory());
      ASSERT_TRUE(file.MoveTo(100));
      uint32_t value = 0;
      if (openedByRead) {
        ASSERT_TRUE(file.ReadULong(&value));
        EXPECT_EQ(value, 0x61616161u);
      } else {
        ASSERT_TRUE(file.WriteULong(0x62626262));
        expected.replace(100, 4, "bbbb");
      }
      // Goes back from 104 to 50. In the run that only read before, the write here is the only
      // change to the file, so it must be noted as one by itself or WriteOut would leave it out.
      ASSERT_TRUE(file.MoveTo(50));
      ASSERT_TRUE(file.WriteULong(0x63636363));
      expected.replace(50, 4, "cccc");
      ASSERT_TRUE(file.MoveTo(100));
      ASSERT_TRUE(file.ReadULong(&value));
      EXPECT_EQ(value, openedByRead ? 0x61616161u : 0x62626262u);
      ASSERT_TRUE(file.WriteOut());
    }
    EXPECT_EQ(Slurp(path_), expected);
  }
}

// Small values move directly within the held bytes; mixed with moves,
// large transfers and writes past the end, every answer and the bytes put
// on disk stay what a plain model of the file says.
TEST_F(BinaryFileTest, HeldInMemoryMixedTransfersMatchAModel) {
  std::string model(9000, '\0');
  for (size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>(i * 13 + 5);
  Spit(path_, model);
  RWBinaryFile file(open(path_.c_str(), O_RDWR), path_.c_str(), true);
  ASSERT_TRUE(file.IsHeldInMemory());
  size_t pos = 0;
  bool eof = false;
  // A fixed seed, so a failing step, named by SCOPED_TRACE, comes up again in the next run.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    // Unsigned arithmetic wraps at 32 bits as intended. The low bits of such a generator repeat
    // after short cycles, so they are shifted out before the remainder gives a number from 0 to n
    // - 1.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  // What a read of n bytes answers in the model: the bytes there, zeros
  // past the end, and whether all of them were there.
  auto modelRead = [&](size_t n, std::string& got) {
    // With 9000 bytes, pos at 8998 and n = 4, k is 2: got holds two bytes and two zeros, pos
    // becomes 9000 and the answer is false. The min with the size below is needed because pos may
    // lie past the end, where substr would throw.
    const size_t k = pos < model.size() ? std::min(n, model.size() - pos) : 0;
    got = model.substr(std::min(pos, model.size()), k) + std::string(n - k, '\0');
    pos += k;
    if (k < n) eof = true;
    return k == n;
  };
  auto modelWrite = [&](const std::string& bytes) {
    // The file grows when something is written, not when the position moves. With 9000 bytes and
    // pos at 9030, a four-byte write leaves zeros from 9000 to 9029 and a size of 9034.
    if (pos > model.size()) model.resize(pos, '\0');
    if (pos + bytes.size() > model.size()) model.resize(pos + bytes.size(), '\0');
    model.replace(pos, bytes.size(), bytes);
    pos += bytes.size();
  };
  for (int step = 0; step < 6000; ++step) {
    SCOPED_TRACE(step);
    // Eight of the twelve numbers choose transfers of two or four bytes; moves, large reads and
    // large writes share the other four.
    const uint32_t op = next(12);
    std::string got;
    if (op == 0) {
      // Up to 39 bytes past the end, so that reads there fail and writes there leave a gap.
      pos = next(static_cast<uint32_t>(model.size() + 40));
      eof = false;
      ASSERT_TRUE(file.MoveTo(static_cast<long>(pos)));
    } else if (op == 1) {
      pos = model.size();
      eof = false;
      ASSERT_TRUE(file.MoveToEnd());
    } else if (op <= 4) {
      uint32_t value = 0;
      const bool ok = modelRead(4, got);
      ASSERT_EQ(file.ReadULong(&value), ok);
      uint32_t expected = 0;
      // Built from the last byte to the first, so got[0] becomes the lowest. The value is compared
      // after a short read too: with only 01 02 left it must be 0x0201.
      for (int i = 3; i >= 0; --i) expected = (expected << 8) | static_cast<unsigned char>(got[i]);
      ASSERT_EQ(value, expected);
    } else if (op == 5) {
      uint16_t value = 0;
      const bool ok = modelRead(2, got);
      ASSERT_EQ(file.ReadUShort(&value), ok);
      ASSERT_EQ(value, static_cast<unsigned char>(got[0]) | (static_cast<unsigned char>(got[1]) << 8));
    } else if (op == 6) {
      const size_t n = 1 + next(6000);
      // Worked out before modelRead moves pos. After a short read just these k bytes are compared,
      // so what the rest of the buffer holds is left open.
      const size_t k = pos < model.size() ? std::min(n, model.size() - pos) : 0;
      std::string read(n, '\0');
      const bool ok = modelRead(n, got);
      ASSERT_EQ(file.ReadChars(read.data(), n), ok);
      ASSERT_EQ(read.substr(0, k), got.substr(0, k));
    } else if (op <= 9) {
      const uint32_t value = seed;
      modelWrite(std::string{static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                             static_cast<char>(value >> 24)});
      ASSERT_TRUE(file.WriteULong(value));
    } else if (op == 10) {
      const uint16_t value = static_cast<uint16_t>(seed);
      modelWrite(std::string{static_cast<char>(value), static_cast<char>(value >> 8)});
      ASSERT_TRUE(file.WriteUShort(value));
    } else {
      const std::string bytes(1 + next(5000), static_cast<char>('A' + next(26)));
      modelWrite(bytes);
      ASSERT_TRUE(file.WriteChars(bytes.data(), bytes.size()));
    }
    ASSERT_EQ(file.Position(), static_cast<long>(pos));
    ASSERT_EQ(file.FileSize(), static_cast<long long>(model.size()));
    // Like the model's flag, the indicator survives writes and later reads and goes down only with
    // a move.
    ASSERT_EQ(file.AtEnd(), eof);
    // The file stays held after WriteOut, so the steps that follow also test changes made to
    // blocks already written out.
    if (step % 1000 == 999) {
      ASSERT_TRUE(file.WriteOut());
      ASSERT_EQ(Slurp(path_), model);
    }
  }
  ASSERT_EQ(file.HeldSize(), model.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.HeldBytes()), model.size()), model);
  // Changes dropped are not written; those after are.
  ASSERT_TRUE(file.MoveTo(0));
  ASSERT_TRUE(file.WriteULong(0x64636261));
  ASSERT_TRUE(file.WriteULong(0x64636261));
  // Step 5999 ended with a WriteOut, so the disk equals the model at this point. The eight bytes
  // "abcdabcd" just written at 0 must never get there.
  file.ForgetChanges();
  // Far enough from 0 to lie in another block than the dropped change. The model never shrinks
  // below its first 9000 bytes, so 8192 to 8195 exist.
  ASSERT_TRUE(file.MoveTo(8192));
  ASSERT_TRUE(file.WriteUShort(0x6665));
  ASSERT_TRUE(file.WriteUShort(0x6665));
  ASSERT_TRUE(file.WriteOut());
  model.replace(8192, 4, "efef");
  EXPECT_EQ(Slurp(path_), model);
}

// A write the disk refuses shows at WriteOut, with the system's reason.
TEST_F(BinaryFileTest, HeldInMemoryFailsAtWriteOutWhenTheDiskIsFull) {
  RWBinaryFile file(open(path_.c_str(), O_RDWR | O_CREAT, 0600), path_.c_str(), true);
  ASSERT_TRUE(file.IsOpen());
  const std::string bytes(8192, 'b');
  ASSERT_TRUE(file.WriteChars(bytes.data(), bytes.size()));
  const zktest::FileSizeLimit full(100);
  ASSERT_TRUE(full.Ok());
  // Succeeds although the 8192 bytes exceed the limit of 100, because for a held file nothing goes
  // to disk before WriteOut. After the failure below the same call reports false.
  EXPECT_TRUE(file.FlushBuffers());
  // Cleared so that the EFBIG checked below can only come from WriteOut.
  errno = 0;
  EXPECT_FALSE(file.WriteOut());
  EXPECT_EQ(errno, EFBIG);
  EXPECT_TRUE(file.HasError());
  EXPECT_FALSE(file.FlushBuffers());
}

}  // namespace bfile_test
}  // namespace
