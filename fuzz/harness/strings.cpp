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

void ReadAll(RWInStream& in, uint32_t& sink) {
  for (int i = 0; i < 64 && in.IsGood(); ++i) {
    RWCString narrow;
    narrow.ReadFromStream(in);
    sink += Touch(narrow);
    RWWString wide;
    wide.ReadFromStream(in);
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
}

}  // namespace

int ZkFuzzStrings(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  uint32_t sink = 0;
  {
    std::stringbuf buffer(bytes);
    RWBinaryInStream in(&buffer);
    ReadAll(in, sink);
  }
  {
    std::stringbuf buffer(bytes);
    SizedInStream in(&buffer);
    ReadAll(in, sink);
  }
  volatile uint32_t keep = sink;
  (void)keep;
  return 0;
}
