/*
 * Gives kernel-mode code a stdio-like set of calls on top of mapped files. Opening, removing and
 * probing first turn the name into a kernel name; the other calls pass the stream's file on to the
 * mapped-file layer. End and error are flags in the stream's state: reads and writes set them, and
 * a later call can ask for them or clear them.
 */
#include "rw/kmstdio.h"

#include <cstdint>
#include <string>

#include "kmode/kmfile.h"
#include "kmode/kmmapfile.h"
#include "platform/kernel/kernel.h"
#include "platform/win/hosttext.h"

namespace {

// A host path inside the root becomes its kernel name; a kernel name stays.
bool KernelNameOf(const char* name, std::string& kernel) {
  if (!name) return false;
  if (name[0] != '/') {
    kernel = name;
    return true;
  }
  return zkwin::FillText(kernel, [name](char* to, size_t room) { return zkkernel::KernelNameTo(name, to, room); });
}

}  // namespace

KMMapStream* KMStreamOpen(const char* name, const char* mode) {
  std::string kernel;
  if (!KernelNameOf(name, kernel)) return nullptr;
  return KMMapFileOpen(kernel.c_str(), mode);
}

int KMStreamClose(KMMapStream* stream) { return KMMapFileRelease(stream); }

size_t KMStreamRead(void* buffer, size_t count, KMMapStream* stream) {
  if (!stream) return 0;
  if (count > 0x7FFFFFFF) count = 0x7FFFFFFF;
  const uint32_t got = KMMapFileRead(buffer, static_cast<uint32_t>(count), &stream->file);
  // A short read marks the end: asking for 100 bytes with 40 left answers 40 and sets the flag.
  // Asking for exactly the bytes left does not set it.
  if (got < count) stream->state |= kKMStreamEnd;
  return got;
}

size_t KMStreamWrite(const void* data, size_t count, KMMapStream* stream) {
  if (!stream) return 0;
  if (count == 0) return 0;
  // An oversized write fails as a whole, where an oversized read is merely cut down.
  const int32_t put = count > 0x7FFFFFFF ? -1 : KMMapFileWrite(data, static_cast<uint32_t>(count), &stream->file);
  if (put < 0) {
    stream->state |= kKMStreamError;
    return 0;
  }
  return static_cast<size_t>(put);
}

int KMStreamSeek(KMMapStream* stream, long offset, int origin) {
  // A long may be wider than the 32-bit offset taken below, so out-of-range values are refused
  // before the cast.
  if (!stream || offset < INT32_MIN || offset > INT32_MAX) return -1;
  if (KMMapFileSeek(static_cast<int32_t>(offset), origin, &stream->file) < 0) return -1;
  // Only a successful seek takes back the end flag; the error flag stays until KMStreamClearFlags.
  stream->state &= ~kKMStreamEnd;
  return 0;
}

long KMStreamTell(KMMapStream* stream) { return stream ? KMMapFileTell(&stream->file) : -1; }

long KMStreamLength(KMMapStream* stream) { return stream ? KMMapFileLength(&stream->file) : -1; }

bool KMStreamAtEnd(const KMMapStream* stream) { return stream && (stream->state & kKMStreamEnd) != 0; }

// A null stream counts as failed, though KMStreamAtEnd answers false for it.
bool KMStreamFailed(const KMMapStream* stream) { return !stream || (stream->state & kKMStreamError) != 0; }

void KMStreamClearFlags(KMMapStream* stream) {
  if (stream) stream->state &= ~(kKMStreamEnd | kKMStreamError);
}

int KMStreamRemove(const char* name) {
  std::string kernel;
  if (!KernelNameOf(name, kernel)) return -1;
  return KMFileDelete(kernel.c_str());
}

// Answers 0 for access and 1 for none, found by opening the file and closing it again. A mode with
// bit 0 set answers 0 before the name is looked at.
int KMStreamAccess(const char* name, int mode) {
  if (mode & 1) return 0;
  auto tries = [name](const char* openMode) {
    KMMapStream* stream = KMStreamOpen(name, openMode);
    if (!stream) return false;
    KMStreamClose(stream);
    return true;
  };
  bool opened = false;
  if (mode == 4) opened = tries("rb");
  else if (mode == 2) opened = tries("ab");
  else opened = tries("rb") || tries("ab");
  return opened ? 0 : 1;
}
