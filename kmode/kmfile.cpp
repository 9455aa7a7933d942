/*
 * Gives kernel-mode code file access through native routines looked up at run time. KMFileInit
 * must fill the shared table first; the calls that use it test gBound before they touch a pointer.
 * The open variants all end in KMFileOpen, which turns C-style flags into the arguments of
 * ZwCreateFile, and narrow names are widened on the way. Handles go back to the caller, who closes
 * them with KMFileClose. Positions and lengths are 64-bit in the kernel but are returned as 32-bit
 * values, with -1 for failure.
 */
#include "kmode/kmfile.h"

#include <cstring>

#include "kmode/kmruntime.h"

namespace {

// The routines of "ntdll.dll", in the order they are looked up.
struct RoutineTable {
  // Kept so that KMFileTerm can unload the image; null while nothing is bound.
  HANDLE image;
  PFN_ZwCreateFile ZwCreateFile;
  PFN_ZwClose ZwClose;
  PFN_ZwReadFile ZwReadFile;
  PFN_ZwWriteFile ZwWriteFile;
  PFN_ZwQueryInformationFile ZwQueryInformationFile;
  PFN_ZwSetInformationFile ZwSetInformationFile;
  PFN_RtlAnsiStringToUnicodeString RtlAnsiStringToUnicodeString;
  PFN_RtlFreeUnicodeString RtlFreeUnicodeString;
  PFN_RtlInitAnsiString RtlInitAnsiString;
  PFN_RtlInitUnicodeString RtlInitUnicodeString;
  PFN_RtlConvertLongToLargeInteger RtlConvertLongToLargeInteger;
  PFN_RtlLargeIntegerAdd RtlLargeIntegerAdd;
  PFN_RtlLargeIntegerSubtract RtlLargeIntegerSubtract;
};

RoutineTable gTable{};
// Set only after the whole table is in place, so one test covers every routine.
bool gBound = false;

template <class F>
bool Find(HANDLE image, const char* name, F& out) {
  // Writes out even when the lookup fails, which is why KMFileInit searches into a local table.
  out = reinterpret_cast<F>(EngFindImageProcAddress(image, const_cast<char*>(name)));
  return out != nullptr;
}

// Indexed by the access mode bits. Mode 3 has no entry, so KMFileOpen must refuse it before the
// lookup.
constexpr ACCESS_MASK kAccessByMode[3] = {0x80100000, 0x40100000, 0xC0100000};

// Share codes 16, 32, 48, 64 to the kernel's sharing; -1 for others.
LONG ShareOf(int share) {
  // The codes say what is denied and the result says what stays allowed: denying writes leaves
  // reads shared. Zero is a valid answer, no sharing at all, so failure needs the negative value.
  switch (share) {
    case KM_SH_DENYRW:
      return 0;
    case KM_SH_DENYWR:
      return FILE_SHARE_READ;
    case KM_SH_DENYRD:
      return FILE_SHARE_WRITE;
    case KM_SH_DENYNO:
      return FILE_SHARE_READ | FILE_SHARE_WRITE;
    default:
      return -1;
  }
}

// Create, truncate and exclusive to the create disposition, indexed by
// those three flags as bits 0, 1, 2.
constexpr ULONG kDisposition[8] = {
    FILE_OPEN,       FILE_OPEN_IF,    FILE_OVERWRITE, FILE_OVERWRITE_IF,
    FILE_OPEN,       FILE_CREATE,     FILE_OVERWRITE, FILE_CREATE,
};

HANDLE Create(UNICODE_STRING* name, ACCESS_MASK access, ULONG attributes, ULONG share,
              ULONG disposition, ULONG options) {
  // There is no root directory, so the name must be a full path in the kernel's object namespace.
  OBJECT_ATTRIBUTES object{sizeof(OBJECT_ATTRIBUTES), nullptr, name, OBJ_CASE_INSENSITIVE,
                           nullptr, nullptr};
  IO_STATUS_BLOCK status{};
  HANDLE handle = nullptr;
  // The status is dropped here; callers learn only that the handle is null.
  if (!NT_SUCCESS(gTable.ZwCreateFile(&handle, access, &object, &status, nullptr, attributes,
                                      share, disposition, options, nullptr, 0)))
    return nullptr;
  return handle;
}

bool QueryPosition(HANDLE file, LONGLONG& position) {
  // The position is written only on success, so the caller's value survives a failed query.
  FILE_POSITION_INFORMATION info{};
  IO_STATUS_BLOCK status{};
  if (!NT_SUCCESS(gTable.ZwQueryInformationFile(file, &status, &info, sizeof info,
                                                FilePositionInformation)))
    return false;
  position = info.CurrentByteOffset.QuadPart;
  return true;
}

bool QueryEnd(HANDLE file, LONGLONG& end) {
  FILE_STANDARD_INFORMATION info{};
  IO_STATUS_BLOCK status{};
  if (!NT_SUCCESS(gTable.ZwQueryInformationFile(file, &status, &info, sizeof info,
                                                FileStandardInformation)))
    return false;
  end = info.EndOfFile.QuadPart;
  return true;
}

int32_t Bounded(LONGLONG value) {
  // The limit itself is accepted. Negative and too large values both become -1, which no valid
  // position can equal.
  return value >= 0 && value <= kKMFileLimit ? static_cast<int32_t>(value) : -1;
}

}  // namespace

void KMFileInit() {
  gBound = false;
  gTable = RoutineTable{};
  static WCHAR name[] = u"ntdll.dll";
  HANDLE image = EngLoadImage(name);
  if (!image) return;
  RoutineTable t{};
  t.image = image;
  // The chain stops at the first routine that is missing.
  const bool all =
      Find(image, "ZwCreateFile", t.ZwCreateFile) && Find(image, "ZwClose", t.ZwClose) &&
      Find(image, "ZwReadFile", t.ZwReadFile) && Find(image, "ZwWriteFile", t.ZwWriteFile) &&
      Find(image, "ZwQueryInformationFile", t.ZwQueryInformationFile) &&
      Find(image, "ZwSetInformationFile", t.ZwSetInformationFile) &&
      Find(image, "RtlAnsiStringToUnicodeString", t.RtlAnsiStringToUnicodeString) &&
      Find(image, "RtlFreeUnicodeString", t.RtlFreeUnicodeString) &&
      Find(image, "RtlInitAnsiString", t.RtlInitAnsiString) &&
      Find(image, "RtlInitUnicodeString", t.RtlInitUnicodeString) &&
      Find(image, "RtlConvertLongToLargeInteger", t.RtlConvertLongToLargeInteger) &&
      Find(image, "RtlLargeIntegerAdd", t.RtlLargeIntegerAdd) &&
      Find(image, "RtlLargeIntegerSubtract", t.RtlLargeIntegerSubtract);
  // All or nothing: with one routine missing the image is released and the table stays empty.
  if (!all) {
    EngUnloadImage(image);
    return;
  }
  gTable = t;
  gBound = true;
  // Registered only on success; the failure paths leave no image to unload.
  KMAtExit(&KMFileTerm);
}

void KMFileTerm() {
  // The image goes before the table is cleared, since the table holds its only handle. A repeated
  // call finds null and unloads nothing.
  if (gTable.image) EngUnloadImage(gTable.image);
  gTable = RoutineTable{};
  gBound = false;
}

bool KMFileBound() { return gBound; }

HANDLE KMFileOpen(const UNICODE_STRING* name, int flags, int share, int protection) {
  if (!gBound || !name) return nullptr;
  const int mode = flags & KM_O_ACCMODE;
  if (mode == 3) return nullptr;
  ACCESS_MASK access = kAccessByMode[mode];
  // The kernel requires delete access for the delete-on-close option set further down.
  if (flags & KM_O_TEMPORARY) access |= DELETE;
  const LONG sharing = ShareOf(share);
  if (sharing < 0) return nullptr;
  // Create with truncate gives 1 + 2 = 3, FILE_OVERWRITE_IF; create with exclusive gives 1 + 4 =
  // 5, FILE_CREATE, which fails if the file exists. Exclusive alone gives 4, a plain FILE_OPEN, so
  // it has no effect without create.
  const int which = ((flags & KM_O_CREAT) ? 1 : 0) | ((flags & KM_O_TRUNC) ? 2 : 0) |
                    ((flags & KM_O_EXCL) ? 4 : 0);
  // The protection argument is looked at only when the create flag is set.
  ULONG attributes =
      (flags & KM_O_CREAT) && !(protection & KM_S_IWRITE) ? FILE_ATTRIBUTE_READONLY
                                                           : FILE_ATTRIBUTE_NORMAL;
  if (flags & (KM_O_TEMPORARY | KM_O_SHORT_LIVED)) attributes |= FILE_ATTRIBUTE_TEMPORARY;
  // Synchronous handles make the kernel keep a current position. KMFileRead and KMFileWrite rely
  // on it, as they pass no offset.
  ULONG options = FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE;
  // Sequential wins when both hints are given.
  if (flags & KM_O_SEQUENTIAL)
    options |= FILE_SEQUENTIAL_ONLY;
  else if (flags & KM_O_RANDOM)
    options |= FILE_RANDOM_ACCESS;
  if (flags & KM_O_TEMPORARY) options |= FILE_DELETE_ON_CLOSE;
  // Copies only the counted header, because Create takes a pointer to non-const; the characters
  // are still the caller's.
  UNICODE_STRING counted = *name;
  return Create(&counted, access, attributes, static_cast<ULONG>(sharing), kDisposition[which],
                options);
}

HANDLE KMFileOpenShareW(const WCHAR* name, int flags, int share, int protection) {
  if (!gBound || !name) return nullptr;
  UNICODE_STRING counted{};
  // Points into name without copying it, so name must stay valid until the open returns.
  gTable.RtlInitUnicodeString(&counted, name);
  return KMFileOpen(&counted, flags, share, protection);
}

HANDLE KMFileOpenW(const WCHAR* name, int flags, int protection) {
  return KMFileOpenShareW(name, flags, KM_SH_DENYNO, protection);
}

// The caller owns the result and releases it with KMFree.
WCHAR* KMWideName(const char* name) {
  if (!name) return nullptr;
  const size_t n = std::strlen(name);
  // A UNICODE_STRING counts bytes in 16 bits. The longest name allowed takes (0x7FFE + 1) * 2 =
  // 0xFFFE bytes with its terminator, which still fits.
  if (n > 0x7FFE) return nullptr;
  // At most one unit a byte, and the terminator.
  auto* wide = static_cast<WCHAR*>(KMMalloc((n + 1) * sizeof(WCHAR)));
  if (!wide) return nullptr;
  ULONG written = 0;
  EngMultiByteToUnicodeN(wide, static_cast<ULONG>(n * sizeof(WCHAR)), &written, name,
                         static_cast<ULONG>(n));
  // The count is in bytes, and double-byte characters can give fewer units than input bytes: 6
  // bytes written put the terminator at index 3.
  wide[written / sizeof(WCHAR)] = 0;
  return wide;
}

HANDLE KMFileOpenShareA(const char* name, int flags, int share, int protection) {
  WCHAR* wide = KMWideName(name);
  if (!wide) return nullptr;
  HANDLE file = KMFileOpenShareW(wide, flags, share, protection);
  // The open handle does not depend on the name, so it is freed whether or not the open succeeded.
  KMFree(wide);
  return file;
}

HANDLE KMFileOpenA(const char* name, int flags, int protection) {
  return KMFileOpenShareA(name, flags, KM_SH_DENYNO, protection);
}

int KMFileClose(HANDLE file) {
  if (!gBound) return -1;
  return NT_SUCCESS(gTable.ZwClose(file)) ? 0 : -1;
}

int32_t KMFileRead(HANDLE file, void* buffer, uint32_t count) {
  // Keeps the byte count within the signed result, where -1 means failure.
  if (!gBound || count > 0x7FFFFFFF) return -1;
  IO_STATUS_BLOCK status{};
  const NTSTATUS result =
      gTable.ZwReadFile(file, nullptr, nullptr, nullptr, &status, buffer, count, nullptr, nullptr);
  // Reading at the end is an error status to the kernel; here it becomes a count of 0, so that
  // callers can tell it from failure.
  if (result == STATUS_END_OF_FILE) return 0;
  if (!NT_SUCCESS(result)) return -1;
  return static_cast<int32_t>(status.Information);
}

int32_t KMFileWrite(HANDLE file, const void* buffer, uint32_t count) {
  if (!gBound || count > 0x7FFFFFFF) return -1;
  IO_STATUS_BLOCK status{};
  if (!NT_SUCCESS(gTable.ZwWriteFile(file, nullptr, nullptr, nullptr, &status,
                                     const_cast<void*>(buffer), count, nullptr, nullptr)))
    return -1;
  return static_cast<int32_t>(status.Information);
}

int32_t KMFileSeek(HANDLE file, int32_t offset, int origin) {
  if (!gBound) return -1;
  LARGE_INTEGER base{0};
  // Origin 0 counts from the start, 1 from the current position and 2 from the end: offset -100
  // from the end of a 1000-byte file gives 900.
  if (origin == 1) {
    if (!QueryPosition(file, base.QuadPart)) return -1;
  } else if (origin == 2) {
    if (!QueryEnd(file, base.QuadPart)) return -1;
  } else if (origin != 0) {
    return -1;
  }
  // Added in 64 bits, so a large position plus a large offset cannot wrap before the range check.
  const LARGE_INTEGER target =
      gTable.RtlLargeIntegerAdd(base, gTable.RtlConvertLongToLargeInteger(offset));
  // Refused before it is set: a failed seek leaves the position alone.
  if (Bounded(target.QuadPart) < 0) return -1;
  FILE_POSITION_INFORMATION info{target};
  IO_STATUS_BLOCK status{};
  if (!NT_SUCCESS(gTable.ZwSetInformationFile(file, &status, &info, sizeof info,
                                              FilePositionInformation)))
    return -1;
  return static_cast<int32_t>(target.QuadPart);
}

int32_t KMFileTell(HANDLE file) {
  LONGLONG position = 0;
  // The binding test must come first, because QueryPosition calls through the table unchecked.
  if (!gBound || !QueryPosition(file, position)) return -1;
  return Bounded(position);
}

int32_t KMFileLength(HANDLE file) {
  LONGLONG end = 0;
  if (!gBound || !QueryEnd(file, end)) return -1;
  return Bounded(end);
}

int KMFileDeleteW(const WCHAR* name) {
  if (!gBound) return 0;
  if (!name) return -1;
  UNICODE_STRING counted{};
  gTable.RtlInitUnicodeString(&counted, name);
  // FILE_OPEN makes a missing file fail instead of creating it. Sharing is 0, so the open also
  // fails while another handle has the file open for reading or writing. SYNCHRONIZE is required
  // by the synchronous option.
  HANDLE file = Create(&counted, DELETE | SYNCHRONIZE, FILE_ATTRIBUTE_NORMAL, 0, FILE_OPEN,
                       FILE_DELETE_ON_CLOSE | FILE_NON_DIRECTORY_FILE |
                           FILE_SYNCHRONOUS_IO_NONALERT);
  if (!file) return -1;
  // The file is removed by this close, not by the open.
  return NT_SUCCESS(gTable.ZwClose(file)) ? 0 : -1;
}

int KMFileDelete(const char* name) {
  if (!gBound) return 0;
  if (!name) return -1;
  ANSI_STRING narrow{};
  gTable.RtlInitAnsiString(&narrow, name);
  UNICODE_STRING wide{};
  // TRUE makes the routine allocate the wide buffer, which must be released with
  // RtlFreeUnicodeString and not KMFree.
  if (!NT_SUCCESS(gTable.RtlAnsiStringToUnicodeString(&wide, &narrow, TRUE))) return -1;
  KMTrace("***** IN KMFileDelete(ANSI) *****\n");
  KMTrace("filename ='%s'\n", name);
  KMTrace("unicode ='%s'\n", name);
  // The result is held so that the buffer is freed on success and failure alike.
  const int result = KMFileDeleteW(wide.Buffer);
  gTable.RtlFreeUnicodeString(&wide);
  return result;
}
