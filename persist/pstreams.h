// Stream holders: a typed stream (text, native binary or endian binary) on a
// byte stream over a memory block or a file, built by one call and owned
// together. The operating-system services make them for the device mode,
// the printer-data store and the font database.
//
// Also the two name conversions between narrow and wide strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>

#include "rw/cstring.h"
#include "rw/vstream.h"
#include "rw/wstring.h"

// Stream formats of both holders; any other number gives no typed stream.
enum GStreamFormat : int32_t {
  kTextStreamFormat = 0,    // RWTextInStream / RWTextOutStream
  kBinaryStreamFormat = 1,  // RWBinaryInStream / RWBinaryOutStream
  kEndianStreamFormat = 2,  // RWEndianInStream / RWEndianOutStream in host order
};

class GInputStream {
 public:
  virtual ~GInputStream() = default;
  // The typed stream, null for an unknown format.
  virtual RWInStream* Stream() = 0;
  // The read position of the byte stream, -1 when it cannot tell.
  virtual int64_t Position() = 0;
  virtual void Reserved() {}
};

class GOutputStream {
 public:
  virtual ~GOutputStream() = default;
  virtual RWOutStream* Stream() = 0;
  // The write position of the byte stream (the bytes written so far when
  // writing from the start), -1 when it cannot tell.
  virtual int64_t Position() = 0;
  virtual void SetPosition(int64_t position) = 0;
};

class GPersistentInputStream : public GInputStream {
 public:
  // Reads the length bytes at data; the memory stays the caller's and must
  // outlive the holder.
  GPersistentInputStream(const void* data, size_t length, int32_t format);
  // Reads a file opened for binary input. A file that cannot be opened
  // leaves a failed byte stream: the typed stream fails on its first use.
  GPersistentInputStream(const RWWString& fileName, int32_t format);
  // Reads a byte stream it takes over (deleted with the holder); a null one
  // leaves a failed byte stream.
  GPersistentInputStream(std::istream* bytes, int32_t format);
  ~GPersistentInputStream() override;
  GPersistentInputStream(const GPersistentInputStream&) = delete;
  GPersistentInputStream& operator=(const GPersistentInputStream&) = delete;

  RWInStream* Stream() override { return typed_; }
  int64_t Position() override;

 private:
  void MakeTyped(int32_t format);

  std::istream* bytes_;
  RWInStream* typed_;
};

class GPersistentOutputStream : public GOutputStream {
 public:
  // Writes into the caller's buffer of that size; output beyond it fails
  // in the typed stream's state and nothing is allocated.
  GPersistentOutputStream(void* buffer, size_t size, int32_t format);
  // Writes a file opened for binary output, its old contents replaced.
  GPersistentOutputStream(const RWWString& fileName, int32_t format);
  // Writes a byte stream it takes over (deleted with the holder); a null
  // one leaves a failed byte stream.
  GPersistentOutputStream(std::ostream* bytes, int32_t format);
  ~GPersistentOutputStream() override;
  GPersistentOutputStream(const GPersistentOutputStream&) = delete;
  GPersistentOutputStream& operator=(const GPersistentOutputStream&) = delete;

  RWOutStream* Stream() override { return typed_; }
  int64_t Position() override;
  void SetPosition(int64_t position) override;

 private:
  void MakeTyped(int32_t format);

  std::ostream* bytes_;
  RWOutStream* typed_;
};

// wide = the multibyte conversion of narrow. Always 1.
int ConvertToWide(const RWCString& narrow, RWWString& wide);
// narrow = the low bytes of the characters when all are ASCII, else the
// multibyte conversion (empty when a character has none). Always 1.
int ConvertToNarrow(const RWWString& wide, RWCString& narrow);
