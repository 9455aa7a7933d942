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

}  // namespace attrstore_test
}  // namespace
