#include "harness/objstore.h"

#include <vector>

#include "config/periph.h"
#include "rw/bfile.h"
#include "rw/rwstore.h"
#include "rw/vstream.h"

// The classes live in a named namespace: their names are registered.
namespace zkfuzz {
namespace {
uint32_t StoredSize(const RWCollectable* p) { return (p ? p : &NilCollectable)->ObjectStoredSize(); }
}  // namespace

// A value and two pointers it does not own.
class ZkFuzzPair : public RWCollectable {
  RW_DECLARE_COLLECTABLE(ZkFuzzPair)
 public:
  int32_t value = 0;
  RWCollectable* left = nullptr;
  RWCollectable* right = nullptr;
  uint32_t ContentsSize() const override { return 4 + StoredSize(left) + StoredSize(right); }
  void WriteContentsToFile(RWBinaryFile& f) const override {
    f.WriteInt(value);
    WriteObjectPointerToFile(f, left);
    WriteObjectPointerToFile(f, right);
  }
  void ReadContentsFromFile(RWBinaryFile& f) override {
    if (!f.ReadInt(&value)) return;
    ReadObjectPointerFromFile(f, left);
    ReadObjectPointerFromFile(f, right);
  }
  void WriteContentsToStream(RWOutStream& s) const override {
    s.WriteInt(value);
    WriteObjectPointerToStream(s, left);
    WriteObjectPointerToStream(s, right);
  }
  void ReadContentsFromStream(RWInStream& s) override {
    s.ReadInt(value);
    ReadObjectPointerFromStream(s, left);
    ReadObjectPointerFromStream(s, right);
  }
};
RW_DEFINE_COLLECTABLE(ZkFuzzPair, 0x7E01, "ZkFuzzPair")

// Known by name only.
class ZkFuzzNamed : public ZkFuzzPair {
  RW_DECLARE_COLLECTABLE(ZkFuzzNamed)
};
RW_DEFINE_COLLECTABLE(ZkFuzzNamed, 0xE001, "ZkFuzzNamed")

// Owns its child outright.
class ZkFuzzOwner : public RWCollectable {
  RW_DECLARE_COLLECTABLE_OWN_CLONE(ZkFuzzOwner)
 public:
  RWCollectable* child = nullptr;
  ~ZkFuzzOwner() override { delete child; }
  RWCollectable* Clone() const override { return new ZkFuzzOwner; }
  uint32_t ContentsSize() const override { return StoredSize(child); }
  void WriteContentsToFile(RWBinaryFile& f) const override { WriteObjectPointerToFile(f, child); }
  void WriteContentsToStream(RWOutStream& s) const override { WriteObjectPointerToStream(s, child); }
  void ReadContentsFromFile(RWBinaryFile& f) override {
    RWCollectable* p = nullptr;
    ReadObjectPointerFromFile(f, p);
    Take(p);
  }
  void ReadContentsFromStream(RWInStream& s) override {
    RWCollectable* p = nullptr;
    ReadObjectPointerFromStream(s, p);
    Take(p);
  }
  void Take(RWCollectable* p) {
    delete child;
    child = RWRestoreAdopt(p, true) ? p : nullptr;
  }
};
RW_DEFINE_COLLECTABLE_OWN_CLONE(ZkFuzzOwner, 0x7E02, "ZkFuzzOwner")

// A reference-counted leaf (holders minus one) with a name.
class ZkFuzzCounted : public RWCollectable {
  RW_DECLARE_COLLECTABLE(ZkFuzzCounted)
 public:
  int32_t count = -1;
  RWCString name;
  uint32_t ContentsSize() const override { return 4 + name.Length(); }
  void WriteContentsToFile(RWBinaryFile& f) const override { name.WriteToFile(f); }
  void ReadContentsFromFile(RWBinaryFile& f) override { name.ReadFromFile(f); }
  void WriteContentsToStream(RWOutStream& s) const override { name.WriteToStream(s); }
  void ReadContentsFromStream(RWInStream& s) override { name.ReadFromStream(s); }
};
RW_DEFINE_COLLECTABLE(ZkFuzzCounted, 0x7E03, "ZkFuzzCounted")

// Shares a counted leaf.
class ZkFuzzHolder : public RWCollectable {
  RW_DECLARE_COLLECTABLE_OWN_CLONE(ZkFuzzHolder)
 public:
  ZkFuzzCounted* target = nullptr;
  ~ZkFuzzHolder() override { Drop(); }
  RWCollectable* Clone() const override { return new ZkFuzzHolder; }
  uint32_t ContentsSize() const override { return StoredSize(target); }
  void WriteContentsToFile(RWBinaryFile& f) const override { WriteObjectPointerToFile(f, target); }
  void WriteContentsToStream(RWOutStream& s) const override { WriteObjectPointerToStream(s, target); }
  void ReadContentsFromFile(RWBinaryFile& f) override {
    RWCollectable* p = nullptr;
    ReadObjectPointerFromFile(f, p);
    Take(p);
  }
  void ReadContentsFromStream(RWInStream& s) override {
    RWCollectable* p = nullptr;
    ReadObjectPointerFromStream(s, p);
    Take(p);
  }
  void Drop() {
    if (target && --target->count == -1) delete target;
    target = nullptr;
  }
  // Restored objects are kind-checked before they are held.
  void Take(RWCollectable* p) {
    Drop();
    auto* counted = dynamic_cast<ZkFuzzCounted*>(p);
    if (counted && RWRestoreAdopt(counted)) {
      target = counted;
      ++counted->count;
    }
  }
};
RW_DEFINE_COLLECTABLE_OWN_CLONE(ZkFuzzHolder, 0x7E04, "ZkFuzzHolder")

// Peers it does not own, saved as a pointer list, twice (the second time by
// number).
class ZkFuzzList : public RWCollectable {
  RW_DECLARE_COLLECTABLE_OWN_CLONE(ZkFuzzList)
 public:
  std::vector<RWCollectable*> items;
  RWCollectable* Clone() const override { return new ZkFuzzList; }
  void WriteContentsToFile(RWBinaryFile& f) const override {
    const std::vector<const RWCollectable*> view(items.begin(), items.end());
    RWPointerListForm::WriteToFile(f, &items, view);
    RWPointerListForm::WriteToFile(f, &items, view);
  }
  void WriteContentsToStream(RWOutStream& s) const override {
    const std::vector<const RWCollectable*> view(items.begin(), items.end());
    RWPointerListForm::WriteToStream(s, &items, view);
    RWPointerListForm::WriteToStream(s, &items, view);
  }
  void ReadContentsFromFile(RWBinaryFile& f) override {
    items.clear();
    if (RWPointerListForm::ReadFromFile(f, &items, items)) {
      std::vector<RWCollectable*> again;
      RWPointerListForm::ReadFromFile(f, &items, again);
    }
  }
  void ReadContentsFromStream(RWInStream& s) override {
    items.clear();
    if (RWPointerListForm::ReadFromStream(s, &items, items)) {
      std::vector<RWCollectable*> again;
      RWPointerListForm::ReadFromStream(s, &items, again);
    }
  }
  uint32_t ContentsSize() const override {
    // ':' count items, then '@' number.
    uint32_t size = 1 + 4 + 1 + 4;
    for (const RWCollectable* item : items) size += StoredSize(item);
    return size;
  }
};
RW_DEFINE_COLLECTABLE_OWN_CLONE(ZkFuzzList, 0x7E05, "ZkFuzzList")

// A peripheral: states, settings and owners of the peripheral base.
class ZkFuzzPeripheral : public GPeripheral {
  RW_DECLARE_COLLECTABLE(ZkFuzzPeripheral)
 public:
  uint32_t GetAlteredFeatures() override { return 0; }
};
RW_DEFINE_COLLECTABLE(ZkFuzzPeripheral, 0x7E06, "ZkFuzzPeripheral")

GPeripheral* NewPeripheral() { return new ZkFuzzPeripheral; }

namespace {
// Collections whose element order follows element addresses (hash tables
// of address-hashed objects, trees ordered by address): saving them again
// after a restore may order the same elements differently.
bool HoldsAddressOrder(const std::vector<RWCollectable*>& objects) {
  for (const RWCollectable* object : objects) {
    switch (object->ClassId()) {
      case 0x805E:  // RWHashTable
      case 0x802B:  // RWSet
      case 0x8025:  // RWIdentitySet
      case 0x8003:  // RWBTree
      case 0x8004:  // RWBTreeDictionary
        return true;
      default:
        break;
    }
  }
  return false;
}
}  // namespace

ZkFuzzOutcome RoundTrip(ObjectForm& form, const uint8_t* data, size_t size) {
  RWRestoredObjects restored;
  RWCollectable* first = nullptr;
  if (!form.Restore(std::string(reinterpret_cast<const char*>(data), size), first)) {
    // A refused restore deletes what it made and hands nothing out.
    if (first || !restored.Objects().empty()) __builtin_trap();
    return kZkRefused;
  }
  const std::string saved = form.Save(first);
  form.Check(first, saved);
  {
    RWRestoredObjects again;
    RWCollectable* second = nullptr;
    if (!form.Restore(saved, second)) __builtin_trap();
    const std::string resaved = form.Save(second);
    // A set of objects that compare by value and hash by address may meet
    // two equal items in one bucket the second time and keep one: it may
    // lose items, never gain any.
    const bool addressOrder = HoldsAddressOrder(again.Objects());
    if (resaved.size() > saved.size() || (resaved.size() < saved.size() && !addressOrder)) __builtin_trap();
    if (resaved != saved && !addressOrder) __builtin_trap();
    again.DeleteAll();
  }
  restored.DeleteAll();
  return kZkRoundTripped;
}

}  // namespace zkfuzz
