// The kernel-mode engine stand-in: files below the root, the native file
// routines, modules, pool memory, semaphores, printers and time.
#include "platform/kernel/kernel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/spooler/winspool.h"
#include "platform/win/codepage.h"
#include "platform/win/winerror.h"
#include "platform/win/wintime.h"
#include "support/bytes.h"
#include "support/tempdir.h"
#include "support/zonescope.h"
#include "support/teststore.h"

namespace {
namespace kernel_test {

namespace fs = std::filesystem;

// The cast to F is unchecked, so F must be the PFN type belonging to the name. A name the image
// does not offer gives null, so callers test the pointer before they call through it.
template <class F>
F Routine(HANDLE image, const char* name) {
  return reinterpret_cast<F>(EngFindImageProcAddress(image, const_cast<char*>(name)));
}

// The root in a fresh directory and the image's routines.
class KernelFileTest : public ::testing::Test {
 protected:
  // The root is set before anything is opened, so each name a test uses lands in this fixture's
  // own directory. A fatal failure here makes gtest skip the test body, so no test calls through a
  // null routine.
  void SetUp() override {
    zkkernel::SetFileRoot(dir_.Path());
    image_ = EngLoadImage(const_cast<WCHAR*>(u"NTDLL.DLL"));
    ASSERT_NE(image_, nullptr);
    create_ = Routine<PFN_ZwCreateFile>(image_, "ZwCreateFile");
    close_ = Routine<PFN_ZwClose>(image_, "ZwClose");
    read_ = Routine<PFN_ZwReadFile>(image_, "ZwReadFile");
    write_ = Routine<PFN_ZwWriteFile>(image_, "ZwWriteFile");
    query_ = Routine<PFN_ZwQueryInformationFile>(image_, "ZwQueryInformationFile");
    set_ = Routine<PFN_ZwSetInformationFile>(image_, "ZwSetInformationFile");
    ASSERT_TRUE(create_ && close_ && read_ && write_ && query_ && set_);
  }
  // The root is set through a free function and is not held by the fixture, so it would outlast
  // the test. It is reset while dir_ still exists, because members are destroyed only after
  // TearDown.
  void TearDown() override {
    EngUnloadImage(image_);
    zkkernel::SetFileRoot("");
  }

  // Wraps the native create call for a plain UTF-16 name. The string and object structures only
  // point at the name, so it has to live until the call returns. On every call the status block
  // must agree with the returned status, and what receives the Information field even when the
  // open fails.
  NTSTATUS Open(const std::u16string& name, HANDLE* handle, ACCESS_MASK access, ULONG share,
                ULONG disposition, ULONG options = FILE_NON_DIRECTORY_FILE,
                ULONG_PTR* what = nullptr, ULONG attributes = FILE_ATTRIBUTE_NORMAL) {
    // Lengths count bytes, not characters, and leave out the terminator: the two units of \f give
    // 4.
    UNICODE_STRING text{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2),
                        const_cast<WCHAR*>(name.data())};
    OBJECT_ATTRIBUTES object{sizeof(OBJECT_ATTRIBUTES), nullptr, &text, OBJ_CASE_INSENSITIVE,
                             nullptr, nullptr};
    IO_STATUS_BLOCK status{};
    const NTSTATUS result = create_(handle, access, &object, &status, nullptr, attributes, share,
                                    disposition, options, nullptr, 0);
    EXPECT_EQ(status.Status, result);
    if (what) *what = status.Information;
    return result;
  }

  // Host path of a file in the root, so a test can prepare or inspect it without going through the
  // routines under test.
  std::string Host(const std::string& name) const { return dir_.File(name); }

  zktest::TempDir dir_;
  HANDLE image_ = nullptr;
  PFN_ZwCreateFile create_ = nullptr;
  PFN_ZwClose close_ = nullptr;
  PFN_ZwReadFile read_ = nullptr;
  PFN_ZwWriteFile write_ = nullptr;
  PFN_ZwQueryInformationFile query_ = nullptr;
  PFN_ZwSetInformationFile set_ = nullptr;
};

TEST_F(KernelFileTest, NamesResolveBelowTheRootAndNamesLeavingItAreRefused) {
  const std::string root = dir_.Path();
  EXPECT_EQ(zkkernel::HostPath(u"\\??\\C:\\spool\\a.prn"), root + "/C:/spool/a.prn");
  EXPECT_EQ(zkkernel::HostPath(u"\\DosDevices\\x/y"), root + "/x/y");
  // \SystemRoot is kept as a directory, unlike the two prefixes above, and a doubled backslash
  // counts as one separator.
  EXPECT_EQ(zkkernel::HostPath(u"\\SystemRoot\\\\System32\\f"), root + "/SystemRoot/System32/f");
  // Dot components are refused outright, not resolved: \a\.. would only lead back to the root and
  // still gets no path.
  for (const char16_t* refused : {u"", u"\\??\\", u"\\a\\..\\..\\etc\\passwd", u"\\.\\a", u"..",
                                  u"\\a\\.."})
    EXPECT_FALSE(zkkernel::HostPath(refused).has_value()) << zkwin::Utf16ToUtf8(refused);
  EXPECT_EQ(zkkernel::KernelName(root + "/d/f.zkd"), u"\\??\\d\\f.zkd");
  EXPECT_EQ(zkkernel::KernelName("/elsewhere/f.zkd"), u"");

  // A link inside the root that points out of it is not followed.
  const std::string outside = dir_.File("outside");
  fs::create_directory(outside);
  zktest::TempDir other;
  zktest::WriteFile(other.File("secret"), "x");
  // The name \link\secret holds no dot components, so checking its text alone would let it pass.
  // Only looking at where the link leads on the host can refuse it.
  fs::create_directory_symlink(other.Path(), Host("link"));
  HANDLE h = nullptr;
  EXPECT_FALSE(NT_SUCCESS(Open(u"\\??\\link\\secret", &h, GENERIC_READ, 0, FILE_OPEN)));
  // Modules open files by another route than ZwCreateFile, so the same link is tried there too.
  EXPECT_EQ(EngLoadModule(const_cast<WCHAR*>(u"\\link\\secret")), nullptr);
  EXPECT_EQ(Open(u"\\..\\x", &h, GENERIC_READ, 0, FILE_OPEN), STATUS_OBJECT_NAME_INVALID);
}

// One row of the disposition table: the request, whether the file exists beforehand, and the
// expected outcome.
struct DispositionCase {
  ULONG disposition;
  bool exists;
  NTSTATUS status;
  // Compared only when the status is a success, so the 0 in the failing rows is not checked.
  ULONG_PTR what;
  const char* after;  // contents afterwards; null: no file
};

TEST_F(KernelFileTest, CreateDispositionsOpenCreateOrOverwrite) {
  // The dispositions run from 0 to 5, so the 6 in the last row is the first invalid value. It must
  // be refused without touching the existing file, which still reads "old" afterwards.
  const DispositionCase cases[] = {
      {FILE_OPEN, true, STATUS_SUCCESS, FILE_OPENED, "old"},
      {FILE_OPEN, false, STATUS_OBJECT_NAME_NOT_FOUND, 0, nullptr},
      {FILE_CREATE, true, STATUS_OBJECT_NAME_COLLISION, 0, "old"},
      {FILE_CREATE, false, STATUS_SUCCESS, FILE_CREATED, ""},
      {FILE_OPEN_IF, true, STATUS_SUCCESS, FILE_OPENED, "old"},
      {FILE_OPEN_IF, false, STATUS_SUCCESS, FILE_CREATED, ""},
      {FILE_OVERWRITE, true, STATUS_SUCCESS, FILE_OVERWRITTEN, ""},
      {FILE_OVERWRITE, false, STATUS_OBJECT_NAME_NOT_FOUND, 0, nullptr},
      {FILE_OVERWRITE_IF, true, STATUS_SUCCESS, FILE_OVERWRITTEN, ""},
      {FILE_OVERWRITE_IF, false, STATUS_SUCCESS, FILE_CREATED, ""},
      {FILE_SUPERSEDE, true, STATUS_SUCCESS, FILE_SUPERSEDED, ""},
      {6, true, STATUS_INVALID_PARAMETER, 0, "old"},
  };
  for (const DispositionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.exists);
    // Rows share one file name, so the file left by the previous row goes first. Removing a
    // missing file is no error.
    fs::remove(Host("f"));
    if (c.exists) zktest::WriteFile(Host("f"), "old");
    HANDLE h = nullptr;
    ULONG_PTR what = 99;
    EXPECT_EQ(Open(u"\\??\\f", &h, GENERIC_READ | GENERIC_WRITE, 0, c.disposition,
                   FILE_NON_DIRECTORY_FILE, &what),
              c.status);
    if (NT_SUCCESS(c.status)) {
      EXPECT_EQ(what, c.what);
      EXPECT_EQ(close_(h), STATUS_SUCCESS);
    } else {
      // h started as null and a refused open must not leave a handle in it.
      EXPECT_EQ(h, nullptr);
    }
    // Null and "" differ here: "" wants an existing empty file, while null wants proof that the
    // refused open did not create one.
    if (c.after)
      EXPECT_EQ(zktest::ReadFile(Host("f")), c.after);
    else
      EXPECT_FALSE(fs::exists(Host("f")));
  }
  // Successful rows closed their handle and refused rows must not have registered one, so the
  // count is back at zero.
  EXPECT_EQ(zkkernel::OpenFiles(), 0u);
}

TEST_F(KernelFileTest, TransfersMoveThePositionAndQueriesAnswerIt) {
  HANDLE h = nullptr;
  ASSERT_EQ(Open(u"\\data", &h, GENERIC_READ | GENERIC_WRITE, 0, FILE_CREATE), STATUS_SUCCESS);
  IO_STATUS_BLOCK io{};
  char text[] = "hello world";
  // With no byte offset given, the transfer starts at the handle's current position. That is 0 for
  // the new file, and the 11 bytes written move it to 11.
  ASSERT_EQ(write_(h, nullptr, nullptr, nullptr, &io, text, 11, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(io.Information, 11u);

  FILE_POSITION_INFORMATION position{};
  ASSERT_EQ(query_(h, &io, &position, sizeof position, FilePositionInformation), STATUS_SUCCESS);
  EXPECT_EQ(position.CurrentByteOffset.QuadPart, 11);
  FILE_STANDARD_INFORMATION standard{};
  ASSERT_EQ(query_(h, &io, &standard, sizeof standard, FileStandardInformation), STATUS_SUCCESS);
  // Two 8-byte sizes, a 4-byte link count and two 1-byte flags make 22 bytes, padded to 24 for
  // alignment.
  EXPECT_EQ(io.Information, 24u);
  EXPECT_EQ(standard.EndOfFile.QuadPart, 11);
  EXPECT_EQ(standard.Directory, 0);
  // A buffer one byte short is refused as a whole, not filled in part.
  EXPECT_EQ(query_(h, &io, &standard, 23, FileStandardInformation), STATUS_INFO_LENGTH_MISMATCH);
  // The buffer is large enough here, so it is the class alone that gets refused.
  EXPECT_EQ(query_(h, &io, &standard, sizeof standard, 9), STATUS_INVALID_INFO_CLASS);

  // Reading at the end answers the end of the file; after a set position
  // the bytes from there.
  char got[16] = {};
  // The write left the position at 11, which is also the file's length, so there is nothing left
  // to read.
  EXPECT_EQ(read_(h, nullptr, nullptr, nullptr, &io, got, 4, nullptr, nullptr), STATUS_END_OF_FILE);
  position.CurrentByteOffset.QuadPart = 6;
  ASSERT_EQ(set_(h, &io, &position, sizeof position, FilePositionInformation), STATUS_SUCCESS);
  // From position 6 only 11 - 6 = 5 bytes remain. A short read is still a success, and Information
  // rather than the requested 16 tells how much of got is valid.
  ASSERT_EQ(read_(h, nullptr, nullptr, nullptr, &io, got, 16, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(std::string(got, io.Information), "world");
  position.CurrentByteOffset.QuadPart = -1;
  EXPECT_EQ(set_(h, &io, &position, sizeof position, FilePositionInformation),
            STATUS_INVALID_PARAMETER);
  // An explicit offset reads there and moves the position behind it.
  LARGE_INTEGER at{0};
  ASSERT_EQ(read_(h, nullptr, nullptr, nullptr, &io, got, 5, &at, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(std::string(got, 5), "hello");
  // The explicit offset 0 plus 5 bytes read gives 5. The earlier position, 11 after the read of
  // "world", no longer counts.
  ASSERT_EQ(query_(h, &io, &position, sizeof position, FilePositionInformation), STATUS_SUCCESS);
  EXPECT_EQ(position.CurrentByteOffset.QuadPart, 5);
  EXPECT_EQ(close_(h), STATUS_SUCCESS);
  // A closed handle must be recognised as stale, both by a second close and by the read below.
  EXPECT_EQ(close_(h), STATUS_INVALID_HANDLE);
  EXPECT_EQ(read_(h, nullptr, nullptr, nullptr, &io, got, 1, nullptr, nullptr),
            STATUS_INVALID_HANDLE);
}

TEST_F(KernelFileTest, AccessSharingAndDeleteOnCloseAreKept) {
  zktest::WriteFile(Host("f"), "abc");
  HANDLE reader = nullptr;
  ASSERT_EQ(Open(u"\\f", &reader, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN), STATUS_SUCCESS);
  IO_STATUS_BLOCK io{};
  char byte = 'x';
  // The access asked for at open decides: the host file is writable, but this handle was opened
  // for reading only.
  EXPECT_EQ(write_(reader, nullptr, nullptr, nullptr, &io, &byte, 1, nullptr, nullptr),
            STATUS_ACCESS_DENIED);

  // The reader lets others read, not write; and a second opener that
  // denies reading cannot stand beside it.
  HANDLE other = nullptr;
  // Sharing is checked both ways. Here the newcomer shares enough, but the writing it wants is not
  // in the reader's share mode.
  EXPECT_EQ(Open(u"\\f", &other, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN),
            STATUS_SHARING_VIOLATION);
  // The reverse case: reading is allowed by the reader, but the newcomer shares nothing while the
  // reader already holds read access.
  EXPECT_EQ(Open(u"\\f", &other, GENERIC_READ, 0, FILE_OPEN), STATUS_SHARING_VIOLATION);
  // A refused overwrite leaves the bytes.
  EXPECT_EQ(Open(u"\\f", &other, GENERIC_WRITE, FILE_SHARE_READ, FILE_OVERWRITE),
            STATUS_SHARING_VIOLATION);
  // This holds only if sharing is checked before the file is truncated; in the other order the
  // refused overwrite would already have emptied it.
  EXPECT_EQ(zktest::ReadFile(Host("f")), "abc");
  ASSERT_EQ(Open(u"\\f", &other, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN), STATUS_SUCCESS);
  EXPECT_EQ(close_(other), STATUS_SUCCESS);

  // Delete on close needs delete access, and waits for the last handle.
  EXPECT_EQ(Open(u"\\f", &other, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_OPEN,
                 FILE_DELETE_ON_CLOSE),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Open(u"\\f", &other, DELETE | SYNCHRONIZE, FILE_SHARE_READ, FILE_OPEN,
                 FILE_DELETE_ON_CLOSE),
            STATUS_SHARING_VIOLATION);  // the reader does not share deletion
  // A share mode is fixed when the handle is opened, so the reader has to close and open again to
  // allow deletion.
  EXPECT_EQ(close_(reader), STATUS_SUCCESS);
  ASSERT_EQ(Open(u"\\f", &reader, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_OPEN),
            STATUS_SUCCESS);
  // Sharing reading is enough for this opener, since the reader holds no other access.
  ASSERT_EQ(Open(u"\\f", &other, DELETE | SYNCHRONIZE, FILE_SHARE_READ, FILE_OPEN,
                 FILE_DELETE_ON_CLOSE),
            STATUS_SUCCESS);
  EXPECT_EQ(close_(other), STATUS_SUCCESS);
  // The handle that asked for the deletion is gone, but the reader still holds the file, so the
  // name must stay until that last close.
  EXPECT_TRUE(fs::exists(Host("f")));
  EXPECT_EQ(close_(reader), STATUS_SUCCESS);
  EXPECT_FALSE(fs::exists(Host("f")));

  // A read-only attribute makes a file nobody may open for writing later.
  HANDLE made = nullptr;
  // The attribute does not hinder the creating call itself, which gets its write handle; it takes
  // effect for later opens.
  ASSERT_EQ(Open(u"\\ro", &made, GENERIC_WRITE, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE, nullptr,
                 FILE_ATTRIBUTE_READONLY),
            STATUS_SUCCESS);
  EXPECT_EQ(close_(made), STATUS_SUCCESS);
  // The superuser passes over the host's permission bits, so the refusal can only be expected for
  // other users.
  if (geteuid() != 0) {
    EXPECT_EQ(Open(u"\\ro", &made, GENERIC_WRITE, 0, FILE_OPEN), STATUS_ACCESS_DENIED);
  }
  fs::create_directory(Host("dir"));
  // Open passes FILE_NON_DIRECTORY_FILE unless told otherwise, which is what rules out the
  // directory.
  EXPECT_EQ(Open(u"\\dir", &made, GENERIC_READ, 0, FILE_OPEN), STATUS_FILE_IS_A_DIRECTORY);
  EXPECT_EQ(zkkernel::OpenFiles(), 0u);
}

TEST_F(KernelFileTest, ImageOffersItsRoutinesByNameAndStringHelpersConvert) {
  // Only the one image name is known. SetUp loads it in capitals and the call below uses small
  // letters, so case does not matter.
  EXPECT_EQ(EngLoadImage(const_cast<WCHAR*>(u"win32k.sys")), nullptr);
  EXPECT_EQ(Routine<PVOID>(image_, "ZwDeleteFile"), nullptr);
  // Hiding applies to the process, not to this handle. It must be undone here, or SetUp of the
  // following tests would find no ZwClose.
  zkkernel::HideImageRoutine("ZwClose", true);
  EXPECT_EQ(Routine<PVOID>(image_, "ZwClose"), nullptr);
  zkkernel::HideImageRoutine("ZwClose", false);
  EXPECT_NE(Routine<PVOID>(image_, "ZwClose"), nullptr);
  zkkernel::SetImageAvailable(false);
  EXPECT_EQ(EngLoadImage(const_cast<WCHAR*>(u"ntdll.dll")), nullptr);
  // Switched back on for the same reason: each SetUp of this fixture loads the image and fails
  // without it.
  zkkernel::SetImageAvailable(true);

  auto initAnsi = Routine<PFN_RtlInitAnsiString>(image_, "RtlInitAnsiString");
  auto toUnicode = Routine<PFN_RtlAnsiStringToUnicodeString>(image_, "RtlAnsiStringToUnicodeString");
  auto freeUnicode = Routine<PFN_RtlFreeUnicodeString>(image_, "RtlFreeUnicodeString");
  auto initUnicode = Routine<PFN_RtlInitUnicodeString>(image_, "RtlInitUnicodeString");
  auto add = Routine<PFN_RtlLargeIntegerAdd>(image_, "RtlLargeIntegerAdd");
  auto subtract = Routine<PFN_RtlLargeIntegerSubtract>(image_, "RtlLargeIntegerSubtract");
  auto widen = Routine<PFN_RtlConvertLongToLargeInteger>(image_, "RtlConvertLongToLargeInteger");
  ASSERT_TRUE(initAnsi && toUnicode && freeUnicode && initUnicode && add && subtract && widen);

  ANSI_STRING narrow{};
  initAnsi(&narrow, "caf\xE9.prn");  // code page 1252
  // One byte per character in the code page gives 8, and MaximumLength adds one for the
  // terminator.
  EXPECT_EQ(narrow.Length, 8);
  EXPECT_EQ(narrow.MaximumLength, 9);
  UNICODE_STRING wide{};
  // TRUE has the routine allocate the buffer, which the caller must hand to RtlFreeUnicodeString.
  // The text is terminated, but Length does not count the terminator.
  ASSERT_EQ(toUnicode(&wide, &narrow, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(wide.Buffer, wide.Length / 2), u"caf\u00E9.prn");
  EXPECT_EQ(wide.Buffer[wide.Length / 2], 0);
  freeUnicode(&wide);
  EXPECT_EQ(wide.Buffer, nullptr);
  WCHAR small[4];
  // FALSE uses the caller's buffer instead. It holds 4 units, or 8 bytes, while the 8 characters
  // need 16 bytes before any terminator.
  UNICODE_STRING fixed{0, sizeof small, small};
  EXPECT_FALSE(NT_SUCCESS(toUnicode(&fixed, &narrow, FALSE)));  // does not fit
  // This only points wide at the literal and allocates nothing, so there is nothing to free. Three
  // units are 6 bytes, 8 with the terminator.
  initUnicode(&wide, u"abc");
  EXPECT_EQ(wide.Length, 6);
  EXPECT_EQ(wide.MaximumLength, 8);

  EXPECT_EQ(widen(-5).QuadPart, -5);
  // The sum passes the largest signed 32-bit value, so it stays positive only if the addition is
  // done in 64 bits.
  EXPECT_EQ(add(LARGE_INTEGER{0x7FFFFFFF}, LARGE_INTEGER{1}).QuadPart, 0x80000000LL);
  EXPECT_EQ(subtract(LARGE_INTEGER{3}, LARGE_INTEGER{5}).QuadPart, -2);
}

TEST_F(KernelFileTest, ModulesMapFilesForReadingAndWriting) {
  zktest::WriteFile(Host("m"), "0123456789");
  HANDLE module = EngLoadModule(const_cast<WCHAR*>(u"\\??\\m"));
  ASSERT_NE(module, nullptr);
  ULONG size = 0;
  const auto* view = static_cast<const char*>(EngMapModule(module, &size));
  ASSERT_NE(view, nullptr);
  // The view is raw file contents without a terminator, so its size has to bound the string.
  EXPECT_EQ(std::string(view, size), "0123456789");
  WCHAR path[MAX_PATH + 1];
  ASSERT_TRUE(EngGetFilePath(module, &path));
  // The answer is the kernel name, not the host path, so it can be passed back to the engine's
  // file calls.
  EXPECT_EQ(std::u16string(path), u"\\??\\m");
  EngFreeModule(module);
  // A freed module no longer maps, and size, which held 10, must be set to 0 so a caller cannot
  // use a stale length.
  EXPECT_EQ(EngMapModule(module, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(EngLoadModule(const_cast<WCHAR*>(u"\\missing")), nullptr);

  // For writing: a size makes the file exactly that long, 0 keeps it.
  module = EngLoadModuleForWrite(const_cast<WCHAR*>(u"\\m"), 4);
  // Opening with size 4 cuts "0123456789" to "0123"; the store through the view then makes it
  // "X123".
  ASSERT_NE(module, nullptr);
  auto* bytes = static_cast<char*>(EngMapModule(module, &size));
  ASSERT_EQ(size, 4u);
  bytes[0] = 'X';
  EngFreeModule(module);
  EXPECT_EQ(zktest::ReadFile(Host("m")), "X123");
  module = EngLoadModuleForWrite(const_cast<WCHAR*>(u"\\m"), 0);
  EngMapModule(module, &size);
  EXPECT_EQ(size, 4u);
  EngFreeModule(module);
  // A missing file is created, and with size 0 it stays empty. An empty file has no bytes to map,
  // so the module is valid while its view is null, and it still has to be freed.
  module = EngLoadModuleForWrite(const_cast<WCHAR*>(u"\\new"), 0);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(EngMapModule(module, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EngFreeModule(module);
  EXPECT_TRUE(fs::exists(Host("new")));

  // The path of a shared object by an address inside it.
  ASSERT_TRUE(EngGetFilePath(reinterpret_cast<HANDLE>(&std::strlen), &path));
  EXPECT_EQ(path[0], u'/');
  EXPECT_FALSE(EngGetFilePath(nullptr, &path));
}

TEST(KernelMemory, PoolBlocksAreTaggedAlignedZeroedAndCanRunOut) {
  // The characters are packed with the first in the lowest byte: 0x54 is 'T' and 0x74 at the top
  // is 't'.
  constexpr ULONG kTag = 0x74736554;  // "Test"
  void* a = EngAllocMem(FL_ZERO_MEMORY, 100, kTag);
  void* b = EngAllocMem(0, 1, kTag);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  // Even a one-byte block has to start on a 16-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
  const std::vector<char> zeros(100, 0);
  // Only a was asked for with FL_ZERO_MEMORY; the contents of b are not checked.
  EXPECT_EQ(std::memcmp(a, zeros.data(), 100), 0);
  EXPECT_EQ(zkkernel::LiveBlocks(kTag), 2u);
  EngFreeMem(a);
  // Freeing null is allowed and must not change the count, which drops from 2 to 1 through a
  // alone.
  EngFreeMem(nullptr);
  EXPECT_EQ(zkkernel::LiveBlocks(kTag), 1u);

  // One more allocation succeeds and the next returns null. The setting lasts until -1 lifts it,
  // so it has to be lifted before other tests allocate.
  zkkernel::FailAllocationsAfter(1);
  void* last = EngAllocMem(0, 8, kTag);
  EXPECT_NE(last, nullptr);
  EXPECT_EQ(EngAllocMem(0, 8, kTag), nullptr);
  zkkernel::FailAllocationsAfter(-1);
  EngFreeMem(last);
  EngFreeMem(b);
  EXPECT_EQ(zkkernel::LiveBlocks(kTag), 0u);
}

TEST(KernelThreads, SemaphoresAreReentrantAndExcludeOtherThreadsAtOnce) {
  // Counts are compared with this starting value, as semaphores may already be alive in the
  // process.
  const size_t before = zkkernel::LiveSemaphores();
  HSEMAPHORE semaphore = EngCreateSemaphore();
  ASSERT_NE(semaphore, nullptr);
  EXPECT_EQ(zkkernel::LiveSemaphores(), before + 1);
  EngAcquireSemaphore(semaphore);
  EngAcquireSemaphore(semaphore);  // the holder may take it again
  EngReleaseSemaphore(semaphore);
  // Each acquire needs its own release. With one missing, this thread would still own the
  // semaphore, and the workers below would block for good.
  EngReleaseSemaphore(semaphore);

  // Unguarded increments lose counts under contention; held ones do not.
  int counter = 0;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element without a lock and the
  // vector never moves.
  std::vector<uint32_t> ids(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      ids[static_cast<size_t>(t)] =
          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(PsGetCurrentThreadId()));
      for (int i = 0; i < 10000; ++i) {
        EngAcquireSemaphore(semaphore);
        ++counter;
        EngReleaseSemaphore(semaphore);
      }
    });
  // The threads use the locals by reference, so all must have ended before counter and ids are
  // read or the semaphore is deleted.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  EngDeleteSemaphore(semaphore);
  EXPECT_EQ(zkkernel::LiveSemaphores(), before);

  // Every thread has its own id, and keeps it.
  std::set<uint32_t> distinct(ids.begin(), ids.end());
  distinct.insert(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(PsGetCurrentThreadId())));
  // Eight workers and this thread make nine. A worker may end before another starts, so an id must
  // not be given out again. The ids are compared as 32-bit values, so they must differ in those
  // bits too.
  EXPECT_EQ(distinct.size(), 9u);
  EXPECT_EQ(PsGetCurrentThreadId(), PsGetCurrentThreadId());
}

// EngDebugPrint takes a va_list, so a variadic wrapper is needed to pass it ordinary arguments.
void Print(const char* prefix, const char* format, ...) {
  va_list args;
  va_start(args, format);
  EngDebugPrint(prefix, format, args);
  va_end(args);
}

TEST(KernelDebug, DebugPrintIsCapturedWithItsPrefix) {
  // The captured output is shared by the whole process, so text from earlier code is dropped
  // first.
  zkkernel::ClearDebugOutput();
  Print("ZK: ", "%s %d\n", "value", 42);
  Print("", "(%lX) ", 0x1CUL);
  // The calls are joined exactly as printed: the only line break is the one in the first format,
  // and the number appears in upper-case hex without a prefix.
  EXPECT_EQ(zkkernel::DebugOutput(), "ZK: value 42\n(1C) ");
  zkkernel::ClearDebugOutput();
  EXPECT_EQ(zkkernel::DebugOutput(), "");
}

TEST(KernelText, MultiByteConvertsWholeCharactersThatFit) {
  // The literal is split because a hex escape takes every hex digit that follows, so "\xE9b" would
  // swallow the letter b.
  const char text[] = "a\xE9" "b\x80";  // code page 1252: e acute and the euro sign
  WCHAR out[8] = {};
  ULONG written = 0;
  // The output size and the written count are in bytes, the input length in characters: 4
  // characters give 8 bytes.
  EngMultiByteToUnicodeN(out, sizeof out, &written, text, 4);
  EXPECT_EQ(written, 8u);
  EXPECT_EQ(std::u16string(out, 4), u"a\u00E9b\u20AC");
  EngMultiByteToUnicodeN(out, 5, &written, text, 4);  // room for two units only
  // Five bytes hold two whole 2-byte units, and the odd byte is left unused rather than filled
  // with half a character.
  EXPECT_EQ(written, 4u);
  EngMultiByteToUnicodeN(nullptr, 0, &written, text, 4);
  EXPECT_EQ(written, 0u);
}

TEST(KernelTime, LocalTimeComesFromThePlatformClock) {
  // Pins the local zone to UTC, so the expected fields do not depend on the machine running the
  // test.
  zktest::ZoneScope zone("UTC");
  // The clock counts seconds since 1970. The first number is midnight of the day, and 3723 = 3600
  // + 2 * 60 + 3 adds 01:02:03.
  zkwin::SetClockForTests([]() -> int64_t { return 951782400 + 3723; });  // 2000-02-29 01:02:03
  ENG_TIME_FIELDS t{};
  EngQueryLocalTime(&t);
  // Put back before the checks, as the replaced clock would otherwise serve all later code in the
  // process.
  zkwin::SetClockForTests(nullptr);
  EXPECT_EQ(t.usYear, 2000);
  EXPECT_EQ(t.usMonth, 2);
  EXPECT_EQ(t.usDay, 29);
  EXPECT_EQ(t.usHour, 1);
  EXPECT_EQ(t.usMinute, 2);
  EXPECT_EQ(t.usSecond, 3);
  EXPECT_EQ(t.usMilliseconds, 0);
  // Weekdays count from Sunday as 0.
  EXPECT_EQ(t.usWeekday, 2);  // a Tuesday
}

// Opens the test store's printer for each test. The store is a member, so it is built before SetUp
// opens the printer and destroyed after TearDown closes it.
class KernelPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenPrinterW(zktest::TestStore::kPrinter, &printer_, nullptr));
  }
  void TearDown() override { ClosePrinter(printer_); }
  zktest::TestStore store_;
  HANDLE printer_ = nullptr;
};

TEST_F(KernelPrinterTest, PrinterDataOfTheEngineTypesRoundTrips) {
  struct Case {
    DWORD type;
    std::vector<BYTE> bytes;
    DWORD setAnswer;
  };
  // Types 1, 3 and 4 are stored and read back; 2 and 7 are refused by the engine's setter.
  const Case cases[] = {
      {1, {'a', 0, 'b', 0}, ERROR_SUCCESS},
      {3, {1, 2, 3}, ERROR_SUCCESS},
      {4, {4, 3, 2, 1}, ERROR_SUCCESS},
      {2, {'x', 0, 0, 0}, ERROR_INVALID_PARAMETER},
      {7, {0, 0}, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The type's digit is part of the name, such as Value3, so a row cannot find a value stored by
    // another.
    std::u16string name = u"Value" + std::u16string(1, static_cast<char16_t>(u'0' + c.type));
    std::vector<BYTE> bytes = c.bytes;
    EXPECT_EQ(EngSetPrinterData(printer_, name.data(), c.type, bytes.data(),
                                static_cast<DWORD>(bytes.size())),
              c.setAnswer);
    DWORD type = 0, needed = 0;
    BYTE got[8] = {};
    const DWORD answer = EngGetPrinterData(printer_, name.data(), &type, got, sizeof got, &needed);
    if (c.setAnswer != ERROR_SUCCESS) {
      // A refused set must leave nothing behind, so the value is not found.
      EXPECT_EQ(answer, ERROR_FILE_NOT_FOUND);
      continue;
    }
    EXPECT_EQ(answer, ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(std::vector<BYTE>(got, got + needed), c.bytes);
    // One byte is too small for each of the stored values. The call fails, yet needed still
    // reports the full size for a second try.
    EXPECT_EQ(EngGetPrinterData(printer_, name.data(), &type, got, 1, &needed), ERROR_MORE_DATA);
    EXPECT_EQ(needed, c.bytes.size());
  }
  // A value of another type that the spooler holds is not the engine's.
  const BYTE text[] = {'%', 0, 0, 0};
  // Stored through the spooler directly, which accepts type 2 where the engine's setter refuses
  // it. Reading it through the engine then reports a bad parameter, not a missing value.
  ASSERT_EQ(SetPrinterDataW(printer_, u"Expand", 2, text, sizeof text), ERROR_SUCCESS);
  DWORD type = 0, needed = 0;
  BYTE got[8];
  EXPECT_EQ(EngGetPrinterData(printer_, const_cast<WCHAR*>(u"Expand"), &type, got, sizeof got,
                              &needed),
            ERROR_INVALID_PARAMETER);
}

TEST_F(KernelPrinterTest, PrinterLevelTwoAndTheDataFileNameComeThroughTheEngine) {
  DWORD needed = 0;
  // The first call passes no buffer and only learns the size, which the second call then uses.
  EXPECT_FALSE(EngGetPrinter(printer_, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> record(needed);
  ASSERT_TRUE(EngGetPrinter(printer_, 2, record.data(), needed, &needed));
  EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_2W*>(record.data())->pPrinterName),
            zktest::TestStore::kPrinter);
  EXPECT_FALSE(EngGetPrinter(printer_, 1, record.data(), needed, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);

  // The data file lies in the store's directory: inside the root it has a
  // kernel name; outside it has none.
  char device = 0;
  // The address of a local serves as the device handle, and BindDevice ties it to the printer.
  HDEV hdev = &device;
  EXPECT_EQ(EngGetPrinterDataFileName(hdev), nullptr);  // not bound
  zkkernel::BindDevice(hdev, printer_);
  zkkernel::SetFileRoot(store_.Directory());
  const WCHAR* name = EngGetPrinterDataFileName(hdev);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::u16string(name), u"\\??\\driver.zkd");
  // Turning the kernel name back into a host path must lead to the very file in the store.
  EXPECT_EQ(zkkernel::HostPath(name), store_.File("driver.zkd"));
  zktest::TempDir elsewhere;
  zkkernel::SetFileRoot(elsewhere.Path());
  // The binding is unchanged and only the root has moved, so the name follows the root in force at
  // the time of the call.
  EXPECT_EQ(EngGetPrinterDataFileName(hdev), nullptr);
  zkkernel::SetFileRoot("");
  // The handle is the address of a local, so the binding must not outlive this function.
  zkkernel::BindDevice(hdev, nullptr);
}

}  // namespace kernel_test
}  // namespace
