/*
 * Saves object graphs built from small test classes, compares the bytes, restores them and checks
 * the shape, first in the file form and then in three stream forms. A save numbers objects in the
 * order it meets them, from 1 with 0 for nil, and writes a repeated object as its number. A
 * restore counts the same way, so test data can name objects by position. The classes cover
 * borrowed, owned and counted children, and g_live counts their instances. The fixtures free what
 * restored_ holds before they require that count to be zero.
 */
#include "rw/rwstore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rw/bfile.h"
#include "rw/bstream.h"
#include "rw/estream.h"
#include "rw/pstream.h"
#include "rw/factory.h"
#include "rw/rwerr.h"
#include "rw/vstream.h"
#include "support/bytes.h"
#include "support/errors.h"
#include "support/tempdir.h"

namespace {
namespace rwstore_test {

// ---------------------------------------------------------------- test classes

std::atomic<int> g_live{0};

// Counts live instances, so a test sees what a restore leaves behind.
struct Tracked : RWCollectable {
  Tracked() { ++g_live; }
  // A copy has to count as well, because the destructor takes one off for it too; an implicit copy
  // constructor would let g_live drop below the true number.
  Tracked(const Tracked&) : RWCollectable() { ++g_live; }
  ~Tracked() override { --g_live; }
};

// A null pointer is measured as NilCollectable, which must match the 6 bytes a nil reference takes
// in a file: FF FF and a four-byte 0.
uint32_t StoredSize(const RWCollectable* p) { return (p ? p : &NilCollectable)->ObjectStoredSize(); }

// Two pointers it does not own (like a collection's elements).
class PairA : public Tracked {
  RW_DECLARE_COLLECTABLE(PairA)
 public:
  RWCollectable* left = nullptr;
  RWCollectable* right = nullptr;
  // Nested size calls share the outermost call's numbering, so a repeated pointer counts as a
  // reference. With both pointers at one LeafB the whole is 4 (magic) + 2 (pair tag) + 2 (leaf
  // tag) + 6 (reference) = 14.
  uint32_t ContentsSize() const override { return StoredSize(left) + StoredSize(right); }
  void WriteContentsToFile(RWBinaryFile& f) const override {
    WriteObjectPointerToFile(f, left);
    WriteObjectPointerToFile(f, right);
  }
  void ReadContentsFromFile(RWBinaryFile& f) override {
    ReadObjectPointerFromFile(f, left);
    ReadObjectPointerFromFile(f, right);
  }
  void WriteContentsToStream(RWOutStream& s) const override {
    WriteObjectPointerToStream(s, left);
    WriteObjectPointerToStream(s, right);
  }
  void ReadContentsFromStream(RWInStream& s) override {
    ReadObjectPointerFromStream(s, left);
    ReadObjectPointerFromStream(s, right);
  }
};
RW_DEFINE_COLLECTABLE(PairA, 0x0101, "PairA")

// No contents.
class LeafB : public Tracked {
  RW_DECLARE_COLLECTABLE(LeafB)
};
RW_DEFINE_COLLECTABLE(LeafB, 0x0202, "LeafB")

// Known by name only: saved with its string id.
class NamedR : public PairA {
  RW_DECLARE_COLLECTABLE(NamedR)
};
// The id 0x9001 lies in the runtime range 0x9000 to 0xF000, so the data carries the name and a
// restore finds the class by it. The two pointers and their reading come from PairA.
RW_DEFINE_COLLECTABLE(NamedR, 0x9001, "NamedR")

// Owns its one child outright.
class Owner : public Tracked {
  RW_DECLARE_COLLECTABLE_OWN_CLONE(Owner)
 public:
  RWCollectable* child = nullptr;
  ~Owner() override { delete child; }
  // Gives an empty Owner instead of a copy: a copied child pointer would be deleted by both.
  RWCollectable* Clone() const override { return new Owner; }
  uint32_t ContentsSize() const override { return StoredSize(child); }
  void WriteContentsToFile(RWBinaryFile& f) const override { WriteObjectPointerToFile(f, child); }
  void WriteContentsToStream(RWOutStream& s) const override { WriteObjectPointerToStream(s, child); }
  void ReadContentsFromFile(RWBinaryFile& f) override {
    // The pointer goes through a local, as reading is not yet owning. RWRestoreAdopt with true
    // asks for sole ownership and refuses an object that already has an owner or that encloses
    // this one. The destructor deletes child, so storing a refused pointer would lead to a second
    // delete.
    RWCollectable* p = nullptr;
    ReadObjectPointerFromFile(f, p);
    child = RWRestoreAdopt(p, true) ? p : nullptr;
  }
  void ReadContentsFromStream(RWInStream& s) override {
    RWCollectable* p = nullptr;
    ReadObjectPointerFromStream(s, p);
    child = RWRestoreAdopt(p, true) ? p : nullptr;
  }
};
// An id no framework class has: every rw test shares one program with them.
RW_DEFINE_COLLECTABLE_OWN_CLONE(Owner, 0x7F03, "Owner")

// A reference-counted leaf (holders minus one) and a holder that shares it.
class Shared : public Tracked {
  RW_DECLARE_COLLECTABLE(Shared)
 public:
  // Holds -1 with no holder, 0 with one and 1 with two, so code that wires holders by hand must
  // set it to match.
  int32_t count = -1;
};
RW_DEFINE_COLLECTABLE(Shared, 0x0505, "Shared")

class Holder : public Tracked {
  RW_DECLARE_COLLECTABLE_OWN_CLONE(Holder)
 public:
  Shared* target = nullptr;
  ~Holder() override {
    // Each holder gives back its share, and the one that brings the count to -1 deletes the
    // target. With two holders the count goes 1, 0, -1.
    if (target && --target->count == -1) delete target;
  }
  RWCollectable* Clone() const override { return new Holder; }
  uint32_t ContentsSize() const override { return StoredSize(target); }
  void WriteContentsToFile(RWBinaryFile& f) const override { WriteObjectPointerToFile(f, target); }
  void WriteContentsToStream(RWOutStream& s) const override { WriteObjectPointerToStream(s, target); }
  void Take(RWCollectable* p) {
    // An object of another class gives null here and is left unadopted. For a Shared, adoption
    // without the second argument can be granted to several holders, and the count rises only once
    // it is granted: from -1, two holders reach 1.
    auto* s = dynamic_cast<Shared*>(p);
    if (s && RWRestoreAdopt(s)) {
      target = s;
      ++s->count;
    }
  }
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
};
RW_DEFINE_COLLECTABLE_OWN_CLONE(Holder, 0x0606, "Holder")

// Reads one object and destroys it at once, as a holder that rebuilds what
// it read may: later data can still name it.
class Discarder : public Tracked {
  RW_DECLARE_COLLECTABLE(Discarder)
 public:
  void ReadContentsFromFile(RWBinaryFile& f) override {
    RWCollectable* p = nullptr;
    ReadObjectPointerFromFile(f, p);
    // Adoption takes the object off the restore's hands before the delete; without it the
    // collector could delete it a second time.
    if (RWRestoreAdopt(p, true)) delete p;
  }
};
RW_DEFINE_COLLECTABLE(Discarder, 0x7F04, "Discarder")

// Reads an embedded member into a local that is gone when it returns.
class LocalReader : public Tracked {
  RW_DECLARE_COLLECTABLE(LocalReader)
 public:
  void ReadContentsFromFile(RWBinaryFile& f) override {
    // Being read into gives the local a number like a restored object, and its destructor runs
    // before the outer restore ends.
    LeafB local;
    ReadIntoObjectFromFile(f, &local);
  }
};
RW_DEFINE_COLLECTABLE(LocalReader, 0x7F05, "LocalReader")

// ---------------------------------------------------------------- helpers

using zktest::Hex;


std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void PutFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Truncates, because one path is reused for inputs of different lengths and an old tail would be
  // read as data.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class StoreFile : public ::testing::Test {
 protected:
  std::vector<uint8_t> Save(const RWCollectable* object) {
    {
      RWBinaryFile file(path_.c_str(), "wb+");
      WriteObjectPointerToFile(file, object);
    }
    return FileBytes(path_);
  }
  // Restores from bytes; the objects it leaves are collected for deletion.
  RWCollectable* Restore(const std::vector<uint8_t>& bytes) {
    PutFileBytes(path_, bytes);
    RWBinaryFile file(path_.c_str(), "rb");
    // Stays null if the read fails. On success the caller may use the top object but must not
    // delete it, since restored_ does.
    RWCollectable* p = nullptr;
    ReadObjectPointerFromFile(file, p);
    return p;
  }
  void TearDown() override {
    // Runs after the test body, so its local objects are gone and only restored ones are left to
    // free. Deleting them has to come before the count is checked.
    restored_.DeleteAll();
    EXPECT_EQ(g_live.load(), 0) << "restored objects were leaked or left behind";
  }

  zktest::TempDir dir_;
  // Uses dir_, so it must be declared after it.
  std::string path_ = dir_.File("object.bin");
  // Collects the restored objects that no other restored object has adopted; adopted ones are
  // freed by their holders.
  RWRestoredObjects restored_;
};

// ---------------------------------------------------------------- exact bytes

TEST_F(StoreFile, NullPointer) {
  // The file form starts with the magic 0x8888 as a four-byte little-endian number. FF FF marks a
  // reference, and the 0 after it is nil.
  EXPECT_EQ(Save(nullptr), Hex("88 88 00 00 FF FF 00 00 00 00"));
  EXPECT_EQ(Restore(Hex("88 88 00 00 FF FF 00 00 00 00")), nullptr);
  EXPECT_EQ(RWInputErrorCount(), 0u);
}

TEST_F(StoreFile, PlainCollectable) {
  RWCollectable plain;
  EXPECT_EQ(Save(&plain), Hex("88 88 00 00 07 80"));
  EXPECT_EQ(plain.ObjectStoredSize(), 6u);
  RWCollectable* back = Restore(Hex("88 88 00 00 07 80"));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->ClassId(), RW_COLLECTABLE_ID);
}

TEST_F(StoreFile, SharedReferenceIsSavedOnce) {
  LeafB b;
  PairA a;
  a.left = a.right = &b;
  // The pair is number 1 and the leaf 2, so right is written as a reference to 2.
  const auto expected = Hex("88 88 00 00  01 01  02 02  FF FF 02 00 00 00");
  EXPECT_EQ(Save(&a), expected);
  EXPECT_EQ(a.ObjectStoredSize(), expected.size());

  auto* back = dynamic_cast<PairA*>(Restore(expected));
  ASSERT_NE(back, nullptr);
  ASSERT_NE(back->left, nullptr);
  EXPECT_EQ(back->left->ClassId(), 0x0202);
  EXPECT_EQ(back->left, back->right);
}

TEST_F(StoreFile, ClassKnownByNameSavesItsStringIdOnce) {
  NamedR r1, r2;
  PairA top;
  top.left = &r1;
  top.right = &r2;
  // Numbers: top 1, r1 2, its string id 3, r2 4.
  const auto expected = Hex(
      "88 88 00 00  01 01"
      "  8F 88  06 00 00 00 4E 61 6D 65 64 52  FF FF 00 00 00 00  FF FF 00 00 00 00"
      "  8E 88  03 00 00 00  FF FF 00 00 00 00  FF FF 00 00 00 00");
  // 8F 88 introduces a name in full, with its length 6 and the letters of NamedR; 8E 88 refers
  // back to name number 3. The parts add up to 6 + 24 + 18 = 48 bytes.
  EXPECT_EQ(Save(&top), expected);
  EXPECT_EQ(top.ObjectStoredSize(), expected.size());

  auto* back = dynamic_cast<PairA*>(Restore(expected));
  ASSERT_NE(back, nullptr);
  ASSERT_NE(back->left, nullptr);
  ASSERT_NE(back->right, nullptr);
  EXPECT_EQ(back->left->ClassId(), 0x9001);
  EXPECT_EQ(back->right->ClassId(), 0x9001);
  EXPECT_NE(back->left, back->right);
}

TEST_F(StoreFile, ConsecutiveSavesBothNumberFromOne) {
  LeafB b;
  PairA a;
  a.left = a.right = &b;
  // The numbering must end with the outermost save; were it kept, the second save would find the
  // pair already numbered and write a reference.
  const auto first = Save(&a);
  EXPECT_EQ(Save(&a), first);
  EXPECT_EQ(a.ObjectStoredSize(), first.size());
}

// A nested operation shares the numbering of the outermost one; a save
// started inside a restore has a table of its own.
class SavesWhileRestored : public Tracked {
  RW_DECLARE_COLLECTABLE(SavesWhileRestored)
 public:
  static inline std::string sidePath;
  static inline std::vector<uint8_t> sideBytes;
  void ReadContentsFromFile(RWBinaryFile&) override {
    LeafB b;
    {
      RWBinaryFile side(sidePath.c_str(), "wb+");
      b.WriteObjectToFile(side);
    }
    sideBytes = FileBytes(sidePath);
  }
};
RW_DEFINE_COLLECTABLE(SavesWhileRestored, 0x0707, "SavesWhileRestored")

TEST_F(StoreFile, SaveInsideRestoreUsesItsOwnTable) {
  SavesWhileRestored::sidePath = dir_.File("side.bin");
  RWCollectable* back = Restore(Hex("88 88 00 00 07 07"));
  ASSERT_NE(back, nullptr);
  // The side file is complete in itself, with its own magic and then the leaf's tag, although the
  // restore in progress has already numbered the outer object.
  EXPECT_EQ(SavesWhileRestored::sideBytes, Hex("88 88 00 00 02 02"));
}

TEST_F(StoreFile, ThreadsNumberIndependently) {
  LeafB b;
  PairA a;
  a.left = a.right = &b;
  const auto expected = Save(&a);
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it; the other captures refer to locals that
    // outlive the joined threads. The graph is only read, and each thread writes to its own path.
    threads.emplace_back([&, t] {
      const std::string path = dir_.File("thread" + std::to_string(t));
      for (int i = 0; i < 50; ++i) {
        {
          RWBinaryFile file(path.c_str(), "wb+");
          a.WriteObjectToFile(file);
        }
        if (FileBytes(path) != expected) ++mismatches;
        RWBinaryFile file(path.c_str(), "rb");
        RWCollectable* p = nullptr;
        ReadObjectPointerFromFile(file, p);
        auto* back = dynamic_cast<PairA*>(p);
        if (!back || !back->left || back->left != back->right) ++mismatches;
        if (back) delete back->left;
        delete p;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// ---------------------------------------------------------------- faults

struct FaultCase {
  const char* name;
  const char* bytes;
  const char* message;  // "" for a premature end (nothing reported)
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class StoreFileFault : public StoreFile, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(StoreFileFault, FailsCleanlyWithItsMessage) {
  const FaultCase& c = GetParam();
  RWClearInputErrors();
  PutFileBytes(path_, Hex(c.bytes));
  RWBinaryFile file(path_.c_str(), "rb");
  RWCollectable* p = nullptr;
  ReadObjectPointerFromFile(file, p);
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(file.AtEnd() || file.HasError());
  EXPECT_EQ(RWLastInputError(), c.message);
  // A premature end is not counted as an input error, whereas malformed data is counted once even
  // when it lies in a nested object.
  EXPECT_EQ(RWInputErrorCount(), *c.message ? 1u : 0u);
}

// Tags are little-endian, so FF 7D is 0x7DFF, or 32255. In ReferenceToOwnNumber the pair is 1 and
// the leaf 2, which makes 3 the number the next object would get. In ReferenceToClassIdRecord the
// numbers run pair 1, NamedR 2, its name 3, and a name cannot stand for an object;
// StringIdRefToObject is the reverse, with 1 the pair. An unknown name has no class id to report,
// so the message shows the tag 0x888F, 34959.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreFileFault,
    ::testing::Values(
        FaultCase{"BadMagic", "00 00 00 00 07 80", "[MAGIC] Bad magic number: 0 (should be 34952)"},
        FaultCase{"BadMagicNegative", "FF FF FF FF 07 80",
                  "[MAGIC] Bad magic number: -1 (should be 34952)"},
        FaultCase{"ShortMagic", "88 88 00", ""},
        FaultCase{"Empty", "", ""},
        // Objects 0..2 exist (nil, the pair, its left leaf); 5 does not.
        FaultCase{"ReferenceNotYetGiven", "88 88 00 00 01 01 02 02 FF FF 05 00 00 00",
                  "[REF] Bad persistence reference"},
        FaultCase{"ReferenceToOwnNumber", "88 88 00 00 01 01 02 02 FF FF 03 00 00 00",
                  "[REF] Bad persistence reference"},
        FaultCase{"ReferenceToClassIdRecord",
                  "88 88 00 00 01 01 8F 88 06 00 00 00 4E 61 6D 65 64 52"
                  " FF FF 00 00 00 00 FF FF 00 00 00 00  FF FF 03 00 00 00",
                  "[REF] Bad persistence reference"},
        FaultCase{"StringIdRefToObject", "88 88 00 00 01 01 8E 88 01 00 00 00",
                  "[REF] Bad persistence reference"},
        FaultCase{"StringIdRefNotYetGiven", "88 88 00 00 01 01 8E 88 09 00 00 00",
                  "[REF] Bad persistence reference"},
        FaultCase{"UnknownClass", "88 88 00 00 FF 7D",
                  "[NOCREATE] RWFactory: no create function for class with ID 32255 (0x7dff)"},
        FaultCase{"UnknownNestedClass", "88 88 00 00 01 01 02 02 FF 7D",
                  "[NOCREATE] RWFactory: no create function for class with ID 32255 (0x7dff)"},
        FaultCase{"UnknownStringId", "88 88 00 00 8F 88 03 00 00 00 41 42 43",
                  "[NOCREATE] RWFactory: no create function for class with ID 34959 (0x888f)"},
        FaultCase{"StringIdLongerThanFile", "88 88 00 00 8F 88 FF FF FF 7F 41", ""},
        FaultCase{"TruncatedReference", "88 88 00 00 01 01 FF FF 00 00", ""},
        FaultCase{"TruncatedContents", "88 88 00 00 01 01 02 02", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Objects destroyed while the restore still runs are out of its table: a
// reference to one is forged data, never the dead object.
TEST_F(StoreFile, ReferencesToDestroyedObjectsAreRefused) {
  struct Row {
    const char* what;
    const char* bytes;  // a pair whose right pointer names object 3
  } rows[] = {
      {"deleted by its reader", "88 88 00 00 01 01 04 7F 02 02 FF FF 03 00 00 00"},
      {"read into a local that is gone", "88 88 00 00 01 01 05 7F 02 02 FF FF 03 00 00 00"},
  };
  // In both rows the pair is 1, the reader class 2 and the short-lived leaf 3; 04 7F and 05 7F are
  // the tags of Discarder and LocalReader.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RWClearInputErrors();
    EXPECT_EQ(Restore(Hex(row.bytes)), nullptr);
    EXPECT_EQ(RWLastInputError(), "[REF] Bad persistence reference");
    // Checked before TearDown, so the failed restore itself must have freed the pair and the
    // reader.
    EXPECT_EQ(g_live.load(), 0);
  }
  // Without the later reference the same data reads: the refusal is the
  // reference's.
  auto* pair = dynamic_cast<PairA*>(Restore(Hex("88 88 00 00 01 01 04 7F 02 02 FF FF 00 00 00 00")));
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->right, nullptr);
}

// Every prefix of a graph with shared, owned and counted children fails
// cleanly and leaves nothing alive; the whole graph restores and frees.
TEST_F(StoreFile, EveryPrefixOfAGraphFailsWithoutLeaks) {
  Shared* s = new Shared;
  Holder h1, h2;
  h1.target = h2.target = s;
  s->count = 1;
  Owner owner;
  owner.child = new LeafB;
  PairA inner, top;
  inner.left = &h1;
  inner.right = &h2;
  top.left = &owner;
  top.right = &inner;
  const auto bytes = Save(&top);
  // The seven originals stay alive during the loop, so a leak shows as a difference from this
  // count, not from zero.
  const int baseline = g_live.load();

  // The full data is 24 bytes: 4 of magic, seven tags of 2, and one reference of 6 for the Shared
  // met a second time. The loop stops one byte short of that, so each cut removes something the
  // reader still needs.
  for (size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    RWClearInputErrors();
    EXPECT_EQ(Restore({bytes.begin(), bytes.begin() + static_cast<long>(n)}), nullptr);
    EXPECT_EQ(g_live.load(), baseline);
    EXPECT_EQ(RWInputErrorCount(), 0u);  // a premature end reports nothing
  }
  auto* back = dynamic_cast<PairA*>(Restore(bytes));
  ASSERT_NE(back, nullptr);
  auto* backInner = dynamic_cast<PairA*>(back->right);
  ASSERT_NE(backInner, nullptr);
  auto* b1 = dynamic_cast<Holder*>(backInner->left);
  auto* b2 = dynamic_cast<Holder*>(backInner->right);
  ASSERT_TRUE(b1 && b2 && b1->target);
  EXPECT_EQ(b1->target, b2->target);
  EXPECT_EQ(b1->target->count, 1);
  // The owned and counted children are not handed out to be deleted again.
  EXPECT_EQ(restored_.Objects().size(), 5u);  // top, owner, inner, two holders
}

// A fault after shared and owned objects were made deletes each of them
// exactly once.
TEST_F(StoreFile, FaultAfterSharedObjectsDeletesEachOnce) {
  Shared* s = new Shared;
  Holder h1, h2;
  h1.target = h2.target = s;
  s->count = 1;
  Owner owner;
  owner.child = new LeafB;
  PairA inner, top;
  inner.left = &h1;
  inner.right = &h2;
  // The inner pair goes first so that the owner's leaf is the last thing saved and its tag can be
  // overwritten in place.
  top.left = &inner;
  top.right = &owner;
  auto bytes = Save(&top);
  const int baseline = g_live.load();
  // The owner's leaf (the last tag) becomes an unknown class.
  ASSERT_EQ(bytes[bytes.size() - 2], 0x02);
  bytes[bytes.size() - 2] = 0xFF;
  bytes[bytes.size() - 1] = 0x7D;
  RWClearInputErrors();
  EXPECT_EQ(Restore(bytes), nullptr);
  EXPECT_EQ(RWInputErrorCount(), 1u);
  // The Shared must go with its last holder; a restore that also deleted it from its own list
  // would free it twice.
  EXPECT_EQ(g_live.load(), baseline);
}

// Owning an object twice, or owning an ancestor, is refused.
TEST_F(StoreFile, AdoptionRefusesSecondOwnerAndAncestors) {
  // top pair: left owner1 {leaf}, right owner2 {@leaf}; then an owner whose
  // child is the owner itself.
  auto back = dynamic_cast<PairA*>(Restore(Hex(
      "88 88 00 00  01 01  03 7F 02 02  01 01 03 7F FF FF 03 00 00 00  03 7F FF FF 06 00 00 00")));
  // The numbers are top 1, first owner 2, leaf 3, inner pair 4, second owner 5 and the self-naming
  // owner 6. Both references are valid, since an object is numbered before its contents are read,
  // so the restore succeeds and only the adoptions are refused.
  ASSERT_NE(back, nullptr);
  auto* o1 = dynamic_cast<Owner*>(back->left);
  auto* inner = dynamic_cast<PairA*>(back->right);
  ASSERT_TRUE(o1 && inner);
  auto* o2 = dynamic_cast<Owner*>(inner->left);
  auto* self = dynamic_cast<Owner*>(inner->right);
  ASSERT_TRUE(o2 && self);
  ASSERT_NE(o1->child, nullptr);
  EXPECT_EQ(o2->child, nullptr);
  EXPECT_EQ(self->child, nullptr);
}

TEST_F(StoreFile, NestingDepthIsBounded) {
  // Builds depth owners, each inside the one before, around a single leaf, so the data nests depth
  // + 1 objects.
  auto chain = [](size_t depth) {
    std::vector<uint8_t> bytes = Hex("88 88 00 00");
    for (size_t i = 0; i < depth; ++i) bytes.insert(bytes.end(), {0x03, 0x7F});
    bytes.insert(bytes.end(), {0x02, 0x02});
    return bytes;
  };
  // With RWMaxReadDepth - 1 owners the leaf sits at level RWMaxReadDepth and is still allowed; one
  // more owner is refused. Each level is a nested read call, so the limit also bounds the stack a
  // file can use.
  EXPECT_NE(Restore(chain(RWMaxReadDepth - 1)), nullptr);
  // The owners hold one another: the outermost one frees the chain.
  restored_.DeleteAll();
  EXPECT_EQ(Restore(chain(RWMaxReadDepth)), nullptr);
  EXPECT_EQ(g_live.load(), 0);
}

// ---------------------------------------------------------------- read into

TEST_F(StoreFile, ReadIntoFillsTheGivenObject) {
  LeafB b;
  PairA a;
  a.left = &b;
  const auto bytes = Save(&a);
  PutFileBytes(path_, bytes);
  PairA into;
  {
    RWBinaryFile file(path_.c_str(), "rb");
    EXPECT_EQ(ReadIntoObjectFromFile(file, &into), &into);
  }
  ASSERT_NE(into.left, nullptr);
  EXPECT_EQ(into.left->ClassId(), 0x0202);
  EXPECT_EQ(into.right, nullptr);
  into.left = nullptr;  // the collector frees it

  // Whatever class the data names, the given object is filled.
  PutFileBytes(path_, Hex("88 88 00 00 02 02 FF FF 00 00 00 00 FF FF 00 00 00 00"));
  {
    RWBinaryFile file(path_.c_str(), "rb");
    // The tag says LeafB, but the pair's own reader runs and takes the two nil references that
    // follow.
    EXPECT_EQ(ReadIntoObjectFromFile(file, &into), &into);
  }
  // With no object, the reader makes one.
  PutFileBytes(path_, Hex("88 88 00 00 02 02"));
  RWBinaryFile file(path_.c_str(), "rb");
  RWCollectable* made = ReadIntoObjectFromFile(file, nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->ClassId(), 0x0202);
}

// A failed read into a given object leaves the given object's contents to
// the caller.
TEST_F(StoreFile, FailedReadIntoKeepsWhatTheObjectHolds) {
  PairA into;
  PutFileBytes(path_, Hex("88 88 00 00 01 01 02 02 FF 7D"));
  RWClearInputErrors();
  RWBinaryFile file(path_.c_str(), "rb");
  EXPECT_EQ(ReadIntoObjectFromFile(file, &into), nullptr);
  EXPECT_EQ(RWInputErrorCount(), 1u);
  // Unlike a failed restore by pointer, this one does not destroy what was already read: left
  // still points at the leaf, which the collector now holds, so the caller must not delete it.
  ASSERT_NE(into.left, nullptr);
  EXPECT_EQ(into.right, nullptr);
  EXPECT_EQ(restored_.Objects().size(), 1u);  // handed to the collector
}

// ---------------------------------------------------------------- pointer lists

// A list of peers saved twice in one save: the second time by number.
class ListHolder : public Tracked {
  RW_DECLARE_COLLECTABLE_OWN_CLONE(ListHolder)
 public:
  std::vector<RWCollectable*> items;
  const void* list = &items;  // the list this holder writes (tests point it elsewhere)
  RWCollectable* Clone() const override { return new ListHolder; }
  void WriteContentsToFile(RWBinaryFile& f) const override {
    // The view is a temporary copy with pointers to const, so its own address says nothing; list
    // is passed beside it to identify the list.
    std::vector<const RWCollectable*> view(items.begin(), items.end());
    RWPointerListForm::WriteToFile(f, list, view);
    RWPointerListForm::WriteToFile(f, list, view);
  }
  void ReadContentsFromFile(RWBinaryFile& f) override {
    // Reads twice because the writer wrote twice, and the second time only if the first worked.
    // The second read finds a number, which is accepted only for the list already read into this
    // same slot, &items.
    if (RWPointerListForm::ReadFromFile(f, &items, items)) {
      RWPointerListForm::ReadFromFile(f, &items, items);
    }
  }
  void WriteContentsToStream(RWOutStream& s) const override {
    std::vector<const RWCollectable*> view(items.begin(), items.end());
    RWPointerListForm::WriteToStream(s, list, view);
    RWPointerListForm::WriteToStream(s, list, view);
  }
  void ReadContentsFromStream(RWInStream& s) override {
    if (RWPointerListForm::ReadFromStream(s, &items, items)) {
      RWPointerListForm::ReadFromStream(s, &items, items);
    }
  }
};
RW_DEFINE_COLLECTABLE_OWN_CLONE(ListHolder, 0x0808, "ListHolder")

TEST_F(StoreFile, PointerListIsNumberedByItsAddress) {
  LeafB b;
  ListHolder holder;
  holder.items = {&b, nullptr, &b};
  // holder 1, list 2, leaf 3.
  const auto bytes = Hex(
      "88 88 00 00 08 08  3A 03 00 00 00  02 02  FF FF 00 00 00 00  FF FF 03 00 00 00"
      "  40 02 00 00 00");
  // After ':' (3A) comes the count 3, then the leaf in full, nil and a reference to 3. The second
  // write is only '@' (40) and the list's number 2.
  EXPECT_EQ(Save(&holder), bytes);
  auto* back = dynamic_cast<ListHolder*>(Restore(bytes));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->items.size(), 3u);
  EXPECT_NE(back->items[0], nullptr);
  EXPECT_EQ(back->items[1], nullptr);
  EXPECT_EQ(back->items[0], back->items[2]);
  restored_.DeleteAll();

  // The empty list takes number 2, so the 1 in the first row is the holder, which is an object and
  // not a list.
  const char* faults[] = {
      "88 88 00 00 08 08  3A 00 00 00 00  40 01 00 00 00",  // '@' names another slot
      "88 88 00 00 08 08  3A 00 00 00 00  40 07 00 00 00",  // '@' names nothing
      "88 88 00 00 08 08  21",                               // neither ':' nor '@'
  };
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    RWClearInputErrors();
    EXPECT_EQ(Restore(Hex(fault)), nullptr);
    EXPECT_EQ(RWLastInputError(), "[REF] Bad persistence reference");
  }
  // A count larger than the items present ends at the end of the data.
  RWClearInputErrors();
  EXPECT_EQ(Restore(Hex("88 88 00 00 08 08  3A FF FF FF FF  02 02")), nullptr);
  EXPECT_EQ(RWInputErrorCount(), 0u);
}

// ---------------------------------------------------------------- stream forms

namespace streams {

struct StreamKind {
  const char* name;
  // Plain function pointers suffice because the lambdas below capture nothing. They return the
  // base types, so one set of tests runs unchanged over each form.
  std::unique_ptr<RWOutStream> (*makeOut)(std::streambuf*);
  std::unique_ptr<RWInStream> (*makeIn)(std::streambuf*);
};

const StreamKind kStreamKinds[] = {
    {"Binary", [](std::streambuf* b) -> std::unique_ptr<RWOutStream> {
       return std::make_unique<RWBinaryOutStream>(b);
     },
     [](std::streambuf* b) -> std::unique_ptr<RWInStream> {
       return std::make_unique<RWBinaryInStream>(b);
     }},
    {"EndianBig", [](std::streambuf* b) -> std::unique_ptr<RWOutStream> {
       return std::make_unique<RWEndianOutStream>(b, 1);
     },
     [](std::streambuf* b) -> std::unique_ptr<RWInStream> {
       return std::make_unique<RWEndianInStream>(b);
     }},
    {"Text", [](std::streambuf* b) -> std::unique_ptr<RWOutStream> {
       return std::make_unique<RWTextOutStream>(b);
     },
     [](std::streambuf* b) -> std::unique_ptr<RWInStream> {
       return std::make_unique<RWTextInStream>(b);
     }},
};

void PrintTo(const StreamKind& kind, std::ostream* os) { *os << kind.name; }

class StoreStream : public ::testing::TestWithParam<StreamKind> {
 protected:
  std::string Save(const RWCollectable* object) {
    std::stringbuf buffer;
    auto out = GetParam().makeOut(&buffer);
    WriteObjectPointerToStream(*out, object);
    EXPECT_TRUE(out->IsGood());
    return buffer.str();
  }
  // Restores from text; state gets the stream's bits after the read.
  RWCollectable* Restore(const std::string& bytes, int* state = nullptr) {
    std::stringbuf buffer(bytes);
    auto in = GetParam().makeIn(&buffer);
    RWCollectable* p = nullptr;
    ReadObjectPointerFromStream(*in, p);
    if (state) *state = in->State();
    return p;
  }
  void TearDown() override {
    restored_.DeleteAll();
    EXPECT_EQ(g_live.load(), 0) << "restored objects were leaked or left behind";
  }
  RWRestoredObjects restored_;
};

// A graph that uses every feature: shared, owned and counted children, a
// class known by name (twice), and a pointer list saved twice.
struct Graph {
  LeafB leaf;
  Shared* shared = new Shared;
  Holder h1, h2;
  Owner owner;
  NamedR named1, named2;
  ListHolder lists;
  PairA inner, middle, top;
  // Saved from top (1), the objects are numbered inner 2, h1 3, shared 4, h2 5, middle 6, owner 7,
  // its leaf 8, lists 9, the list 10, leaf 11, named2 12, its name 13 and named1 14. So named2
  // carries the name in full and named1 refers to 13, while h2.target and named1.left are written
  // as references to 4 and 11.
  Graph() {
    h1.target = h2.target = shared;
    shared->count = 1;
    owner.child = new LeafB;
    named1.left = &leaf;
    named2.right = &named1;
    lists.items = {&leaf, nullptr, &named2};
    inner.left = &h1;
    inner.right = &h2;
    middle.left = &owner;
    middle.right = &lists;
    top.left = &inner;
    top.right = &middle;
  }
};

TEST_P(StoreStream, GraphRoundTripsToTheSameForm) {
  std::string first;
  {
    Graph g;
    first = Save(&g.top);
  }
  auto* back = dynamic_cast<PairA*>(Restore(first));
  ASSERT_NE(back, nullptr);
  // Numbers follow the order of the walk and not addresses, so the restored graph must save to
  // identical bytes.
  EXPECT_EQ(Save(back), first);
  auto* inner = dynamic_cast<PairA*>(back->left);
  ASSERT_NE(inner, nullptr);
  auto* h1 = dynamic_cast<Holder*>(inner->left);
  auto* h2 = dynamic_cast<Holder*>(inner->right);
  ASSERT_TRUE(h1 && h2 && h1->target);
  EXPECT_EQ(h1->target, h2->target);
  auto* middle = dynamic_cast<PairA*>(back->right);
  ASSERT_NE(middle, nullptr);
  auto* lists = dynamic_cast<ListHolder*>(middle->right);
  ASSERT_TRUE(lists);
  ASSERT_EQ(lists->items.size(), 3u);
  auto* named2 = dynamic_cast<NamedR*>(lists->items[2]);
  ASSERT_TRUE(named2 && named2->right);
  EXPECT_EQ(named2->right->ClassId(), 0x9001);
  EXPECT_EQ(dynamic_cast<NamedR*>(named2->right)->left, lists->items[0]);
}

TEST_P(StoreStream, EveryPrefixFailsWithoutLeaks) {
  std::string bytes;
  {
    Graph g;
    bytes = Save(&g.top);
  }
  for (size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    RWClearInputErrors();
    int state = 0;
    EXPECT_EQ(Restore(bytes.substr(0, n), &state), nullptr);
    EXPECT_NE(state, RW_GOOD);
    EXPECT_EQ(g_live.load(), 0);
  }
}

TEST_P(StoreStream, ConsecutiveSavesBothNumberFromOne) {
  LeafB b;
  PairA a;
  a.left = a.right = &b;
  EXPECT_EQ(Save(&a), Save(&a));
}

// Forged data, spelled with the stream's own typed operations.
struct StreamFault {
  const char* what;
  void (*write)(RWOutStream&);
  const char* message;  // "" when only the fail bit tells
};

// Leaves the object open: the caller writes the contents and the closing '}'. Unlike the file
// form, the stream form has no magic in front.
void Open(RWOutStream& s, uint16_t tag) {
  s.WriteChar(':');
  s.WriteUShort(tag);
  s.WriteChar('{');
}
void Ref(RWOutStream& s, int32_t n) {
  s.WriteChar('@');
  s.WriteInt(n);
}

const StreamFault kStreamFaults[] = {
    {"BadMarker", [](RWOutStream& s) { s.WriteChar('?'); }, ""},
    {"ReferenceNotYetGiven",
     [](RWOutStream& s) {
       Open(s, 0x0101);
       Open(s, 0x0202);
       s.WriteChar('}');
       Ref(s, 5);
       s.WriteChar('}');
     },
     "[REF] Bad persistence reference"},
    {"NegativeReference", [](RWOutStream& s) { Ref(s, -1); }, "[REF] Bad persistence reference"},
    {"ReferenceToClassIdRecord",
     [](RWOutStream& s) {
       Open(s, 0x0101);
       s.WriteChar(':');
       s.WriteUShort(RWStringIdTag);
       // Goes through RWCString so that the name gets the form the stream itself uses. It takes
       // number 3, after the pair and the NamedR, so Ref(s, 3) points at a name and not at an
       // object.
       RWCString("NamedR").WriteToStream(s);
       s.WriteChar('{');
       Ref(s, 0);
       Ref(s, 0);
       s.WriteChar('}');
       Ref(s, 3);
       s.WriteChar('}');
     },
     "[REF] Bad persistence reference"},
    {"StringIdRefToObject",
     [](RWOutStream& s) {
       Open(s, 0x0101);
       s.WriteChar(':');
       s.WriteUShort(RWStringIdRefTag);
       s.WriteInt(1);
       s.WriteChar('{');
     },
     "[REF] Bad persistence reference"},
    {"UnknownClass",
     [](RWOutStream& s) {
       Open(s, 0x7DFF);
       s.WriteChar('}');
     },
     "[NOCREATE] RWFactory: no create function for class with ID 32255 (0x7dff)"},
    {"NoOpeningBrace",
     [](RWOutStream& s) {
       s.WriteChar(':');
       s.WriteUShort(0x0202);
       s.WriteChar('}');
     },
     ""},
    {"WrongClosingBrace",
     [](RWOutStream& s) {
       Open(s, 0x0202);
       s.WriteChar('{');
     },
     ""},
    {"ContentsShorterThanTheirBraces",
     [](RWOutStream& s) {
       Open(s, 0x0101);
       // A pair reads two pointers, so its second read meets '}' where ':' or '@' has to stand.
       Ref(s, 0);
       s.WriteChar('}');
     },
     ""},
};

TEST_P(StoreStream, FaultsSetTheFailBit) {
  for (const StreamFault& c : kStreamFaults) {
    SCOPED_TRACE(c.what);
    std::stringbuf buffer;
    {
      auto out = GetParam().makeOut(&buffer);
      c.write(*out);
    }
    RWClearInputErrors();
    int state = 0;
    EXPECT_EQ(Restore(buffer.str(), &state), nullptr);
    EXPECT_TRUE(state & RW_FAIL);
    EXPECT_EQ(RWLastInputError(), c.message);
    EXPECT_EQ(g_live.load(), 0);
  }
}

// A class that is saved, never restored: it needs no registration.
struct Unregistered705 : RWCollectable {
  RWClassID ClassId() const override { return 705; }
};

TEST(StoreTextStream, ExactText) {
  auto save = [](const RWCollectable* object) {
    std::stringbuf buffer;
    RWTextOutStream out(&buffer);
    WriteObjectPointerToStream(out, object);
    return buffer.str();
  };
  EXPECT_EQ(save(nullptr), "@0\n");
  Unregistered705 object;
  // The text form ends a number with a newline and spells '{' and '}' as \[ and \].
  EXPECT_EQ(save(&object), ":705\n\\[\\]");
  LeafB b;
  PairA a;
  a.left = a.right = &b;
  // 257 is 0x0101 and 514 is 0x0202; the leaf is number 2, so right becomes @2.
  EXPECT_EQ(save(&a), ":257\n\\[:514\n\\[\\]@2\n\\]");
}

TEST(StoreBinaryStream, ExactBytes) {
  std::stringbuf buffer;
  RWBinaryOutStream out(&buffer);
  NamedR r;
  // The expected string needs its length spelled out because it contains zero bytes: 1 + 2 + 14 +
  // 1 + 10 + 1 = 29.
  WriteObjectPointerToStream(out, &r);
  // ':' 888F, the string id with its length twice, '{', two nil references, '}'.
  EXPECT_EQ(buffer.str(), std::string("\x3a\x8f\x88\x06\0\0\0\x06\0\0\0NamedR{"
                                      "@\0\0\0\0@\0\0\0\0}",
                                      29));
}

INSTANTIATE_TEST_SUITE_P(Kinds, StoreStream, ::testing::ValuesIn(kStreamKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace streams

}  // namespace rwstore_test
}  // namespace
