/*
 * Collects output bytes in one heap buffer and passes them to a sink when it fills or is flushed.
 * The single-byte and block writers share one record: they store at writePointer, lower bytesLeft
 * and raise totalWritten together. A full buffer is flushed only when the next byte arrives, so a
 * tail stays behind until someone calls XLFlushStream.
 */
#include "pcl5/xlstream.h"

#include <cstring>
#include <new>

namespace {

void Empty(XLStream* stream) {
  stream->bytesLeft = stream->size;
  stream->writePointer = stream->buffer;
}

}  // namespace

XLStream* XLCreateStream(int32_t size, GStreamSink* sink, uint32_t userValue) {
  if (!sink || size <= 0) return nullptr;
  auto* stream = new (std::nothrow) XLStream;
  if (!stream) return nullptr;
  stream->buffer = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
  if (!stream->buffer) {
    delete stream;
    return nullptr;
  }
  stream->size = size;
  stream->end = stream->buffer + size;
  Empty(stream);
  stream->sink = sink;
  stream->userValue = userValue;
  return stream;
}

// Does not flush: bytes still in the buffer are dropped with it, though the total answered counts
// them.
int32_t XLFreeStream(XLStream* stream) {
  if (!stream) return 0;
  const int32_t total = stream->totalWritten;
  delete[] stream->buffer;
  delete stream;
  return total;
}

void XLFlushStream(XLStream* stream) {
  if (!stream || !stream->sink) return;
  // The sink is called even when the buffer is empty, with length 0.
  stream->sink->FlushBuffer(stream, stream->userValue, stream->buffer,
                            stream->size - stream->bytesLeft);
  Empty(stream);
}

void XLWriteByte(XLStream* stream, uint8_t byte) {
  if (stream) XLPutByte(stream, byte);
}

int32_t XLCopyBytesCounted(XLStream* const* holder, const uint8_t* bytes, int32_t length) {
  if (!holder) return kXLErrorNoSink;
  while (length > 0) {
    XLStream* stream = *holder;
    if (!stream) return kXLErrorNoSink;
    if (stream->errorCode != 0) return stream->errorCode;
    if (stream->bytesLeft <= 0) {
      XLFlushStream(stream);
      // Without a sink the buffer stays full: stop rather than spin.
      if (stream->bytesLeft <= 0) return kXLErrorNoSink;
      continue;  // the sink may have changed what the holder holds
    }
    // With 100 bytes free and 250 to write, 100 go now; the next pass flushes and copies the other
    // 150.
    const int32_t n = length < stream->bytesLeft ? length : stream->bytesLeft;
    std::memcpy(stream->writePointer, bytes, static_cast<size_t>(n));
    stream->writePointer += n;
    stream->bytesLeft -= n;
    stream->totalWritten += n;
    bytes += n;
    length -= n;
  }
  return 0;
}

void XLCopyBytes(XLStream* const* holder, const uint8_t* bytes, int32_t length) {
  XLCopyBytesCounted(holder, bytes, length);
}

void XLWriteBytes(XLStream* stream, const uint8_t* bytes, int32_t length) {
  XLCopyBytesCounted(&stream, bytes, length);
}

int32_t XLWriteBytesCounted(XLStream* stream, const uint8_t* bytes, int32_t length) {
  return XLCopyBytesCounted(&stream, bytes, length);
}
