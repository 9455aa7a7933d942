/*
 * Tests the persistent base object from the outside: serial numbers, the stored byte layout,
 * equality, the tree calls a single leaf answers, deep copies and class ids. Objects are built
 * directly, or through the class factory in the last test, and small composites stand in where a
 * tree is needed. The serial counter is shared by all objects, so a test either sets it first or
 * compares serials with one another. Reference counts matter throughout: -1 means no GCountedPtr
 * holds the object, 0 means one does.
 */
#include "persist/pobject.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "config/capabil.h"
#include "config/gconfig.h"
#include "persist/countptr.h"
#include "persist/passoc.h"
#include "persist/pcomposite.h"
#include "persist/resmap.h"
#include "rw/bfile.h"
#include "rw/factory.h"
#include "rw/slistcol.h"
#include "support/membuf.h"
#include "support/tempdir.h"

namespace {
namespace pobject_test {

using zktest::Bytes;

// A class that keeps the base's equality (keys only).
class Other : public MPersistentObject {
 public:
  explicit Other(uint32_t key) : MPersistentObject(key) {}
  // Differs from the base's 0x8007, which lets Equals tell the two classes apart while the key
  // comparison can't.
  RWClassID ClassId() const override { return 0x0101; }
};

TEST(MPersistentObject, SerialsCountUpAndSkipZero) {
  MPersistentObject::SetSerialCounter(0);
  MPersistentObject first;
  MPersistentObject second(4);
  EXPECT_EQ(first.GetSerial(), 1u);
  EXPECT_EQ(second.GetSerial(), 2u);
  // The counter holds the next serial to give out. 0xFFFFFFFF is still used, then the wrap to 0 is
  // skipped and the next object gets 1.
  MPersistentObject::SetSerialCounter(0xFFFFFFFF);
  MPersistentObject last;
  MPersistentObject wrapped;
  EXPECT_EQ(last.GetSerial(), 0xFFFFFFFFu);
  EXPECT_EQ(wrapped.GetSerial(), 1u);
  // Copying takes over serial 2 and draws nothing from the counter, so the later AssignSerial
  // still receives 1000.
  MPersistentObject::SetSerialCounter(1000);
  MPersistentObject copy(second);
  EXPECT_EQ(copy.GetSerial(), 2u);
  EXPECT_EQ(copy.GetKey(), 4u);
  EXPECT_EQ(copy.GetReferenceCount(), -1);
  copy.AssignSerial();
  EXPECT_EQ(copy.GetSerial(), 1000u);
}

TEST(MPersistentObject, AssignmentKeepsTheCount) {
  MPersistentObject a(3);
  MPersistentObject b(5);
  GCountedPtr holder;
  auto* held = new MPersistentObject(1);
  holder.Reset(held);
  *held = b;
  EXPECT_EQ(held->GetKey(), 5u);
  EXPECT_EQ(held->GetSerial(), b.GetSerial());
  // The count belongs to the object's holders, not to its value. Taking over the -1 of the unheld
  // b would lose track of holder's reference.
  EXPECT_EQ(held->GetReferenceCount(), 0);
}

std::string ContentsInFile(const MPersistentObject& object) {
  zktest::TempDir dir;
  const std::string path = dir.File("contents");
  {
    // The inner block destroys the file object before the path is read back, so no written bytes
    // are left waiting in a buffer.
    RWBinaryFile file(path.c_str(), "wb+");
    object.WriteContentsToFile(file);
  }
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MPersistentObject, BasePartIsVersionKeySerial) {
  // Four different bytes make the byte order visible: the key is stored low byte first, as 4, 3,
  // 2, 1.
  MPersistentObject object(0x01020304);
  object.SetSerial(7);
  EXPECT_EQ(ContentsInFile(object), Bytes({1, 0, 0, 0, 4, 3, 2, 1, 7, 0, 0, 0}));
  EXPECT_EQ(object.ContentsSize(), 12u);
  EXPECT_EQ(object.ClassId(), 0x8007);
}

TEST(MPersistentObject, ReadingTheBasePart) {
  struct Case {
    const char* name;
    std::string stored;
    uint32_t key;
    uint32_t serial;  // 0: the serial the object was made with
    // File position after the read: 12 for three 4-byte fields, 4 when the version stops it, 9
    // when only one byte of the serial is there.
    long consumed;
  };
  const Case cases[] = {
      {"stored serial", Bytes({1, 0, 0, 0, 5, 0, 0, 0, 7, 0, 0, 0}), 5, 7, 12},
      {"stored serial 0 keeps the own one", Bytes({1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}), 5, 0, 12},
      {"other version reads nothing more", Bytes({2, 0, 0, 0, 5, 0, 0, 0, 7, 0, 0, 0}), 9, 0, 4},
      {"short data keeps what was read", Bytes({1, 0, 0, 0, 5, 0, 0, 0, 7}), 5, 0, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zktest::TempDir dir;
    const std::string path = dir.File("contents");
    // The temporary stream closes at the end of this statement, so the data is on disk before the
    // file is opened again.
    std::ofstream(path, std::ios::binary) << c.stored;
    // Key 9 appears in no stored case, so finding it afterwards proves the key was left alone.
    MPersistentObject object(9);
    const uint32_t own = object.GetSerial();
    RWBinaryFile file(path.c_str(), "rb");
    object.ReadContentsFromFile(file);
    EXPECT_EQ(object.GetKey(), c.key);
    EXPECT_EQ(object.GetSerial(), c.serial ? c.serial : own);
    EXPECT_EQ(file.Position(), c.consumed);
  }
}

TEST(MPersistentObject, EqualsNeedsTheSameClass) {
  MPersistentObject plain(5);
  Other other(5);
  // IsEqualTo looks at keys only, and both are 5; Equals also wants matching classes and so
  // refuses the same pair.
  EXPECT_TRUE(plain.IsEqualTo(&other));
  EXPECT_FALSE(plain.IsNotEqualTo(&other));
  EXPECT_FALSE(plain.Equals(&other));
  EXPECT_TRUE(plain.Equals(&plain));
  EXPECT_FALSE(plain.Equals(&NilCollectable));
  EXPECT_FALSE(plain.IsEqualTo(nullptr));
  EXPECT_EQ(plain.Compare(&plain), 0);
}

TEST(MPersistentObject, LeafTreeAnswers) {
  // Held: a counted answer that dropped the only reference would delete it.
  const GCountedPtr holder(new Other(5));
  MPersistentObject& leaf = *holder.Get();
  EXPECT_EQ(leaf.FindByKey(5), &leaf);
  EXPECT_EQ(leaf.FindByKey(6), nullptr);
  EXPECT_EQ(leaf.FindByClassId(0x0101), &leaf);
  EXPECT_EQ(leaf.FindByKind(751), &leaf);
  EXPECT_EQ(leaf.FindByKind(752), nullptr);
  EXPECT_EQ(leaf.FindEqual(&leaf), &leaf);
  // The temporary counted pointer raises the count and drops it again within the statement, which
  // is why the count is back at 0 below.
  EXPECT_EQ(leaf.FindByKeyCounted(5).Get(), &leaf);
  EXPECT_TRUE(leaf.FindByKeyCounted(6).IsEmpty());
  EXPECT_EQ(leaf.GetReferenceCount(), 0);
  EXPECT_EQ(leaf.SelectByKey(6), nullptr);
  // The key matches, yet a leaf has no children to remove or replace, so it never gives up itself.
  EXPECT_EQ(leaf.RemoveByKey(5), nullptr);
  EXPECT_EQ(leaf.ReplaceByKey(5, &leaf), 0);
  EXPECT_FALSE(leaf.IsComposite());
  EXPECT_EQ(leaf.GetChildCount(), 1u);
  EXPECT_EQ(leaf.GetNodeCount(), 1u);
  EXPECT_EQ(leaf.GetTypeId(), 0x0101);
  std::unique_ptr<GCompositeIterator> it(leaf.CreateIterator());
  EXPECT_FALSE(it->Advance());

  RWSlistCollectables found;
  EXPECT_EQ(leaf.CollectByKey(5, &found), &found);
  leaf.CollectByKey(6, &found);
  leaf.CollectByClassId(0x0101, &found);
  leaf.CollectByKind(752, &found);
  // Key 5 and class id 0x0101 each add the leaf, the other two calls add nothing. The same object
  // may thus be listed twice.
  EXPECT_EQ(found.Count(), 2u);
}

TEST(MPersistentObject, SelectOnALeafSharesIt) {
  // Must be on the heap: the selection takes a counted reference, the only one, and deletes the
  // leaf when it goes away.
  auto* leaf = new MPersistentObject(5);
  std::unique_ptr<MPersistentComposite> selection(
      static_cast<MPersistentComposite*>(leaf->SelectByKey(5)));
  ASSERT_NE(selection, nullptr);
  EXPECT_EQ(selection->Children().TargetAt(0), leaf);
  EXPECT_EQ(leaf->GetReferenceCount(), 0);
}

TEST(MPersistentObject, DeepCopy) {
  MPersistentObject leaf(3);
  std::unique_ptr<MPersistentObject> leafCopy(leaf.DeepCopy());
  EXPECT_EQ(leafCopy->GetKey(), 3u);
  EXPECT_EQ(leafCopy->GetSerial(), leaf.GetSerial());

  MPersistentComposite tree(8);
  auto* inner = new MPersistentComposite(2);
  inner->Add(new MPersistentObject(4));
  tree.Add(inner);
  tree.Add(new MPersistentObject(5));
  std::unique_ptr<MPersistentObject> copy(tree.DeepCopy());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetReferenceCount(), -1);
  EXPECT_EQ(copy->GetKey(), 8u);
  // Unlike the single leaf above, a copied composite gets a serial of its own, though it still
  // compares equal to its source.
  EXPECT_NE(copy->GetSerial(), tree.GetSerial());
  EXPECT_TRUE(copy->IsEqualTo(&tree));
  EXPECT_NE(copy->FindByKey(4), tree.FindByKey(4));
  // Counts the root as well: keys 8, 2, 4 and 5.
  EXPECT_EQ(copy->GetNodeCount(), 4u);
}

TEST(MPersistentObject, ClearSerialsReachesEveryNode) {
  MPersistentComposite tree(1);
  auto* inner = new MPersistentComposite(2);
  inner->Add(new MPersistentObject(3));
  tree.Add(inner);
  tree.ClearSerials();
  EXPECT_EQ(tree.GetSerial(), 0u);
  EXPECT_EQ(inner->GetSerial(), 0u);
  EXPECT_EQ(tree.FindByKey(3)->GetSerial(), 0u);
}

TEST(MPersistentObject, KindTests) {
  struct Case {
    const char* name;
    std::function<MPersistentObject*()> make;
    RWClassID id;
    // Every id IsKindOf must accept; the remaining probes must be refused. The plain object
    // reports class id 0x8007 but is only of kind 751.
    std::set<RWClassID> kinds;
  };
  const Case cases[] = {
      {"MPersistentObject", [] { return new MPersistentObject; }, 0x8007, {751}},
      {"MPersistentComposite", [] { return new MPersistentComposite; }, 752, {752, 751}},
      {"GConfiguration", [] { return new GConfiguration; }, 759, {759, 752, 751}},
      {"MAssociationList", [] { return new MAssociationList; }, 772, {772, 752, 751}},
      {"GResourceMappingList", [] { return new GResourceMappingList; }, 1005, {1005, 752, 751}},
      {"MPersistentAssociation", [] { return new MPersistentAssociation; }, 771, {771, 751}},
      {"GResourceMapping", [] { return new GResourceMapping; }, 1004, {1004, 751}},
      {"GCapabilities", [] { return new GCapabilities; }, 1003, {1003, 751}},
  };
  // Includes ids that no case accepts, such as 4, 753 and 773, to catch a test that says yes too
  // often.
  const RWClassID probes[] = {4, 751, 752, 753, 757, 759, 771, 772, 773, 1003, 1004, 1005, 0x8007};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<MPersistentObject> object(c.make());
    EXPECT_EQ(object->ClassId(), c.id);
    for (RWClassID id : probes) EXPECT_EQ(object->IsKindOf(id), c.kinds.count(id) == 1) << id;
    EXPECT_EQ(object->GetKey(), 0u);
    // The base class is left out of the factory round trip; asking the factory for its kind, 751,
    // yields null below.
    if (c.id != 0x8007) {
      std::unique_ptr<RWCollectable> made(RWFactoryCreate(c.id));
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(made->ClassId(), c.id);
      EXPECT_EQ(RWClassIdToStringId(c.id).Std(), c.name);
    }
  }
  // An id can have a registered name and still not be creatable: 773 resolves to a string, but the
  // factory returns null for it.
  EXPECT_EQ(RWClassIdToStringId(773).Std(), "GCountedPtr");
  EXPECT_EQ(RWFactoryCreate(773), nullptr);
  EXPECT_EQ(RWFactoryCreate(751), nullptr);
}

}  // namespace pobject_test
}  // namespace
