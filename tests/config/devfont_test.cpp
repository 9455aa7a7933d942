// Device font descriptions, lists and the list composite: accessors, copies,
// equality, merging, and stored forms of every version with forged counts.
#include "config/devfont.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/valattr.h"
#include "persist/countptr.h"
#include "persist/passoc.h"
#include "persist/pvalues.h"
#include "rw/rwerr.h"
#include "support/roundtrip.h"

namespace {
namespace devfont_test {

using zktest::StoredForm;

// Checks device font descriptions, the lists that hold them and the composite that keeps lists by
// key, both in memory and as stored bytes. Bytes writes records by hand, with chained calls, so
// that old versions and forged counts can be fed to RestoreAs, which answers null unless an object
// of the wanted class came back. Courier, ListWithTables and List build the samples; the height
// tells apart descriptions that are otherwise alike. Lists made on the heap belong to a
// GCountedPtr, a unique_ptr or the composite they were added to.
struct Bytes {
  std::string s;
  // Low byte first, whatever the byte order of the machine: 855 is 0x0357 and is written as 57 03.
  Bytes& U16(uint16_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8);
    return *this;
  }
  // The low half goes first, so the four bytes end up in little-endian order as well.
  Bytes& U32(uint32_t v) { return U16(uint16_t(v & 0xFFFF)).U16(uint16_t(v >> 16)); }
  // A 32-bit length and then the characters with no terminator: "Univers" takes 4 + 7 bytes.
  Bytes& Text(const std::string& t) {
    U32(uint32_t(t.size()));
    s += t;
    return *this;
  }
  // The part stored ahead of an object's own fields: a 1, then the key and the serial number.
  Bytes& Base(uint32_t key, uint32_t serial) { return U32(1).U32(key).U32(serial); }
};

// Keeps the order given and any duplicates, since both matter to the list tests and to equality.
GCharacterSetList Codes(std::initializer_list<int32_t> codes) {
  GCharacterSetList list;
  for (int32_t c : codes) list.Append(c);
  return list;
}

// Only the height can be varied, so two results with different heights differ in that one field.
// The hex escape in the selection string ends before the parenthesis, which is not a hex digit.
GDeviceFontDescription Courier(int16_t height = 12) {
  return GDeviceFontDescription("Courier", "\x1B(s0p#HEIGHTv#WIDTHH", 16, Codes({0, 2, 16}), 400,
                                0, 48, 1, 0, height, 7, 1);
}

// A version-1 description record (no linked font id, no storage class)
// with n codes, in the binary-file form.
Bytes DescriptionV1(uint32_t declaredCount, uint32_t storedCount) {
  Bytes b;
  b.U32(0x8888).U16(855).Base(4, 60).U32(1).Text("Univers").Text("Univers").U32(16);
  // The count written and the number of codes that follow are separate arguments, so a record can
  // claim more codes than it has.
  b.U32(declaredCount);
  for (uint32_t i = 0; i < storedCount; ++i) b.U32(100 + i);
  // The tail is 20 bytes long. Its 700 comes back as the weight and its last 32-bit value, 1, as
  // the scalable flag.
  b.U16(700).U32(1).U32(32).U32(0).U32(1).U16(0);
  return b;
}

template <class T>
std::unique_ptr<T> RestoreAs(const std::string& bytes, bool* clean = nullptr) {
  RWCollectable* object = zktest::Restore(bytes, StoredForm::kFile, clean);
  auto* typed = dynamic_cast<T*>(object);
  // An object of another class would be lost once the cast has given null, so it is deleted here
  // and the caller sees the same null as for a failed restore.
  if (object && !typed) delete object;
  return std::unique_ptr<T>(typed);
}

TEST(GCharacterSetList, RemoveFirstAndRemoveAll) {
  GCharacterSetList a = Codes({4, 9, 4});
  // Only the earliest 4 goes and the later one stays behind the 9. The result tells whether
  // something was removed: 1 here, 0 for the absent 5.
  EXPECT_EQ(a.RemoveFirst(4), 1);
  EXPECT_EQ(a.Codes(), (std::vector<int32_t>{9, 4}));
  EXPECT_EQ(a.RemoveFirst(5), 0);
  GCharacterSetList b = Codes({4, 9, 4});
  b.RemoveAll(4);
  EXPECT_EQ(b.Codes(), (std::vector<int32_t>{9}));
  EXPECT_EQ(Codes({1, 2, 1}).IndexOf(1), 0);
  EXPECT_EQ(Codes({1, 2, 1}).IndexOf(3), -1);
  EXPECT_EQ(Codes({1, 2, 1}).CountOf(1), 2u);
}

TEST(GCharacterSetList, GrowsBy64) {
  GCharacterSetList list;
  EXPECT_EQ(list.GetCapacity(), 64u);
  // The 65th code no longer fits the first block of 64, so the capacity goes up by one more block
  // to 128. Reset drops the codes and returns to a single block.
  for (int32_t i = 0; i < 65; ++i) list.Append(i);
  EXPECT_EQ(list.GetCapacity(), 128u);
  EXPECT_EQ(list.At(64), 64);
  list.Reset();
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(list.GetCapacity(), 64u);
}

TEST(GDeviceFontDescription, FieldsAndCopies) {
  GDeviceFontDescription d = Courier();
  d.SetKey(5);
  EXPECT_EQ(*d.GetFaceName(), "Courier");
  EXPECT_EQ(d.GetCharacterSet(), 16);
  EXPECT_EQ(d.GetCharacterSets()->Codes(), (std::vector<int32_t>{0, 2, 16}));
  EXPECT_EQ(d.GetWeight(), 400);
  EXPECT_EQ(d.GetFamily(), 48);
  EXPECT_EQ(d.IsFixedPitch(), 1);
  EXPECT_EQ(d.IsScalable(), 0);
  EXPECT_EQ(d.GetHeight(), 12);
  EXPECT_EQ(d.GetLinkedFontId(), 7);
  EXPECT_EQ(d.GetSelectionMethod(), 1);
  // Answers for its own class id, 855, which is also the one in the stored record, and for 751.
  for (RWClassID id : {855, 751}) EXPECT_TRUE(d.IsKindOf(id));

  const GDeviceFontDescription copy(d);
  // Copying a description keeps both key and serial number. The key is needed for the copy to be
  // equal, because IsEqualTo compares keys too.
  EXPECT_EQ(copy.GetKey(), 5u);
  EXPECT_EQ(copy.GetSerial(), d.GetSerial());
  EXPECT_TRUE(copy.IsEqualTo(&d));
  GDeviceFontDescription assigned;
  assigned = d;
  EXPECT_TRUE(assigned.IsEqualTo(&d));
  EXPECT_EQ(assigned.GetCharacterSets()->GetCapacity(), 64u);
}

TEST(GDeviceFontDescription, EqualityComparesEveryField) {
  const GDeviceFontDescription base = Courier();
  // Each variant is the base with a single argument changed; the selection string is taken from
  // the base so that it can't differ by accident. The code-order row holds the same three codes as
  // the base, which shows that codes are compared by position and not as a set.
  const std::vector<std::pair<const char*, GDeviceFontDescription>> variants = {
      {"face", GDeviceFontDescription("Courie", *base.GetSelectionString(), 16, Codes({0, 2, 16}), 400, 0, 48, 1, 0, 12, 7, 1)},
      {"selection", GDeviceFontDescription("Courier", "x", 16, Codes({0, 2, 16}), 400, 0, 48, 1, 0, 12, 7, 1)},
      {"character set", GDeviceFontDescription("Courier", *base.GetSelectionString(), 17, Codes({0, 2, 16}), 400, 0, 48, 1, 0, 12, 7, 1)},
      {"code order", GDeviceFontDescription("Courier", *base.GetSelectionString(), 16, Codes({2, 0, 16}), 400, 0, 48, 1, 0, 12, 7, 1)},
      {"code count", GDeviceFontDescription("Courier", *base.GetSelectionString(), 16, Codes({0, 2}), 400, 0, 48, 1, 0, 12, 7, 1)},
      {"weight", GDeviceFontDescription("Courier", *base.GetSelectionString(), 16, Codes({0, 2, 16}), 700, 0, 48, 1, 0, 12, 7, 1)},
      {"italic", GDeviceFontDescription("Courier", *base.GetSelectionString(), 16, Codes({0, 2, 16}), 400, 1, 48, 1, 0, 12, 7, 1)},
      {"family", GDeviceFontDescription("Courier", *base.GetSelectionString(), 16, Codes({0, 2, 16}), 400, 0, 32, 1, 0, 12, 7, 1)},
      {"pitch", GDeviceFontDescription("Courier", *base.GetSelectionString(), 16, Codes({0, 2, 16}), 400, 0, 48, 0, 0, 12, 7, 1)},
      {"scaling", GDeviceFontDescription("Courier", *base.GetSelectionString(), 16, Codes({0, 2, 16}), 400, 0, 48, 1, 1, 12, 7, 1)},
      {"height", Courier(10)},
      {"linked id", GDeviceFontDescription("Courier", *base.GetSelectionString(), 16, Codes({0, 2, 16}), 400, 0, 48, 1, 0, 12, 8, 1)},
      {"storage", GDeviceFontDescription("Courier", *base.GetSelectionString(), 16, Codes({0, 2, 16}), 400, 0, 48, 1, 0, 12, 7, 2)},
  };
  for (const auto& [name, v] : variants) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(base.IsEqualTo(&v));
  }
  GDeviceFontDescription keyed = Courier();
  keyed.SetKey(1);
  EXPECT_FALSE(base.IsEqualTo(&keyed));
  // A separately built description with the same fields is equal, so the answer does not rest on
  // object identity.
  EXPECT_TRUE(base.IsEqualTo(std::make_unique<GDeviceFontDescription>(Courier()).get()));
}

TEST(GDeviceFontDescription, StoredForm) {
  GDeviceFontDescription d = Courier();
  d.SetKey(3);
  zktest::ExpectRoundTrip(d);
  zktest::ExpectRoundTrip(GDeviceFontDescription());
  // Seventy codes come back in their order.
  GCharacterSetList many;
  // Seventy codes go past the first block of 64. They fall from 1000 to 517 without repeats, so a
  // sorted, shortened or repeated list would not compare equal.
  for (int32_t i = 0; i < 70; ++i) many.Append(1000 - 7 * i);
  const GDeviceFontDescription wide("Arial", "Arial", 16, many, 400, 0, 32, 0, 2, 0, 0, 2);
  zktest::ExpectRoundTrip(wide);
  // Looks at the codes directly as well, so the order is checked without relying on the
  // description's own IsEqualTo.
  const auto back = RestoreAs<GDeviceFontDescription>(zktest::Save(wide, StoredForm::kFile));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetCharacterSets()->Codes(), many.Codes());
}

TEST(GDeviceFontDescription, VersionOneReadsWithoutIdAndStorageClass) {
  bool clean = false;
  const auto d = RestoreAs<GDeviceFontDescription>(DescriptionV1(3, 3).s, &clean);
  EXPECT_TRUE(clean);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(*d->GetFaceName(), "Univers");
  EXPECT_EQ(d->GetCharacterSets()->Codes(), (std::vector<int32_t>{100, 101, 102}));
  EXPECT_EQ(d->GetWeight(), 700);
  EXPECT_EQ(d->IsScalable(), 1);
  EXPECT_EQ(d->GetLinkedFontId(), 0);
  EXPECT_EQ(d->GetSelectionMethod(), 0);
  EXPECT_EQ(d->GetKey(), 4u);
}

// A code count the data cannot hold fails the restore before anything is
// allocated for it.
TEST(GDeviceFontDescription, ForgedCodeCountsFail) {
  // With 4 declared, the fourth code eats 4 of the 20 tail bytes and the record ends too early.
  // 0x40000000 codes of 4 bytes make exactly 2^32 bytes, a product that becomes 0 in 32 bits, so
  // the count can't be checked by such a multiplication.
  for (const uint32_t declared : {4u, 0x40000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(declared);
    // Starts as true, so the check below passes only if the restore really reported a failure.
    bool clean = true;
    EXPECT_EQ(RestoreAs<GDeviceFontDescription>(DescriptionV1(declared, 3).s, &clean), nullptr);
    EXPECT_FALSE(clean);
  }
}

// Two descriptions, header value 9 and an id table. Id 7 leads to a text and id 8 to a number, so
// a name lookup has to check what kind of value it found. The code table is left unset; tests that
// need it add their own.
GDeviceFontList* ListWithTables(uint32_t key) {
  auto* list = new GDeviceFontList(key);
  list->Append(Courier());
  list->Append(Courier(10));
  list->SetHeaderValue(9);
  auto* ids = new MAssociationList(0);
  ids->AddAssociation(new MPersistentAssociation(new GPersistableULong(7),
                                                 new GStringAttribute("Courier Bold", 0), 0));
  ids->AddAssociation(new MPersistentAssociation(new GPersistableULong(8),
                                                 new GValueAttribute(1, 0), 0));
  list->SetIdTable(ids);
  return list;
}

TEST(GDeviceFontList, DescriptionsAndFindIf) {
  GDeviceFontList list(416);
  list.Append(Courier(12));
  list.Append(Courier(10));
  EXPECT_EQ(list.GetCount(), 2u);
  GDeviceFontDescription out;
  EXPECT_EQ(list.GetDescription(1, out), 1);
  EXPECT_EQ(out.GetHeight(), 10);
  // Index 2 equals the count and is out of range. The answer is 0 and the output keeps the
  // description from the call before, with height 10.
  EXPECT_EQ(list.GetDescription(2, out), 0);
  EXPECT_EQ(out.GetHeight(), 10);

  const GDeviceFontDescription* found = nullptr;
  int16_t wanted = 10;
  // The data pointer reaches the callback untyped, so the cast must name exactly the type of the
  // variable passed in, int16_t; another width would read the wrong bytes.
  const auto byHeight = [](const GDeviceFontDescription* d, void* data) -> int32_t {
    return d->GetHeight() == *static_cast<int16_t*>(data);
  };
  EXPECT_EQ(list.FindIf(byHeight, &wanted, &found), 1);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetHeight(), 10);
  // Preset to a known address, which shows that a search without a hit leaves the output pointer
  // alone and does not set it to null.
  const GDeviceFontDescription* untouched = &out;
  wanted = 99;
  EXPECT_EQ(list.FindIf(byHeight, &wanted, &untouched), 0);
  EXPECT_EQ(untouched, &out);
}

TEST(GDeviceFontList, EqualityIgnoresTheHeaderValue) {
  const GCountedPtr a(ListWithTables(416));
  const GCountedPtr b(ListWithTables(416));
  // The header value goes from 9 to 100 and the lists stay equal, whereas losing the id table or
  // having another key makes them unequal.
  static_cast<GDeviceFontList*>(b.Get())->SetHeaderValue(100);
  EXPECT_TRUE(a->IsEqualTo(b.Get()));
  static_cast<GDeviceFontList*>(b.Get())->SetIdTable(nullptr);
  EXPECT_FALSE(a->IsEqualTo(b.Get()));
  const GCountedPtr c(ListWithTables(417));
  EXPECT_FALSE(a->IsEqualTo(c.Get()));
}

TEST(GDeviceFontList, CopiesOwnTheirTablesAndClearEmpties) {
  const GCountedPtr held(ListWithTables(416));
  auto* list = static_cast<GDeviceFontList*>(held.Get());
  const GDeviceFontList copy(*list);
  EXPECT_EQ(copy.GetKey(), 416u);
  EXPECT_EQ(copy.GetHeaderValue(), 9u);
  ASSERT_NE(copy.GetIdTable(), nullptr);
  // The tables are separate objects with equal content, so clearing the original can't take the
  // copy's table away.
  EXPECT_NE(copy.GetIdTable(), list->GetIdTable());
  EXPECT_TRUE(copy.IsEqualTo(list));
  // Clear also resets the header value and drops the id table; the copy made before keeps its two
  // descriptions.
  list->Clear();
  EXPECT_EQ(list->GetCount(), 0u);
  EXPECT_EQ(list->GetHeaderValue(), 0u);
  EXPECT_EQ(list->GetIdTable(), nullptr);
  EXPECT_EQ(copy.GetCount(), 2u);
}

TEST(GDeviceFontList, StoredForm) {
  const GCountedPtr list(ListWithTables(416));
  auto* codes = new MAssociationList(0);
  // ListWithTables sets only the id table. Adding a code table makes the saved list carry both,
  // while the plain list 420 covers the form with neither.
  codes->AddAssociation(new MPersistentAssociation(new GPersistableULong(0x10001),
                                                   new GStringAttribute("Symbol", 0), 0));
  static_cast<GDeviceFontList*>(list.Get())->SetCodeTable(codes);
  zktest::ExpectRoundTrip(*list.Get());
  zktest::ExpectRoundTrip(GDeviceFontList(420));
}

TEST(GDeviceFontList, NamesByIdAndCode) {
  const GCountedPtr held(ListWithTables(416));
  auto* list = static_cast<GDeviceFontList*>(held.Get());
  auto* codes = new MAssociationList(0);
  codes->AddAssociation(new MPersistentAssociation(new GPersistableULong(0x10001),
                                                   new GStringAttribute("Symbol", 0), 0));
  list->SetCodeTable(codes);
  EXPECT_STREQ(list->GetNameById(7), "Courier Bold");
  EXPECT_EQ(list->GetNameById(9), nullptr);
  EXPECT_EQ(list->GetNameById(8), nullptr);  // not a text
  EXPECT_STREQ(list->GetNameByCode(0x10001), "Symbol");
  // 7 is a known id but not a known code: the two tables are looked up separately, with no
  // fallback from one to the other.
  EXPECT_EQ(list->GetNameByCode(7), nullptr);
  EXPECT_EQ(GDeviceFontList(417).GetNameById(7), nullptr);
  // The copy answers from its own tables.
  const GDeviceFontList copy(*list);
  // Emptied before the copy is asked, so the name can only come from the copy's own table.
  list->Clear();
  EXPECT_STREQ(copy.GetNameById(7), "Courier Bold");
}

TEST(GDeviceFontList, OlderVersionsHaveNoTables) {
  struct Case {
    uint32_t version;
    uint32_t header;
  };
  // Version 1 has no header value and reads as 0; version 2 stores one, the 5 appended below.
  for (const Case& c : {Case{1, 0}, Case{2, 5}}) {
    SCOPED_TRACE(c.version);
    Bytes b;
    b.U32(0x8888).U16(856).Base(418, 3).U32(c.version).U32(1);
    // Drops the four bytes of 0x8888, which stand once at the start of the file. An object inside
    // another begins directly with its class id.
    b.s += DescriptionV1(1, 1).s.substr(4);  // the description as a saved object
    if (c.version >= 2) b.U32(5);
    bool clean = false;
    const auto list = RestoreAs<GDeviceFontList>(b.s, &clean);
    EXPECT_TRUE(clean);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetCount(), 1u);
    EXPECT_EQ(list->GetHeaderValue(), c.header);
    EXPECT_EQ(list->GetIdTable(), nullptr);
    EXPECT_EQ(list->GetCodeTable(), nullptr);
    EXPECT_EQ(list->GetNameById(7), nullptr);
  }
}

TEST(GDeviceFontList, ForgedMembersFailTheRestore) {
  struct Case {
    const char* name;
    Bytes data;
  };
  std::vector<Case> cases;
  {
    Bytes b;
    // 0xFFFF in the place of a class id announces a reference and not a new object. Number 0 is
    // nil, which is not acceptable as a description.
    b.U32(0x8888).U16(856).Base(418, 3).U32(3).U32(1).U16(0xFFFF).U32(0);
    cases.push_back({"nil description", b});
  }
  {
    Bytes b;
    // A well-formed object of class 856 where a description is due. It must be refused by its
    // type, as its bytes alone are readable.
    b.U32(0x8888).U16(856).Base(418, 3).U32(3).U32(1).U16(856).Base(0, 1).U32(3).U32(0);
    cases.push_back({"a list as a description", b});
  }
  {
    Bytes b;
    // Reference 1 is the first object of the file, which is the list still being read. Taking it
    // as the id table would make the list hold itself, and it is not an association list.
    b.U32(0x8888).U16(856).Base(418, 3).U32(3).U32(0).U32(0).U16(0xFFFF).U32(1);
    cases.push_back({"itself as a table", b});
  }
  {
    Bytes b;
    // No members follow, so the restore has to give up on the missing data and not work through
    // four billion entries.
    b.U32(0x8888).U16(856).Base(418, 3).U32(3).U32(0xFFFFFFFF);
    cases.push_back({"huge count", b});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool clean = true;
    EXPECT_EQ(RestoreAs<GDeviceFontList>(c.data.s, &clean), nullptr);
    EXPECT_FALSE(clean);
  }
}

GDeviceFontList* List(uint32_t key, int16_t height) {
  auto* list = new GDeviceFontList(key);
  list->Append(Courier(height));
  return list;
}

// Answers -1 for a null or empty list, so a failed lookup shows as a wrong height and not as a
// crash.
int16_t HeightOf(const GDeviceFontList* list) {
  GDeviceFontDescription d;
  return list && list->GetDescription(0, d) ? d.GetHeight() : -1;
}

// Gives the keys in the order the lists are held, which shows where Add, Prepend and a merge have
// put them.
std::vector<uint32_t> Keys(const GDeviceFontListComposite& c) {
  std::vector<uint32_t> keys;
  for (uint32_t i = 0; i < c.Lists().Children().Count(); ++i) {
    keys.push_back(c.Lists().Children().TargetAt(i)->GetKey());
  }
  return keys;
}

TEST(GDeviceFontListComposite, AddFindTakeReplace) {
  GDeviceFontListComposite c;
  EXPECT_EQ(c.GetKey(), 414u);
  c.Add(List(416, 10));
  c.Add(List(417, 11));
  c.Prepend(List(418, 12));
  EXPECT_EQ(Keys(c), (std::vector<uint32_t>{418, 416, 417}));
  EXPECT_EQ(HeightOf(c.FindByKey(417)), 11);
  EXPECT_EQ(c.FindByKey(419), nullptr);

  // The replacement has key 0 and brings it along: it takes the place of 416 in the middle, and
  // the list is found under 0 afterwards.
  const std::unique_ptr<GDeviceFontList> replacement(List(0, 20));
  EXPECT_EQ(c.ReplaceByKey(416, replacement.get()), 1);
  EXPECT_EQ(c.ReplaceByKey(419, replacement.get()), 0);
  EXPECT_EQ(Keys(c), (std::vector<uint32_t>{418, 0, 417}));
  EXPECT_EQ(HeightOf(c.FindByKey(0)), 20);
  // The composite holds a copy, so the replacement stays with its unique_ptr and could be passed a
  // second time.
  EXPECT_NE(c.FindByKey(0), replacement.get());

  // Only font lists are taken.
  c.Add(new GValueAttribute(1, 419));
  c.Prepend(new GValueAttribute(1, 419));
  EXPECT_EQ(c.GetCount(), 3u);
  const GValueAttribute notAList(1, 418);
  // Key 418 exists, so the 0 comes from the wrong class of the argument and not from a missing
  // list.
  EXPECT_EQ(c.ReplaceByKey(418, &notAList), 0);

  // Taking a list removes it from the composite and passes ownership to the caller, hence the
  // unique_ptr.
  std::unique_ptr<GDeviceFontList> taken(c.TakeByKey(417));
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(HeightOf(taken.get()), 11);
  EXPECT_EQ(c.GetCount(), 2u);
  c.RemoveAll();
  EXPECT_EQ(c.GetCount(), 0u);
}

TEST(GDeviceFontListComposite, MergeFromReplacesOrPutsInFront) {
  GDeviceFontListComposite c;
  c.Add(List(416, 10));
  c.Add(List(417, 11));
  GDeviceFontListComposite incoming;
  incoming.Add(List(417, 21));
  incoming.Add(List(420, 22));
  // 417 is known and is replaced where it stands; 420 is new and goes in front, giving 420, 416,
  // 417. AddCopies, tested below, puts its copies at the end in their own order.
  c.MergeFrom(incoming);
  EXPECT_EQ(Keys(c), (std::vector<uint32_t>{420, 416, 417}));
  EXPECT_EQ(HeightOf(c.FindByKey(417)), 21);
  EXPECT_NE(c.FindByKey(420), incoming.FindByKey(420));  // deep copies

  GDeviceFontListComposite added;
  added.AddCopies(incoming);
  EXPECT_EQ(Keys(added), (std::vector<uint32_t>{417, 420}));
  EXPECT_NE(added.FindByKey(417), incoming.FindByKey(417));
}

TEST(GDeviceFontListComposite, CopiesShareOrCopyTheLists) {
  GDeviceFontListComposite c(500);
  c.Add(List(416, 10));
  const GDeviceFontListComposite copy(c);
  EXPECT_EQ(copy.GetKey(), 0u);
  // A plain copy refers to the same list objects, so a change to a list through one composite
  // shows in the other. Only CloneDeep makes separate lists.
  EXPECT_EQ(copy.FindByKey(416), c.FindByKey(416));  // shared
  GDeviceFontListComposite assigned(501);
  assigned = c;
  // Assignment keeps the key of the target, while copy construction and CloneDeep give key 0.
  EXPECT_EQ(assigned.GetKey(), 501u);
  EXPECT_EQ(assigned.FindByKey(416), c.FindByKey(416));
  const std::unique_ptr<GDeviceFontListComposite> deep(c.CloneDeep());
  EXPECT_EQ(deep->GetKey(), 0u);
  ASSERT_NE(deep->FindByKey(416), nullptr);
  EXPECT_NE(deep->FindByKey(416), c.FindByKey(416));
  EXPECT_TRUE(deep->FindByKey(416)->IsEqualTo(c.FindByKey(416)));
}

TEST(GDeviceFontListComposite, StoredForm) {
  GDeviceFontListComposite c;
  // One list with an id table and one without are saved together, then an empty composite.
  c.Add(ListWithTables(416));
  c.Add(List(417, 8));
  zktest::ExpectRoundTrip(c);
  zktest::ExpectRoundTrip(GDeviceFontListComposite());
}

}  // namespace devfont_test
}  // namespace
