#include <sstream>
#include <string>

#include "harness/harness.h"
#include "platform/win/codepage.h"
#include "rw/bstream.h"
#include "rw/cstring.h"
#include "rw/wstring.h"

namespace {

// A stream that can tell how many bytes remain, so both length checks run.
class SizedInStream : public RWBinaryInStream {
 public:
  explicit SizedInStream(std::stringbuf* buffer) : RWBinaryInStream(buffer), buffer_(buffer) {}
  int64_t BytesAvailable() const override { return buffer_->in_avail(); }

 private:
  std::stringbuf* buffer_;
};

uint32_t Touch(const RWCString& s) {
  uint32_t sum = s.Length();
  for (uint32_t i = 0; i < s.Length(); ++i) sum += static_cast<unsigned char>(s[i]);
  return sum;
}

uint32_t Touch(const RWWString& s) {
  uint32_t sum = s.Length();
  for (uint32_t i = 0; i < s.Length(); ++i) sum += s[i];
  return sum;
}

// A string read whole must write and read back the same; answers whether it
// was read whole.
template <typename S>
bool CheckRoundTrip(const S& read, const RWInStream& in) {
  if (!in.IsGood()) return false;
  std::stringbuf buffer;
  {
    RWBinaryOutStream out(&buffer);
    read.WriteToStream(out);
  }
  RWBinaryInStream back(&buffer);
  S again;
  again.ReadFromStream(back);
  if (!back.IsGood() || !(again == read)) __builtin_trap();
  return true;
}

// Answers how many strings were read whole.
int ReadAll(RWInStream& in, uint32_t& sink) {
  int whole = 0;
  for (int i = 0; i < 64 && in.IsGood(); ++i) {
    RWCString narrow;
    narrow.ReadFromStream(in);
    whole += CheckRoundTrip(narrow, in);
    sink += Touch(narrow);
    RWWString wide;
    wide.ReadFromStream(in);
    whole += CheckRoundTrip(wide, in);
    sink += Touch(wide);
    // What was read goes through the conversions and edits that take text
    // from outside.
    RWWString upper(wide);
    upper.UppercaseInPlace();
    sink += Touch(upper) + static_cast<uint32_t>(upper.Compare(wide, true) + 1);
    sink += Touch(wide.ToMultibyte()) + Touch(wide.ToAscii());
    sink += Touch(RWWString::FromMultibyte(narrow.Data()));
    std::u16string units;
    if (zkwin::MultiByteToUtf16(932, narrow.View(), units)) {
      std::string back;
      zkwin::Utf16ToMultiByte(932, units, back);
      sink += static_cast<uint32_t>(back.size());
    }
    sink += static_cast<uint32_t>(wide.ToUtf8().size());
  }
  return whole;
}

}  // namespace

ZkFuzzOutcome ZkFuzzStrings(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  uint32_t sink = 0;
  int whole = 0;
  {
    std::stringbuf buffer(bytes);
    RWBinaryInStream in(&buffer);
    whole += ReadAll(in, sink);
  }
  {
    std::stringbuf buffer(bytes);
    SizedInStream in(&buffer);
    whole += ReadAll(in, sink);
  }
  volatile uint32_t keep = sink;
  (void)keep;
  return whole > 0 ? kZkRoundTripped : kZkRefused;
}
