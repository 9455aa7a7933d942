/*
 * Checks how counted pointers share persistent objects, and how the vector, the array and the
 * iterators built on them keep or drop their holds. An object's count is the number of its holders
 * minus one: -1 while nobody holds it, 0 with a single holder. Probe supplies the evidence by
 * adding one to an int of the test when it is deleted, while GetReferenceCount shows the holds in
 * between. Calls with a bad index run under an error capture so that their messages can be
 * compared.
 */
#include "persist/countptr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "persist/pcomposite.h"
#include "persist/pobject.h"
#include "support/errors.h"

namespace {
namespace countptr_test {

// A leaf that records its deletion.
class Probe : public MPersistentObject {
 public:
  explicit Probe(uint32_t key, int* deletions = nullptr) : MPersistentObject(key), deletions_(deletions) {}
  // A copy gets no counter, so deleting it does not add to the original's deletions; copy_ is how
  // a test tells the two apart.
  Probe(const Probe& other) : MPersistentObject(other), deletions_(nullptr), copy_(true) {}
  ~Probe() override {
    if (deletions_) ++*deletions_;
  }
  RWCollectable* Clone() const override { return new Probe(*this); }
  bool IsCopy() const { return copy_; }

 private:
  int* deletions_;
  bool copy_ = false;
};

TEST(GCountedPtr, CountsHoldersMinusOne) {
  int deleted = 0;
  auto* p = new Probe(1, &deleted);
  EXPECT_EQ(p->GetReferenceCount(), -1);
  {
    GCountedPtr a(p);
    EXPECT_EQ(p->GetReferenceCount(), 0);
    GCountedPtr b(a);
    EXPECT_EQ(p->GetReferenceCount(), 1);
    GCountedPtr c;
    // a, b and c make three holders, so the count is 2.
    c = b;
    EXPECT_EQ(p->GetReferenceCount(), 2);
    GCountedPtr& alias = c;
    c = alias;  // same target: nothing changes
    c = a;
    EXPECT_EQ(p->GetReferenceCount(), 2);
    // The move hands c's hold to the new pointer, so the count stays 2. At the end of the block a,
    // b and moved let go, and the third release deletes the Probe.
    GCountedPtr moved(std::move(c));
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_EQ(p->GetReferenceCount(), 2);
  }
  EXPECT_EQ(deleted, 1);
}

TEST(GCountedPtr, AssignmentDropsTheOldTarget) {
  int deleted = 0;
  GCountedPtr a(new Probe(1, &deleted));
  // The old target goes as soon as a takes the new one, so the counter reads 1 here and 2 after
  // Reset.
  a = GCountedPtr(new Probe(2, &deleted));
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(a->GetKey(), 2u);
  a.Reset();
  EXPECT_EQ(deleted, 2);
  GCountedPtr empty;
  GCountedPtr copy(empty);
  EXPECT_TRUE(copy.IsEmpty());
}

TEST(GCountedPtr, ResetToATargetTheOldOneOwns) {
  // The new target is held only by the old one: it must survive the drop.
  auto* outer = new MPersistentComposite(1);
  auto* inner = new Probe(2);
  outer->Add(inner);
  GCountedPtr p(outer);
  // Reset has to secure inner before it lets go of outer: deleting outer drops its hold on inner,
  // which would otherwise be the last one. Inner ends with p as its single holder, count 0.
  p.Reset(inner);
  EXPECT_EQ(p->GetKey(), 2u);
  EXPECT_EQ(inner->GetReferenceCount(), 0);
}

TEST(GCountedPtr, ExchangeHandsBackTheObjectOrACopy) {
  int deleted = 0;
  auto* p = new Probe(7, &deleted);
  GCountedPtr only(p);
  // The last holder gives up the object itself, undeleted and back at -1, and the caller owns it.
  MPersistentObject* back = only.Exchange(nullptr);
  EXPECT_EQ(back, p);
  EXPECT_EQ(p->GetReferenceCount(), -1);
  EXPECT_TRUE(only.IsEmpty());

  // Two new holds put the count at 1, so first may not give p away: it answers a clone, which the
  // test deletes, and second keeps p at 0.
  GCountedPtr first(p);
  GCountedPtr second(p);
  MPersistentObject* copy = first.Exchange(new Probe(8, &deleted));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, p);
  EXPECT_TRUE(static_cast<Probe*>(copy)->IsCopy());
  EXPECT_EQ(copy->GetKey(), 7u);
  EXPECT_EQ(second.Get(), p);
  EXPECT_EQ(p->GetReferenceCount(), 0);
  delete copy;
  EXPECT_EQ(GCountedPtr().Exchange(nullptr), nullptr);
}

TEST(GCountedPtr, KindAndDeepCopy) {
  GCountedPtr p(new Probe(3));
  EXPECT_TRUE(p.IsKindOf(773));
  EXPECT_TRUE(p.IsKindOf(751));
  EXPECT_FALSE(p.IsKindOf(752));
  EXPECT_EQ(p.ClassId(), 773);
  EXPECT_EQ(p.NewInstance(), nullptr);
  EXPECT_EQ(p.Clone(), nullptr);
  // The copy comes back without a holder, so a unique_ptr can own it.
  std::unique_ptr<MPersistentObject> copy(p.DeepCopy());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetReferenceCount(), -1);
  EXPECT_EQ(copy->GetKey(), 3u);
  EXPECT_EQ(GCountedPtr().DeepCopy(), nullptr);
}

TEST(GObjectRef, HoldsWhileItLives) {
  int deleted = 0;
  auto* p = new Probe(1, &deleted);
  {
    GObjectRef ref(p);
    GObjectRef copy = ref;
    EXPECT_EQ(p->GetReferenceCount(), 1);
    GObjectRef moved(std::move(copy));
    EXPECT_EQ(p->GetReferenceCount(), 1);
  }
  EXPECT_EQ(deleted, 1);
  EXPECT_TRUE(GObjectRef().IsEmpty());
}

// ------------------------------------------------------------ vector

std::vector<uint32_t> Keys(const GCountedPtrVector& v) {
  std::vector<uint32_t> keys;
  for (uint32_t i = 0; i < v.Count(); ++i) keys.push_back(v.At(i)->GetKey());
  return keys;
}

TEST(GCountedPtrVector, AppendGrowsBy64VisibleSlots) {
  // A new vector has 10 slots. The 11th Append finds it full and adds 64, giving 74; after
  // Clear(64) the 65th Append goes from 64 to 128.
  GCountedPtrVector v;
  EXPECT_EQ(v.Capacity(), 10u);
  for (uint32_t i = 0; i < 10; ++i) v.Append(GCountedPtr(new Probe(i)));
  EXPECT_EQ(v.Capacity(), 10u);
  v.Append(GCountedPtr(new Probe(10)));
  EXPECT_EQ(v.Capacity(), 74u);
  EXPECT_EQ(v.Count(), 11u);
  v.Clear(64);
  EXPECT_EQ(v.Capacity(), 64u);
  for (uint32_t i = 0; i < 65; ++i) v.Append(GCountedPtr(new Probe(i)));
  EXPECT_EQ(v.Capacity(), 128u);
  EXPECT_EQ(v.At(64)->GetKey(), 64u);
}

TEST(GCountedPtrVector, AppendOfItsOwnElementSurvivesGrowth) {
  // With one slot, the second Append has to grow. If the old block were released before the
  // argument is copied, the pointer would be gone. Both slots then share one Probe, hence the
  // count of 1.
  GCountedPtrVector v(1);
  v.Append(GCountedPtr(new Probe(5)));
  v.Append(v.At(0));  // the argument lives in the block that grows
  EXPECT_EQ(Keys(v), (std::vector<uint32_t>{5, 5}));
  EXPECT_EQ(v.At(0)->GetReferenceCount(), 1);
}

TEST(GCountedPtrVector, SearchAndRemove) {
  int deleted = 0;
  GCountedPtr x(new Probe(1, &deleted));
  GCountedPtr y(new Probe(2, &deleted));
  GCountedPtr absent(new Probe(3, &deleted));
  GCountedPtrVector v;
  // The order is x y x y x. RemoveFirst(y) leaves x x y x, and RemoveAllOf(x) then takes three,
  // leaving y alone.
  for (const GCountedPtr* p : {&x, &y, &x, &y, &x}) v.Append(*p);
  EXPECT_EQ(v.IndexOf(y), 1);
  EXPECT_EQ(v.IndexOf(absent), -1);
  EXPECT_EQ(v.CountOf(x), 3u);
  EXPECT_EQ(v.RemoveFirst(absent), 0);
  EXPECT_EQ(v.Count(), 5u);
  EXPECT_EQ(v.RemoveFirst(y), 1);
  EXPECT_EQ(Keys(v), (std::vector<uint32_t>{1, 1, 2, 1}));
  EXPECT_EQ(v.RemoveAllOf(x), 3u);
  EXPECT_EQ(Keys(v), (std::vector<uint32_t>{2}));
  EXPECT_EQ(x->GetReferenceCount(), 0);
  GCountedPtr removed = v.RemoveAt(0);
  EXPECT_EQ(removed.Get(), y.Get());
  EXPECT_EQ(v.Count(), 0u);
  EXPECT_EQ(deleted, 0);
}

TEST(GCountedPtrVector, RemoveAllOfAnElementOfItsOwn) {
  GCountedPtrVector v;
  GCountedPtr x(new Probe(1));
  v.Append(x);
  v.Append(GCountedPtr(new Probe(2)));
  v.Append(x);
  // From here the vector's two slots are the Probe's only holders. RemoveAllOf must keep its
  // target while it drops the first match, or it could not find the second.
  x.Reset();
  EXPECT_EQ(v.RemoveAllOf(v.At(0)), 2u);
  EXPECT_EQ(Keys(v), (std::vector<uint32_t>{2}));
}

TEST(GCountedPtrVector, InsertAndSet) {
  GCountedPtrVector v;
  v.InsertAt(0, GCountedPtr(new Probe(2)));
  v.InsertAt(0, GCountedPtr(new Probe(1)));
  // Index 2 equals the count here, so this insert goes at the end; the next one at 2 pushes the 4
  // up.
  v.InsertAt(2, GCountedPtr(new Probe(4)));
  v.InsertAt(2, GCountedPtr(new Probe(3)));
  EXPECT_EQ(Keys(v), (std::vector<uint32_t>{1, 2, 3, 4}));
  v.SetAt(1, GCountedPtr(new Probe(9)));
  EXPECT_EQ(Keys(v), (std::vector<uint32_t>{1, 9, 3, 4}));
}

TEST(GCountedPtrVector, CopiesShareTargetsAndCapacity) {
  GCountedPtrVector v(12);
  v.Append(GCountedPtr(new Probe(1)));
  GCountedPtrVector copy(v);
  EXPECT_EQ(copy.Capacity(), 12u);
  EXPECT_EQ(copy.At(0).Get(), v.At(0).Get());
  EXPECT_EQ(v.At(0)->GetReferenceCount(), 1);
}

TEST(GCountedPtrVector, BadIndexGoesToTheErrorHandler) {
  GCountedPtrVector v;
  v.Append(GCountedPtr(new Probe(1)));
  v.Append(GCountedPtr(new Probe(2)));
  zktest::ScopedErrorCapture errors;
  EXPECT_TRUE(v.At(5).IsEmpty());
  EXPECT_TRUE(v.RemoveAt(2).IsEmpty());
  v.SetAt(7, GCountedPtr(new Probe(3)));
  // For an insert the count itself is still a good index; with 2 elements, 3 is the first bad one.
  // The four refused calls leave one message each.
  v.InsertAt(3, GCountedPtr(new Probe(4)));
  EXPECT_EQ(v.Count(), 2u);
  ASSERT_EQ(errors.Messages().size(), 4u);
  EXPECT_EQ(errors.Messages()[0], "[INDEXERR] Illegal Index (5) for collection or string with 2 elements");
  EXPECT_EQ(errors.Messages()[3], "[INDEXERR] Illegal Index (3) for collection or string with 2 elements");
}

TEST(GCountedPtrArray, ResizeKeepsTheFirstSlots) {
  GCountedPtrArray a(4);
  for (uint32_t i = 0; i < 4; ++i) a[i] = GCountedPtr(new Probe(i));
  a.Resize(1000);
  EXPECT_EQ(a.Capacity(), 1000u);
  EXPECT_EQ(a[3]->GetKey(), 3u);
  EXPECT_TRUE(a[999].IsEmpty());
  int deleted = 0;
  // Only this Probe has a counter, so cutting the array to one slot shows as exactly one deletion.
  a[1] = GCountedPtr(new Probe(1, &deleted));
  a.Resize(1);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(a[0]->GetKey(), 0u);
  a.Resize(0);
  EXPECT_EQ(a.Capacity(), 0u);
}

// ---------------------------------------------------------- iterators

TEST(GCompositeIterator, WalksAndReplaces) {
  MPersistentComposite c;
  std::unique_ptr<GCompositeIterator> empty(c.CreateIterator());
  EXPECT_FALSE(empty->Advance());
  EXPECT_EQ(static_cast<GVectorIterator*>(empty.get())->Position(), -1);
  // Into an empty vector, a replacement is appended.
  empty->ReplaceCurrent(new Probe(1));
  EXPECT_EQ(c.GetChildCount(), 1u);

  c.Add(new Probe(2));
  c.Add(new Probe(3));
  std::unique_ptr<GCompositeIterator> it(c.CreateIterator());
  std::vector<uint32_t> seen;
  while (it->Advance()) {
    seen.push_back(it->Current()->GetKey());
    // The key was recorded before the replacement, so seen has 2 while the composite ends with 20.
    // Replacing does not move the position, and the next Advance goes on to 3.
    if (it->Current()->GetKey() == 2) it->ReplaceCurrent(new Probe(20));
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(Keys(c.Children()), (std::vector<uint32_t>{1, 20, 3}));
  it->Reset();
  ASSERT_TRUE(it->Advance());
  EXPECT_EQ(it->Current()->GetKey(), 1u);
  EXPECT_TRUE(it->CurrentCounted().IsEmpty());
  EXPECT_EQ(it->AdvanceCounted(), 0);
}

TEST(GCompositeIterator, ReplaceBeforeTheFirstAdvanceIsABadIndex) {
  MPersistentComposite c;
  c.Add(new Probe(1));
  std::unique_ptr<GCompositeIterator> it(c.CreateIterator());
  zktest::ScopedErrorCapture errors;
  it->ReplaceCurrent(new Probe(2));  // refused and released
  EXPECT_EQ(it->Current(), nullptr);
  ASSERT_EQ(errors.Messages().size(), 2u);
  // The position before the first Advance is -1, which reads 4294967295 as an unsigned 32-bit
  // index.
  EXPECT_EQ(errors.Messages()[0],
            "[INDEXERR] Illegal Index (4294967295) for collection or string with 1 elements");
  EXPECT_EQ(Keys(c.Children()), (std::vector<uint32_t>{1}));
}

TEST(GCompositeIterator, ReplaceRefusesTheComposite) {
  auto* c = new MPersistentComposite(1);
  // The holder keeps c alive through the refusal. As its own child, c would hold itself, and its
  // count could not fall to -1 when holder lets go.
  GCountedPtr holder(c);
  c->Add(new Probe(2));
  std::unique_ptr<GCompositeIterator> it(c->CreateIterator());
  ASSERT_TRUE(it->Advance());
  zktest::ScopedErrorCapture errors;
  it->ReplaceCurrent(c);
  EXPECT_EQ(errors.Messages().size(), 1u);
  EXPECT_EQ(c->GetChildCount(), 1u);
  EXPECT_EQ(c->GetReferenceCount(), 0);
}

TEST(GNullIterator, HasNothing) {
  GNullIterator it;
  EXPECT_FALSE(it.Advance());
  EXPECT_EQ(it.Current(), nullptr);
  it.ReplaceCurrent(nullptr);
  it.Reset();
  EXPECT_TRUE(it.CurrentCounted().IsEmpty());
  it.RemoveCurrentCounted();
  it.ReplaceCurrentCounted(GObjectRef());
  EXPECT_EQ(it.AdvanceCounted(), 0);
}

}  // namespace countptr_test
}  // namespace
