// Input: one byte n, then an n-byte script (clipped to what there is), then
// the payload. The payload is read through each typed input stream with the
// operations the script names; the buffer hands the payload out a few bytes
// at a time so every refill path runs. Then the payload goes through the
// writers and must read back unchanged.
#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "rw/bstream.h"
#include "rw/estream.h"
#include "rw/pstream.h"

namespace {

// Hands out its bytes chunk by chunk from an exact-size heap block, so a
// read past the end is a read outside the block.
class DripBuffer : public std::streambuf {
 public:
  DripBuffer(const uint8_t* data, size_t size, size_t chunk)
      : bytes_(new char[size ? size : 1]), size_(size), chunk_(chunk) {
    if (size) std::memcpy(bytes_.get(), data, size);
    setg(bytes_.get(), bytes_.get(), bytes_.get());
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    char* end = bytes_.get() + size_;
    if (egptr() >= end) return traits_type::eof();
    char* next = egptr() + std::min<size_t>(chunk_, static_cast<size_t>(end - egptr()));
    setg(bytes_.get(), egptr(), next);
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t size_;
  size_t chunk_;
};

template <typename T>
void ReadArray(RWInStream& in, size_t n, RWInStream& (RWInStream::*op)(T*, size_t)) {
  std::unique_ptr<T[]> values(new T[n]);  // exact size: an overrun is caught
  (in.*op)(values.get(), n);
}

void RunScript(RWInStream& in, const uint8_t* script, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const uint8_t arg = i + 1 < length ? script[i + 1] : 0;
    const size_t n = arg % 40;
    uint32_t u32;
    int32_t s32;
    uint16_t u16;
    int16_t s16;
    unsigned char uc;
    char c;
    float f;
    double d;
    const int op = script[i] % 27;
    switch (op) {
      case 0: ReadArray<uint32_t>(in, n, &RWInStream::ReadULongs); break;
      case 1: ReadArray<uint32_t>(in, n, &RWInStream::ReadUInts); break;
      case 2: ReadArray<uint16_t>(in, n, &RWInStream::ReadUShorts); break;
      case 3: ReadArray<unsigned char>(in, n, &RWInStream::ReadUChars); break;
      case 4: ReadArray<int16_t>(in, n, &RWInStream::ReadShorts); break;
      case 5: ReadArray<int32_t>(in, n, &RWInStream::ReadLongs); break;
      case 6: ReadArray<int32_t>(in, n, &RWInStream::ReadInts); break;
      case 7: ReadArray<float>(in, n, &RWInStream::ReadFloats); break;
      case 8: ReadArray<double>(in, n, &RWInStream::ReadDoubles); break;
      case 9: ReadArray<char>(in, n, &RWInStream::ReadChars); break;
      case 10: in.ReadRawUChar(uc); break;
      case 11: in.ReadRawChar(c); break;
      case 12: in.ReadRawByte(); break;
      case 13: {
        const uint32_t size = arg % 48;
        std::unique_ptr<char[]> buffer(new char[size]);
        in.ReadString(buffer.get(), size);
        if (size && std::memchr(buffer.get(), '\0', size) == nullptr) __builtin_trap();
        break;
      }
      case 14: in.ReadULong(u32); break;
      case 15: in.ReadUInt(u32); break;
      case 16: in.ReadUShort(u16); break;
      case 17: in.ReadUChar(uc); break;
      case 18: in.ReadShort(s16); break;
      case 19: in.ReadLong(s32); break;
      case 20: in.ReadInt(s32); break;
      case 21: in.ReadFloat(f); break;
      case 22: in.ReadDouble(d); break;
      case 23: in.ReadChar(c); break;
      case 24: in.SetState(RW_GOOD); break;  // a reader that ignores failures
      case 25:
        if (auto* text = dynamic_cast<RWTextInStream*>(&in)) text->ReadEscaped();
        break;
      default: break;
    }
    if (op <= 9 || op == 13) ++i;  // the next byte was the count or size
  }
}

// A reader that goes on while the stream is good must come to an end within
// the payload: every good read consumes at least one byte.
void Drain(RWInStream& in, size_t payload, uint8_t how) {
  for (size_t rounds = 0; in.IsGood(); ++rounds) {
    if (rounds > payload + 1) __builtin_trap();
    char c;
    int32_t v;
    char text[8];
    switch (how % 3) {
      case 0: in.ReadChar(c); break;
      case 1: in.ReadInt(v); break;
      default: in.ReadString(text, sizeof text); break;
    }
  }
}

void CheckRoundTrips(const uint8_t* data, size_t size, uint8_t order) {
  const char* chars = reinterpret_cast<const char*>(data);
  std::vector<uint16_t> shorts(size / 2);
  for (size_t i = 0; i < shorts.size(); ++i) shorts[i] = static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8);
  {
    std::stringbuf buffer;
    RWTextOutStream out(&buffer);
    out.WriteString(chars, static_cast<uint32_t>(size));
    for (size_t i = 0; i < size; ++i) out.WriteChar(chars[i]);
    out.WriteUShorts(shorts.data(), shorts.size());
    RWTextInStream in(&buffer);
    std::vector<char> text(size + 1);
    in.ReadString(text.data(), static_cast<uint32_t>(size + 1));
    if (std::memcmp(text.data(), chars, size) != 0) __builtin_trap();
    for (size_t i = 0; i < size; ++i) {
      char c;
      in.ReadChar(c);
      if (c != chars[i]) __builtin_trap();
    }
    std::vector<uint16_t> back(shorts.size());
    in.ReadUShorts(back.data(), back.size());
    if (!in.IsGood() || back != shorts) __builtin_trap();
  }
  {
    std::stringbuf buffer;
    RWEndianOutStream out(&buffer, order % 3);
    out.WriteUShorts(shorts.data(), shorts.size());
    out.WriteString(chars, static_cast<uint32_t>(size));
    RWEndianInStream in(&buffer);
    std::vector<uint16_t> back(shorts.size());
    in.ReadUShorts(back.data(), back.size());
    std::vector<char> text(size + 1);
    in.ReadString(text.data(), static_cast<uint32_t>(size + 1));
    if (!in.IsGood() || back != shorts || std::memcmp(text.data(), chars, size) != 0) {
      __builtin_trap();
    }
  }
}

}  // namespace

ZkFuzzOutcome ZkFuzzStreams(const uint8_t* data, size_t size) {
  if (size == 0) {
    CheckRoundTrips(data, 0, 0);
    return kZkRoundTripped;
  }
  const size_t scriptLength = std::min<size_t>(data[0], size - 1);
  const uint8_t* script = data + 1;
  const uint8_t* payload = script + scriptLength;
  const size_t payloadSize = size - 1 - scriptLength;
  const uint8_t knob = scriptLength ? script[0] : 0;
  const size_t chunk = knob % 9 + 1;

  for (int kind = 0; kind < 3; ++kind) {
    DripBuffer buffer(payload, payloadSize, chunk);
    std::unique_ptr<RWInStream> in;
    switch (kind) {
      case 0: in = std::make_unique<RWBinaryInStream>(&buffer); break;
      case 1: in = std::make_unique<RWEndianInStream>(&buffer); break;
      default: in = std::make_unique<RWTextInStream>(&buffer); break;
    }
    RunScript(*in, script, scriptLength);
    in->SetState(RW_GOOD);
    Drain(*in, payloadSize, knob);
  }
  CheckRoundTrips(payload, std::min<size_t>(payloadSize, 4096), knob);
  return kZkRoundTripped;
}
