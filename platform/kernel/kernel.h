// The kernel-mode graphics engine, as far as a rendering library that runs
// inside it may call: pool memory, semaphores, the debug port, the current
// thread, images and their routines (the kernel's native file routines of
// "ntdll.dll"), files mapped as modules, code-page conversion, printer data
// and printer information, the local time.
//
// Kernel file names ("\??\C:\dir\file", "\SystemRoot\...") are resolved
// inside one host directory, the file root: "\" and "/" separate the parts,
// a leading "??", "DosDevices" or "GLOBAL??" part is dropped, and the rest
// is a path below the root. A name with a "." or ".." part, an empty one, or
// one that reaches out of the root through a symbolic link is refused.
//
// Like the services of ddi.h these belong to the program that loads the
// driver, which exports them by their C names.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/engine/ddi.h"
#include "platform/win/floatobj.h"
#include "platform/win/hosttext.h"
#include "platform/win/wintypes.h"

using NTSTATUS = LONG;
using ACCESS_MASK = ULONG;
using HSEMAPHORE = struct ZKEngSemaphore*;

constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = static_cast<NTSTATUS>(0xC0000003);
constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = static_cast<NTSTATUS>(0xC0000004);
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS STATUS_END_OF_FILE = static_cast<NTSTATUS>(0xC0000011);
constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017);
constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = static_cast<NTSTATUS>(0xC0000033);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS STATUS_SHARING_VIOLATION = static_cast<NTSTATUS>(0xC0000043);
constexpr NTSTATUS STATUS_DISK_FULL = static_cast<NTSTATUS>(0xC000007F);
constexpr NTSTATUS STATUS_FILE_IS_A_DIRECTORY = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001);
constexpr bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }

// Access rights.
constexpr ACCESS_MASK DELETE = 0x10000;
constexpr ACCESS_MASK SYNCHRONIZE = 0x100000;
constexpr ACCESS_MASK GENERIC_READ = 0x80000000;
constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000;
// Sharing.
constexpr ULONG FILE_SHARE_READ = 1;
constexpr ULONG FILE_SHARE_WRITE = 2;
constexpr ULONG FILE_SHARE_DELETE = 4;
// Create dispositions.
constexpr ULONG FILE_SUPERSEDE = 0;
constexpr ULONG FILE_OPEN = 1;
constexpr ULONG FILE_CREATE = 2;
constexpr ULONG FILE_OPEN_IF = 3;
constexpr ULONG FILE_OVERWRITE = 4;
constexpr ULONG FILE_OVERWRITE_IF = 5;
// What a create did (IO_STATUS_BLOCK::Information).
constexpr ULONG_PTR FILE_SUPERSEDED = 0;
constexpr ULONG_PTR FILE_OPENED = 1;
constexpr ULONG_PTR FILE_CREATED = 2;
constexpr ULONG_PTR FILE_OVERWRITTEN = 3;
// File attributes.
constexpr ULONG FILE_ATTRIBUTE_READONLY = 0x1;
constexpr ULONG FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr ULONG FILE_ATTRIBUTE_TEMPORARY = 0x100;
// Create options.
constexpr ULONG FILE_SEQUENTIAL_ONLY = 0x4;
constexpr ULONG FILE_SYNCHRONOUS_IO_NONALERT = 0x20;
constexpr ULONG FILE_NON_DIRECTORY_FILE = 0x40;
constexpr ULONG FILE_RANDOM_ACCESS = 0x800;
constexpr ULONG FILE_DELETE_ON_CLOSE = 0x1000;
// Object attributes.
constexpr ULONG OBJ_CASE_INSENSITIVE = 0x40;
// Information classes.
constexpr ULONG FileStandardInformation = 5;
constexpr ULONG FilePositionInformation = 14;

struct LARGE_INTEGER {
  LONGLONG QuadPart;
};

// Counted strings: Length and MaximumLength in bytes, no terminator needed.
struct UNICODE_STRING {
  USHORT Length;
  USHORT MaximumLength;
  WCHAR* Buffer;
};

struct ANSI_STRING {
  USHORT Length;
  USHORT MaximumLength;
  char* Buffer;
};

struct OBJECT_ATTRIBUTES {
  ULONG Length;  // sizeof(OBJECT_ATTRIBUTES)
  HANDLE RootDirectory;
  UNICODE_STRING* ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
};

struct IO_STATUS_BLOCK {
  NTSTATUS Status;
  ULONG_PTR Information;
};

struct FILE_STANDARD_INFORMATION {
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER EndOfFile;
  ULONG NumberOfLinks;
  BOOLEAN DeletePending;
  BOOLEAN Directory;
};
static_assert(sizeof(FILE_STANDARD_INFORMATION) == 24);

struct FILE_POSITION_INFORMATION {
  LARGE_INTEGER CurrentByteOffset;
};

// The routines of "ntdll.dll", as found with EngFindImageProcAddress.
using PFN_ZwCreateFile = NTSTATUS (*)(HANDLE* file, ACCESS_MASK access, OBJECT_ATTRIBUTES* object,
                                      IO_STATUS_BLOCK* status, LARGE_INTEGER* allocationSize,
                                      ULONG attributes, ULONG share, ULONG disposition,
                                      ULONG options, PVOID eaBuffer, ULONG eaLength);
using PFN_ZwClose = NTSTATUS (*)(HANDLE handle);
// Synchronous transfers at the file's position, or at *offset when given
// (the position then follows the transfer). The event, routine, context and
// key must be null.
using PFN_ZwReadFile = NTSTATUS (*)(HANDLE file, HANDLE event, PVOID apcRoutine, PVOID apcContext,
                                    IO_STATUS_BLOCK* status, PVOID buffer, ULONG length,
                                    LARGE_INTEGER* offset, ULONG* key);
using PFN_ZwWriteFile = PFN_ZwReadFile;
using PFN_ZwQueryInformationFile = NTSTATUS (*)(HANDLE file, IO_STATUS_BLOCK* status, PVOID info,
                                                ULONG length, ULONG infoClass);
using PFN_ZwSetInformationFile = PFN_ZwQueryInformationFile;
using PFN_RtlAnsiStringToUnicodeString = NTSTATUS (*)(UNICODE_STRING* out, const ANSI_STRING* in,
                                                      BOOLEAN allocate);
using PFN_RtlFreeUnicodeString = void (*)(UNICODE_STRING* text);
using PFN_RtlInitAnsiString = void (*)(ANSI_STRING* out, const char* text);
using PFN_RtlInitUnicodeString = void (*)(UNICODE_STRING* out, const WCHAR* text);
using PFN_RtlConvertLongToLargeInteger = LARGE_INTEGER (*)(LONG value);
using PFN_RtlLargeIntegerAdd = LARGE_INTEGER (*)(LARGE_INTEGER a, LARGE_INTEGER b);
using PFN_RtlLargeIntegerSubtract = PFN_RtlLargeIntegerAdd;

// ---- pool memory -------------------------------------------------------------

constexpr ULONG FL_ZERO_MEMORY = 1;
// A block of bytes from the engine's pool, marked with the tag; null when
// the pool is exhausted. Blocks are 16-byte aligned.
ZK_ENGAPI PVOID EngAllocMem(ULONG flags, ULONG bytes, ULONG tag);
ZK_ENGAPI void EngFreeMem(PVOID block);

// ---- semaphores ----------------------------------------------------------------

// Re-entrant: the thread that holds one may acquire it again, and gives it
// back as often.
ZK_ENGAPI HSEMAPHORE EngCreateSemaphore();
ZK_ENGAPI void EngAcquireSemaphore(HSEMAPHORE semaphore);
ZK_ENGAPI void EngReleaseSemaphore(HSEMAPHORE semaphore);
ZK_ENGAPI void EngDeleteSemaphore(HSEMAPHORE semaphore);

// ---- debug port, thread ----------------------------------------------------------

// The prefix, then the message formatted with the arguments, to the debug
// port (captured; see zkkernel::DebugOutput).
ZK_ENGAPI void EngDebugPrint(const char* prefix, const char* format, va_list args);
// The identifier of the calling kernel thread: no two threads of the
// process ever share one.
ZK_ENGAPI HANDLE PsGetCurrentThreadId();

// ---- images ------------------------------------------------------------------------

// Loads a system image by name ("ntdll.dll" is the one offered); null when
// there is none.
ZK_ENGAPI HANDLE EngLoadImage(LPWSTR name);
// A routine of a loaded image by name; null when it has none.
ZK_ENGAPI PVOID EngFindImageProcAddress(HANDLE image, LPSTR name);
ZK_ENGAPI void EngUnloadImage(HANDLE image);

// ---- files as modules -----------------------------------------------------------------

// Maps an existing file for reading; null when it cannot be.
ZK_ENGAPI HANDLE EngLoadModule(LPWSTR name);
// Maps a file for writing, creating it when missing. With a size the file
// is made exactly that long first (grown with zeros or cut); with 0 it keeps
// its length. Null when it cannot be opened or sized.
ZK_ENGAPI HANDLE EngLoadModuleForWrite(LPWSTR name, ULONG size);
// The module's view and its length (null and 0 for an empty file).
ZK_ENGAPI PVOID EngMapModule(HANDLE module, ULONG* size);
// Unmaps and closes; what was written through the view stays in the file.
ZK_ENGAPI void EngFreeModule(HANDLE module);
// The file's kernel name (a module of the engine) or the host path of the
// shared object that holds the address handed as the handle. FALSE when
// neither is known or the name does not fit.
ZK_ENGAPI BOOL EngGetFilePath(HANDLE module, WCHAR (*path)[MAX_PATH + 1]);

// ---- text -------------------------------------------------------------------------------

// ANSI code-page text to UTF-16: as many whole characters as fit in
// maxBytes; a byte that has no character becomes '?'.
ZK_ENGAPI void EngMultiByteToUnicodeN(LPWSTR out, ULONG maxBytes, ULONG* written,
                                      const char* text, ULONG textBytes);

// ---- printers -------------------------------------------------------------------------

// Printer data of types 1 (string), 3 (binary) and 4 (32-bit); answer an
// error code as the spooler's GetPrinterDataW / SetPrinterDataW do. Other
// types are refused with ERROR_INVALID_PARAMETER.
ZK_ENGAPI DWORD EngGetPrinterData(HANDLE printer, LPWSTR name, DWORD* type, BYTE* data,
                                  DWORD size, DWORD* needed);
ZK_ENGAPI DWORD EngSetPrinterData(HANDLE printer, LPWSTR name, DWORD type, BYTE* data,
                                  DWORD size);
// Level 2 of the spooler's GetPrinterW; other levels fail with
// ERROR_INVALID_LEVEL.
ZK_ENGAPI BOOL EngGetPrinter(HANDLE printer, DWORD level, BYTE* buffer, DWORD size,
                             DWORD* needed);
// The kernel name of the driver data file of the device's printer (see
// zkkernel::BindDevice); null when unknown or outside the file root. The
// text stays valid until the device is bound again or unbound.
ZK_ENGAPI LPWSTR EngGetPrinterDataFileName(HDEV device);

// ---- time ----------------------------------------------------------------------------------

struct ENG_TIME_FIELDS {
  USHORT usYear;
  USHORT usMonth;  // 1-12
  USHORT usDay;
  USHORT usHour;
  USHORT usMinute;
  USHORT usSecond;
  USHORT usMilliseconds;
  USHORT usWeekday;  // 0 Sunday
};

// The local time of the platform's clock (zkwin::CurrentTime, TZ).
ZK_ENGAPI void EngQueryLocalTime(ENG_TIME_FIELDS* time);

// ---- floating-point objects: platform/win/floatobj.h ----------------------------

// ---- the engine's own settings, for the program and its tests ---------------------------

namespace zkkernel {

// The host directory kernel file names resolve in ("/" until set). Files
// the engine holds open keep the directory they were opened in.
void SetFileRoot(const std::string& directory);
std::string FileRoot();
// The host path a kernel name stands for; nothing when it is refused.
// HostPathTo fills the caller's room (see hosttext.h): the whole length, or
// kNoText when refused.
size_t HostPathTo(std::u16string_view name, char* out, size_t room);
inline std::optional<std::string> HostPath(std::u16string_view name) {
  std::string path;
  if (!zkwin::FillText(path, [name](char* to, size_t room) { return HostPathTo(name, to, room); }))
    return std::nullopt;
  return path;
}
// The kernel name ("\??\" and the path below the root, "\" separated) of a
// host path inside the root; empty for one outside it.
std::u16string KernelName(const std::string& hostPath);
// The same as UTF-8 text in the caller's room: the whole length, or kNoText
// for a path outside the root.
size_t KernelNameTo(const char* hostPath, char* out, size_t room);
// Files mapped as modules (EngLoadModule, EngLoadModuleForWrite) since the
// process began, counted by the suffix of their names ("" for none; the
// suffix is the last "." and what follows it, letters lowered).
uint64_t ModuleLoads(const std::u16string& suffix);

// The device's printer, for EngGetPrinterDataFileName; a null printer
// unbinds it.
void BindDevice(HDEV device, HANDLE printer);

// Everything EngDebugPrint wrote, and forgetting it.
std::string DebugOutput();
void ClearDebugOutput();

// Live pool blocks with the tag (counted apart for the first 63 tags used).
size_t LiveBlocks(ULONG tag);
// The pool refuses allocations once n more have been made (a negative n:
// never). For testing exhaustion.
void FailAllocationsAfter(long n);
// The same, refusing only count allocations (negative: for ever; then all
// are allowed again), and counting only those with the tag (0: any).
void RefuseAllocations(long after, long count, ULONG tag = 0);
// Live semaphores and open file handles of the native routines.
size_t LiveSemaphores();
size_t OpenFiles();

// The image "ntdll.dll" can be loaded (true until set) and offers a
// routine unless it was hidden.
void SetImageAvailable(bool available);
void HideImageRoutine(const std::string& name, bool hidden);
// Calls made to a routine of the image by name, since the process began.
uint64_t RoutineCalls(const std::string& name);

// The words of the last ZwCreateFile call that passed its checks of the
// records (made on any thread).
struct CreateRequest {
  ACCESS_MASK access = 0;
  ULONG attributes = 0;
  ULONG share = 0;
  ULONG disposition = 0;
  ULONG options = 0;
  ULONG objectAttributes = 0;
  std::u16string name;
};
CreateRequest LastCreateRequest();

}  // namespace zkkernel
