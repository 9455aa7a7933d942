// Files of the kernel-mode library on the kernel's native file routines,
// bound by name from "ntdll.dll" when the image loads: open with the C
// runtime's open flags, read, write, seek, tell, length, close, delete.
// Every operation answers its failure (0 for an open, -1 for the rest) and
// changes nothing else; no error text is made.
#pragma once

#include <cstdint>

#include "platform/kernel/kernel.h"

// Open flags: access in the low two bits.
constexpr int KM_O_RDONLY = 0;
constexpr int KM_O_WRONLY = 1;
constexpr int KM_O_RDWR = 2;
constexpr int KM_O_ACCMODE = 3;
constexpr int KM_O_APPEND = 0x08;
constexpr int KM_O_RANDOM = 0x10;
constexpr int KM_O_SEQUENTIAL = 0x20;
constexpr int KM_O_TEMPORARY = 0x40;
constexpr int KM_O_CREAT = 0x100;
constexpr int KM_O_TRUNC = 0x200;
constexpr int KM_O_EXCL = 0x400;
constexpr int KM_O_SHORT_LIVED = 0x1000;
constexpr int KM_O_TEXT = 0x4000;
constexpr int KM_O_BINARY = 0x8000;
// Share codes.
constexpr int KM_SH_DENYRW = 16;
constexpr int KM_SH_DENYWR = 32;
constexpr int KM_SH_DENYRD = 48;
constexpr int KM_SH_DENYNO = 64;
// Protection: the file may be written.
constexpr int KM_S_IWRITE = 0x80;

// The largest position or length a file answers.
constexpr int32_t kKMFileLimit = 0x7FFFFFFE;

// Binds the routine table (an initialiser of the image; registers
// KMFileTerm for shutdown). A routine missing leaves the table unbound.
void KMFileInit();
void KMFileTerm();
bool KMFileBound();

// Opens a file by its kernel name; the handle, or null.
HANDLE KMFileOpen(const UNICODE_STRING* name, int flags, int share, int protection);
HANDLE KMFileOpenW(const WCHAR* name, int flags, int protection);
HANDLE KMFileOpenShareW(const WCHAR* name, int flags, int share, int protection);
// A narrow name is text of the ANSI code page.
HANDLE KMFileOpenA(const char* name, int flags, int protection);
HANDLE KMFileOpenShareA(const char* name, int flags, int share, int protection);

int KMFileClose(HANDLE file);
// Bytes moved (0 at the end of the file), or -1; counts above 0x7FFFFFFF
// are refused.
int32_t KMFileRead(HANDLE file, void* buffer, uint32_t count);
int32_t KMFileWrite(HANDLE file, const void* buffer, uint32_t count);
// Origin 0 beginning, 1 current, 2 end. A target outside 0 to
// kKMFileLimit is refused and the position stays.
int32_t KMFileSeek(HANDLE file, int32_t offset, int origin);
int32_t KMFileTell(HANDLE file);
int32_t KMFileLength(HANDLE file);

// 0, or -1 when the file cannot be opened for deletion or closed; 0 with
// an unbound table.
int KMFileDelete(const char* name);
int KMFileDeleteW(const WCHAR* name);

// A narrow name as a wide one, in runtime memory; null when it cannot be
// made. Free with KMFree.
WCHAR* KMWideName(const char* name);
