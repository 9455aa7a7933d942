#include <string>

#include "harness/harness.h"
#include "harness/scratch.h"
#include "jobstream/keyedcol.h"
#include "rw/bfile.h"
#include "rw/rwerr.h"

namespace {

// The input and the saves.
struct KeyedFiles {
  zkfuzz::ScratchDir dir{"keyedcol"};
  std::string in = dir.File("in"), first = dir.File("first"), second = dir.File("second");
};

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
  return zkfuzz::ReadWhole(path);
}

}  // namespace

ZkFuzzOutcome ZkFuzzKeyedCollection(const uint8_t* data, size_t size) {
  static KeyedFiles files;
  zkfuzz::WriteWhole(files.in, data, size);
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
