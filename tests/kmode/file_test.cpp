// Handle-based files of the kernel-mode library over the native routines.
#include "kmode/kmfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/bytes.h"
#include "support/kmfixture.h"
#include "support/tempdir.h"

namespace {
namespace file_test {

namespace fs = std::filesystem;

// Runs the handle-based file calls against a temporary directory that serves as the kernel's file
// root, so tests can check results both through the calls and directly on disk. The runtime scope
// is given KMFileInit, and the tests rely on the routine table being bound when they start. The
// root and the image switch outlive a test, so the destructor puts them back, and it does so
// before the directory member is destroyed.
class KmodeFileTest : public ::testing::Test {
 protected:
  KmodeFileTest() { zkkernel::SetFileRoot(dir_.Path()); }
  ~KmodeFileTest() override {
    zkkernel::SetFileRoot("");
    zkkernel::SetImageAvailable(true);
  }
  zktest::TempDir dir_;
  zktest::RuntimeScope runtime_{&KMFileInit};
};

// The first three fields are what the caller passes; the rest are the words the create request
// must then carry.
struct OpenCase {
  int flags, share, protection;
  ACCESS_MASK access;
  ULONG sharing, disposition, attributes, options;
};

TEST_F(KmodeFileTest, OpenFlagsBecomeTheKernelsWords) {
  constexpr int R = KM_O_RDONLY, W = KM_O_WRONLY, RW = KM_O_RDWR, C = KM_O_CREAT,
                T = KM_O_TRUNC, X = KM_O_EXCL;
  // Share codes 16, 32, 48 and 64 become 0, 1, 2 and 3. KM_O_EXCL counts only together with
  // KM_O_CREAT, where it gives disposition 2 even with KM_O_TRUNC; without it, R | X asks for the
  // same as R. KM_O_TEMPORARY changes three words, adding 0x10000 to the access, 0x100 to the
  // attributes and 0x1000 to the options, while KM_O_SHORT_LIVED adds only the attribute.
  const OpenCase cases[] = {
      {R, 64, 0x80, 0x80100000, 3, 1, 0x80, 0x60},
      {W | C, 16, 0, 0x40100000, 0, 3, 0x01, 0x60},  // made without the write permission
      {RW | T, 32, 0x80, 0xC0100000, 1, 4, 0x80, 0x60},
      {RW | C | T | KM_O_SEQUENTIAL, 48, 0x80, 0xC0100000, 2, 5, 0x80, 0x64},
      {W | C | X | KM_O_RANDOM, 64, 0x180, 0x40100000, 3, 2, 0x80, 0x860},
      {W | T | X, 64, 0, 0x40100000, 3, 4, 0x80, 0x60},
      {R | X, 64, 0, 0x80100000, 3, 1, 0x80, 0x60},
      {W | C | T | X, 64, 0x80, 0x40100000, 3, 2, 0x80, 0x60},
      {RW | C | KM_O_TEMPORARY, 64, 0x80, 0xC0110000, 3, 3, 0x180, 0x1060},
      {W | C | KM_O_SHORT_LIVED | KM_O_APPEND | KM_O_BINARY, 64, 0x80, 0x40100000, 3, 3, 0x180,
       0x60},
  };
  int n = 0;
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
    // Each row has a name of its own, fa, fb and so on, so no row meets a file an earlier one
    // made.
    const std::u16string name = u"\\??\\f" + std::u16string(1, static_cast<char16_t>(u'a' + n++));
    HANDLE file = KMFileOpenShareW(name.c_str(), c.flags, c.share, c.protection);
    const zkkernel::CreateRequest r = zkkernel::LastCreateRequest();
    EXPECT_EQ(r.name, name);
    EXPECT_EQ(r.access, c.access);
    EXPECT_EQ(r.share, c.sharing);
    EXPECT_EQ(r.disposition, c.disposition);
    EXPECT_EQ(r.attributes, c.attributes);
    EXPECT_EQ(r.options, c.options);
    EXPECT_EQ(r.objectAttributes, OBJ_CASE_INSENSITIVE);
    // Rows without KM_O_CREAT name a file that does not exist, so there may be no handle to close;
    // the request is checked all the same.
    if (file) {
      EXPECT_EQ(KMFileClose(file), 0);
    }
  }

  // Access 3 and unknown share codes fail before the kernel is asked.
  const uint64_t calls = zkkernel::RoutineCalls("ZwCreateFile");
  EXPECT_EQ(KMFileOpenShareW(u"\\x", 3 | C, 64, 0x80), nullptr);
  EXPECT_EQ(KMFileOpenShareW(u"\\x", W | C, 80, 0x80), nullptr);
  EXPECT_EQ(KMFileOpenShareA("\\x", W | C, 0, 0x80), nullptr);
  EXPECT_EQ(zkkernel::RoutineCalls("ZwCreateFile"), calls);
  EXPECT_FALSE(fs::exists(dir_.File("x")));
}

TEST_F(KmodeFileTest, ReadWriteSeekTellAndLengthAnswerBytesAndPositions) {
  HANDLE file = KMFileOpenA("\\??\\data", KM_O_RDWR | KM_O_CREAT, KM_S_IWRITE);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(KMFileWrite(file, "hello world", 11), 11);
  EXPECT_EQ(KMFileLength(file), 11);
  EXPECT_EQ(KMFileTell(file), 11);
  struct SeekCase {
    int32_t offset;
    int origin;
    int32_t answer;  // -1: refused, the position stays
  };
  // Worked from position 11 in an 11-byte file: -5 from the end gives 6, then -7 from there would
  // be -1 and is refused. Going past the end is allowed, 11 + 5 = 16. The highest position
  // accepted is 0x7FFFFFFE, so one step further is refused, as is the unknown origin 3.
  const SeekCase seeks[] = {
      {0, 0, 0},   {6, 1, 6},   {-2, 1, 4},  {-5, 2, 6},         {-1, 0, -1},
      {-7, 1, -1}, {3, 3, -1},  {5, 2, 16},  {0x7FFFFFFE, 0, 0x7FFFFFFE},
      {1, 1, -1},  {0x7FFFFFFF, 0, -1},      {2, 0, 2},
  };
  int32_t position = 11;
  for (const SeekCase& s : seeks) {
    SCOPED_TRACE(testing::Message() << s.offset << " from " << s.origin);
    EXPECT_EQ(KMFileSeek(file, s.offset, s.origin), s.answer);
    if (s.answer >= 0) position = s.answer;
    EXPECT_EQ(KMFileTell(file), position);
  }
  char got[32] = {};
  // The last seek left the position at 2, so 11 - 2 = 9 bytes remain, fewer than the buffer could
  // take.
  EXPECT_EQ(KMFileRead(file, got, sizeof got), 9);
  EXPECT_EQ(std::string(got, 9), "llo world");
  EXPECT_EQ(KMFileRead(file, got, sizeof got), 0);  // at the end
  EXPECT_EQ(KMFileRead(file, got, 0x80000000u), -1);
  EXPECT_EQ(KMFileClose(file), 0);
  // Closing ends the handle's use: a second close and every later call on it answer -1.
  EXPECT_EQ(KMFileClose(file), -1);
  EXPECT_EQ(KMFileRead(file, got, 1), -1);
  EXPECT_EQ(KMFileWrite(file, "x", 1), -1);
  EXPECT_EQ(KMFileTell(file), -1);
  EXPECT_EQ(KMFileLength(file), -1);
  // The seeks beyond the end did not lengthen the file, as nothing was written there.
  EXPECT_EQ(zktest::ReadFile(dir_.File("data")), "hello world");

  // A file opened for reading takes no writes; a narrow name is ANSI text.
  file = KMFileOpenA("\\caf\xE9", KM_O_WRONLY | KM_O_CREAT, KM_S_IWRITE);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(KMFileClose(file), 0);
  // The single byte E9 of the narrow name appears on disk as the UTF-8 pair C3 A9.
  EXPECT_TRUE(fs::exists(dir_.File("caf\xC3\xA9")));
  file = KMFileOpenA("\\data", KM_O_RDONLY, 0);
  EXPECT_EQ(KMFileWrite(file, "x", 1), -1);
  EXPECT_EQ(KMFileClose(file), 0);
  EXPECT_EQ(zkkernel::OpenFiles(), 0u);
}

TEST_F(KmodeFileTest, DeleteRemovesAFileNobodyHoldsOpen) {
  std::ofstream(dir_.File("f")) << "x";
  HANDLE held = KMFileOpenShareA("\\f", KM_O_RDONLY, KM_SH_DENYRW, 0);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(KMFileDelete("\\f"), -1);  // it does not share deletion
  EXPECT_TRUE(fs::exists(dir_.File("f")));
  EXPECT_EQ(KMFileClose(held), 0);
  EXPECT_EQ(KMFileDelete("\\f"), 0);
  EXPECT_FALSE(fs::exists(dir_.File("f")));
  EXPECT_EQ(KMFileDelete("\\f"), -1);
  EXPECT_EQ(KMFileDeleteW(u"\\..\\f"), -1);

  // A temporary file goes with its handle.
  HANDLE temporary = KMFileOpenA("\\t", KM_O_RDWR | KM_O_CREAT | KM_O_TEMPORARY, KM_S_IWRITE);
  ASSERT_NE(temporary, nullptr);
  EXPECT_TRUE(fs::exists(dir_.File("t")));
  EXPECT_EQ(KMFileClose(temporary), 0);
  EXPECT_FALSE(fs::exists(dir_.File("t")));
}

TEST_F(KmodeFileTest, AnUnboundTableFailsEveryCallButDelete) {
  std::ofstream(dir_.File("f")) << "x";
  HANDLE open = KMFileOpenA("\\f", KM_O_RDONLY, 0);
  ASSERT_NE(open, nullptr);
  // Unbinds the table while a handle is still open, so the failures below come from the missing
  // table and not from a bad handle.
  KMFileTerm();
  EXPECT_FALSE(KMFileBound());
  EXPECT_EQ(KMFileOpenA("\\f", KM_O_RDONLY, 0), nullptr);
  char byte;
  EXPECT_EQ(KMFileRead(open, &byte, 1), -1);
  EXPECT_EQ(KMFileSeek(open, 0, 0), -1);
  EXPECT_EQ(KMFileLength(open), -1);
  // Without the table a delete answers 0 although the file stays, so here 0 does not mean that it
  // was removed.
  EXPECT_EQ(KMFileDelete("\\f"), 0);
  EXPECT_TRUE(fs::exists(dir_.File("f")));

  // One routine missing, or no image at all, leaves it unbound.
  zkkernel::HideImageRoutine("RtlLargeIntegerSubtract", true);
  KMFileInit();
  // Shown again at once, so that the next attempt fails for the missing image alone.
  zkkernel::HideImageRoutine("RtlLargeIntegerSubtract", false);
  EXPECT_FALSE(KMFileBound());
  zkkernel::SetImageAvailable(false);
  KMFileInit();
  EXPECT_FALSE(KMFileBound());
  zkkernel::SetImageAvailable(true);
  KMFileInit();
  ASSERT_TRUE(KMFileBound());
  // The handle opened before the table was unbound is still good once it is bound again.
  EXPECT_EQ(KMFileClose(open), 0);
}

}  // namespace file_test
}  // namespace
