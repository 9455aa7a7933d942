// The stream library's file buffer over kernel-mode files, its streams and
// the binary file's access test.
#include "kmode/kmfilebuf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kmode/kmfile.h"
#include "support/bytes.h"
#include "support/kmfixture.h"
#include "support/tempdir.h"

namespace {
namespace filebuf_test {

namespace fs = std::filesystem;

class KmodeFileBufTest : public ::testing::Test {
 protected:
  KmodeFileBufTest() { zkkernel::SetFileRoot(dir_.Path()); }
  ~KmodeFileBufTest() override { zkkernel::SetFileRoot(""); }
  // Declared before runtime_, so the directory exists when the runtime starts and is removed after
  // the runtime has shut down.
  zktest::TempDir dir_;
  zktest::RuntimeScope runtime_{&KMFileInit};
};

// The last three fields are what ZwCreateFile must be asked for. They are compared even where
// opens is false, since those refusals come from the kernel and not from the buffer.
struct BufOpenCase {
  int mode, protection;
  bool exists;
  bool opens;
  ACCESS_MASK access;
  ULONG share, disposition;
};

TEST_F(KmodeFileBufTest, OpenModesBecomeOpenFlagsAndSharing) {
  using B = KMFileBuf;
  // RW is the union of the other two: 0x80100000 | 0x40100000 = 0xC0100000.
  constexpr ACCESS_MASK R = 0x80100000, W = 0x40100000, RW = 0xC0100000;
  // kOut alone overwrites; adding kIn, kAppend or kAtEnd turns that into FILE_OPEN_IF, which keeps
  // the contents. kNoCreate and kNoReplace narrow the overwrite to FILE_OVERWRITE and FILE_CREATE.
  // Protection 0 shares like kShareRead | kShareWrite, both giving 3.
  const BufOpenCase cases[] = {
      {B::kIn, 0, true, true, R, 3, FILE_OPEN},
      {B::kIn, 0, false, false, R, 3, FILE_OPEN},  // reading never creates
      {B::kOut, 0, false, true, W, 3, FILE_OVERWRITE_IF},
      {B::kIn | B::kOut, 0, false, true, RW, 3, FILE_OPEN_IF},
      {B::kOut | B::kAppend, 0, true, true, W, 3, FILE_OPEN_IF},
      {B::kTruncate, 0, true, true, W, 3, FILE_OVERWRITE_IF},
      {B::kOut | B::kNoCreate, 0, true, true, W, 3, FILE_OVERWRITE},
      {B::kOut | B::kNoReplace, 0, true, false, W, 3, FILE_CREATE},
      {B::kOut | B::kAtEnd | B::kBinary, 0, true, true, W, 3, FILE_OPEN_IF},
      {B::kIn, B::kShareNone, true, true, R, 0, FILE_OPEN},
      {B::kIn, B::kShareRead, true, true, R, 1, FILE_OPEN},
      {B::kIn, B::kShareWrite, true, true, R, 2, FILE_OPEN},
      {B::kIn, B::kShareRead | B::kShareWrite, true, true, R, 3, FILE_OPEN},
  };
  for (const BufOpenCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << c.mode << " protection 0x"
                                    << c.protection);
    // Each case sets up its own start state, as the one before may have left or created the file.
    fs::remove(dir_.File("f"));
    if (c.exists) zktest::WriteFile(dir_.File("f"), "abc");
    KMFileBuf buffer;
    EXPECT_EQ(buffer.Open("\\f", c.mode, c.protection) != nullptr, c.opens);
    const zkkernel::CreateRequest r = zkkernel::LastCreateRequest();
    EXPECT_EQ(r.access, c.access);
    EXPECT_EQ(r.share, c.share);
    EXPECT_EQ(r.disposition, c.disposition);
    if (!c.exists && !c.opens) {
      EXPECT_FALSE(fs::exists(dir_.File("f")));
    }
  }
  // Modes without reading or writing fail before the kernel is asked.
  const uint64_t calls = zkkernel::RoutineCalls("ZwCreateFile");
  KMFileBuf buffer;
  EXPECT_EQ(buffer.Open("\\f", KMFileBuf::kAtEnd), nullptr);
  EXPECT_EQ(buffer.Open("\\f", 0), nullptr);
  EXPECT_EQ(zkkernel::RoutineCalls("ZwCreateFile"), calls);
}

TEST_F(KmodeFileBufTest, StreamsWriteAndReadBackAcrossTheArea) {
  std::string text;
  // Makes 70 + 720 + 1800 = 2590 bytes, more than one area holds, so that reading them back has to
  // refill it.
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\n";
  {
    KMOFStream out("\\??\\text", KMFileBuf::kBinary);
    ASSERT_TRUE(out.good());
    out << text;
    out.Close();
    EXPECT_TRUE(out.good());
  }
  EXPECT_EQ(zktest::ReadFile(dir_.File("text")), text);
  KMIFStream in("\\??\\text", KMFileBuf::kBinary);
  ASSERT_TRUE(in.good());
  std::string back((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(back, text);
  in.clear();
  // Offset 5 is just behind "line " of the first line. The extraction stops at the newline without
  // taking it, which leaves the position at 6.
  in.seekg(5);
  std::string word;
  in >> word;
  EXPECT_EQ(word, "0");
  EXPECT_EQ(in.tellg(), 6);

  // A block larger than the area goes straight to the file behind what is
  // pending.
  {
    KMOFStream out("\\??\\blocks", 0);
    out << "ab";
    const std::string block(2000, 'z');
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    // Still pending when the block ends; the stream's destructor has to write it out, as there is
    // no Close here.
    out << "cd";
  }
  EXPECT_EQ(zktest::ReadFile(dir_.File("blocks")), "ab" + std::string(2000, 'z') + "cd");
}

TEST_F(KmodeFileBufTest, SyncGivesBackUnreadBytesBeforeAWrite) {
  zktest::WriteFile(dir_.File("f"), "0123456789");
  KMFStream io("\\f", KMFileBuf::kIn | KMFileBuf::kOut);
  ASSERT_TRUE(io.good());
  EXPECT_EQ(io.get(), '0');
  EXPECT_EQ(io.get(), '1');  // the area holds all ten; the file is at 10
  // The stream is at 2 but the file at 10, so the seek must take the file back by the 8 unread
  // bytes. Without that the X would land behind the 9.
  io.seekp(0, std::ios::cur);
  io << "X";
  io.seekp(7);
  io << "abc";
  // Turning back to reading must first send out the pending "abc", or getline would see the old
  // "789".
  io.seekg(0);
  std::string all;
  std::getline(io, all);
  EXPECT_EQ(all, "01X3456abc");
  io.Close();
  EXPECT_EQ(zktest::ReadFile(dir_.File("f")), "01X3456abc");
}

TEST_F(KmodeFileBufTest, FailuresSetTheStreamsFailStateAndKeepTheFile) {
  KMIFStream missing("\\none", 0);
  EXPECT_TRUE(missing.fail());
  KMOFStream closed;
  closed.Close();  // nothing open
  EXPECT_TRUE(closed.fail());

  KMOFStream twice("\\a", 0);
  ASSERT_TRUE(twice.good());
  twice.Open("\\b", 0);  // a file is attached already
  EXPECT_TRUE(twice.fail());
  EXPECT_FALSE(fs::exists(dir_.File("b")));
  // An insertion into a failed stream writes nothing, so the state is reset before the next step.
  twice.clear();
  twice << "x";
  twice.flush();
  twice.SetBuffer(nullptr, 0);  // a file and an area both exist
  EXPECT_TRUE(twice.fail());

  // Writes to a file open for reading do not reach it: sync fails, keeps
  // them pending, and close fails with the file still attached.
  zktest::WriteFile(dir_.File("ro"), "abc");
  HANDLE file = KMFileOpenA("\\ro", KM_O_RDONLY, 0);
  ASSERT_NE(file, nullptr);
  {
    KMFileBuf buffer(file);
    // The count is 3 because the bytes only enter the area; the refusal first shows when sync
    // tries to write them.
    EXPECT_EQ(buffer.sputn("xyz", 3), 3);
    EXPECT_EQ(buffer.pubsync(), -1);
    EXPECT_EQ(buffer.Close(), nullptr);
    EXPECT_TRUE(buffer.IsOpen());
    EXPECT_EQ(buffer.pubsync(), -1);  // still pending
  }
  // The buffer did not open the file: it stays open after the buffer.
  EXPECT_EQ(KMFileClose(file), 0);
  EXPECT_EQ(zktest::ReadFile(dir_.File("ro")), "abc");
}

TEST_F(KmodeFileBufTest, CallersAreaAndUnbufferedWritesReachTheFileWhenExpected) {
  HANDLE file = KMFileOpenA("\\own", KM_O_WRONLY | KM_O_CREAT, KM_S_IWRITE);
  ASSERT_NE(file, nullptr);
  char area[16];
  {
    // The area is 16 bytes: the first 10 fit, the next 10 make 20, so 16 go out and "ghij" waits
    // for the flush.
    KMOFStream out(file, area, sizeof area);
    out << "0123456789";
    EXPECT_EQ(std::string(area, 10), "0123456789");  // held in the caller's area
    EXPECT_EQ(zktest::ReadFile(dir_.File("own")), "");
    out << "abcdefghij";  // passes the area: the first 16 go out
    EXPECT_EQ(zktest::ReadFile(dir_.File("own")), "0123456789abcdef");
    out.flush();
    EXPECT_EQ(zktest::ReadFile(dir_.File("own")), "0123456789abcdefghij");
  }
  EXPECT_EQ(KMFileClose(file), 0);

  KMOFStream direct;
  // Comes before Open, while there is neither file nor area; with both present the call fails, as
  // the test above shows.
  direct.SetBuffer(nullptr, 0);
  direct.Open("\\direct", 0);
  ASSERT_TRUE(direct.good());
  EXPECT_TRUE(direct.Buffer()->IsUnbuffered());
  // The file is read before Close, so the bytes must have gone out with the insertion itself.
  direct << "now";
  EXPECT_EQ(zktest::ReadFile(dir_.File("direct")), "now");
  direct.Close();
  EXPECT_TRUE(direct.good());

  zktest::WriteFile(dir_.File("in"), "xy");
  KMIFStream in;
  in.SetBuffer(nullptr, 0);
  in.Open("\\in", 0);
  EXPECT_EQ(in.get(), 'x');
  EXPECT_EQ(in.get(), 'y');
  EXPECT_EQ(in.get(), EOF);
}

TEST_F(KmodeFileBufTest, LockedBufferTakesWritersFromThreadsAtOnce) {
  KMFileBuf buffer;
  // Set before any thread starts, so the first sputn is already locked.
  buffer.SetLocking(true);
  ASSERT_NE(buffer.Open("\\shared", KMFileBuf::kOut), nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&buffer, t] {
      const std::string piece(10, static_cast<char>('a' + t));
      for (int i = 0; i < 500; ++i) buffer.sputn(piece.data(), 10);
    });
  // The threads hold a reference to buffer, so they must end before it is closed or destroyed.
  for (std::thread& t : threads) t.join();
  ASSERT_NE(buffer.Close(), nullptr);
  const std::string bytes = zktest::ReadFile(dir_.File("shared"));
  // 4 threads x 500 pieces x 10 bytes. The size alone would not show mixed pieces, so the loop
  // below checks that each slice of 10 repeats one letter; the order of the pieces is left open.
  ASSERT_EQ(bytes.size(), 20000u);
  // Every piece arrived whole.
  for (size_t i = 0; i < bytes.size(); i += 10)
    EXPECT_EQ(bytes.substr(i, 10), std::string(10, bytes[i])) << i;
}

TEST_F(KmodeFileBufTest, AccessTestAnswersLikeAccessAndNeverCreates) {
  zktest::WriteFile(dir_.File("there"), "x");
  struct Case {
    const char* name;
    int mode;
    int answer;
  };
  // The answer is 0 for success and 1 for failure, not -1. Mode 1 succeeds even for the missing
  // file.
  const Case cases[] = {
      {"\\there", 0, 0}, {"\\there", 2, 0}, {"\\there", 4, 0}, {"\\there", 6, 0},
      {"\\gone", 0, 1},  {"\\gone", 2, 1},  {"\\gone", 4, 1},  {"\\gone", 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KMBinaryFileAccess(c.name, c.mode), c.answer) << c.name << " " << c.mode;
  EXPECT_FALSE(fs::exists(dir_.File("gone")));
}

}  // namespace filebuf_test
}  // namespace
