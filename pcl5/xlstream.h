// The buffered output stream of the page-description back ends. Command
// templates, raster blocks and soft-font blocks are appended to an 8192-byte
// buffer; a full buffer goes to the sink the back end implements, which
// writes it to the job's output channel. The core is a plain record with
// plain functions, so that the template interpreter can store bytes straight
// into the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

struct XLStream;

// Receives full buffers (and the rest at an explicit flush).
class GStreamSink {
 public:
  virtual ~GStreamSink() = default;
  virtual void FlushBuffer(XLStream* stream, uint32_t userValue, const uint8_t* buffer,
                           int32_t length) = 0;
};

// Error codes the stream records.
constexpr int16_t kXLErrorNoMemory = -4;
constexpr int16_t kXLErrorZeroSize = -5;
constexpr int16_t kXLErrorNoSink = -8;

// The buffer size both back ends use.
constexpr int32_t kXLStreamSize = 8192;

// Invariant: bytes in the buffer = size - bytesLeft = writePointer - buffer.
struct XLStream {
  uint8_t* buffer = nullptr;  // owned
  int32_t size = 0;
  int32_t bytesLeft = 0;
  uint8_t* writePointer = nullptr;
  uint8_t* end = nullptr;
  int32_t totalWritten = 0;  // bytes accepted since creation; never reset
  int16_t errorCode = 0;
  int16_t errorCount = 0;
  GStreamSink* sink = nullptr;  // not owned
  uint32_t userValue = 0;
};

// A new empty stream, or null without a sink, with size 0 (or negative), or
// when memory runs out.
XLStream* XLCreateStream(int32_t size, GStreamSink* sink, uint32_t userValue);
// Frees the stream and answers the bytes it accepted in its life (those
// still in the buffer included). A null stream answers 0.
int32_t XLFreeStream(XLStream* stream);
// Hands what the buffer holds to the sink and empties it.
void XLFlushStream(XLStream* stream);
// Appends one byte; nothing while the stream holds an error.
void XLWriteByte(XLStream* stream, uint8_t byte);
// The block writers. holder is read afresh at every step; a block longer
// than the buffer goes out in as many sink calls as it takes.
void XLCopyBytes(XLStream* const* holder, const uint8_t* bytes, int32_t length);
void XLWriteBytes(XLStream* stream, const uint8_t* bytes, int32_t length);
// As above; 0 when the whole block was written, else the stream's error
// code (or kXLErrorNoSink for a missing stream).
int32_t XLCopyBytesCounted(XLStream* const* holder, const uint8_t* bytes, int32_t length);
int32_t XLWriteBytesCounted(XLStream* stream, const uint8_t* bytes, int32_t length);
// Announces a block about to be written; nothing to do.
inline void XLReserveBytes(XLStream* /*stream*/, int32_t /*length*/) {}

// Stores one byte as XLWriteByte does; inline for the template interpreter.
inline void XLPutByte(XLStream* stream, uint8_t byte) {
  if (stream->errorCode != 0) return;
  if (stream->bytesLeft <= 0) XLFlushStream(stream);
  if (stream->bytesLeft <= 0) return;  // a sink that did not empty the buffer
  *stream->writePointer++ = byte;
  --stream->bytesLeft;
  ++stream->totalWritten;
}
