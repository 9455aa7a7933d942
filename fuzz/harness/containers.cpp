// Restores a collection from saved data and works it over: lookups of every
// element, a clone compared with the original, the stored size, a save and
// removals. The first byte picks the form (even: binary file, odd: native
// binary stream).
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/scratch.h"
#include "rw/bfile.h"
#include "rw/bstream.h"
#include "rw/btrdict.h"
#include "rw/btree.h"
#include "rw/container.h"
#include "rw/hashtab.h"
#include "rw/rwstore.h"

namespace {

// The input as a file.
class ScratchFile {
 public:
  const char* Write(const uint8_t* data, size_t size) {
    zkfuzz::WriteWhole(path_, data, size);
    return path_.c_str();
  }

 private:
  zkfuzz::ScratchDir dir_{"containers"};
  std::string path_ = dir_.File("in");
};

void Exercise(RWContainer& c) {
  std::vector<RWCollectable*> items;
  c.ForEachItem([&items](RWCollectable* item) { items.push_back(item); });
  if (items.size() != c.Count()) __builtin_trap();
  for (RWCollectable* item : items) {
    (void)c.Lookup(item);
    (void)c.CountOf(item);
    (void)item->HashValue();
  }
  if (RWCollectable* clone = c.Clone()) {
    (void)clone->Equals(&c);
    (void)c.Equals(clone);
    delete clone;
  }
  const uint32_t size = c.ObjectStoredSize();
  std::ostringstream buffer;
  {
    RWBinaryOutStream out(buffer);
    c.WriteObjectToStream(out);
  }
  // The saved form restores to a collection of the same class and count.
  {
    RWRestoredObjects again;
    std::istringstream saved(buffer.str());
    RWBinaryInStream in(saved);
    RWCollectable* back = nullptr;
    ReadObjectPointerFromStream(in, back);
    auto* restored = dynamic_cast<RWContainer*>(back);
    if (!in.IsGood() || !restored || back->ClassId() != c.ClassId()) __builtin_trap();
    // A B-tree keeps one of each equal item, and items of unlike classes
    // are ordered by address: restored at other addresses, two items the
    // first tree kept apart can meet and be kept once. A set likewise: a
    // persistable object compares by value but hashes by its address, so
    // two equal items can sit in two buckets of one set and meet in one
    // bucket of the other. Neither ever gains one.
    const bool mayMerge = c.ClassId() == RWBTree::kClassId || c.ClassId() == RWBTreeDictionary::kClassId ||
                          c.ClassId() == RWSet::kClassId;
    if (mayMerge ? restored->Count() > c.Count() : restored->Count() != c.Count()) __builtin_trap();
    again.DeleteAll();
  }
  (void)size;
  // Taking removes elements only (a dictionary deletes its own pairs).
  for (RWCollectable* item : items) {
    if (c.Empty()) break;
    (void)c.Take(item);
  }
  c.RemoveAll();
}

}  // namespace

ZkFuzzOutcome ZkFuzzContainers(const uint8_t* data, size_t size) {
  if (size == 0) return kZkRefused;
  RWRestoredObjects restored;
  RWCollectable* object = nullptr;
  if (data[0] % 2 == 0) {
    static ScratchFile scratch;
    RWBinaryFile file(scratch.Write(data + 1, size - 1), "rb");
    ReadObjectPointerFromFile(file, object);
  } else {
    std::istringstream buffer(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    RWBinaryInStream in(buffer);
    ReadObjectPointerFromStream(in, object);
  }
  auto* c = dynamic_cast<RWContainer*>(object);
  if (c) Exercise(*c);
  restored.DeleteAll();
  return c ? kZkRoundTripped : kZkRefused;
}
