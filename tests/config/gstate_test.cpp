#include "config/gstate.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "config/enumattr.h"
#include "config/valattr.h"
#include "support/recperiph.h"

namespace {
namespace gstate_test {

using zktest::RecordingPeripheral;

// A value class of its own that keeps the role of a value.
struct SpecialValue : GValueAttribute {
  SpecialValue(int16_t value, uint32_t key) : GValueAttribute(value, key) {}
  RWClassID ClassId() const override { return 0x7301; }
  RWCollectable* Clone() const override { return new SpecialValue(*this); }
};

TEST(GState, AddKeepsOneChildPerRole) {
  GState s(243);
  auto* a = new GValueAttribute(1, 100);
  auto* b = new GStringAttribute("b", 101);
  s.Add(a);
  s.Add(b);

  // Same type id and key, another value: replaced at its index.
  auto* a2 = new GValueAttribute(2, 100);
  s.Add(a2);
  ASSERT_EQ(s.GetChildCount(), 2u);
  EXPECT_EQ(s.Children().TargetAt(0), a2);
  EXPECT_EQ(s.Children().TargetAt(1), b);

  // Another type id with the same key: appended.
  auto* c = new GStringAttribute("c", 100);
  s.Add(c);
  EXPECT_EQ(s.GetChildCount(), 3u);

  // A derived value class has the type id of a value: it takes the role.
  auto* special = new SpecialValue(3, 100);
  s.Add(special);
  EXPECT_EQ(s.GetChildCount(), 3u);
  EXPECT_EQ(s.Children().TargetAt(0), special);
}

TEST(GState, AddOfAnEqualChildKeepsThePresentOne) {
  GState s(243);
  auto* a = new GValueAttribute(1, 100);
  s.Add(a);
  a->SetPending(0);
  GCountedPtr copy(new GValueAttribute(1, 100));  // held: must survive the refusal
  s.Add(copy.Get());
  EXPECT_EQ(s.GetChildCount(), 1u);
  EXPECT_EQ(s.Children().TargetAt(0), a);
  EXPECT_EQ(a->GetPending(), 0);
  EXPECT_EQ(copy->GetReferenceCount(), 0);
  // Adding the present child again changes nothing either.
  s.Add(a);
  EXPECT_EQ(s.GetChildCount(), 1u);
  EXPECT_EQ(a->GetReferenceCount(), 0);
}

TEST(GState, AddRefusesNonAttributesBeforeTheyDisplaceAnything) {
  GState s(243);
  s.Add(new GValueAttribute(1, 786));
  s.Add(new GDisplayString(1, "x", ""));  // type id 786, but not a setting
  ASSERT_EQ(s.GetChildCount(), 1u);
  EXPECT_EQ(s.Children().TargetAt(0)->ClassId(), GValueAttribute::kClassId);
}

TEST(GState, MergeOfAnotherRoleAddsTheStateItself) {
  GState s(243);
  GCountedPtr other(new GState(246));
  other->Add(new GValueAttribute(1, 1));
  static_cast<GState*>(other.Get())->SetPending(0);
  s.MergeFrom(static_cast<GState*>(other.Get()));
  ASSERT_EQ(s.GetChildCount(), 1u);
  EXPECT_EQ(s.Children().TargetAt(0), other.Get());  // shared, not copied
  EXPECT_EQ(static_cast<GState*>(other.Get())->GetPending(), 1);
}

TEST(GState, MergeBringsInWhatIsNewOrDifferent) {
  GState s(243);
  auto* same = new GValueAttribute(1, 1);
  auto* changed = new GValueAttribute(2, 2);
  s.Add(same);
  s.Add(changed);
  s.ClearAllPending();

  GState incoming(243);
  auto* sameAgain = new GValueAttribute(1, 1);
  auto* different = new GValueAttribute(5, 2);
  auto* fresh = new GStringAttribute("new", 3);
  incoming.Add(sameAgain);
  incoming.Add(different);
  incoming.Add(fresh);
  incoming.ClearAllPending();

  s.MergeFrom(&incoming);
  ASSERT_EQ(s.GetChildCount(), 3u);
  EXPECT_EQ(s.Children().TargetAt(0), same);
  EXPECT_EQ(same->GetPending(), 0);
  EXPECT_EQ(s.Children().TargetAt(1), different);  // shared with incoming
  EXPECT_EQ(different->GetReferenceCount(), 1);
  EXPECT_EQ(different->GetPending(), 1);
  EXPECT_EQ(s.Children().TargetAt(2), fresh);
  EXPECT_EQ(fresh->GetPending(), 1);
  EXPECT_EQ(s.GetPending(), 0);  // the state's own flag stays

  // The next ApplyTo sends exactly what came in.
  RecordingPeripheral p;
  EXPECT_EQ(s.ApplyTo(&p), 0);
  EXPECT_EQ(p.Objects(), (std::vector<const void*>{different, fresh}));
}

TEST(GState, NestedStatesMergeRecursively) {
  GState s(243);
  auto* doc = new GState(246);
  auto* kept = new GValueAttribute(1, 1);
  doc->Add(kept);
  s.Add(doc);
  s.ClearAllPending();
  doc->ClearAllPending();

  GState incoming(243);
  auto* incomingDoc = new GState(246);
  incomingDoc->Add(new GValueAttribute(7, 9));
  incoming.Add(incomingDoc);

  s.MergeFrom(&incoming);
  ASSERT_EQ(s.GetChildCount(), 1u);
  EXPECT_EQ(s.Children().TargetAt(0), doc);  // not replaced
  ASSERT_EQ(doc->GetChildCount(), 2u);
  EXPECT_EQ(doc->Children().TargetAt(0), kept);
  EXPECT_EQ(doc->AttributeAt(1)->GetPending(), 1);
  EXPECT_EQ(doc->GetPending(), 0);
}

TEST(GState, EnumeratedSettingsAreReplacedWhole) {
  GState s(243);
  auto* e = new GEnumAttribute(50);
  e->Add(new GValueAttribute(1, 1));
  s.Add(e);
  GState incoming(243);
  auto* e2 = new GEnumAttribute(50);
  e2->Add(new GValueAttribute(1, 1));
  e2->Add(new GValueAttribute(2, 2));
  incoming.Add(e2);
  s.MergeFrom(&incoming);
  EXPECT_EQ(s.Children().TargetAt(0), e2);
}

// An equal child already present refuses the incoming state: the caller's
// object must come out of the merge alive and untouched.
TEST(GState, MergeNeverDeletesTheCallersObject) {
  GState s(243);
  auto* present = new GState(246);
  s.Add(present);
  present->SetPending(0);

  auto* unheld = new GState(246);
  unheld->SetPending(0);
  s.MergeFrom(unheld);  // equal to the present child
  EXPECT_EQ(s.Children().TargetAt(0), present);
  EXPECT_EQ(unheld->GetReferenceCount(), -1);
  EXPECT_EQ(unheld->GetPending(), 0);
  EXPECT_EQ(present->GetPending(), 0);
  delete unheld;
}

TEST(GState, MergeWithItselfOrNullChangesNothing) {
  GState s(243);
  s.Add(new GValueAttribute(1, 1));
  s.ClearAllPending();
  s.MergeFrom(&s);
  s.MergeFrom(nullptr);
  EXPECT_EQ(s.GetChildCount(), 1u);
  EXPECT_EQ(s.AttributeAt(0)->GetPending(), 0);
}

TEST(GState, CloneSharesChildren) {
  GState s(243);
  auto* a = new GValueAttribute(1, 1);
  s.Add(a);
  std::unique_ptr<GState> clone(static_cast<GState*>(s.Clone()));
  EXPECT_EQ(clone->ClassId(), GState::kClassId);
  EXPECT_EQ(clone->GetSerial(), s.GetSerial());
  EXPECT_EQ(clone->Children().TargetAt(0), a);
  EXPECT_TRUE(clone->IsEqualTo(&s));
  for (RWClassID id : {758, 757, 753, 751}) EXPECT_TRUE(s.IsKindOf(id)) << id;
}

}  // namespace gstate_test
}  // namespace
