// Stored forms of the attribute classes: registration, shared children, and
// the refusals of the readers (the round trips of every class are in the
// persist round-trip table).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/attrcomp.h"
#include "config/enumattr.h"
#include "config/gstate.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "persist/pcomposite.h"
#include "rw/bfile.h"
#include "rw/factory.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "rw/vstream.h"
#include "support/roundtrip.h"

namespace {
namespace attrstore_test {

using zktest::StoredForm;

TEST(AttributeClasses, RegisteredByIdAndName) {
  const struct {
    RWClassID id;
    const char* name;
  } classes[] = {{757, "GAttributeComposite"}, {758, "GState"},
                 {764, "GEnumAttribute"},      {762, "GRangeAttribute"},
                 {763, "GValueAttribute"},     {789, "GValue32Attribute"},
                 {776, "GStringAttribute"},    {786, "GDisplayString"},
                 {787, "GDisplayStringAttribute"}};
  for (const auto& c : classes) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<RWCollectable> byId(RWFactoryCreate(c.id));
    ASSERT_NE(byId, nullptr);
    EXPECT_EQ(byId->ClassId(), c.id);
    std::unique_ptr<RWCollectable> byName(RWFactoryCreateByStringId(c.name));
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->ClassId(), c.id);
    EXPECT_EQ(RWClassIdToStringId(c.id), c.name);
    EXPECT_EQ(AsPersistent(byId.get())->GetKey(), 0u);
  }
  // The kinds are not stored by themselves.
  for (RWClassID kind : {753, 754, 760}) EXPECT_EQ(RWFactoryCreate(kind), nullptr) << kind;
}

TEST(AttributeClasses, SharedChildIsOneObjectAfterReading) {
  GAttributeComposite c(1);
  auto* shared = new GValueAttribute(1, 1);
  auto* a = new GAttributeComposite(2);
  auto* b = new GAttributeComposite(3);
  a->Add(shared);
  b->Add(shared);
  c.Add(a);
  c.Add(b);
  for (StoredForm form : zktest::AllForms()) {
    SCOPED_TRACE(zktest::FormName(form));
    std::unique_ptr<RWCollectable> back(zktest::Restore(zktest::Save(c, form), form));
    auto* r = dynamic_cast<GAttributeComposite*>(back.get());
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->GetChildCount(), 2u);
    MPersistentObject* first = r->AttributeAt(0)->FindByKey(1);
    EXPECT_EQ(first, r->AttributeAt(1)->FindByKey(1));
    EXPECT_EQ(first->GetReferenceCount(), 1);
    EXPECT_EQ(r->Capacity(), 64u);
  }
}

// Saves under a composite class id the children a test chooses, kinds the
// reader must refuse included; extra is written after the children.
struct ForgedComposite : GAttribute {
  RWClassID id = GAttributeComposite::kClassId;
  std::vector<const RWCollectable*> children;
  uint32_t count = RW_NPOS;  // the stored count, when not the real one
  uint32_t stateVersion = 1;
  RWClassID ClassId() const override { return id; }
  uint16_t ApplyTo(GPeripheral*) override { return 0; }
  uint32_t Count() const { return count != RW_NPOS ? count : static_cast<uint32_t>(children.size()); }
  void WriteContentsToFile(RWBinaryFile& file) const override {
    GAttribute::WriteContentsToFile(file);
    file.WriteULong(1);
    file.WriteUInt(Count());
    for (const RWCollectable* c : children) WriteObjectPointerToFile(file, c);
    if (id == GState::kClassId) file.WriteULong(stateVersion);
  }
  void WriteContentsToStream(RWOutStream& stream) const override {
    GAttribute::WriteContentsToStream(stream);
    stream.WriteULong(1);
    stream.WriteUInt(Count());
    for (const RWCollectable* c : children) WriteObjectPointerToStream(stream, c);
    if (id == GState::kClassId) stream.WriteULong(stateVersion);
  }
};

TEST(AttributeClasses, ReaderRefusesChildrenOfTheWrongKind) {
  const GValueAttribute fine(1, 1);
  const GDisplayString notAnAttribute(1, "x", "");
  const MPersistentComposite plainComposite(2);
  const RWCollectable noCount;
  struct Case {
    const char* name;
    std::function<void(ForgedComposite&)> setup;
  };
  const Case cases[] = {
      {"a persistable object that is not an attribute",
       [&](ForgedComposite& f) { f.children = {&fine, &notAnAttribute}; }},
      {"a persistent composite", [&](ForgedComposite& f) { f.children = {&plainComposite}; }},
      {"a library object without a reference count",
       [&](ForgedComposite& f) { f.children = {&noCount}; }},
      {"the composite itself", [&](ForgedComposite& f) { f.children = {&fine, &f}; }},
      {"a state containing itself",
       [&](ForgedComposite& f) {
         f.id = GState::kClassId;
         f.children = {&f};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgedComposite forged;
    c.setup(forged);
    for (StoredForm form : zktest::AllForms()) {
      SCOPED_TRACE(zktest::FormName(form));
      RWClearInputErrors();
      bool clean = true;
      std::unique_ptr<RWCollectable> back(zktest::Restore(zktest::Save(forged, form), form, &clean));
      EXPECT_EQ(back, nullptr);
      EXPECT_FALSE(clean);
      EXPECT_GE(RWInputErrorCount(), 1u);
    }
  }
}

TEST(AttributeClasses, ReaderStopsWhereTheDataEnds) {
  const GValueAttribute child(1, 1);
  ForgedComposite forged;
  forged.children = {&child};
  forged.count = 0xFFFFFFF0u;  // far more than the data holds
  for (StoredForm form : zktest::AllForms()) {
    SCOPED_TRACE(zktest::FormName(form));
    bool clean = true;
    std::unique_ptr<RWCollectable> back(zktest::Restore(zktest::Save(forged, form), form, &clean));
    EXPECT_FALSE(clean);
  }
}

TEST(AttributeClasses, StateAcceptsAnyTrailingVersion) {
  const GValueAttribute child(1, 1);
  ForgedComposite forged;
  forged.id = GState::kClassId;
  forged.children = {&child};
  forged.stateVersion = 7;
  for (StoredForm form : zktest::AllForms()) {
    SCOPED_TRACE(zktest::FormName(form));
    bool clean = false;
    std::unique_ptr<RWCollectable> back(zktest::Restore(zktest::Save(forged, form), form, &clean));
    EXPECT_TRUE(clean);
    auto* s = dynamic_cast<GState*>(back.get());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->GetChildCount(), 1u);
    EXPECT_TRUE(s->Children().TargetAt(0)->IsEqualTo(&child));
  }
}

// A stored version other than 1 leaves the rest unread and the values as
// they were.
TEST(AttributeClasses, OtherVersionKeepsTheValues) {
  struct Version2 : GValueAttribute {
    Version2() : GValueAttribute(77, 5) {}
    RWClassID ClassId() const override { return GValueAttribute::kClassId; }
    void WriteContentsToFile(RWBinaryFile& file) const override {
      GAttribute::WriteContentsToFile(file);
      file.WriteULong(2);
    }
    void WriteContentsToStream(RWOutStream& stream) const override {
      GAttribute::WriteContentsToStream(stream);
      stream.WriteULong(2);
    }
  };
  const Version2 stored;
  for (StoredForm form : zktest::AllForms()) {
    SCOPED_TRACE(zktest::FormName(form));
    std::unique_ptr<RWCollectable> back(zktest::Restore(zktest::Save(stored, form), form));
    auto* v = dynamic_cast<GValueAttribute*>(back.get());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->GetKey(), 5u);
    EXPECT_EQ(v->GetValue(), 0);  // the factory's default
  }
}

// A stored list longer than its holder keeps (a forged watermark list)
// read under a limit: its first entries are made, the rest read past without
// making anything, and what follows the list is read as stored.
TEST(AttributeClasses, AListPastItsLimitIsReadPastWithoutMakingItsEntries) {
  constexpr uint32_t kEntries = 500, kLimit = 31, kListKey = 378;
  const auto entry = [](uint32_t i) {
    auto* e = new GAttributeComposite(380);
    e->Add(new GStringAttribute(("W" + std::to_string(i)).c_str(), 384));
    e->Add(new GValueAttribute(static_cast<int16_t>(i), 390));
    auto* nested = new GAttributeComposite(381);
    nested->Add(new GValueAttribute(1, 392));
    e->Add(nested);
    return e;
  };
  constexpr uint64_t kNodesPerEntry = 5;
  GAttributeComposite group(366), expected(366);
  auto* list = new GAttributeComposite(kListKey);
  auto* cut = new GAttributeComposite(kListKey);
  for (uint32_t i = 0; i < kEntries; ++i) {
    MPersistentObject* e = entry(i);
    list->Add(e);
    if (i < kLimit) cut->Add(e);
  }
  // A class the reader does not read past, inside an entry past the limit:
  // made, held while the limit lasts, then let go.
  list->AttributeAt(kLimit + 3)->Add(new GRangeAttribute(1, 5, 1, 2, 393));
  group.Add(list);
  expected.Add(cut);
  // After the list: a value and a group naming a kept and a skipped entry's
  // value again; the skipped one reads as nothing.
  for (GAttributeComposite* g : {&group, &expected}) g->Add(new GValueAttribute(77, 7));
  auto* again = new GAttributeComposite(9);
  again->Add(list->AttributeAt(0)->FindByKey(390));
  again->Add(list->AttributeAt(kLimit + 10)->FindByKey(390));
  group.Add(again);
  auto* againExpected = new GAttributeComposite(9);
  againExpected->Add(cut->AttributeAt(0)->FindByKey(390));
  expected.Add(againExpected);

  for (StoredForm form : zktest::AllForms()) {
    SCOPED_TRACE(zktest::FormName(form));
    const std::string bytes = zktest::Save(group, form);
    GStoredListLimit limit(kListKey, kLimit);
    bool clean = false;
    std::unique_ptr<RWCollectable> back(zktest::Restore(bytes, form, &clean));
    auto* r = dynamic_cast<GAttributeComposite*>(back.get());
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(clean);
    if (form == StoredForm::kFile) {
      // The file form is not the printer's data: read whole.
      EXPECT_EQ(r->FindByKey(kListKey)->GetChildCount(), kEntries);
      EXPECT_EQ(limit.SkippedObjects(), 0u);
      continue;
    }
    EXPECT_EQ(limit.StoredCount(), kEntries);
    // Everything made is in the tree: the entries past the limit made none.
    EXPECT_TRUE(r->IsEqualTo(&expected));
    EXPECT_EQ(r->GetNodeCount(), expected.GetNodeCount());
    EXPECT_EQ(limit.SkippedObjects(), (kEntries - kLimit) * kNodesPerEntry);
  }
}

// Data past the limit are checked as a read would check them: a fault there
// fails the whole restore.
TEST(AttributeClasses, AFaultPastTheLimitFailsTheRestore) {
  GAttributeComposite group(366);
  auto* list = new GAttributeComposite(378);
  for (int i = 0; i < 40; ++i) list->Add(new GStringAttribute("WWWW", 384));
  group.Add(list);
  for (StoredForm form : {StoredForm::kBinaryStream, StoredForm::kTextStream}) {
    SCOPED_TRACE(zktest::FormName(form));
    std::string bytes = zktest::Save(group, form);
    // The last entry's text made longer than the data.
    const size_t at = bytes.rfind("WWWW");
    ASSERT_NE(at, std::string::npos);
    bytes.resize(at + 2);
    GStoredListLimit limit(378, 31);
    bool clean = true;
    std::unique_ptr<RWCollectable> back(zktest::Restore(bytes, form, &clean));
    EXPECT_EQ(back, nullptr);
    EXPECT_FALSE(clean);
  }
}

}  // namespace attrstore_test
}  // namespace
