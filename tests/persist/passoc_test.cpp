/*
 * Checks key/value associations, the list that keeps one association per key object, and the list
 * of resource mappings, mostly through who holds each object. A reference count of -1 means no
 * holder, 0 means one and 1 means two. Tests hand freshly made entries to a list, which then
 * deletes them; entries that a list turns down stay with the caller, so those are stack objects
 * that a wrong delete would break. What a remove call hands back has no holder left, so it goes
 * into a unique_ptr. Some tests also send containers through the stored forms to see that sharing
 * and order survive.
 */
#include "persist/passoc.h"

#include <gtest/gtest.h>

#include <memory>

#include "persist/resmap.h"
#include "rw/rwerr.h"
#include "support/errors.h"
#include "support/roundtrip.h"

namespace {
namespace passoc_test {

using zktest::StoredForm;

// A leaf that records its deletion.
class Probe : public MPersistentObject {
 public:
  // The counter may be null. Otherwise it must outlive the probe, since the destructor writes to
  // it.
  Probe(uint32_t key, int* deletions) : MPersistentObject(key), deletions_(deletions) {}
  // A copy gets no counter, so deleting a clone does not count as a deletion of the original.
  Probe(const Probe& other) : MPersistentObject(other), deletions_(nullptr) {}
  ~Probe() override {
    if (deletions_) ++*deletions_;
  }
  RWCollectable* Clone() const override { return new Probe(*this); }

 private:
  int* deletions_;
};

// The association's own key is 0 in every pair, so a list can tell pairs apart only by their key
// objects. Both probes share the counter: deleting one whole pair adds 2.
MPersistentAssociation* Pair(uint32_t keyObjectKey, uint32_t valueKey, int* deletions = nullptr) {
  return new MPersistentAssociation(new Probe(keyObjectKey, deletions), new Probe(valueKey, deletions), 0);
}

TEST(MPersistentAssociation, EqualityAndCopies) {
  MPersistentAssociation a(new MPersistentObject(1), new MPersistentObject(2), 6);
  MPersistentAssociation b(new MPersistentObject(1), new MPersistentObject(2), 6);
  MPersistentAssociation otherValue(new MPersistentObject(1), new MPersistentObject(3), 6);
  MPersistentAssociation noValue(new MPersistentObject(1), nullptr, 6);
  MPersistentAssociation noValueToo(new MPersistentObject(1), nullptr, 6);
  EXPECT_TRUE(a.IsEqualTo(&b));
  EXPECT_FALSE(a.IsEqualTo(&otherValue));
  // A missing value is tried on either side, because each order has to cope with the null without
  // following it.
  EXPECT_FALSE(a.IsEqualTo(&noValue));
  EXPECT_FALSE(noValue.IsEqualTo(&a));
  EXPECT_TRUE(noValue.IsEqualTo(&noValueToo));

  std::unique_ptr<RWCollectable> clone(a.Clone());
  auto* copy = static_cast<MPersistentAssociation*>(clone.get());
  EXPECT_EQ(copy->GetKey(), 0u);  // copies start with key 0 and a new serial
  EXPECT_NE(copy->GetSerial(), a.GetSerial());
  EXPECT_NE(copy->GetKeyObject(), a.GetKeyObject());
  EXPECT_TRUE(copy->GetKeyObject()->IsEqualTo(a.GetKeyObject()));
  EXPECT_TRUE(copy->GetValueObject()->IsEqualTo(a.GetValueObject()));
  // With neither key nor value object there is nothing to copy, and the clone keeps the null.
  MPersistentAssociation empty;
  std::unique_ptr<RWCollectable> emptyClone(empty.Clone());
  EXPECT_EQ(static_cast<MPersistentAssociation*>(emptyClone.get())->GetKeyObject(), nullptr);
}

TEST(MAssociationList, ASecondEntryForAKeyReplacesTheFirst) {
  // Declared before the list, so it still exists when the list's destructor deletes the remaining
  // probes.
  int deleted = 0;
  MAssociationList list;
  list.Add(Pair(1, 10, &deleted));
  list.Add(Pair(2, 20, &deleted));
  // Key object 1 is taken, so pair (1, 10) goes with its two probes and (1, 11) is appended. The
  // order becomes 2, 1.
  list.Add(Pair(1, 11, &deleted));
  EXPECT_EQ(deleted, 2);  // the old association and both of its objects
  ASSERT_EQ(list.GetChildCount(), 2u);
  // A separate object with the same key is enough for a lookup: key objects are compared by
  // content, not by address.
  const MPersistentObject keyOne(1);
  EXPECT_EQ(list.FindValue(&keyOne)->GetKey(), 11u);
  EXPECT_EQ(list.Children().TargetAt(1), list.FindAssociation(&keyOne));  // at the end
  const MPersistentObject absent(9);
  EXPECT_EQ(list.FindValue(&absent), nullptr);
  EXPECT_EQ(list.FindAssociation(&absent), nullptr);
}

TEST(MAssociationList, AddingAnEntryAgainKeepsIt) {
  MAssociationList list;
  auto* pair = Pair(1, 10);
  list.Add(pair);
  list.Add(Pair(2, 20));
  // The entry already in the list is the very one being added. Dropping it as the old entry for
  // key 1 would delete it before it could go back in; instead it moves to the end and still has
  // one holder.
  list.AddAssociation(pair);
  ASSERT_EQ(list.GetChildCount(), 2u);
  EXPECT_EQ(list.Children().TargetAt(1), pair);
  EXPECT_EQ(pair->GetReferenceCount(), 0);
}

TEST(MAssociationList, OnlyAssociationsAreAdded) {
  MAssociationList list;
  MPersistentObject other(3);
  list.Add(&other);  // the caller keeps it
  EXPECT_EQ(list.GetChildCount(), 0u);
  EXPECT_EQ(other.GetReferenceCount(), -1);
}

TEST(MAssociationList, RemovingHandsTheEntryOver) {
  MAssociationList list;
  auto* pair = Pair(1, 10);
  list.Add(pair);
  list.Add(Pair(2, 20));
  const MPersistentObject keyTwo(2);
  std::unique_ptr<MPersistentObject> byKey(list.RemoveByKeyObject(&keyTwo));
  ASSERT_NE(byKey, nullptr);
  EXPECT_EQ(byKey->GetReferenceCount(), -1);
  // This has key object 1 but no value, while the stored pair has value 10. It still matches, so
  // removal looks at the key object alone.
  MPersistentAssociation probe(new MPersistentObject(1), nullptr, 0);
  std::unique_ptr<MPersistentObject> removed(list.RemoveAssociation(&probe));
  EXPECT_EQ(removed.get(), pair);
  EXPECT_EQ(list.GetChildCount(), 0u);
  EXPECT_EQ(list.RemoveAssociation(&probe), nullptr);
}

TEST(MAssociationList, DeepCopyCarriesTheEntries) {
  // The key 4 must reach the deep copy, whereas the clone of an association starts again with key
  // 0.
  MAssociationList list(4);
  list.Add(Pair(1, 10));
  list.Add(Pair(2, 20));
  std::unique_ptr<MPersistentObject> copy(list.DeepCopy());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetKey(), 4u);
  EXPECT_TRUE(copy->IsEqualTo(&list));
}

TEST(MAssociationList, SharedKeyObjectsRestoreWithoutDoubleDelete) {
  // Two associations that share their key and value objects: stored once,
  // restored once, held by both.
  auto* key = new MPersistentObject(1);
  auto* value = new GResourceMapping(5, 6, 7, 8);
  MPersistentComposite both;
  both.Add(new MPersistentAssociation(key, value, 1));
  both.Add(new MPersistentAssociation(key, value, 2));
  // Two associations hold the key object, so its count is 1. Each will release it once when the
  // composite goes.
  EXPECT_EQ(key->GetReferenceCount(), 1);
  for (StoredForm form : zktest::AllForms()) {
    SCOPED_TRACE(zktest::FormName(form));
    // MPersistentObject itself is not registered: save mappings instead.
    MPersistentComposite stored;
    auto* sharedKey = new GResourceMapping(1, 1, 1, 1);
    stored.Add(new MPersistentAssociation(sharedKey, new GResourceMapping(2, 2, 2, 2), 1));
    stored.Add(new MPersistentAssociation(sharedKey, nullptr, 2));
    std::unique_ptr<RWCollectable> restored(zktest::Restore(zktest::Save(stored, form), form));
    auto* c = dynamic_cast<MPersistentComposite*>(restored.get());
    ASSERT_NE(c, nullptr);
    auto* first = static_cast<MPersistentAssociation*>(c->Children().TargetAt(0));
    auto* second = static_cast<MPersistentAssociation*>(c->Children().TargetAt(1));
    // One address and a count of 1 show a single restored key object with two holders. Two
    // separate copies would each have count 0.
    EXPECT_EQ(first->GetKeyObject(), second->GetKeyObject());
    EXPECT_EQ(first->GetKeyObject()->GetReferenceCount(), 1);
    EXPECT_EQ(second->GetValueObject(), nullptr);
  }
}

// ------------------------------------------------------------- mappings

TEST(GResourceMapping, Defaults) {
  GResourceMapping m;
  EXPECT_EQ(m.GetId(), 0x0FFFFFFFu);
  EXPECT_EQ(m.GetMappedCode(), 0);
  EXPECT_EQ(m.GetSourceCode(), 0);
  EXPECT_EQ(m.GetKey(), 0u);
  GResourceMapping a(1, 2, -3, 4);
  GResourceMapping copy(a);
  // A copied mapping keeps its serial, unlike a cloned association, which gets a new one.
  EXPECT_EQ(copy.GetSerial(), a.GetSerial());
  EXPECT_TRUE(copy.IsEqualTo(&a));
  // Each of these differs from a in one argument: first the source code, then the key.
  EXPECT_FALSE(GResourceMapping(1, 2, -4, 4).IsEqualTo(&a));
  EXPECT_FALSE(GResourceMapping(1, 2, -3, 5).IsEqualTo(&a));
}

TEST(GResourceMappingList, SourceCodesAndIdsAreUnique) {
  GResourceMappingList list;
  auto* first = new GResourceMapping(1, 7, 10, 0);
  EXPECT_EQ(list.AddMapping(first), 1);
  // The arguments are id, mapped code, source code and key. This one repeats source code 10 and
  // the next repeats id 1; either clash is enough for a refusal.
  GResourceMapping sameSource(2, 8, 10, 0);
  GResourceMapping sameId(1, 8, 11, 0);
  EXPECT_EQ(list.AddMapping(&sameSource), 0);  // neither added nor deleted
  EXPECT_EQ(list.AddMapping(&sameId), 0);
  EXPECT_EQ(list.AddMapping(nullptr), 0);
  // Mapped code 7 may occur twice. A lookup by it answers the earlier mapping.
  auto* second = new GResourceMapping(3, 7, 12, 0);
  EXPECT_EQ(list.AddMapping(second), 1);
  EXPECT_EQ(list.FindByMappedCode(7), first);
  EXPECT_EQ(list.FindBySourceCode(12), second);
  EXPECT_EQ(list.FindById(3), second);
  EXPECT_EQ(list.FindById(9), nullptr);
  // Its id and codes are all unused, yet plain Add does not take it: mappings get in through
  // AddMapping.
  GResourceMapping ignored(9, 9, 9, 0);
  list.Add(&ignored);
  EXPECT_EQ(list.GetChildCount(), 2u);
  EXPECT_EQ(ignored.GetReferenceCount(), -1);
}

TEST(GResourceMappingList, Removes) {
  GResourceMappingList list;
  list.AddMapping(new GResourceMapping(1, 7, 10, 0));
  list.AddMapping(new GResourceMapping(2, 7, 11, 0));
  list.AddMapping(new GResourceMapping(3, 8, 12, 0));
  // Ids 1 and 2 both have mapped code 7, and the earlier one goes. That leaves id 2 for the
  // removal by id further down.
  std::unique_ptr<MPersistentObject> byMapped(list.RemoveByMappedCode(7));
  EXPECT_EQ(static_cast<GResourceMapping*>(byMapped.get())->GetId(), 1u);
  std::unique_ptr<MPersistentObject> bySource(list.RemoveBySourceCode(12));
  EXPECT_EQ(static_cast<GResourceMapping*>(bySource.get())->GetId(), 3u);
  std::unique_ptr<MPersistentObject> byId(list.RemoveById(2));
  ASSERT_NE(byId, nullptr);
  EXPECT_EQ(list.RemoveById(2), nullptr);
  EXPECT_EQ(list.GetChildCount(), 0u);
}

TEST(GResourceMappingList, DeepCopyCarriesTheMappings) {
  GResourceMappingList list(3);
  list.AddMapping(new GResourceMapping(1, 7, 10, 0));
  list.AddMapping(new GResourceMapping(2, 8, 11, 0));
  std::unique_ptr<MPersistentObject> copy(list.DeepCopy());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetChildCount(), 2u);
  EXPECT_TRUE(copy->IsEqualTo(&list));
}

TEST(GResourceMappingList, RestoresInSavedOrderWithoutDuplicateCheck) {
  // Lists of the model are taken as stored.
  MPersistentComposite plain;
  plain.Add(new GResourceMapping(1, 7, 10, 0));
  plain.Add(new GResourceMapping(1, 7, 10, 0));
  // AddMapping would refuse the second of these equal mappings, so the list is forged from a plain
  // composite. The class id follows the four bytes of the opening word, low byte first: 0xED and
  // 0x03 make 0x03ED, which is 1005.
  std::string bytes = zktest::Save(plain, StoredForm::kFile);
  // Same contents under the list's class id, with the list's version word.
  bytes[4] = static_cast<char>(0xED);
  bytes[5] = 0x03;
  bytes += std::string("\x01\x00\x00\x00", 4);
  std::unique_ptr<RWCollectable> restored(zktest::Restore(bytes, StoredForm::kFile));
  auto* list = dynamic_cast<GResourceMappingList*>(restored.get());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetChildCount(), 2u);
}

}  // namespace passoc_test
}  // namespace
