/*
 * Collects raw printer bytes in a fixed block and turns them into pass-through commands for the
 * job. GPassThroughGate owns the buffer and is also its sender: bytes written to it wait until a
 * flush, then come back through SendPassThrough and leave by the job's SendCommand. As a delegate
 * of the command gate it is asked about other commands, and most kinds cause a flush first. A
 * non-zero code from the sender is passed back up unchanged.
 */
#include "winnt/ptbuffer.h"

#include <algorithm>
#include <cstring>

#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/passthru.h"

GPassThroughSender::~GPassThroughSender() = default;
GPassThroughSink::~GPassThroughSink() = default;

uint16_t GPassThroughSink::Write(const uint8_t*, uint32_t, uint16_t, uint32_t) {
  return kNotSupported;
}

uint16_t GPassThroughSink::Flush() { return kNotSupported; }

GPassThroughBuffer::~GPassThroughBuffer() = default;

uint16_t GPassThroughBuffer::Send(const uint8_t* data, uint32_t length) {
  if (!GetSender()) return kNotSupported;
  // A pass-through command holds at most 65535 bytes.
  while (length) {
    // 70000 bytes leave as one piece of 65535 and one of 4465.
    const auto piece = static_cast<uint16_t>(std::min<uint32_t>(length, 0xFFFF));
    // The first refused piece ends the loop; pieces before it have already gone.
    if (const uint16_t code = GetSender()->SendPassThrough(data, piece, language_, value_)) {
      return code;
    }
    data += piece;
    length -= piece;
  }
  return 0;
}

uint16_t GPassThroughBuffer::Flush() {
  if (!held_) return 0;
  const uint32_t held = held_;
  // Cleared before sending, so a flush reached from within the send finds nothing held. A refused
  // block is not offered again.
  held_ = 0;
  return Send(buffer_, held);
}

uint16_t GPassThroughBuffer::Write(const uint8_t* data, uint32_t length, uint16_t language,
                                   uint32_t value) {
  if (length && !data) return kNotSupported;
  // Send labels a whole block with the stored language and value, so bytes under another pair
  // cannot join it.
  if (held_ && (language != language_ || value != value_)) {
    if (const uint16_t code = Flush()) return code;
  }
  if (!held_) {
    language_ = language;
    value_ = value;
  }
  // Held bytes go first to keep the order; language_ and value_ already match this block.
  if (length > kLargestBuffered) {
    if (const uint16_t code = Flush()) return code;
    return Send(data, length);
  }
  // With 6000 bytes held, 5600 more would make 11600, above 11264, so the 6000 leave first.
  if (held_ + length > kCapacity) {
    if (const uint16_t code = Flush()) return code;
  }
  std::memcpy(buffer_ + held_, data, length);
  held_ += length;
  return 0;
}

// ---------------------------------------------------------------- the gate

GPassThroughGate::~GPassThroughGate() = default;

void GPassThroughGate::Attached(GCommandGate&, void*) {}

uint16_t GPassThroughGate::Ask(const GCommand* command) {
  if (!command || !buffer_.HasData()) return 0;
  switch (command->ClassId()) {
    case GJobAbort::kClassId:
      buffer_.Discard();
      return 0;
    case GDocumentStart::kClassId:
    case GNoCommand::kClassId:
      // Nothing reaches the printer with these: the bytes wait for the
      // document and the page they belong to.
      return 0;
    default:
      return buffer_.Flush();
  }
}

int32_t GPassThroughGate::Forward(void*) { return buffer_.Flush(); }

int32_t GPassThroughGate::Forward(void*, void*, void*, void*) { return 0; }

// The value keeps blocks apart in the buffer but takes no part in the command.
uint16_t GPassThroughGate::SendPassThrough(const uint8_t* data, uint16_t length, uint16_t language,
                                           uint32_t) {
  auto* command = new GPassThroughCommand(data, length, language, 0);
  // It passes the gate without asking this buffer again.
  job_.Gate().Remember(command);
  const uint16_t code = job_.SendCommand(command);
  // A command refused before it reached the gate is not waited for.
  job_.Gate().Remember(nullptr);
  return code;
}
