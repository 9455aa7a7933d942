// Files mapped through the engine's module services, standing in for the C
// runtime's buffered stream files: open with a mode string, read, write,
// seek, tell, length, close. The view grows as writes pass its end; closing
// leaves the file at its logical length. Each file serialises its
// operations under its own semaphore.
#pragma once

#include <cstdint>

#include "platform/kernel/kernel.h"

// Mode bits of a mapped file.
constexpr uint16_t kKMMapWritable = 2;
constexpr uint16_t kKMMapAppend = 4;

struct KMMapFile {
  uint16_t mode;
  int32_t position;  // -1 when closed
  uint8_t* view;
  uint32_t length;  // logical length
  uint32_t size;    // mapped size
  HSEMAPHORE semaphore;
  HANDLE module;
  WCHAR* name;  // runtime memory
};

// The stream record that KMMapFileOpen answers.
constexpr uint32_t kKMStreamEnd = 0x10;
constexpr uint32_t kKMStreamError = 0x20;
struct KMMapStream {
  KMMapFile file;
  uint32_t reserved;
  int32_t* positionCell;  // the file's position
  uint32_t state;
  uint32_t spare[4];
};

// Opens with a mode string ("r", "w", "a", then "+", "t" or "b", "c", "n",
// "D", "T", "R" or "S"); null when the mode or the open fails. Release it
// with KMMapFileRelease.
KMMapStream* KMMapFileOpen(const char* name, const char* mode);
// Closes the file and frees the record; 0, or -1 when the close failed.
int KMMapFileRelease(KMMapStream* stream);

// The open itself, on a record whose semaphore exists: the module, or null
// (the record then reads as closed).
HANDLE KMMapFileOpenW(const WCHAR* name, int flags, int share, int protection,
                      KMMapFile* record);
// 0, or -1 when the file was closed already or could not be cut to its
// logical length.
int KMMapFileClose(KMMapFile* record);
// The new position, or -1.
int32_t KMMapFileSeek(int32_t offset, int origin, KMMapFile* record);
// The count, or -1 (a closed or read-only file, a failed remap).
int32_t KMMapFileWrite(const void* data, uint32_t count, KMMapFile* record);
// Bytes read: at most to the logical length; 0 for a closed file.
uint32_t KMMapFileRead(void* buffer, uint32_t count, KMMapFile* record);
// -1 for a closed file.
int32_t KMMapFileLength(KMMapFile* record);
int32_t KMMapFileTell(KMMapFile* record);
