// Files mapped through the engine's module services.
#include "kmode/kmmapfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kmode/kmfile.h"
#include "kmode/kmruntime.h"
#include "support/bytes.h"
#include "support/kmfixture.h"
#include "rw/kmstdio.h"
#include "support/tempdir.h"

namespace {
namespace mapfile_test {

namespace fs = std::filesystem;

class KmodeMapFileTest : public ::testing::Test {
 protected:
  KmodeMapFileTest() { zkkernel::SetFileRoot(dir_.Path()); }
  ~KmodeMapFileTest() override { zkkernel::SetFileRoot(""); }

  // A record of our own for the open without a mode string.
  struct Record {
    Record() {
      file.position = -1;
      file.semaphore = EngCreateSemaphore();
    }
    ~Record() {
      EngDeleteSemaphore(file.semaphore);
      KMFree(file.name);
    }
    KMMapFile file{};
  };

  zktest::TempDir dir_;
  zktest::RuntimeScope runtime_{&KMFileInit};
};

struct ModeCase {
  const char* mode;
  bool exists;
  bool opens;
  uint16_t fileMode;
  int32_t position;
  int32_t length;
  const char* after;  // the file after a write of "Z" and the release; null: none
};

TEST_F(KmodeMapFileTest, ModeStringsChooseAccessCreationAndTruncation) {
  const ModeCase cases[] = {
      {"r", true, true, 0, 0, 3, "abc"},
      {"rb", true, true, 0, 0, 3, "abc"},
      {"r", false, false, 0, 0, 0, nullptr},
      {"r+", true, true, kKMMapWritable, 0, 3, "Zbc"},
      {"r+b+", true, true, kKMMapWritable, 0, 3, "Zbc"},  // a second "+" ends the mode
      {"rbtw", true, true, 0, 0, 3, "abc"},  // so do "t" after "b", and "w"
      {"w", true, true, kKMMapWritable, 0, 0, "Z"},
      {"wb+", true, true, kKMMapWritable, 0, 0, "Z"},
      {"wbcnDTRS", false, true, kKMMapWritable, 0, 0, "Z"},
      {"a", true, true, kKMMapWritable | kKMMapAppend, 3, 3, "abcZ"},
      {"ab", false, true, kKMMapWritable | kKMMapAppend, 0, 0, "Z"},
      {"x", true, false, 0, 0, 0, "abc"},
      {"", true, false, 0, 0, 0, "abc"},
      {"br", true, false, 0, 0, 0, "abc"},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.mode);
    fs::remove(dir_.File("f"));
    if (c.exists) zktest::WriteFile(dir_.File("f"), "abc");
    KMMapStream* stream = KMMapFileOpen("\\??\\f", c.mode);
    ASSERT_EQ(stream != nullptr, c.opens);
    if (stream) {
      EXPECT_EQ(stream->file.mode, c.fileMode);
      EXPECT_EQ(stream->file.position, c.position);
      EXPECT_EQ(stream->file.length, static_cast<uint32_t>(c.length));
      EXPECT_EQ(*stream->positionCell, c.position);
      EXPECT_EQ(stream->state, 0u);
      const int32_t wrote = KMMapFileWrite("Z", 1, &stream->file);
      EXPECT_EQ(wrote, (c.fileMode & kKMMapWritable) ? 1 : -1);
      EXPECT_EQ(KMMapFileRelease(stream), 0);
    }
    if (c.after) {
      EXPECT_EQ(zktest::ReadFile(dir_.File("f")), c.after);
    } else {
      EXPECT_FALSE(fs::exists(dir_.File("f")));
    }
  }
}

TEST_F(KmodeMapFileTest, WritesGrowTheViewAndCloseLeavesTheLogicalLength) {
  Record r;
  ASSERT_NE(KMMapFileOpenW(u"\\new", KM_O_WRONLY | KM_O_CREAT, KM_SH_DENYNO, KM_S_IWRITE, &r.file),
            nullptr);
  EXPECT_EQ(r.file.size, 0u);
  EXPECT_EQ(KMMapFileWrite("0123456789", 10, &r.file), 10);
  EXPECT_EQ(r.file.size, 4106u);
  EXPECT_EQ(KMMapFileLength(&r.file), 10);
  EXPECT_EQ(fs::file_size(dir_.File("new")), 4106u);

  // Seeking past the end grows the length; the gap reads as zeros.
  EXPECT_EQ(KMMapFileSeek(5000, 0, &r.file), 5000);
  EXPECT_EQ(KMMapFileLength(&r.file), 5000);
  EXPECT_EQ(KMMapFileWrite("end", 3, &r.file), 3);
  EXPECT_EQ(KMMapFileSeek(-3, 2, &r.file), 5000);
  EXPECT_EQ(KMMapFileSeek(-1, 0, &r.file), -1);
  EXPECT_EQ(KMMapFileSeek(0, 3, &r.file), -1);
  EXPECT_EQ(KMMapFileTell(&r.file), 5000);
  EXPECT_EQ(KMMapFileSeek(2, 1, &r.file), 5002);
  EXPECT_EQ(KMMapFileClose(&r.file), 0);
  std::string expected = "0123456789" + std::string(4990, '\0') + "end";
  EXPECT_EQ(zktest::ReadFile(dir_.File("new")), expected);

  // A file written in small pieces is the bytes written, whatever the
  // view's growth.
  KMMapStream* stream = KMMapFileOpen("\\big", "wb");
  ASSERT_NE(stream, nullptr);
  std::string written;
  for (int i = 0; i < 700; ++i) {
    const std::string piece(512, static_cast<char>('a' + i % 26));
    ASSERT_EQ(KMMapFileWrite(piece.data(), 512, &stream->file), 512);
    written += piece;
  }
  EXPECT_EQ(KMMapFileRelease(stream), 0);
  EXPECT_EQ(zktest::ReadFile(dir_.File("big")), written);

  // Truncating to nothing leaves an empty file, not the first view.
  stream = KMMapFileOpen("\\big", "w");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(KMMapFileRelease(stream), 0);
  EXPECT_EQ(fs::file_size(dir_.File("big")), 0u);
}

TEST_F(KmodeMapFileTest, ReadsStopAtTheLogicalLength) {
  zktest::WriteFile(dir_.File("f"), std::string(95, 'r'));
  KMMapStream* stream = KMMapFileOpen("\\f", "rb");
  ASSERT_NE(stream, nullptr);
  char buffer[100];
  EXPECT_EQ(KMMapFileSeek(90, 0, &stream->file), 90);
  EXPECT_EQ(KMMapFileRead(buffer, 100, &stream->file), 5u);
  EXPECT_EQ(KMMapFileRead(buffer, 100, &stream->file), 0u);
  // A file opened for reading never grows: past its end nothing is read,
  // nothing is written, and the file stays as it was.
  EXPECT_EQ(KMMapFileSeek(200, 0, &stream->file), 200);
  EXPECT_EQ(KMMapFileLength(&stream->file), 95);
  EXPECT_EQ(KMMapFileRead(buffer, 10, &stream->file), 0u);
  EXPECT_EQ(KMMapFileWrite("x", 1, &stream->file), -1);
  EXPECT_EQ(KMMapFileRelease(stream), 0);
  EXPECT_EQ(zktest::ReadFile(dir_.File("f")), std::string(95, 'r'));

  // An empty file has no view: reads answer 0.
  zktest::WriteFile(dir_.File("empty"), "");
  stream = KMMapFileOpen("\\empty", "r");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(KMMapFileRead(buffer, 10, &stream->file), 0u);
  EXPECT_EQ(KMMapFileRelease(stream), 0);
}

TEST_F(KmodeMapFileTest, AFileClosedByAFailedRemapAnswersFailureEverAfter) {
  fs::create_directory(dir_.File("sub"));
  KMMapStream* stream = KMMapFileOpen("\\sub\\f", "w+");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(KMMapFileWrite("abc", 3, &stream->file), 3);
  // The file's folder is gone from where names now resolve: growing the
  // view fails and closes the file.
  zktest::TempDir elsewhere;
  zkkernel::SetFileRoot(elsewhere.Path());
  const std::string big(5000, 'x');
  EXPECT_EQ(KMMapFileWrite(big.data(), 5000, &stream->file), -1);
  char buffer[4];
  EXPECT_EQ(KMMapFileWrite("y", 1, &stream->file), -1);
  EXPECT_EQ(KMMapFileRead(buffer, 4, &stream->file), 0u);
  EXPECT_EQ(KMMapFileSeek(0, 0, &stream->file), -1);
  EXPECT_EQ(KMMapFileTell(&stream->file), -1);
  EXPECT_EQ(KMMapFileLength(&stream->file), -1);
  EXPECT_EQ(stream->file.view, nullptr);
  EXPECT_EQ(KMMapFileRelease(stream), -1);
  zkkernel::SetFileRoot(dir_.Path());
}

TEST_F(KmodeMapFileTest, OpenWithoutAModeFollowsFlagsAndProtection) {
  zktest::WriteFile(dir_.File("f"), "abc");
  struct Case {
    int flags, protection;
    bool opens;
    uint16_t mode;
    uint32_t length;
  };
  const Case cases[] = {
      {KM_O_RDONLY, 0, true, 0, 3},
      {KM_O_RDWR, 0, true, kKMMapWritable, 3},
      {3, 0x80, false, 0, 0},
      // With create, the protection decides whether it may be written.
      {KM_O_RDWR | KM_O_CREAT, 0, true, 0, 3},
      {KM_O_RDONLY | KM_O_CREAT, 0x80, true, kKMMapWritable, 3},
      // Create, truncate and exclusive together do not truncate.
      {KM_O_WRONLY | KM_O_CREAT | KM_O_TRUNC | KM_O_EXCL, 0x80, true, kKMMapWritable, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Record r;
    HANDLE module = KMMapFileOpenW(u"\\f", c.flags, KM_SH_DENYNO, c.protection, &r.file);
    EXPECT_EQ(module != nullptr, c.opens);
    EXPECT_EQ(r.file.position, c.opens ? 0 : -1);
    EXPECT_EQ(r.file.mode, c.mode);
    EXPECT_EQ(r.file.length, c.length);
    if (module) {
      EXPECT_EQ(KMMapFileClose(&r.file), 0);
    }
    EXPECT_EQ(KMMapFileClose(&r.file), -1);
  }
  EXPECT_EQ(zktest::ReadFile(dir_.File("f")), "abc");
}

// The binary file's functions of the kernel-mode library: host paths inside
// the root are kernel names, those outside it are refused; a short read
// sets the end flag and a seek clears it; the existence test opens with
// "rb" and "ab", so that the plain test makes a missing file, and a mode
// with bit 0 passes.
TEST_F(KmodeMapFileTest, BinaryFileFunctionsOverTheMappedFiles) {
  const std::string inside = dir_.File("data.bin");
  KMMapStream* out = KMStreamOpen(inside.c_str(), "wb+");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(KMStreamWrite("abcdef", 6, out), 6u);
  EXPECT_EQ(KMStreamSeek(out, 4, 0), 0);
  char got[8] = {};
  EXPECT_EQ(KMStreamRead(got, 8, out), 2u);
  EXPECT_EQ(std::string(got, 2), "ef");
  EXPECT_TRUE(KMStreamAtEnd(out));
  EXPECT_FALSE(KMStreamFailed(out));
  EXPECT_EQ(KMStreamSeek(out, 0, 0), 0);
  EXPECT_FALSE(KMStreamAtEnd(out));
  EXPECT_EQ(KMStreamLength(out), 6);
  EXPECT_EQ(KMStreamClose(out), 0);
  EXPECT_EQ(zktest::ReadFile(inside), "abcdef");
  // A read-only file refuses writes and says so.
  KMMapStream* in = KMStreamOpen("\\??\\data.bin", "rb");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(KMStreamWrite("x", 1, in), 0u);
  EXPECT_TRUE(KMStreamFailed(in));
  KMStreamClearFlags(in);
  EXPECT_FALSE(KMStreamFailed(in));
  EXPECT_EQ(KMStreamClose(in), 0);
  EXPECT_EQ(KMStreamOpen("/nowhere-outside-the-root", "wb"), nullptr);

  struct AccessCase {
    const char* name;
    int mode;
    int answer;
    bool existsAfter;
  };
  const AccessCase cases[] = {
      {"data.bin", 0, 0, true}, {"data.bin", 4, 0, true},   {"data.bin", 2, 0, true},
      {"read.bin", 4, 1, false}, {"write.bin", 2, 0, true}, {"plain.bin", 0, 0, true},
      {"odd.bin", 1, 0, false},  {"odd.bin", 5, 0, false},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.mode));
    EXPECT_EQ(KMStreamAccess(dir_.File(c.name).c_str(), c.mode), c.answer);
    EXPECT_EQ(fs::exists(dir_.File(c.name)), c.existsAfter);
  }
  EXPECT_EQ(KMStreamRemove(inside.c_str()), 0);
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_EQ(KMStreamRemove(inside.c_str()), -1);
}

}  // namespace mapfile_test
}  // namespace
