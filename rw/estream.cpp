#include "rw/estream.h"

#include <istream>
#include <ostream>

#include "rw/guarded.h"
#include "rw/rwerr.h"

// ---------------------------------------------------------------------------
// RWEndianOutStream

RWEndianOutStream::RWEndianOutStream(std::ostream& stream, int order) : RWBinaryOutStream(stream) {
  Start(order);
}

RWEndianOutStream::RWEndianOutStream(std::streambuf* buffer, int order)
    : RWBinaryOutStream(buffer) {
  Start(order);
}

void RWEndianOutStream::Start(int order) {
  if (std::streambuf* buffer = Buffer()) {
    // The header must come first. Ask where the next byte goes rather than
    // seeking to the end: a fixed memory block reports its whole room as its
    // end. A buffer that cannot tell (a pipe, a file that could not be
    // opened) is left to the writes below, which fail on a dead buffer.
    const std::streampos at = RWGuarded(
        [&] { return buffer->pubseekoff(0, std::ios_base::cur, std::ios_base::out); },
        std::streampos(std::streamoff(-1)));
    if (at != std::streampos(std::streamoff(-1)) && at != std::streampos(0)) {
      RWMessageText message(RWMSG_STREAM);
      RaiseError(RWBadStreamError(message, this));
    }
  }
  big_ = order == 2 ? RWHostIsBigEndian != 0 : order != 0;
  WriteHeader();
}

void RWEndianOutStream::WriteHeader() {
  const unsigned char header[9] = {'e', 's', 1, static_cast<unsigned char>(big_ ? 1 : 0),
                                   2,   4,   4, 2,
                                   4};
  for (unsigned char b : header) PutByte(b);
}

// ---------------------------------------------------------------------------
// RWEndianInStream

RWEndianInStream::RWEndianInStream(std::istream& stream) : RWBinaryInStream(stream) {
  ReadHeader();
}

RWEndianInStream::RWEndianInStream(std::streambuf* buffer) : RWBinaryInStream(buffer) {
  ReadHeader();
}

void RWEndianInStream::ReadHeader() {
  static constexpr int kMark[3] = {'e', 's', 1};
  int header[9];
  bool failed = false;
  for (int i = 0; i < 9; ++i) {
    header[i] = GetByte();
    // A byte past the end leaves the stream not good, and so does every
    // byte after it: each is reported.
    if (!IsGood() || (i < 3 && header[i] != kMark[i])) {
      RWReportInputMessage(RWMSG_STREAM);
      failed = true;
    }
  }
  if (failed) {
    AddState(RW_FAIL);
    return;
  }
  big_ = header[3] != 0;
  shortSize_ = static_cast<uint32_t>(header[4]);
  intSize_ = static_cast<uint32_t>(header[5]);
  longSize_ = static_cast<uint32_t>(header[6]);
  wcharSize_ = static_cast<uint32_t>(header[7]);
  sizeSize_ = static_cast<uint32_t>(header[8]);
  // Widths the reader cannot convert: 0, or more bytes than it can drop.
  auto fits = [](uint32_t width, uint32_t host) {
    return width >= 1 && width <= host + kRWMaxExtraWidth;
  };
  if (!fits(shortSize_, 2) || !fits(intSize_, 4) || !fits(longSize_, 4) || !fits(sizeSize_, 4)) {
    RWReportInputMessage(RWMSG_STREAM);
    AddState(RW_FAIL);
  }
}

RWInStream& RWEndianInStream::ReadString(char* buffer, uint32_t size) {
  uint32_t n = 0;
  if (sizeSize_ == 4) {
    RWBinaryInStream::ReadUInt(n);  // the writer's int width and order
  } else {
    GetIntegers(&n, 1, sizeSize_);
  }
  if (!IsGood()) {
    if (size > 0) buffer[0] = '\0';
    AddState(RW_FAIL | RW_BAD);
    return *this;
  }
  ReadStringText(buffer, size, n);
  return *this;
}
