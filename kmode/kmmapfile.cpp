/*
 * Works on a file through a mapped view of an engine module, with positions, lengths and
 * stream-style opening on top. A record keeps two extents: size is what the view covers and length
 * is what counts as content, and a writable file is cut back to length when it closes. Growing
 * frees the module and loads the file again at a larger size, so the view's address changes. A
 * position of -1 marks a closed record. KMMapFileOpen and KMMapFileRelease make and delete the
 * semaphore that the operations hold.
 */
#include "kmode/kmmapfile.h"

#include <cstring>

#include "kmode/kmfile.h"
#include "kmode/kmruntime.h"

namespace {

using Held = KMSemaphoreHold;

// A view grows at least by this much past what a write needs.
constexpr uint32_t kGrowth = 4096;

bool IsOpen(const KMMapFile* record) { return record && record->position >= 0; }

void MarkClosed(KMMapFile* record) {
  // The name and the semaphore are left alone: the name is freed by the next successful open or by
  // KMMapFileRelease.
  record->position = -1;
  record->view = nullptr;
  record->length = 0;
  record->size = 0;
  record->module = nullptr;
  record->mode = 0;
}

bool Map(KMMapFile* record, HANDLE module) {
  ULONG size = 0;
  void* view = EngMapModule(module, &size);
  record->module = module;
  record->view = static_cast<uint8_t*>(view);
  record->size = size;
  // A null view with size 0 counts as success, as for an empty file; KMMapFileRead checks for the
  // null view.
  return view != nullptr || size == 0;
}

// Leaves the named file at the length given (record's module freed).
bool CutTo(const WCHAR* name, uint32_t length) {
  if (length == 0) {
    // Loading for write with no size keeps the file's size: empty it
    // through the file routines.
    HANDLE file = KMFileOpenW(name, KM_O_WRONLY | KM_O_TRUNC, KM_S_IWRITE);
    return file && KMFileClose(file) == 0;
  }
  HANDLE module = EngLoadModuleForWrite(const_cast<WCHAR*>(name), length);
  if (!module) return false;
  ULONG size = 0;
  EngMapModule(module, &size);
  EngFreeModule(module);
  return size == length;
}

// Closes the file (semaphore held).
int CloseLocked(KMMapFile* record) {
  if (!record->module) {
    MarkClosed(record);
    return -1;
  }
  // The module is freed before CutTo loads the same file again. A file opened with "w" asks for a
  // view of 4096 bytes; after 10 bytes are written its length is 10, and the close cuts it to 10.
  EngFreeModule(record->module);
  const bool writable = (record->mode & kKMMapWritable) != 0;
  const bool cut = !writable || CutTo(record->name, record->length);
  MarkClosed(record);
  return cut ? 0 : -1;
}

// A new view of the given size, keeping position and length; on failure
// the file is closed (semaphore held).
bool Remap(KMMapFile* record, uint32_t size) {
  const int32_t position = record->position;
  const uint32_t length = record->length;
  EngFreeModule(record->module);
  record->module = nullptr;
  HANDLE module = EngLoadModuleForWrite(record->name, size);
  if (module && Map(record, module) && record->size == size) {
    record->position = position;
    record->length = length;
    return true;
  }
  if (module) EngFreeModule(module);
  record->module = nullptr;
  // The file is cut to its content's length, not left at the size tried, and the record ends
  // closed, so later calls fail too.
  CutTo(record->name, length);
  MarkClosed(record);
  return false;
}

WCHAR* CopyName(const WCHAR* name) {
  size_t n = 0;
  while (name[n]) ++n;
  auto* copy = static_cast<WCHAR*>(KMMalloc((n + 1) * sizeof(WCHAR)));
  if (copy) std::memcpy(copy, name, (n + 1) * sizeof(WCHAR));
  return copy;
}

// The mode string as open flags; -1 when it is not one.
int ParseMode(const char* mode) {
  if (!mode) return -1;
  int flags;
  switch (mode[0]) {
    case 'r':
      flags = KM_O_RDONLY;
      break;
    case 'w':
      flags = KM_O_WRONLY | KM_O_CREAT | KM_O_TRUNC;
      break;
    case 'a':
      flags = KM_O_WRONLY | KM_O_APPEND | KM_O_CREAT;
      break;
    default:
      return -1;
  }
  bool plus = false, kind = false, temporary = false, shortLived = false, access = false;
  // Scanning stops quietly at the first unknown or repeated letter: "rbt+" keeps the 'b', never
  // reaches the '+' and gives 0x8000.
  for (const char* p = mode + 1; *p; ++p) {
    const char c = *p;
    if (c == '+' && !plus) {
      plus = true;
      // Only the access bits change: "w" is 0x301 and "w+" becomes 0x302, still creating and
      // truncating.
      flags = (flags & ~KM_O_ACCMODE) | KM_O_RDWR;
    } else if ((c == 't' || c == 'b') && !kind) {
      kind = true;
      flags |= c == 't' ? KM_O_TEXT : KM_O_BINARY;
    } else if (c == 'c' || c == 'n') {
    } else if (c == 'D' && !temporary) {
      temporary = true;
      flags |= KM_O_TEMPORARY;
    } else if (c == 'T' && !shortLived) {
      shortLived = true;
      flags |= KM_O_SHORT_LIVED;
    } else if ((c == 'R' || c == 'S') && !access) {
      access = true;
      flags |= c == 'R' ? KM_O_RANDOM : KM_O_SEQUENTIAL;
    } else {
      break;
    }
  }
  return flags;
}

}  // namespace

HANDLE KMMapFileOpenW(const WCHAR* name, int flags, int, int protection, KMMapFile* record) {
  if (!record) return nullptr;
  MarkClosed(record);
  const int access = flags & KM_O_ACCMODE;
  if (!name || access == 3) return nullptr;
  bool writable = access == KM_O_WRONLY || access == KM_O_RDWR;
  const int all = KM_O_CREAT | KM_O_TRUNC | KM_O_EXCL;
  const bool truncate = (flags & KM_O_TRUNC) && (flags & all) != all;
  // With KM_O_CREAT the protection decides, in place of the access bits.
  if (flags & KM_O_CREAT) writable = (protection & KM_S_IWRITE) != 0;

  Held held(record->semaphore);
  WCHAR* copy = CopyName(name);
  if (!copy) return nullptr;
  // A truncating open asks for a 4096-byte view and sets a length of 0 below; a size of 0 keeps
  // the file's own size.
  HANDLE module = writable ? EngLoadModuleForWrite(copy, truncate ? kGrowth : 0)
                           : EngLoadModule(copy);
  if (!module || !Map(record, module)) {
    if (module) EngFreeModule(module);
    KMFree(copy);
    MarkClosed(record);
    return nullptr;
  }
  // The record's name must be null or a runtime allocation on entry, and it is replaced only once
  // the mapping has worked.
  KMFree(record->name);
  record->name = copy;
  record->position = 0;
  if (truncate) {
    record->length = 0;
    record->mode = writable ? kKMMapWritable : 0;
  } else if (writable) {
    record->length = record->size;
    record->mode = kKMMapWritable;
    if (flags & KM_O_APPEND) {
      record->mode |= kKMMapAppend;
      record->position = static_cast<int32_t>(record->length);
    }
  } else {
    record->length = record->size;
  }
  return module;
}

int KMMapFileClose(KMMapFile* record) {
  if (!record) return -1;
  Held held(record->semaphore);
  return CloseLocked(record);
}

int32_t KMMapFileSeek(int32_t offset, int origin, KMMapFile* record) {
  if (!record) return -1;
  Held held(record->semaphore);
  if (!IsOpen(record)) return -1;
  int64_t target;
  switch (origin) {
    case 0:
      target = offset;
      break;
    case 1:
      target = static_cast<int64_t>(record->position) + offset;
      break;
    case 2:
      target = static_cast<int64_t>(record->length) + offset;
      break;
    default:
      return -1;
  }
  // The target was summed in 64 bits, so it cannot wrap before this test.
  if (target < 0 || target > kKMFileLimit) return -1;
  const auto at = static_cast<uint32_t>(target);
  if (!(record->mode & kKMMapWritable)) {
    // A file opened for reading never grows: reads past its end read
    // nothing.
    record->position = static_cast<int32_t>(at);
    return record->position;
  }
  // The view grows to exactly the target. If that fails, Remap has closed the file, so the old
  // position is lost as well.
  if (at > record->size && !Remap(record, at)) return -1;
  record->position = static_cast<int32_t>(at);
  // On a writable file the seek itself extends the content: with length 10, seeking to 100 makes
  // the length 100 before any write.
  if (record->length < at) record->length = at;
  return record->position;
}

int32_t KMMapFileWrite(const void* data, uint32_t count, KMMapFile* record) {
  if (!record) return -1;
  Held held(record->semaphore);
  if (!IsOpen(record) || !(record->mode & kKMMapWritable) || (count && !data)) return -1;
  // Appending ignores earlier seeks: the write starts at the content's end.
  if (record->mode & kKMMapAppend) record->position = static_cast<int32_t>(record->length);
  const int64_t end = static_cast<int64_t>(record->position) + count;
  if (end > kKMFileLimit) return -1;
  if (end > record->size) {
    // Grown by half its size at least, so that a file written in small
    // pieces is remapped a logarithmic number of times.
    int64_t grown = end + kGrowth;
    // Size 4096 and end 4196 give 8292, since half again would be only 6144; size 100000 and end
    // 100100 give 150000, which is more than 104196.
    const int64_t half = static_cast<int64_t>(record->size) + record->size / 2;
    if (half > grown) grown = half;
    if (grown > kKMFileLimit) grown = kKMFileLimit;
    if (!Remap(record, static_cast<uint32_t>(grown))) return -1;
  }
  if (count) std::memcpy(record->view + record->position, data, count);
  record->position = static_cast<int32_t>(end);
  if (record->length < end) record->length = static_cast<uint32_t>(end);
  return static_cast<int32_t>(count);
}

uint32_t KMMapFileRead(void* buffer, uint32_t count, KMMapFile* record) {
  if (!record) return 0;
  Held held(record->semaphore);
  if (!IsOpen(record) || !record->view || !buffer) return 0;
  const auto position = static_cast<uint32_t>(record->position);
  uint32_t end = record->length < record->size ? record->length : record->size;
  if (position >= end) return 0;
  // Comparing with what is left avoids a sum that could wrap: with length 10, position 8 and count
  // 5, 2 bytes are read.
  const uint32_t n = count < end - position ? count : end - position;
  std::memcpy(buffer, record->view + position, n);
  record->position = static_cast<int32_t>(position + n);
  return n;
}

int32_t KMMapFileLength(KMMapFile* record) {
  if (!record) return -1;
  Held held(record->semaphore);
  return IsOpen(record) ? static_cast<int32_t>(record->length) : -1;
}

int32_t KMMapFileTell(KMMapFile* record) {
  if (!record) return -1;
  Held held(record->semaphore);
  // A closed record's position is already -1, the failure answer.
  return record->position;
}

KMMapStream* KMMapFileOpen(const char* name, const char* mode) {
  const int flags = ParseMode(mode);
  if (flags < 0 || !name) return nullptr;
  WCHAR* wide = KMWideName(name);
  if (!wide) return nullptr;
  auto* stream = static_cast<KMMapStream*>(KMMalloc(sizeof(KMMapStream)));
  if (!stream) {
    KMFree(wide);
    return nullptr;
  }
  std::memset(stream, 0, sizeof *stream);
  // Zeroed memory alone would read as an open file at position 0.
  stream->file.position = -1;
  stream->file.semaphore = EngCreateSemaphore();
  HANDLE module = stream->file.semaphore
                      ? KMMapFileOpenW(wide, flags, KM_SH_DENYNO, KM_S_IWRITE, &stream->file)
                      : nullptr;
  KMFree(wide);
  if (!module) {
    KMTrace("--KMMapFileOpen: pHandle = NULL\n");
    EngDeleteSemaphore(stream->file.semaphore);
    KMFree(stream->file.name);
    KMFree(stream);
    return nullptr;
  }
  KMTrace("--KMMapFileOpen: %s\n", name);
  // This points into the stream's own block, so the stream must not be copied or moved.
  stream->positionCell = &stream->file.position;
  stream->state &= ~(kKMStreamEnd | kKMStreamError);
  return stream;
}

int KMMapFileRelease(KMMapStream* stream) {
  if (!stream) return -1;
  // The close comes first because it holds the semaphore and uses the name. Its result is only
  // reported: the stream is freed even when it is -1.
  const int result = KMMapFileClose(&stream->file);
  EngDeleteSemaphore(stream->file.semaphore);
  KMFree(stream->file.name);
  KMFree(stream);
  return result;
}
