#include "rw/btrdict.h"

#include "rw/bfile.h"
#include "rw/factory.h"
#include "rw/hashtab.h"
#include "rw/nesting.h"
#include "rw/rwstore.h"
#include "rw/vstream.h"

RW_DEFINE_COLLECTABLE(RWBTreeDictionary, RWBTreeDictionary::kClassId, "RWBTreeDictionary")

RWBTreeDictionary::RWBTreeDictionary(const RWBTreeDictionary& other) : RWBTree() {
  other.ForEachItem([this](RWCollectable* pair) {
    RWCollectable* copy = pair->Clone();
    if (RWBTree::Add(copy) != copy) delete copy;
  });
}

RWBTreeDictionary::~RWBTreeDictionary() { RWBTreeDictionary::RemoveAll(); }

RWCollectable* RWBTreeDictionary::AddPair(RWCollectable* key, RWCollectable* value) {
  auto* pair = new RWCollectableAssociation(key, value);
  if (RWBTree::Add(pair) != pair) {
    delete pair;
    return nullptr;
  }
  return key;
}

RWCollectable* RWBTreeDictionary::ValueForKey(const RWCollectable* key) const {
  const RWCollectableAssociation* pair = FindPair(key);
  return pair ? pair->Value() : nullptr;
}

RWCollectable* RWBTreeDictionary::LookupKeyAndValue(const RWCollectable* key,
                                                    RWCollectable*& value) const {
  const RWCollectableAssociation* pair = FindPair(key);
  value = pair ? pair->Value() : nullptr;
  return pair ? pair->Key() : nullptr;
}

void RWBTreeDictionary::ForEachPair(PairFunction function, void* data) const {
  ForEachItem([&](RWCollectable* item) {
    const auto* pair = static_cast<RWCollectableAssociation*>(item);
    function(pair->Key(), pair->Value(), data);
  });
}

bool RWBTreeDictionary::Equals(const RWCollectable* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != kClassId) return false;
  const auto* dict = dynamic_cast<const RWBTreeDictionary*>(other);
  if (!dict || dict->Count() != Count()) return false;
  RWNestingGuard guard;
  if (guard.TooDeep()) return false;
  bool same = true;
  ForEachItem([&](RWCollectable* item) {
    if (!same) return;
    const auto* pair = static_cast<const RWCollectableAssociation*>(item);
    RWCollectable* w = nullptr;
    if (!pair->Key() || !dict->LookupKeyAndValue(pair->Key(), w)) {
      same = false;
    } else if (pair->Value() && w) {
      same = pair->Value()->Equals(w);
    } else {
      same = pair->Value() == w;
    }
  });
  return same;
}

RWCollectable* RWBTreeDictionary::Lookup(const RWCollectable* key) const {
  const RWCollectableAssociation* pair = FindPair(key);
  return pair ? pair->Key() : nullptr;
}

RWCollectable* RWBTreeDictionary::Take(const RWCollectable* key) {
  RWCollectableAssociation* pair = TakePair(key);
  if (!pair) return nullptr;
  RWCollectable* k = pair->Key();
  delete pair;
  return k;
}

void RWBTreeDictionary::TakeAndDelete(const RWCollectable* key) {
  RWCollectableAssociation* pair = TakePair(key);
  if (!pair) return;
  RWCollectable* k = pair->Key();
  RWCollectable* v = pair->Value();
  delete pair;
  delete k;
  if (v != k) delete v;
}

void RWBTreeDictionary::RemoveAll() {
  ForEachItem([](RWCollectable* pair) { delete pair; });
  RWBTree::RemoveAll();
}

void RWBTreeDictionary::DeleteAll() {
  RWIdentitySet seen(Count() / 4);
  ForEachItem([&seen](RWCollectable* item) {
    const auto* pair = static_cast<const RWCollectableAssociation*>(item);
    if (pair->Key()) seen.Add(pair->Key());
    if (pair->Value()) seen.Add(pair->Value());
  });
  seen.ForEachItem([](RWCollectable* item) { delete item; });
  RemoveAll();
}

void RWBTreeDictionary::AdoptRestored(RWCollectableAssociation* pair, RWCollectable* read) {
  if (read != pair) {
    // Nothing was read into the pair (end of the data, or the nil object).
    delete pair;
    return;
  }
  // A pair whose key is already held is not kept; it may be referred to
  // from later in the data, so it is not freed either.
  RWBTree::Add(pair);
}

void RWBTreeDictionary::ReadContentsFromFile(RWBinaryFile& file) {
  RWCollectable::ReadContentsFromFile(file);
  RemoveAll();
  uint32_t count = 0;
  if (!file.ReadUInt(&count)) return;
  for (uint32_t i = 0; i < count && !file.AtEnd() && !file.HasError(); ++i) {
    auto* pair = new RWCollectableAssociation;
    AdoptRestored(pair, ReadIntoObjectFromFile(file, pair));
  }
}

void RWBTreeDictionary::ReadContentsFromStream(RWInStream& stream) {
  RWCollectable::ReadContentsFromStream(stream);
  RemoveAll();
  uint32_t count = 0;
  stream.ReadUInt(count);
  for (uint32_t i = 0; i < count && stream.IsGood(); ++i) {
    auto* pair = new RWCollectableAssociation;
    AdoptRestored(pair, ReadIntoObjectFromStream(stream, pair));
  }
}
