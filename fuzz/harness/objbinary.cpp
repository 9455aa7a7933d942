/*
 * Runs the shared object round trip over the native binary streams. The input is restored from a
 * string buffer and saved to a fresh one, so no state passes between the two except the object.
 */
#include <sstream>
#include <string>

#include "harness/harness.h"
#include "harness/objstore.h"
#include "rw/bstream.h"
#include "rw/rwstore.h"

namespace {

// Stream form over the native binary streams, in memory.
class BinaryForm : public zkfuzz::ObjectForm {
 public:
  bool Restore(const std::string& bytes, RWCollectable*& object) override {
    std::stringbuf buffer(bytes, std::ios::in);
    RWBinaryInStream in(&buffer);
    ReadObjectPointerFromStream(in, object);
    return in.IsGood();
  }
  std::string Save(const RWCollectable* object) override {
    std::stringbuf buffer(std::ios::out);
    RWBinaryOutStream out(&buffer);
    WriteObjectPointerToStream(out, object);
    // The object came from a successful restore, so a failed write counts as a violation.
    if (!out.IsGood()) __builtin_trap();
    return buffer.str();
  }
};

}  // namespace

ZkFuzzOutcome ZkFuzzObjBinary(const uint8_t* data, size_t size) {
  BinaryForm form;
  return zkfuzz::RoundTrip(form, data, size);
}
