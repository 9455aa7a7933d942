#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness/harness.h"
#include "harness/objstore.h"
#include "rw/bfile.h"
#include "rw/rwstore.h"

namespace {

// Binary-file form, through two private files of a directory made for the
// process and removed when it ends.
class FileForm : public zkfuzz::ObjectForm {
 public:
  FileForm() {
    char pattern[] = "/tmp/zkfuzz-objfile-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) __builtin_trap();
    dir_ = made;
    in_ = dir_ + "/in";
    out_ = dir_ + "/out";
  }
  ~FileForm() override {
    std::remove(in_.c_str());
    std::remove(out_.c_str());
    ::rmdir(dir_.c_str());
  }

  bool Restore(const std::string& bytes, RWCollectable*& object) override {
    std::FILE* f = std::fopen(in_.c_str(), "wb");
    if (!f) __builtin_trap();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
      __builtin_trap();
    }
    std::fclose(f);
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
    std::string bytes;
    std::FILE* f = std::fopen(out_.c_str(), "rb");
    if (!f) __builtin_trap();
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.append(block, n);
    std::fclose(f);
    return bytes;
  }

  // The stored size the disk stores rely on is what the writer writes.
  void Check(const RWCollectable* object, const std::string& saved) override {
    if ((object ? object : &NilCollectable)->ObjectStoredSize() != saved.size()) __builtin_trap();
  }

 private:
  std::string dir_, in_, out_;
};

}  // namespace

ZkFuzzOutcome ZkFuzzObjFile(const uint8_t* data, size_t size) {
  static FileForm form;
  return zkfuzz::RoundTrip(form, data, size);
}
