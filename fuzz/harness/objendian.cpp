/*
 * Runs the shared object round trip over the endian streams, with a new string buffer for each
 * restore and save. Only the writer is given an order; the reader is constructed from the buffer
 * alone.
 */
#include <sstream>
#include <string>

#include "harness/harness.h"
#include "harness/objstore.h"
#include "rw/estream.h"
#include "rw/rwstore.h"

namespace {

// Stream form over the endian streams, in memory; saved in the host's order.
class EndianForm : public zkfuzz::ObjectForm {
 public:
  bool Restore(const std::string& bytes, RWCollectable*& object) override {
    std::stringbuf buffer(bytes, std::ios::in);
    RWEndianInStream in(&buffer);
    ReadObjectPointerFromStream(in, object);
    return in.IsGood();
  }
  std::string Save(const RWCollectable* object) override {
    std::stringbuf buffer(std::ios::out);
    RWEndianOutStream out(&buffer, 2);
    WriteObjectPointerToStream(out, object);
    // A write failure traps here, whereas a failed restore is an ordinary refusal.
    if (!out.IsGood()) __builtin_trap();
    return buffer.str();
  }
};

}  // namespace

ZkFuzzOutcome ZkFuzzObjEndian(const uint8_t* data, size_t size) {
  EndianForm form;
  return zkfuzz::RoundTrip(form, data, size);
}
