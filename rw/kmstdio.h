// The buffered file functions the object library's binary file uses in the
// kernel-mode library (ZK_KERNEL_MODE): files mapped through the engine's
// module services below the kernel file root (kmode/kmstdio.cpp, over
// KMMapFileOpen and its companions), declared here so that the object
// library's kernel-mode source can call them. A name is a host path inside
// the file root or a kernel name; the modes are the C runtime's.
#pragma once

#include <cstddef>

struct KMMapStream;

// Null when the name lies outside the root, the mode is refused or the open
// fails.
KMMapStream* KMStreamOpen(const char* name, const char* mode);
// 0, or -1 when the file could not be left at its length.
int KMStreamClose(KMMapStream* stream);
// Bytes moved; a short read sets the end-of-file flag, a failed write the
// error flag.
size_t KMStreamRead(void* buffer, size_t count, KMMapStream* stream);
size_t KMStreamWrite(const void* data, size_t count, KMMapStream* stream);
// Origin 0 beginning, 1 current, 2 end; 0 (the end-of-file flag cleared),
// or -1.
int KMStreamSeek(KMMapStream* stream, long offset, int origin);
long KMStreamTell(KMMapStream* stream);
long KMStreamLength(KMMapStream* stream);
bool KMStreamAtEnd(const KMMapStream* stream);
bool KMStreamFailed(const KMMapStream* stream);
void KMStreamClearFlags(KMMapStream* stream);
// Deletes the file; 0, or -1.
int KMStreamRemove(const char* name);
// The binary file's existence test of the kernel-mode library: mode 4 opens
// with "rb", 2 with "ab", 0 with "rb" and then "ab" (which makes a missing
// file); 0 when an open succeeded, 1 when none did; 0 for a mode with bit 0.
int KMStreamAccess(const char* name, int mode);
