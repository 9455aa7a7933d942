/*
 * Runs the shared object round trip over the text streams. Each restore or save has its own string
 * buffer, and the saved text is what the round trip restores and compares with the second save.
 */
#include <sstream>
#include <string>

#include "harness/harness.h"
#include "harness/objstore.h"
#include "rw/pstream.h"
#include "rw/rwstore.h"

namespace {

// Stream form over the portable text streams, in memory.
class TextForm : public zkfuzz::ObjectForm {
 public:
  bool Restore(const std::string& bytes, RWCollectable*& object) override {
    std::stringbuf buffer(bytes, std::ios::in);
    RWTextInStream in(&buffer);
    ReadObjectPointerFromStream(in, object);
    // Asked only after the read, so a fault anywhere in the object graph refuses the input.
    return in.IsGood();
  }
  std::string Save(const RWCollectable* object) override {
    std::stringbuf buffer(std::ios::out);
    RWTextOutStream out(&buffer);
    WriteObjectPointerToStream(out, object);
    if (!out.IsGood()) __builtin_trap();
    return buffer.str();
  }
};

}  // namespace

ZkFuzzOutcome ZkFuzzObjText(const uint8_t* data, size_t size) {
  TextForm form;
  return zkfuzz::RoundTrip(form, data, size);
}
