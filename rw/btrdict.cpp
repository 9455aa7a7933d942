/*
 * Keeps a dictionary in a B-tree whose items are key and value associations. The dictionary owns
 * the associations but not the keys and values, which are freed just by the calls that delete
 * explicitly. Lookups find the pair first and then hand out its parts. Restoring from a file or a
 * stream passes items through one adoption check before they enter the tree.
 */
#include "rw/btrdict.h"

#include "rw/bfile.h"
#include "rw/factory.h"
#include "rw/hashtab.h"
#include "rw/nesting.h"
#include "rw/rwstore.h"
#include "rw/vstream.h"

RW_DEFINE_COLLECTABLE(RWBTreeDictionary, RWBTreeDictionary::kClassId, "RWBTreeDictionary")

RWBTreeDictionary::RWBTreeDictionary(const RWBTreeDictionary& other) : RWBTree() {
  // The base starts empty, so the tree holds pair objects of its own. Add answers the item it
  // stored; another answer means the copy was refused and must be freed here.
  other.ForEachItem([this](RWCollectable* pair) {
    RWCollectable* copy = pair->Clone();
    if (RWBTree::Add(copy) != copy) delete copy;
  });
}

RWBTreeDictionary::~RWBTreeDictionary() { RWBTreeDictionary::RemoveAll(); }

// Answers null when the tree refuses the pair; the temporary pair is then freed, while key and
// value stay with the caller.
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

// The returned key tells a missing entry from one whose value is null, which ValueForKey cannot.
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
  // Values may themselves be dictionaries and call back into Equals; beyond the nesting limit the
  // answer is false instead of deeper recursion.
  RWNestingGuard guard;
  if (guard.TooDeep()) return false;
  bool same = true;
  ForEachItem([&](RWCollectable* item) {
    // The walk is not stopped at a mismatch, so the remaining items are passed over cheaply.
    if (!same) return;
    const auto* pair = static_cast<const RWCollectableAssociation*>(item);
    RWCollectable* w = nullptr;
    if (!pair->Key() || !dict->LookupKeyAndValue(pair->Key(), w)) {
      same = false;
    } else if (pair->Value() && w) {
      same = pair->Value()->Equals(w);
    } else {
      // At least one side is null here, so they match only when both are.
      same = pair->Value() == w;
    }
  });
  return same;
}

RWCollectable* RWBTreeDictionary::Lookup(const RWCollectable* key) const {
  const RWCollectableAssociation* pair = FindPair(key);
  return pair ? pair->Key() : nullptr;
}

// The caller receives the key; the value pointer is dropped with the pair, so fetch the value
// beforehand if it is still needed.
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
  // One object may serve as both key and value and must be freed once.
  if (v != k) delete v;
}

void RWBTreeDictionary::RemoveAll() {
  // The tree holds dangling pointers until the base call empties it, so nothing may examine items
  // in between.
  ForEachItem([](RWCollectable* pair) { delete pair; });
  RWBTree::RemoveAll();
}

void RWBTreeDictionary::DeleteAll() {
  // Objects can be shared between pairs, so they are gathered by identity first: three keys with
  // one common value give four deletions, not six.
  RWIdentitySet seen(Count() / 4);
  ForEachItem([&seen](RWCollectable* item) {
    const auto* pair = static_cast<const RWCollectableAssociation*>(item);
    if (pair->Key()) seen.Add(pair->Key());
    if (pair->Value()) seen.Add(pair->Value());
  });
  seen.ForEachItem([](RWCollectable* item) { delete item; });
  RemoveAll();
}

void RWBTreeDictionary::AdoptRestored(RWCollectable* item) {
  // Only pairs, each owned by one dictionary, and never two with one key:
  // anything else stays with the restore, which frees what nothing owns.
  auto* pair = dynamic_cast<RWCollectableAssociation*>(item);
  // Adoption is tested last, so a pair with a duplicate key is turned away before it is claimed.
  if (!pair || RWBTree::Lookup(pair) || !RWRestoreAdopt(pair, true)) return;
  RWBTree::Add(pair);
}

void RWBTreeDictionary::ReadContentsFromFile(RWBinaryFile& file) {
  // The base part precedes the items in the data, so it has to be read first; the stream form
  // below keeps the same order.
  RWCollectable::ReadContentsFromFile(file);
  ReadItemsFromFile(file, [](RWContainer& self, RWCollectable* item) {
    static_cast<RWBTreeDictionary&>(self).AdoptRestored(item);
  });
}

void RWBTreeDictionary::ReadContentsFromStream(RWInStream& stream) {
  RWCollectable::ReadContentsFromStream(stream);
  ReadItemsFromStream(stream, [](RWContainer& self, RWCollectable* item) {
    static_cast<RWBTreeDictionary&>(self).AdoptRestored(item);
  });
}
