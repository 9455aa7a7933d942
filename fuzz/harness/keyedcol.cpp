#include <unistd.h>

#include <cstdio>
#include <string>

#include "harness/harness.h"
#include "jobstream/keyedcol.h"
#include "rw/bfile.h"
#include "rw/rwerr.h"

namespace {

// The input and the saves in private files of a directory made for the
// process and removed when it ends.
class Files {
 public:
  Files() {
    char pattern[] = "/tmp/zkfuzz-keyedcol-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) __builtin_trap();
    dir_ = made;
    in = dir_ + "/in";
    first = dir_ + "/first";
    second = dir_ + "/second";
  }
  ~Files() {
    for (const std::string* f : {&in, &first, &second}) std::remove(f->c_str());
    ::rmdir(dir_.c_str());
  }
  std::string in, first, second;

 private:
  std::string dir_;
};

std::string ReadAll(const std::string& path) {
  std::string bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) __builtin_trap();
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.append(block, n);
  std::fclose(f);
  return bytes;
}

// Conflicts go either way, by the class of the newcomer.
int32_t Answer(MPersistentObject* value, MPersistentObject*, int32_t event) {
  return event == GKeyedCallbackCollection::kConflictEvent && value ? value->ClassId() & 1 : 0;
}

void DeleteValues(GKeyedCallbackCollection& c) {
  for (const uint32_t key : c.GetKeys()) delete c.Remove(key);
}

std::string Save(GKeyedCallbackCollection& c, const std::string& path) {
  {
    RWBinaryFile file(path.c_str(), "wb+");
    if (c.SaveToFile(file, nullptr, nullptr) != 1) __builtin_trap();
  }
  return ReadAll(path);
}

}  // namespace

ZkFuzzOutcome ZkFuzzKeyedCollection(const uint8_t* data, size_t size) {
  static Files files;
  {
    std::FILE* f = std::fopen(files.in.c_str(), "wb");
    if (!f) __builtin_trap();
    if (size && std::fwrite(data, 1, size, f) != size) __builtin_trap();
    std::fclose(f);
  }
  const uint32_t errors = RWInputErrorCount();
  GKeyedCallbackCollection merged(&Answer);
  int32_t read = 0;
  {
    RWBinaryFile file(files.in.c_str(), "rb");
    read = merged.ReadFromFile(file);
  }
  if (!read && RWInputErrorCount() == errors) __builtin_trap();  // refused without a reason
  // What merged (all of it, or what came before a fault) saves and merges
  // again to the same file.
  const std::string saved = Save(merged, files.first);
  GKeyedCallbackCollection again(nullptr);
  {
    RWBinaryFile file(files.first.c_str(), "rb");
    if (again.ReadFromFile(file) != 1 || again.GetKeys() != merged.GetKeys()) __builtin_trap();
  }
  if (Save(again, files.second) != saved) __builtin_trap();
  merged.PurgeUnreferenced();
  DeleteValues(merged);
  DeleteValues(again);
  return read ? kZkRoundTripped : kZkRefused;
}
