// Trays, bins and paper-handling units: the level rule, the loaded medium,
// the member table with its buckets and default member, the installed
// state, and old stored versions.
#include "config/tray.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/attrcomp.h"
#include "config/media.h"
#include "config/paperdev.h"
#include "config/valattr.h"
#include "rw/rwerr.h"
#include "support/recperiph.h"
#include "support/roundtrip.h"

namespace {
namespace tray_test {

using zktest::StoredForm;

// ------------------------------------------------------------------ levels

template <class T>
class LevelRule : public testing::Test {};
using Holders = testing::Types<GTray, GBin>;
// Runs the rule once for trays and once for bins, so both must be default constructible and share
// the names SetCapacity, SetLevel and GetLevel.
TYPED_TEST_SUITE(LevelRule, Holders);

// With percent 1 the value is a share of the capacity from 0 to 100: 50 percent of 250 is 125.
// With percent 0 it is a sheet count that must stay below the capacity, so 249 is stored and 250
// refused. A capacity of 0 or -1 refuses even a value of 0. A refusal returns 0 and the level
// reads -1. In the last row 0x7FFFFFFF times 100 exceeds 32 bits, so the product needs wider
// arithmetic.
TYPED_TEST(LevelRule, SheetsAndPercentages) {
  const struct {
    int32_t capacity, value, percent, stored, level;
  } cases[] = {
      {250, 50, 1, 1, 125},  {250, 100, 1, 1, 250},
      {250, 101, 1, 0, -1},  {250, 0, 1, 1, 0},
      {250, -5, 1, 0, -1},   {250, 250, 0, 0, -1},
      {250, 249, 0, 1, 249}, {250, 0, 0, 1, 0},
      {-1, 50, 1, 0, -1},    {-1, 0, 1, 0, -1},
      {-1, -1, 0, 0, -1},    {-1, 10, 0, 0, -1},
      {0, 0, 1, 0, -1},      {0x7FFFFFFF, 100, 1, 1, 0x7FFFFFFF},
  };
  for (const auto& c : cases) {
    // A fresh holder for each row keeps an earlier level from showing through a refused one.
    TypeParam holder;
    holder.SetCapacity(c.capacity);
    EXPECT_EQ(holder.SetLevel(c.value, c.percent), c.stored)
        << c.capacity << " " << c.value << " " << c.percent;
    EXPECT_EQ(holder.GetLevel(), c.level) << c.capacity << " " << c.value << " " << c.percent;
  }
}

// ------------------------------------------------------------------- trays

GMedia* Letter() {
  // Every call makes a new medium on the heap. Whoever receives it, be it a tray, a pool or the
  // test, becomes responsible for freeing it.
  return new GMedia("Letter", {5100, 6600}, {4900, 6400}, {100, 100}, 0, 1, 600, 600);
}

TEST(GTray, DefaultsAndDispatch) {
  GTray tray("Tray 1", 1, 258);
  EXPECT_EQ(tray.GetCapacity(), -1);
  EXPECT_EQ(tray.GetLevel(), -1);
  EXPECT_EQ(tray.GetMedia(), nullptr);
  EXPECT_EQ(tray.GetDisplayString()->GetStringId(), 0);
  EXPECT_TRUE(tray.IsKindOf(1001) && tray.IsKindOf(753) && tray.IsKindOf(751));

  zktest::RecordingPeripheral peripheral;
  // The answer 3 differs from the 1 that bins and units return below, so it proves that the
  // handler's result is passed on.
  peripheral.AnswerFor(&tray, 3);
  EXPECT_EQ(tray.ApplyTo(&peripheral), 3);
  EXPECT_EQ(peripheral.Calls(), (std::vector<zktest::HandlerCall>{{"HandleTray", &tray}}));

  GBin bin("Top", 1, 0);
  GPaperHandlingDevice unit;
  // Bins and units answer 1 without calling a handler, which is why the call count stays at 1.
  EXPECT_EQ(bin.ApplyTo(&peripheral), 1);
  EXPECT_EQ(unit.ApplyTo(&peripheral), 1);
  EXPECT_EQ(peripheral.Calls().size(), 1u);
}

TEST(GTray, OwnsItsMedium) {
  GMedia* letter = Letter();
  // The tray adopts the pointer itself, as nobody else holds the medium. From here on the test
  // must not delete letter.
  GTray tray(GTray::kTray1Text, "Tray 1", 1, 0, 0, 250, 100, letter, "Tray 1", "", 258);
  EXPECT_EQ(tray.GetMedia(), letter);

  // A copy has a medium of its own.
  const GTray copy(tray);
  ASSERT_NE(copy.GetMedia(), nullptr);
  EXPECT_NE(copy.GetMedia(), letter);
  EXPECT_TRUE(copy.GetMedia()->IsEqualTo(letter));
  EXPECT_TRUE(copy.IsEqualTo(&tray));

  // TakeMedia hands the medium over and leaves the tray without one, so the unique_ptr now has to
  // free it.
  std::unique_ptr<GMedia> taken(tray.TakeMedia());
  EXPECT_EQ(taken.get(), letter);
  EXPECT_EQ(tray.GetMedia(), nullptr);
  // The copy still has its own medium, and a medium on one side only makes two trays unequal.
  EXPECT_FALSE(copy.IsEqualTo(&tray));

  tray.SetMedia(nullptr);
  EXPECT_EQ(tray.GetMedia(), nullptr);
}

// A medium that a pool holds stays the pool's: the tray takes a copy.
TEST(GTray, MediumHeldElsewhereIsCopied) {
  GMediaPool pool;
  GMedia* shared = Letter();
  // The pool must hold the medium before the tray sees it. That is what makes SetMedia copy
  // instead of adopt; two owners of one object would both free it.
  pool.Add(shared);
  GTray tray("Tray 2", 2, 259);
  tray.SetMedia(shared);
  ASSERT_NE(tray.GetMedia(), nullptr);
  EXPECT_NE(tray.GetMedia(), shared);
  EXPECT_EQ(pool.GetChildCount(), 1u);
  EXPECT_TRUE(tray.GetMedia()->IsEqualTo(shared));
}

TEST(GTrayAndGBin, EqualityCoversTheFields) {
  const GTray tray(GTray::kTray2Text, "Tray 2", 2, 5, 6, 500, 20, Letter(), "Tray 2", "mod", 259);
  GTray other(tray);
  EXPECT_TRUE(other.IsEqualTo(&tray));
  other.SetAuxiliary2(7);
  EXPECT_FALSE(other.IsEqualTo(&tray));
  GTray noMedium(tray);
  // The medium returned by TakeMedia belongs to the caller, hence the delete.
  delete noMedium.TakeMedia();
  // Compared in both directions, so that a missing medium is handled on either side.
  EXPECT_FALSE(noMedium.IsEqualTo(&tray));
  EXPECT_FALSE(tray.IsEqualTo(&noMedium));
  // Differs from tray in the display text alone.
  GTray otherText(GTray::kTray2Text, "Tray 2", 2, 5, 6, 500, 20, Letter(), "Tray Two", "mod", 259);
  EXPECT_FALSE(otherText.IsEqualTo(&tray));

  const GBin bin(0, "Face down", 1, 1, 2, 100, 10, 3, 1, "Face down", "", 7);
  GBin binCopy(bin);
  EXPECT_TRUE(binCopy.IsEqualTo(&bin));
  EXPECT_EQ(binCopy.GetExtraValue(), 1);
  binCopy.SetAuxiliary3(4);
  EXPECT_FALSE(binCopy.IsEqualTo(&bin));
}

// ------------------------------------------------------------------- units

GAttributeComposite* Member(int children) {
  // Builds a composite with the given number of trays. Tests tell members apart by that child
  // count, and Member(0) gives one that is present but empty.
  auto* member = new GAttributeComposite;
  for (int i = 0; i < children; ++i) member->Add(new GTray("T", static_cast<int16_t>(i + 1), 0));
  return member;
}

void AddMember(GPaperHandlingDevice& unit, int16_t key, MPersistentObject* member) {
  // The temporary GCountedPtr is gone after this statement, which leaves the unit as the member's
  // holder.
  unit.AddMember(key, GCountedPtr(member));
}

// The table has sixteen buckets, chosen by the key modulo 16, and is walked bucket by bucket. Keys
// 17 and 1 share bucket 1 in the order they were added, and 2 follows in bucket 2, hence 17, 1, 2.
TEST(GPaperHandlingDevice, BucketsKeepTableOrder) {
  GPaperHandlingDevice unit("Trays", GPaperHandlingDevice::kPaperSource, 0, 0, 1, 0, 0);
  for (int16_t key : {17, 2, 1}) AddMember(unit, key, Member(1));
  // The 99 must disappear: CollectMemberKeys replaces the vector's contents instead of appending.
  std::vector<int16_t> keys = {99};
  unit.CollectMemberKeys(keys);
  EXPECT_EQ(keys, (std::vector<int16_t>{17, 1, 2}));
  // The first member added becomes the default, whatever its place in the table.
  EXPECT_EQ(unit.GetDefaultMemberKey(), 17);

  // Replacing a member moves its entry to the end of its bucket.
  AddMember(unit, 17, Member(2));
  unit.CollectMemberKeys(keys);
  EXPECT_EQ(keys, (std::vector<int16_t>{1, 17, 2}));
  EXPECT_EQ(unit.GetMemberCount(), 3u);
  EXPECT_EQ(unit.FindMember(17)->GetChildCount(), 2u);

  // Negative keys fall into their bucket as unsigned numbers.
  AddMember(unit, -1, Member(1));  // 0xFFFF: bucket 15
  AddMember(unit, 16, Member(1));  // bucket 0
  unit.CollectMemberKeys(keys);
  EXPECT_EQ(keys, (std::vector<int16_t>{16, 1, 17, 2, -1}));
}

TEST(GPaperHandlingDevice, DefaultMemberFollowsAddAndRemove) {
  GPaperHandlingDevice unit;
  AddMember(unit, 3, Member(2));
  AddMember(unit, 5, Member(4));
  EXPECT_EQ(unit.GetDefaultMemberKey(), 3);
  // A key without an entry is refused with 0 and the default stays as it was.
  EXPECT_EQ(unit.SetDefaultMemberKey(9), 0);
  EXPECT_EQ(unit.GetDefaultMemberKey(), 3);
  EXPECT_EQ(unit.GetDefaultMemberSize(), 2u);

  // The caller owns what RemoveMember returns. Taking out the default passes the role on to key 5,
  // and with no members left the default key is 0.
  std::unique_ptr<MPersistentObject> three(unit.RemoveMember(3));
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three->GetChildCount(), 2u);
  EXPECT_EQ(unit.GetDefaultMemberKey(), 5);
  std::unique_ptr<MPersistentObject> five(unit.RemoveMember(5));
  EXPECT_EQ(unit.GetDefaultMemberKey(), 0);
  EXPECT_EQ(unit.RemoveMember(5), nullptr);
  EXPECT_EQ(unit.GetMemberCount(), 0u);
}

// The new default is the first entry in table order that holds a member.
TEST(GPaperHandlingDevice, NewDefaultSkipsEmptyEntries) {
  GPaperHandlingDevice unit;
  AddMember(unit, 4, Member(1));
  // An empty pointer still makes an entry: HasMember finds the key while FindMember answers null.
  // Key 1 comes before key 2 in the table, so it would become the default if empty entries were
  // not skipped.
  unit.AddMember(1, GCountedPtr());
  AddMember(unit, 2, Member(1));
  std::unique_ptr<MPersistentObject> removed(unit.RemoveMember(4));
  EXPECT_EQ(unit.GetDefaultMemberKey(), 2);
  EXPECT_TRUE(unit.HasMember(1));
  EXPECT_EQ(unit.FindMember(1), nullptr);
}

TEST(GPaperHandlingDevice, RemovedMemberHeldElsewhereIsACopy) {
  GPaperHandlingDevice unit;
  GAttributeComposite* member = Member(3);
  // A second holder besides the unit. RemoveMember must then return a copy, because deleting the
  // original through the unique_ptr would leave this pointer dangling.
  const GCountedPtr other(member);
  unit.AddMember(7, other);
  std::unique_ptr<MPersistentObject> removed(unit.RemoveMember(7));
  ASSERT_NE(removed, nullptr);
  EXPECT_NE(removed.get(), member);
  EXPECT_TRUE(removed->IsEqualTo(member));
  // The count covers holders beyond the first, so a single holder reads as 0.
  EXPECT_EQ(member->GetReferenceCount(), 0);  // only `other` holds it now
}

TEST(GPaperHandlingDevice, MemberSizesAndIterator) {
  GPaperHandlingDevice unit;
  EXPECT_EQ(unit.GetMinMemberSize(), 0u);
  EXPECT_EQ(unit.GetMaxMemberSize(), 0u);
  // Without a default member there is still an iterator to delete, but its first Advance fails.
  std::unique_ptr<GCompositeIterator> empty(unit.CreateIterator());
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(empty->Advance());

  AddMember(unit, 1, Member(0));
  AddMember(unit, 2, Member(3));
  AddMember(unit, 3, Member(2));
  // The empty member 1 is left out of the minimum, which is 2 and not 0, yet its size is reported
  // when it is the default.
  EXPECT_EQ(unit.GetMinMemberSize(), 2u);
  EXPECT_EQ(unit.GetMaxMemberSize(), 3u);
  EXPECT_EQ(unit.GetDefaultMemberSize(), 0u);
  // The iterator walks the children of the default member, so the default moves to key 2 with its
  // three trays first.
  ASSERT_EQ(unit.SetDefaultMemberKey(2), 1);
  std::unique_ptr<GCompositeIterator> trays(unit.CreateIterator());
  int count = 0;
  while (trays->Advance()) {
    EXPECT_EQ(trays->Current()->ClassId(), GTray::kClassId);
    ++count;
  }
  EXPECT_EQ(count, 3);
}

TEST(GPaperHandlingDevice, InstalledState) {
  // The third argument is the optional flag and the fourth the installed one. A unit that is not
  // optional counts as installed even with that flag at 0, and SetInstalled refuses to change it.
  GPaperHandlingDevice fixed("Tray 1", 0, 0, 0, 1, 0, 0);
  EXPECT_EQ(fixed.IsInstalled(), 1);
  EXPECT_EQ(fixed.SetInstalled(0), 0);
  EXPECT_EQ(fixed.IsInstalled(), 1);

  GPaperHandlingDevice optional("Tray 3", 0, 1, 0, 2, 1, 0);
  EXPECT_EQ(optional.IsInstalled(), 0);
  EXPECT_EQ(optional.SetInstalled(1), 1);
  EXPECT_EQ(optional.IsInstalled(), 1);
  optional.SetOptional(0);
  EXPECT_EQ(optional.SetInstalled(0), 0);
  EXPECT_EQ(optional.IsInstalled(), 1);
  // An optional value of 2 does not open the state to change either; SetInstalled succeeded above
  // with the value 1.
  optional.SetOptional(2);
  EXPECT_EQ(optional.SetInstalled(0), 0);

  // These setters return the previous value, here the 2 and the 1 given to the constructor.
  EXPECT_EQ(optional.SetDetectionMethod(3), 2);
  EXPECT_EQ(optional.SetDetectDefault(0), 1);
  EXPECT_EQ(optional.GetDetectionMethod(), 3);
  RWCString name;
  EXPECT_EQ(optional.GetName(name), "Tray 3");
}

TEST(GPaperHandlingDevice, EqualityCountsMembersButNotTheirContents) {
  GPaperHandlingDevice a("Unit", 0, 1, 1, 1, 0, 90);
  // Copied while a has no members, so the two tables are filled separately. One member with one
  // child equals one member with two; a second entry makes the difference.
  GPaperHandlingDevice b(a);
  AddMember(a, 1, Member(1));
  AddMember(b, 1, Member(2));
  EXPECT_TRUE(a.IsEqualTo(&b));
  AddMember(b, 2, Member(2));
  EXPECT_FALSE(a.IsEqualTo(&b));

  // A clone shares the members.
  std::unique_ptr<GPaperHandlingDevice> clone(static_cast<GPaperHandlingDevice*>(b.Clone()));
  // The same pointer on both sides: a change made to a member through the clone also shows in the
  // original.
  EXPECT_EQ(clone->FindMember(2), b.FindMember(2));
  EXPECT_TRUE(clone->IsEqualTo(&b));
}

// ------------------------------------------------------------------ stored

std::string Patch32(std::string bytes, size_t at, uint32_t value) {
  // Writes the value low byte first, as the stored form has it. The tests use it to alter versions
  // and counts.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// Outermost save: magic 4, class id 2, persistable part 12, attribute part 8.
constexpr size_t kOwnVersionAt = 26;
// A display string with empty texts, stored as an object: class id 2,
// persistable part 12, version 4, two empty strings 8, string id 2.
constexpr size_t kEmptyDisplayStored = 28;

template <class T>
std::unique_ptr<T> RestoreAs(const std::string& bytes, bool* clean = nullptr) {
  // An object of another class is deleted here and gives an empty result, just as a failed restore
  // does, so callers check for null before use.
  RWCollectable* object = zktest::Restore(bytes, StoredForm::kFile, clean);
  T* typed = dynamic_cast<T*>(object);
  if (!typed) delete object;
  return std::unique_ptr<T>(typed);
}

TEST(PaperStorage, VersionOneUnitsDeriveTheirDetection) {
  for (int members : {1, 2}) {
    GPaperHandlingDevice unit("Env", 0, 1, 1, 3, 0, 90);
    for (int16_t key = 1; key <= members; ++key) AddMember(unit, key, Member(1));
    std::string bytes = zktest::Save(unit, StoredForm::kFile);
    bytes = Patch32(bytes, kOwnVersionAt, 1);
    // Cuts the 36 bytes at the end that version one does not have. The unit was saved with method
    // 3 and default 0, so a restored method of 1, and a default of 1 with two members, must come
    // from the reader's own derivation.
    bytes.resize(bytes.size() - 8 - kEmptyDisplayStored);
    bool clean = false;
    const auto restored = RestoreAs<GPaperHandlingDevice>(bytes, &clean);
    ASSERT_NE(restored, nullptr);
    EXPECT_TRUE(clean);
    EXPECT_EQ(restored->GetMemberCount(), static_cast<uint32_t>(members));
    EXPECT_EQ(restored->GetDetectionMethod(), 1);
    EXPECT_EQ(restored->GetDetectDefault(), members >= 2 ? 1 : 0);
  }
}

TEST(PaperStorage, VersionOneTraysAndBinsHaveNoDisplayString) {
  GTray tray(GTray::kManualFeedText, "Manual", 4, 0, 0, 1, 0, nullptr, "Manual Feed", "", 260);
  std::string bytes = Patch32(zktest::Save(tray, StoredForm::kFile), kOwnVersionAt, 1);
  // 28 bytes are the size with empty texts, and the 11 characters of the text come on top.
  bytes.resize(bytes.size() - 28 - 11);  // the display string holds "Manual Feed"
  bool clean = false;
  const auto restoredTray = RestoreAs<GTray>(bytes, &clean);
  ASSERT_NE(restoredTray, nullptr);
  EXPECT_TRUE(clean);
  EXPECT_EQ(restoredTray->GetTrayId(), 4);
  EXPECT_EQ(restoredTray->GetDisplayString()->GetStringId(), 0);

  GBin bin("Top", 1, 0);
  bytes = Patch32(zktest::Save(bin, StoredForm::kFile), kOwnVersionAt, 1);
  bytes.resize(bytes.size() - kEmptyDisplayStored);
  const auto restoredBin = RestoreAs<GBin>(bytes, &clean);
  ASSERT_NE(restoredBin, nullptr);
  EXPECT_TRUE(clean);
  EXPECT_EQ(*restoredBin->GetName(), "Top");
}

TEST(PaperStorage, NewerVersionsLeaveTheFields) {
  const GTray tray("Tray 1", 1, 258);
  const auto restoredTray =
      RestoreAs<GTray>(Patch32(zktest::Save(tray, StoredForm::kFile), kOwnVersionAt, 3));
  ASSERT_NE(restoredTray, nullptr);
  // The key belongs to the base part, which is still read; the tray's own fields keep their
  // initial state, so the name is empty.
  EXPECT_EQ(restoredTray->GetKey(), 258u);
  EXPECT_TRUE(restoredTray->GetName()->IsEmpty());

  GPaperHandlingDevice unit("Unit", 1, 1, 1, 1, 0, 90);
  AddMember(unit, 1, Member(1));
  const auto restoredUnit = RestoreAs<GPaperHandlingDevice>(
      Patch32(zktest::Save(unit, StoredForm::kFile), kOwnVersionAt, 3));
  ASSERT_NE(restoredUnit, nullptr);
  EXPECT_EQ(restoredUnit->GetMemberCount(), 0u);
  EXPECT_EQ(restoredUnit->GetKind(), 0);
}

// Where the entry count of a unit stands: after the version, the name
// (length and characters), kind, optional, installed and default key.
size_t EntryCountAt(const GPaperHandlingDevice& unit) {
  RWCString name;
  // For a unit named "U" this is 26 + 4 + 4 + 1 + 12 + 2 = 49. The sum follows the stored order,
  // so a field added before the count has to be added here too.
  return kOwnVersionAt + 4 + 4 + unit.GetName(name).Length() + 12 + 2;
}

TEST(PaperStorage, ForgedMemberCountsFailCleanly) {
  GPaperHandlingDevice unit("U", 0, 1, 1, 1, 0, 90);
  AddMember(unit, 1, Member(1));
  const std::string bytes =
      Patch32(zktest::Save(unit, StoredForm::kFile), EntryCountAt(unit), 0xFFFFFFFFu);
  bool clean = true;
  EXPECT_EQ(RestoreAs<GPaperHandlingDevice>(bytes, &clean), nullptr);
  EXPECT_FALSE(clean);
}

// Members must be attribute composites.
TEST(PaperStorage, MembersOfAnotherKindAreRefused) {
  GPaperHandlingDevice unit("U", 0, 1, 1, 1, 0, 90);
  // AddMember and Save accept this attribute; the check for composites happens on reading.
  unit.AddMember(1, GCountedPtr(new GValueAttribute(5, 1)));
  // Clears older messages, so that the one examined below comes from this restore.
  RWClearInputErrors();
  bool clean = true;
  EXPECT_EQ(RestoreAs<GPaperHandlingDevice>(zktest::Save(unit, StoredForm::kFile), &clean),
            nullptr);
  EXPECT_FALSE(clean);
  EXPECT_NE(RWLastInputError().find("[REF]"), std::string::npos) << RWLastInputError();
}

// The same key twice in stored data: the later member takes the entry; the
// earlier one stays alive for the rest of the restore, which may refer to it.
TEST(PaperStorage, RepeatedKeysInStoredData) {
  GPaperHandlingDevice unit("U", 0, 1, 1, 1, 0, 90);
  AddMember(unit, 1, Member(1));
  AddMember(unit, 17, Member(2));
  std::string bytes = zktest::Save(unit, StoredForm::kFile);
  // Entries follow the count: key 1 first, then key 17; make both key 1.
  const size_t firstKey = EntryCountAt(unit) + 4;
  // Inside the unit a member is stored as in a file of its own but without the 4-byte magic, so
  // saving it alone gives its length.
  const size_t firstStored = zktest::Save(*unit.FindMember(1), StoredForm::kFile).size() - 4;
  const size_t secondKey = firstKey + 2 + firstStored;
  // Confirms that the computed offset really hits the second key before it is changed. The key's
  // high byte is 0, so patching the low byte is enough.
  ASSERT_EQ(bytes[secondKey], 17);
  bytes[secondKey] = 1;
  bool clean = false;
  const auto restored = RestoreAs<GPaperHandlingDevice>(bytes, &clean);
  ASSERT_NE(restored, nullptr);
  EXPECT_TRUE(clean);
  EXPECT_EQ(restored->GetMemberCount(), 1u);
  // Two children identify the later member, since the earlier one had a single child.
  EXPECT_EQ(restored->FindMember(1)->GetChildCount(), 2u);
}

}  // namespace tray_test
}  // namespace
