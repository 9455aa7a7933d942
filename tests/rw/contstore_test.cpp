// The stored form of the collections: a 32-bit count, then each element
// through the object writer; restores that stop at the end of the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "numitem.h"
#include "rw/assoc.h"
#include "rw/bfile.h"
#include "rw/bstream.h"
#include "rw/btrdict.h"
#include "rw/btree.h"
#include "rw/hashtab.h"
#include "rw/rwstore.h"
#include "rw/slistcol.h"
#include "support/errors.h"
#include "support/tempdir.h"

namespace {
namespace contstore_test {

std::vector<int32_t> ValuesOf(const RWContainer& c) {
  std::vector<int32_t> out;
  c.ForEachItem([&](RWCollectable* item) { out.push_back(ValueOf(item)); });
  // Restored elements have new addresses and so may be visited in another order; sorting makes the
  // two sets comparable.
  if (c.ClassId() == RWIdentitySet::kClassId) std::sort(out.begin(), out.end());
  return out;
}

// Saves object as the outermost object of a file and answers the bytes.
std::string SaveToFile(const zktest::TempDir& dir, const RWCollectable& object) {
  const std::string path = dir.File("saved");
  {
    // The inner block ends the file object before the same path is opened for reading, so the
    // bytes are complete by then.
    RWBinaryFile file(path.c_str(), "wb+");
    object.WriteObjectToFile(file);
  }
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators take the bytes as they are; formatted input would skip those that look
  // like white space.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Restores the outermost object of a file holding bytes.
RWCollectable* RestoreFromFile(const zktest::TempDir& dir, const std::string& bytes) {
  const std::string path = dir.File("restored");
  {
    // Closed by the end of the block, so that the data is on disk before the file is opened again.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  RWBinaryFile file(path.c_str(), "rb");
  // Starts as null, so a restore that sets nothing is seen by the tests as a failure.
  RWCollectable* object = nullptr;
  ReadObjectPointerFromFile(file, object);
  return object;
}

std::string SaveToStream(const RWCollectable& object) {
  std::stringstream buffer;
  RWBinaryOutStream stream(buffer);
  object.WriteObjectToStream(stream);
  return buffer.str();
}

RWCollectable* RestoreFromStream(const std::string& bytes) {
  std::stringstream buffer(bytes);
  RWBinaryInStream stream(buffer);
  RWCollectable* object = nullptr;
  ReadObjectPointerFromStream(stream, object);
  return object;
}

void PutUInt32(std::string& bytes, size_t at, uint32_t v) {
  // Low byte first, written over what is there: 0x01020304 becomes 04 03 02 01. The string must
  // already reach at + 4.
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

template <typename C>
class ContainerStoreTest : public ::testing::Test {
 protected:
  // Counted before the items exist, because the destructor frees them before it compares.
  ContainerStoreTest() : live_(NumItem::live) {
    for (int32_t v : {3, 1, 2}) items_.push_back(std::make_unique<NumItem>(v));
    for (auto& item : items_) saved_.Add(item.get());
  }
  ~ContainerStoreTest() override {
    // The order matters: saved_ lets go of its pointers first, then the items are freed, and then
    // the live count must be back at its start. What remains above it came from a restore.
    saved_.RemoveAll();
    items_.clear();
    EXPECT_EQ(NumItem::live, live_) << "a restore left objects behind";
  }

  // Checks a restored copy of saved_ and frees it (it holds its elements
  // through non-owning pointers: the collector frees the whole graph).
  void CheckRestored(RWCollectable* object) {
    // Ends this helper, not the test that called it, so the caller still gets to free what was
    // restored.
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->ClassId(), saved_.ClassId());
    const auto& restored = dynamic_cast<const C&>(*object);
    EXPECT_EQ(ValuesOf(restored), ValuesOf(saved_));
  }

  int live_;
  std::vector<std::unique_ptr<NumItem>> items_;
  C saved_;
  zktest::TempDir dir_;
};

using Variants = ::testing::Types<RWHashTable, RWSet, RWIdentitySet, RWSlistCollectables,
                                  RWSlistCollectablesStack, RWBTree>;
TYPED_TEST_SUITE(ContainerStoreTest, Variants);

TYPED_TEST(ContainerStoreTest, FileRoundTripAndStoredSize) {
  // The size is computed without writing anything and must match the bytes of the file exactly.
  const uint32_t size = this->saved_.ObjectStoredSize();
  const std::string bytes = SaveToFile(this->dir_, this->saved_);
  EXPECT_EQ(bytes.size(), size);
  // Magic, class id, count 3, then the first element's class id.
  ASSERT_GE(bytes.size(), 12u);
  // The length is given because the text contains zero bytes, which would otherwise end it early.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x88\x88\0\0", 4));
  const uint16_t id = this->saved_.ClassId();
  EXPECT_EQ(bytes.substr(4, 2), std::string({static_cast<char>(id & 0xFF), static_cast<char>(id >> 8)}));
  // Both numbers have their low byte first: 03 00 00 00 is the count 3, and 01 7F is the class id
  // 0x7F01.
  EXPECT_EQ(bytes.substr(6, 6), std::string("\x03\0\0\0\x01\x7F", 6));
  // The collector has to exist before the restore begins, so that it can free the objects the
  // restore makes.
  RWRestoredObjects restored;
  this->CheckRestored(RestoreFromFile(this->dir_, bytes));
  restored.DeleteAll();
}

TYPED_TEST(ContainerStoreTest, StreamRoundTrip) {
  const std::string bytes = SaveToStream(this->saved_);
  RWRestoredObjects restored;
  this->CheckRestored(RestoreFromStream(bytes));
  restored.DeleteAll();
}

TYPED_TEST(ContainerStoreTest, ElementHeldTwiceIsRestoredOnce) {
  // Collections that keep duplicates now store four entries; the sets and the tree still store
  // three.
  this->saved_.Add(this->items_[0].get());
  const std::string bytes = SaveToFile(this->dir_, this->saved_);
  RWRestoredObjects restored;
  RWCollectable* object = RestoreFromFile(this->dir_, bytes);
  ASSERT_NE(object, nullptr);
  const auto& c = dynamic_cast<const RWContainer&>(*object);
  EXPECT_EQ(c.Count(), this->saved_.Count());
  // The second occurrence is a reference to the first object.
  std::vector<RWCollectable*> seen;
  c.ForEachItem([&](RWCollectable* item) { seen.push_back(item); });
  // std::unique drops only neighbours that are equal, so the pointers are sorted first. Three
  // distinct ones must remain, even from four entries.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()) - seen.begin(), 3);
  restored.DeleteAll();
}

TYPED_TEST(ContainerStoreTest, ForgedCountStopsAtTheEndOfTheData) {
  std::string file = SaveToFile(this->dir_, this->saved_);
  // The count begins at byte 6, after 4 bytes of magic and 2 of class id.
  PutUInt32(file, 6, 0xFFFFFFFFu);
  RWRestoredObjects restored;
  RWCollectable* object = RestoreFromFile(this->dir_, file);
  // Two outcomes are accepted: nothing restored, or a collection with just the three real
  // elements.
  if (object) this->CheckRestored(object);
  restored.DeleteAll();

  // Stream form: ':' class id '{' count ...
  std::string stream = SaveToStream(this->saved_);
  // In the stream form the count begins at byte 4: one byte for ':', two for the class id, one for
  // '{'.
  PutUInt32(stream, 4, 0xFFFFFFFFu);
  object = RestoreFromStream(stream);
  if (object) this->CheckRestored(object);
  restored.DeleteAll();
}

TYPED_TEST(ContainerStoreTest, TruncatedDataRestoresNothing) {
  const std::string file = SaveToFile(this->dir_, this->saved_);
  const std::string stream = SaveToStream(this->saved_);
  RWRestoredObjects restored;
  // Tries every shorter length, from no bytes at all to one byte missing. Elements read before the
  // cut must be freed too, which the fixture's count shows.
  for (size_t cut = 0; cut < file.size(); ++cut) {
    EXPECT_EQ(RestoreFromFile(this->dir_, file.substr(0, cut)), nullptr) << cut;
  }
  for (size_t cut = 0; cut < stream.size(); ++cut) {
    EXPECT_EQ(RestoreFromStream(stream.substr(0, cut)), nullptr) << cut;
  }
  restored.DeleteAll();
}

class DictionaryStoreTest : public ::testing::Test {
 protected:
  DictionaryStoreTest() : live_(NumItem::live) {}
  ~DictionaryStoreTest() override { EXPECT_EQ(NumItem::live, live_); }
  int live_;
  zktest::TempDir dir_;
};

TEST_F(DictionaryStoreTest, RoundTripOwnsTheRestoredPairs) {
  RWBTreeDictionary dict;
  // Nothing but the dictionary refers to these six items, so DeleteAll at the end has to free
  // them.
  for (int32_t v : {5, 2, 9}) dict.AddPair(new NumItem(v), new NumItem(v * 10));
  const std::string bytes = SaveToFile(dir_, dict);
  EXPECT_EQ(bytes.size(), dict.ObjectStoredSize());
  const std::string stream = SaveToStream(dict);
  for (bool fromFile : {true, false}) {
    // A new collector for each pass, so the objects of the two forms are freed separately.
    RWRestoredObjects restored;
    RWCollectable* object = fromFile ? RestoreFromFile(dir_, bytes) : RestoreFromStream(stream);
    ASSERT_NE(object, nullptr);
    auto& copy = dynamic_cast<RWBTreeDictionary&>(*object);
    EXPECT_TRUE(copy.Equals(&dict));
    NumItem two(2);
    // Key 2 was stored with value 2 * 10, which shows that keys and values are still matched after
    // the restore.
    EXPECT_EQ(ValueOf(copy.ValueForKey(&two)), 20);
    // The collector frees the dictionary, the keys and the values; the
    // dictionary frees its pairs.
    restored.DeleteAll();
  }
  dict.DeleteAll();
}

TEST_F(DictionaryStoreTest, PairsAreNeverShared) {
  // Two dictionaries whose data name one pair: only the first keeps it.
  auto* key = new NumItem(1);
  RWBTreeDictionary first, second;
  first.AddPair(key, nullptr);
  // Calling the base class's Add puts the pair object itself into second; AddPair would have made
  // a new one.
  first.ForEachItem([&](RWCollectable* pair) { second.RWBTree::Add(pair); });
  RWSlistCollectables both;
  both.Add(&first);
  both.Add(&second);
  const std::string bytes = SaveToFile(dir_, both);
  // The base class's RemoveAll drops the pointer without deleting the pair. It must come before
  // second is destroyed, as a dictionary deletes the pairs it holds.
  second.RWBTree::RemoveAll();  // the pair is first's
  RWRestoredObjects restored;
  RWCollectable* object = RestoreFromFile(dir_, bytes);
  ASSERT_NE(object, nullptr);
  auto& list = dynamic_cast<RWSlistCollectables&>(*object);
  EXPECT_EQ(static_cast<RWBTreeDictionary*>(list.ItemAt(0))->Count(), 1u);
  // The second dictionary is restored, but without the pair that the first already took.
  EXPECT_EQ(static_cast<RWBTreeDictionary*>(list.ItemAt(1))->Count(), 0u);
  restored.DeleteAll();  // ASan: the pair is deleted once
  // Frees the original key; the value is null.
  first.DeleteAll();
}

TEST_F(DictionaryStoreTest, ItemsThatAreNotPairsAreRefused) {
  NumItem stray(4);
  RWBTreeDictionary dict;
  dict.RWBTree::Add(&stray);
  const std::string bytes = SaveToFile(dir_, dict);
  // Done through the base class before dict is destroyed, because its destructor would treat the
  // stack object as a pair to delete.
  dict.RWBTree::RemoveAll();
  RWRestoredObjects restored;
  RWCollectable* object = RestoreFromFile(dir_, bytes);
  ASSERT_NE(object, nullptr);
  // The dictionary itself comes back and only the stray item is left out; the collector still has
  // to free that item.
  EXPECT_TRUE(dynamic_cast<RWBTreeDictionary&>(*object).Empty());
  restored.DeleteAll();
}

TEST_F(DictionaryStoreTest, PairWhoseKeyIsItself) {
  // Data can make a pair its own key; hashing and comparing it must end.
  RWCollectableAssociation pair;
  // The pair must exist before its address can be used as its own key, hence the assignment.
  pair = RWCollectableAssociation(&pair, nullptr);
  RWSet set;
  set.Add(&pair);
  const std::string bytes = SaveToFile(dir_, set);
  RWRestoredObjects restored;
  RWCollectable* object = RestoreFromFile(dir_, bytes);
  ASSERT_NE(object, nullptr);
  auto& copy = dynamic_cast<RWSet&>(*object);
  ASSERT_EQ(copy.Count(), 1u);
  copy.ForEachItem([](RWCollectable* item) {
    auto* p = static_cast<RWCollectableAssociation*>(item);
    // The restored key must point to the restored pair, neither to the original nor to a second
    // copy.
    EXPECT_EQ(p->Key(), p);
  });
  restored.DeleteAll();
}

TEST(StackStore, KeepsTheTopOnTop) {
  zktest::TempDir dir;
  NumItem a(1), b(2), c(3);
  RWSlistCollectablesStack stack;
  stack.Add(&a);
  stack.Add(&b);
  stack.Add(&c);
  RWRestoredObjects restored;
  // Both restores run before the loop begins and share one collector, which frees the two stacks
  // together at the end.
  for (RWCollectable* object :
       {RestoreFromFile(dir, SaveToFile(dir, stack)), RestoreFromStream(SaveToStream(stack))}) {
    ASSERT_NE(object, nullptr);
    auto& copy = dynamic_cast<RWSlistCollectablesStack&>(*object);
    // The argument does not matter to a stack, so null will do. Pushing the elements back in
    // traversal order, top first, would give 1 here instead of 3.
    EXPECT_EQ(ValueOf(copy.Take(nullptr)), 3);
    EXPECT_EQ(ValueOf(copy.Take(nullptr)), 2);
    EXPECT_EQ(ValueOf(copy.Take(nullptr)), 1);
  }
  restored.DeleteAll();
}

}  // namespace contstore_test
}  // namespace
