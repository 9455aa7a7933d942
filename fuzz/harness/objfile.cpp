#include <string>

#include "harness/harness.h"
#include "harness/objstore.h"
#include "harness/scratch.h"
#include "rw/bfile.h"
#include "rw/rwstore.h"

namespace {

// Binary-file form, through two private files of a directory made for the
// process and removed when it ends.
class FileForm : public zkfuzz::ObjectForm {
 public:
  bool Restore(const std::string& bytes, RWCollectable*& object) override {
    zkfuzz::WriteWhole(in_, bytes.data(), bytes.size());
    RWBinaryFile file(in_.c_str(), "rb");
    ReadObjectPointerFromFile(file, object);
    return !file.AtEnd() && !file.HasError();
  }

  std::string Save(const RWCollectable* object) override {
    {
      RWBinaryFile file(out_.c_str(), "wb+");
      WriteObjectPointerToFile(file, object);
      if (file.HasError()) __builtin_trap();
    }
    return zkfuzz::ReadWhole(out_);
  }

  // The stored size the disk stores rely on is what the writer writes.
  void Check(const RWCollectable* object, const std::string& saved) override {
    if ((object ? object : &NilCollectable)->ObjectStoredSize() != saved.size()) __builtin_trap();
  }

 private:
  zkfuzz::ScratchDir dir_{"objfile"};
  std::string in_ = dir_.File("in");
  std::string out_ = dir_.File("out");
};

}  // namespace

ZkFuzzOutcome ZkFuzzObjFile(const uint8_t* data, size_t size) {
  static FileForm form;
  return zkfuzz::RoundTrip(form, data, size);
}
