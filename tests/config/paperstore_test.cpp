// Stored forms of the paper model: registration, the margin pool's records,
// the key lists, and readers of forged counts. The round trips of every class
// are rows of the table in tests/persist/roundtrip_test.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/attrcomp.h"
#include "config/custmed.h"
#include "config/formtray.h"
#include "config/margins.h"
#include "config/media.h"
#include "config/optmedia.h"
#include "config/paperdev.h"
#include "config/tray.h"
#include "rw/bstream.h"
#include "rw/factory.h"
#include "rw/rwstore.h"
#include "support/roundtrip.h"

namespace {
namespace paperstore_test {

using zktest::StoredForm;

// Each class is made once by id and once by name, and both ways must yield the same class. The key
// column is what a freshly made object answers: 190 for GMedia, 959 for GMarginPool and 0 in the
// other rows.
TEST(PaperClasses, RegisteredByIdAndName) {
  const struct {
    RWClassID id;
    const char* name;
    uint32_t key;
  } classes[] = {{1002, "GMedia", 190},
                 {1006, "GMediaPool", 0},
                 {1001, "GTray", 0},
                 {1009, "GBin", 0},
                 {1010, "GPaperHandlingDevice", 0},
                 {1012, "GFormToTrayDatabase", 0},
                 {1013, "GFormToTrayAssociation", 0},
                 {775, "GCustomMediaSize", 0},
                 {1014, "GMarginPool", 959},
                 {796, "GOptMediaComposite", 0},
                 {794, "GBookletComposite", 0}};
  for (const auto& c : classes) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<RWCollectable> byId(RWFactoryCreate(c.id));
    ASSERT_NE(byId, nullptr);
    EXPECT_EQ(byId->ClassId(), c.id);
    std::unique_ptr<RWCollectable> byName(RWFactoryCreateByStringId(c.name));
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->ClassId(), c.id);
    const MPersistentObject* object = AsPersistent(byId.get());
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetKey(), c.key);
    EXPECT_TRUE(object->IsKindOf(c.id));
    EXPECT_TRUE(object->IsKindOf(751));
    // Kind 753 holds for every row but the margin pool, and 764 for the media pool alone.
    EXPECT_EQ(object->IsKindOf(753), c.id != 1014);
    EXPECT_EQ(object->IsKindOf(764), c.id == 1006);
  }
}

// Fills the slots with consecutive numbers from base, so that a lost or swapped slot shows:
// Margins(40) holds 40, 41, 42 and so on.
MarginRecord Margins(uint32_t base) {
  MarginRecord r;
  for (uint32_t i = 0; i < MarginRecord::kValues; ++i) r.values[i] = base + i;
  return r;
}

// Fields that equality leaves out still come back.
TEST(PaperStorage, FieldsOutsideEqualityComeBack) {
  // The second value takes no part in IsEqualTo, so comparing the copy with the original would not
  // notice its loss. It has to be read back directly.
  GOptMediaComposite list(259, 0xBEEF);
  const std::unique_ptr<RWCollectable> copy(
      zktest::Restore(zktest::Save(list, StoredForm::kFile), StoredForm::kFile));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(static_cast<GOptMediaComposite*>(copy.get())->GetSecondValue(), 0xBEEF);

  GMarginPool pool;
  const MarginRecord r = Margins(40);
  pool.AddRecord(&r);
  pool.AddRecord(&r);
  const std::unique_ptr<RWCollectable> restored(
      zktest::Restore(zktest::Save(pool, StoredForm::kBinaryStream), StoredForm::kBinaryStream));
  const auto* pools = dynamic_cast<const GMarginPool*>(restored.get());
  ASSERT_NE(pools, nullptr);
  // Stops here on a wrong count, because GetRecord answers null past the end and the loop
  // dereferences its result.
  ASSERT_EQ(pools->GetRecordCount(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    for (uint32_t v = 0; v < MarginRecord::kValues; ++v) {
      EXPECT_EQ(pools->GetRecord(i)->values[v], 40 + v);
    }
  }
}

// ------------------------------------------------------------- margin pool

TEST(GMarginPool, Records) {
  GMarginPool pool;
  EXPECT_EQ(pool.GetKey(), 959u);
  EXPECT_EQ(pool.GetRecord(0), nullptr);
  // A null record is refused with -1 and takes no slot: the next add still gets index 0.
  EXPECT_EQ(pool.AddRecord(nullptr), -1);
  const MarginRecord r = Margins(0);
  EXPECT_EQ(pool.AddRecord(&r), 0);
  EXPECT_EQ(pool.AddRecord(&r), 1);
  EXPECT_EQ(pool.AddRecord(&r), 2);
  EXPECT_EQ(pool.GetRecord(3), nullptr);
  ASSERT_NE(pool.GetRecord(2), nullptr);
  // Margins(0) makes each value equal to its slot number, so the 6 tells which slot is read.
  EXPECT_EQ(pool.GetRecord(2)->Right(1), 6u);  // the 90-degree group's right margin

  // Equality is the keys' alone.
  GMarginPool empty(959);
  EXPECT_TRUE(empty.IsEqualTo(&pool));

  GMarginPool copy(pool);
  EXPECT_EQ(copy.GetRecordCount(), 3u);
  // Copying replaces what is there: the three records are gone afterwards, although the source had
  // none to offer.
  copy.CopyRecords(empty);
  EXPECT_EQ(copy.GetRecordCount(), 0u);
  EXPECT_EQ(copy.GetRecord(0), nullptr);
}

TEST(GMarginPool, EmptyPoolStoresCountZero) {
  const GMarginPool pool(959);
  const std::string bytes = zktest::Save(pool, StoredForm::kFile);
  // magic, class id, persistable part, version, count
  ASSERT_EQ(bytes.size(), 4u + 2 + 12 + 4 + 4);
  EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string(4, '\0'));
}

// Overwrites four bytes, low byte first, in a copy of its input: 0x10000000 is written as 00 00 00
// 10. The caller must make sure that all four bytes from at onwards lie within the string.
std::string Patch32(std::string bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// A forged count never sizes an allocation: the reader stops at the end of
// the data and the restore fails.
TEST(PaperStorage, ForgedCountsFailCleanly) {
  GMarginPool pool;
  const MarginRecord r = Margins(0);
  pool.AddRecord(&r);
  GOptMediaComposite list(1, 2);
  list.AppendKey(7);
  const struct {
    const char* name;
    const MPersistentObject* object;
    // Offset of the count in the file form: 22 for the pool, and 34 for the list, whose longer
    // base part and two 16-bit values come first.
    size_t countAt;
  } cases[] = {
      {"margin records", &pool, 4 + 2 + 12 + 4},
      {"list keys", &list, 4 + 2 + 20 + 4 + 2 + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each object holds one entry, so 2 asks for just one more than the data has, while the other
    // two counts lie far beyond it.
    for (uint32_t count : {0xFFFFFFFFu, 0x10000000u, 2u}) {
      const std::string bytes =
          Patch32(zktest::Save(*c.object, StoredForm::kFile), c.countAt, count);
      bool clean = true;
      const std::unique_ptr<RWCollectable> restored(
          zktest::Restore(bytes, StoredForm::kFile, &clean));
      EXPECT_FALSE(clean) << count;
    }
  }
}

// ---------------------------------------------------------------- key lists

TEST(GOptMediaComposite, KeysByIndex) {
  GOptMediaComposite list(259, 0);
  // 0xFFFF is the answer for an index without a key, in an empty list as well as just past the
  // end.
  EXPECT_EQ(list.GetKeyAt(0), 0xFFFF);
  list.AppendKey(5);
  list.AppendKey(7);
  EXPECT_EQ(list.GetKeyAt(0), 5);
  EXPECT_EQ(list.GetKeyAt(1), 7);
  EXPECT_EQ(list.GetKeyAt(2), 0xFFFF);
  EXPECT_EQ(list.GetKeyCount(), 2);
  EXPECT_EQ(list.GetTrayKey(), 259);
  EXPECT_EQ(list.CreateIterator(), nullptr);
  EXPECT_EQ(list.ApplyTo(nullptr), 1);
}

TEST(GOptMediaComposite, EqualityIgnoresTheSecondValueOnly) {
  // Against a, b differs in the second value, swapped in the order of its keys and otherOwner in
  // the first value, so each comparison tests one rule.
  GOptMediaComposite a(1, 10), b(1, 20), swapped(1, 10), otherOwner(2, 10);
  for (GOptMediaComposite* l : {&a, &b, &otherOwner}) {
    l->AppendKey(5);
    l->AppendKey(7);
  }
  swapped.AppendKey(7);
  swapped.AppendKey(5);
  EXPECT_TRUE(a.IsEqualTo(&b));
  EXPECT_FALSE(a.IsEqualTo(&swapped));
  EXPECT_FALSE(a.IsEqualTo(&otherOwner));
  // The booklet has the same values and keys as a, so only its class can make it unequal.
  GBookletComposite booklet(1, 10);
  booklet.AppendKey(5);
  booklet.AppendKey(7);
  EXPECT_FALSE(a.IsEqualTo(&booklet));
}

TEST(GOptMediaComposite, CloneOwnsItsKeys) {
  auto* list = new GOptMediaComposite(3, 4);
  list->AppendKey(9);
  std::unique_ptr<RWCollectable> clone(list->Clone());
  // The original goes first: a clone that shared its key storage would read freed memory below.
  delete list;
  const auto* copy = static_cast<GOptMediaComposite*>(clone.get());
  EXPECT_EQ(copy->GetKeyCount(), 1);
  EXPECT_EQ(copy->GetKeyAt(0), 9);
  EXPECT_EQ(copy->GetSecondValue(), 4);
}

// A newer record's two values are read; its keys are not, and the present
// ones stay.
TEST(GOptMediaComposite, NewerVersionKeepsTheKeys) {
  // With a single key, count and key together take 4 + 2 bytes, which is what the erase below cuts
  // out.
  GOptMediaComposite stored(11, 12);
  stored.AppendKey(1);
  // Stream form: ':', class id, '{', persistable and attribute parts; a
  // newer record's own fields are its business, so only the two values stay.
  std::string bytes = Patch32(zktest::Save(stored, StoredForm::kBinaryStream), 1 + 2 + 1 + 20, 3);
  bytes.erase(bytes.size() - 1 - 4 - 2, 4 + 2);  // count and key, before the '}'
  std::stringbuf buffer(bytes);
  GOptMediaComposite target(0, 0);
  // Two keys, neither equal to the stored one, tell kept keys apart from cleared or replaced ones.
  target.AppendKey(40);
  target.AppendKey(41);
  RWBinaryInStream in(&buffer);
  EXPECT_EQ(ReadIntoObjectFromStream(in, &target), &target);
  EXPECT_EQ(target.GetTrayKey(), 11);
  EXPECT_EQ(target.GetSecondValue(), 12);
  EXPECT_EQ(target.GetKeyCount(), 2);
  EXPECT_EQ(target.GetKeyAt(1), 41);
}

}  // namespace paperstore_test
}  // namespace
