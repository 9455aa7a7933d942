/*
 * Checks how an attribute composite searches, edits, copies, merges and sends the settings below
 * it. The table-driven tests run calls on a small named tree and compare the outcome as a list of
 * node names in depth-first order, so one comparison covers both content and order. Other tests
 * build small composites by hand to look at capacity, pending flags and sharing. Reference counts
 * run one below the number of holders: -1 means that nobody holds the object, 0 one holder, 1 two.
 * Calls to a peripheral go to a recording one, which notes the handler and object and returns
 * answers set beforehand.
 */
#include "config/attrcomp.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/enumattr.h"
#include "config/gstate.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "rw/slistcol.h"
#include "support/errors.h"
#include "support/recperiph.h"

namespace {
namespace attrcomp_test {

using zktest::HandlerCall;
using zktest::RecordingPeripheral;

// The fixture tree of the tree-operation tables (keys in brackets):
//   root [1] attribute composite
//     v1 [10] value 1
//     g [20] attribute composite
//       s1 [30] string "s1"
//       v2 [40] value 2
//     v3 [30] value 3
//     r [50] range
//     e [60] enumerated setting
//       o1 [61] value 7
//       o2 [62] value 8
struct Tree {
  // Owns the whole tree through its reference count; the pointers in node are plain and keep
  // nothing alive.
  GCountedPtr root;
  std::map<std::string, MPersistentObject*> node;

  Tree() {
    auto* r = new GAttributeComposite(1);
    root.Reset(r);
    auto* g = new GAttributeComposite(20);
    auto* e = new GEnumAttribute(60);
    node = {{"root", r},
            {"v1", new GValueAttribute(1, 10)},
            {"g", g},
            {"s1", new GStringAttribute("s1", 30)},
            {"v2", new GValueAttribute(2, 40)},
            {"v3", new GValueAttribute(3, 30)},
            {"r", new GRangeAttribute(0, 10, 1, 5, 50)},
            {"e", e},
            {"o1", new GValueAttribute(7, 61)},
            {"o2", new GValueAttribute(8, 62)}};
    // The order of these calls is the child order, and so the order of the names in kWhole. Key 30
    // is given to both s1 and v3; as g is added before v3, a depth-first search meets s1 first.
    r->Add(node["v1"]);
    r->Add(g);
    g->Add(node["s1"]);
    g->Add(node["v2"]);
    r->Add(node["v3"]);
    r->Add(node["r"]);
    r->Add(e);
    e->Add(node["o1"]);
    e->Add(node["o2"]);
  }
  GAttributeComposite& Root() { return *static_cast<GAttributeComposite*>(root.Get()); }
  // Compares addresses only and never looks into a node, so entries of node whose objects have
  // been removed or destroyed do no harm here. An object the fixture did not create, such as a
  // clone, comes out as "other".
  std::string Name(const MPersistentObject* object) const {
    if (!object) return "null";
    for (const auto& [name, n] : node) {
      if (n == object) return name;
    }
    return "other";
  }
  // Every node below object, depth first in pre-order, by name.
  std::vector<std::string> Names(MPersistentObject* object) const {
    // The object passed in is not listed, only what lies below it. Leaves are walked too, so their
    // iterator has to exist and simply yield nothing. For the root: v1 is pushed and adds nothing
    // below, g is pushed and followed by s1 and v2, then the walk goes on with v3.
    std::vector<std::string> names;
    std::unique_ptr<GCompositeIterator> it(object->CreateIterator());
    while (it->Advance()) {
      names.push_back(Name(it->Current()));
      for (const std::string& below : Names(it->Current())) names.push_back(below);
    }
    return names;
  }
  std::vector<std::string> Names(const RWContainer& found) const {
    std::vector<std::string> names;
    // The cast is unchecked, so this overload may only be given an RWSlistCollectables. Names come
    // out in list order, which is the order of collection.
    const auto& list = static_cast<const RWSlistCollectables&>(found);
    for (uint32_t i = 0; i < list.Count(); ++i) names.push_back(Name(AsPersistent(list.ItemAt(i))));
    return names;
  }
};

using Names = std::vector<std::string>;
// The names of an untouched tree; also the expected result wherever a call must change nothing.
const Names kWhole = {"v1", "g", "s1", "v2", "v3", "r", "e", "o1", "o2"};

TEST(GAttributeComposite, Finds) {
  Tree t;
  // Same value and key as v2 but a separate object, so a hit has to return the node of the tree
  // and not the argument.
  const GValueAttribute equalToV2(2, 40);
  // Has the key of g but none of its children, and must not be taken for g.
  const GAttributeComposite emptyLikeG(20);
  struct Case {
    const char* name;
    std::function<MPersistentObject*(GAttributeComposite&)> find;
    const char* expected;
  };
  // A search goes through the subtree of one child before it turns to the next. FindByKey(30)
  // therefore passes v1, enters g and stops at s1, never reaching v3, although v3 lies higher in
  // the tree.
  const Case cases[] = {
      {"key held twice: the deeper, earlier one", [](auto& r) { return r.FindByKey(30); }, "s1"},
      {"the composite's own key is not searched", [](auto& r) { return r.FindByKey(1); }, "null"},
      {"a composite child itself", [](auto& r) { return r.FindByKey(20); }, "g"},
      {"an option of the enumerated setting", [](auto& r) { return r.FindByKey(62); }, "o2"},
      {"absent key", [](auto& r) { return r.FindByKey(99); }, "null"},
      {"class id", [](auto& r) { return r.FindByClassId(763); }, "v1"},
      {"class id of a composite", [](auto& r) { return r.FindByClassId(764); }, "e"},
      {"kind 757 meets the plain composite first", [](auto& r) { return r.FindByKind(757); }, "g"},
      {"kind 762", [](auto& r) { return r.FindByKind(762); }, "r"},
      {"equal leaf below a composite", [&](auto& r) { return r.FindEqual(&equalToV2); }, "v2"},
      {"the same object", [&](auto& r) { return r.FindEqual(t.node["e"]); }, "e"},
      {"composites match by identity only", [&](auto& r) { return r.FindEqual(&emptyLikeG); },
       "null"},
      {"null argument", [](auto& r) { return r.FindEqual(nullptr); }, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(t.Name(c.find(t.Root())), c.expected);
    // All cases share one tree, so a search that altered it would also spoil the cases after it.
    EXPECT_EQ(t.Names(&t.Root()), kWhole);
  }
}

TEST(GAttributeComposite, Removes) {
  struct Case {
    const char* name;
    std::function<MPersistentObject*(Tree&)> remove;
    const char* removed;
    Names left;
  };
  // Taking out a composite takes its children along: removing e makes o1 and o2 disappear from the
  // list as well. Removing a single option leaves e and its other option in place.
  const Case cases[] = {
      {"by key, depth first", [](Tree& t) { return t.Root().RemoveByKey(30); }, "s1",
       {"v1", "g", "v2", "v3", "r", "e", "o1", "o2"}},
      {"by class id, a whole subtree", [](Tree& t) { return t.Root().RemoveByClassId(764); }, "e",
       {"v1", "g", "s1", "v2", "v3", "r"}},
      {"by identity, a grandchild", [](Tree& t) { return t.Root().Remove(t.node["v2"]); }, "v2",
       {"v1", "g", "s1", "v3", "r", "e", "o1", "o2"}},
      {"an option", [](Tree& t) { return t.Root().RemoveByKey(61); }, "o1",
       {"v1", "g", "s1", "v2", "v3", "r", "e", "o2"}},
      {"nothing matches", [](Tree& t) { return t.Root().RemoveByKey(99); }, "null", kWhole},
      {"never the composite itself", [](Tree& t) { return t.Root().Remove(&t.Root()); }, "null",
       kWhole},
      {"null object", [](Tree& t) { return t.Root().Remove(nullptr); }, "null", kWhole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removal changes the tree, so each case starts from a new one.
    Tree t;
    // The caller owns what a removal returns and must delete it. Null, for no match, is fine for
    // unique_ptr.
    std::unique_ptr<MPersistentObject> removed(c.remove(t));
    EXPECT_EQ(t.Name(removed.get()), c.removed);
    // Held only by the tree: the caller receives the object itself.
    if (removed) {
      EXPECT_EQ(removed->GetReferenceCount(), -1);
    }
    EXPECT_EQ(t.Names(&t.Root()), c.left);
  }
}

TEST(GAttributeComposite, Replaces) {
  struct Case {
    const char* name;
    std::function<int32_t(Tree&, const MPersistentObject&)> replace;
    int32_t answer;
    Names after;  // "other": the copy of the replacement
  };
  // The copy takes the position of the node it replaces, so "other" stands where the old name
  // stood. Only the first match is replaced: by key 30, s1 goes while v3 keeps its place.
  const Case cases[] = {
      {"by key", [](Tree& t, auto& n) { return t.Root().ReplaceByKey(30, &n); }, 1,
       {"v1", "g", "other", "v2", "v3", "r", "e", "o1", "o2"}},
      {"by class id", [](Tree& t, auto& n) { return t.Root().ReplaceByClassId(762, &n); }, 1,
       {"v1", "g", "s1", "v2", "v3", "other", "e", "o1", "o2"}},
      {"by identity", [](Tree& t, auto& n) { return t.Root().Replace(t.node["o2"], &n); }, 1,
       {"v1", "g", "s1", "v2", "v3", "r", "e", "o1", "other"}},
      {"by kind, the subtree goes with it",
       [](Tree& t, auto& n) { return t.Root().ReplaceByKind(757, &n); }, 1,
       {"v1", "other", "v3", "r", "e", "o1", "o2"}},
      {"nothing matches", [](Tree& t, auto& n) { return t.Root().ReplaceByKey(99, &n); }, 0,
       kWhole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t;
    // Lives on the stack, so the tree must not take hold of it. A counted reference to it would
    // end in deleting an object that was never allocated with new.
    const GValueAttribute replacement(99, 30);
    EXPECT_EQ(c.replace(t, replacement), c.answer);
    EXPECT_EQ(t.Names(&t.Root()), c.after);
    // The composite holds a copy; the caller keeps its replacement.
    EXPECT_EQ(replacement.GetReferenceCount(), -1);
    if (c.answer) {
      // The copy is equal in value and key, 99 and 30, so an equality search finds it though it is
      // another object.
      EXPECT_NE(t.Root().FindEqual(&replacement), nullptr);
    }
  }
}

TEST(GAttributeComposite, ReplaceRefusesANonAttribute) {
  Tree t;
  // Key 30 does exist in the tree, so the answer 0 comes from the type of the replacement and not
  // from a missing match.
  const GDisplayString notAnAttribute(1, "x", "");
  EXPECT_EQ(t.Root().ReplaceByKey(30, &notAnAttribute), 0);
  EXPECT_EQ(t.Names(&t.Root()), kWhole);
}

// Collecting and selecting are tested in pairs because they must find the same nodes: the first
// appends them to the caller's container and returns that container, the second puts them into a
// new composite that the caller owns.
TEST(GAttributeComposite, CollectsAndSelects) {
  struct Case {
    const char* name;
    std::function<RWContainer*(GAttributeComposite&, RWContainer*)> collect;
    std::function<GAttributeComposite*(GAttributeComposite&)> select;
    Names found;
  };
  const Case cases[] = {
      {"key", [](auto& r, auto* c) { return r.CollectByKey(30, c); },
       [](auto& r) { return r.SelectByKey(30); }, {"s1", "v3"}},
      {"class id, options included", [](auto& r, auto* c) { return r.CollectByClassId(763, c); },
       [](auto& r) { return r.SelectByClassId(763); }, {"v1", "v2", "v3", "o1", "o2"}},
      {"kind", [](auto& r, auto* c) { return r.CollectByKind(762, c); },
       [](auto& r) { return r.SelectByKind(762); }, {"r"}},
      {"composites pass the call on, never add themselves",
       [](auto& r, auto* c) { return r.CollectByKind(757, c); },
       [](auto& r) { return r.SelectByKind(757); }, {}},
      {"the key of a composite", [](auto& r, auto* c) { return r.CollectByKey(20, c); },
       [](auto& r) { return r.SelectByKey(20); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t;
    RWSlistCollectables found;
    EXPECT_EQ(c.collect(t.Root(), &found), &found);
    EXPECT_EQ(t.Names(found), c.found);
    std::unique_ptr<GAttributeComposite> selection(c.select(t.Root()));
    // A selection without matches is null, not an empty composite, so callers have to check before
    // using it.
    if (c.found.empty()) {
      EXPECT_EQ(selection, nullptr);
      continue;
    }
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(selection->ClassId(), GAttributeComposite::kClassId);
    EXPECT_EQ(selection->GetKey(), 0u);
    EXPECT_EQ(t.Names(selection.get()), c.found);
    // Shared with the tree, not copied.
    EXPECT_EQ(t.node[c.found[0]]->GetReferenceCount(), 1);
  }
}

// An object that is not an attribute and tells when it dies.
struct Tracked : MPersistentObject {
  explicit Tracked(bool* destroyed) : destroyed_(destroyed) {}
  ~Tracked() override { *destroyed_ = true; }
  // Belongs to the test and has to outlive the object, since the destructor writes through it.
  // That is why the flags below are declared before whatever may hold a Tracked.
  bool* destroyed_;
};

TEST(GAttributeComposite, AddTakesAttributesOnly) {
  GAttributeComposite c(4);
  EXPECT_EQ(c.Capacity(), 10u);
  EXPECT_EQ(c.GetPending(), 1);
  c.Add(nullptr);
  bool destroyed = false;
  // Nobody holds the new object, so Add has to delete it when it refuses it; otherwise it would
  // leak.
  c.Add(new Tracked(&destroyed));
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(c.GetChildCount(), 0u);

  // A non-attribute held elsewhere is refused but left to its holder.
  bool heldDestroyed = false;
  GCountedPtr held(new Tracked(&heldDestroyed));
  c.Add(held.Get());
  EXPECT_FALSE(heldDestroyed);
  EXPECT_EQ(held->GetReferenceCount(), 0);

  // Eleven children are one more than the initial capacity of 10, so the store grows once, by 64,
  // to 74. RemoveAll then leaves a capacity of 64, neither the initial 10 nor the grown 74.
  for (int i = 0; i < 11; ++i) c.Add(new GValueAttribute(static_cast<int16_t>(i), 1));
  EXPECT_EQ(c.GetChildCount(), 11u);
  EXPECT_EQ(c.Capacity(), 74u);
  c.RemoveAll();
  EXPECT_EQ(c.GetChildCount(), 0u);
  EXPECT_EQ(c.Capacity(), 64u);
}

// Fitted to two children, a composite takes more all the same, in order;
// one that holds children already keeps them.
TEST(GAttributeComposite, AFittedCompositeTakesMoreChildrenAsAnyOther) {
  GAttributeComposite fitted(4);
  // Fitting sets the capacity to exactly 2 while the composite is empty. It is no upper limit: the
  // five children added next all have to fit.
  fitted.FitChildren(2);
  EXPECT_EQ(fitted.Capacity(), 2u);
  for (int16_t i = 0; i < 5; ++i) fitted.Add(new GValueAttribute(i, static_cast<uint32_t>(10 + i)));
  ASSERT_EQ(fitted.GetChildCount(), 5u);
  for (int16_t i = 0; i < 5; ++i) {
    const auto* child = dynamic_cast<const GValueAttribute*>(fitted.AttributeAt(static_cast<uint32_t>(i)));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetValue(), i);
  }
  // Asking for room for one while five are held must drop nothing. Key 14 is that of the last
  // child, 10 + 4, the first to be lost if the store were cut.
  fitted.FitChildren(1);
  EXPECT_EQ(fitted.GetChildCount(), 5u);
  EXPECT_NE(fitted.FindByKey(14), nullptr);
}

TEST(GAttributeComposite, NeverContainsItself) {
  GCountedPtr outer(new GAttributeComposite(1));
  auto* inner = new GAttributeComposite(2);
  outer->Add(inner);
  // Has to be in place before the refused calls, as the test counts the errors they report.
  zktest::ScopedErrorCapture errors;
  outer->Add(outer.Get());
  // A loop over one level: outer already holds inner. Accepting it would make recursive walks
  // endless and keep the reference counts from ever reaching the point of deletion.
  inner->Add(outer.Get());
  EXPECT_EQ(errors.Messages().size(), 2u);
  EXPECT_EQ(outer->GetChildCount(), 1u);
  EXPECT_EQ(inner->GetChildCount(), 0u);
}

TEST(GAttributeComposite, RemoveOfASharedChildHandsOutAClone) {
  GAttributeComposite a(1);
  auto* child = new GValueAttribute(5, 7);
  a.Add(child);
  // The clone is a new composite that holds the same child objects, so child now has two holders
  // and a count of 1.
  std::unique_ptr<GAttributeComposite> b(static_cast<GAttributeComposite*>(a.Clone()));
  EXPECT_EQ(child->GetReferenceCount(), 1);
  // Since b still holds child, a cannot hand over the object itself: the caller would own
  // something that b still uses. It gives up its own hold, which takes the count from 1 to 0, and
  // returns an equal clone.
  std::unique_ptr<MPersistentObject> removed(a.Remove(child));
  ASSERT_NE(removed, nullptr);
  EXPECT_NE(removed.get(), child);
  EXPECT_TRUE(removed->IsEqualTo(child));
  EXPECT_EQ(b->Children().TargetAt(0), child);
  EXPECT_EQ(child->GetReferenceCount(), 0);
}

TEST(GAttributeComposite, CloneSharesAndEqualityFollowsOrder) {
  GAttributeComposite a(3);
  a.Add(new GValueAttribute(1, 1));
  a.Add(new GValueAttribute(2, 2));
  a.SetPending(0);
  std::unique_ptr<GAttributeComposite> clone(static_cast<GAttributeComposite*>(a.Clone()));
  EXPECT_EQ(clone->GetKey(), 3u);
  // A clone keeps the serial, whereas DeepCopy, tested further down, yields a new one.
  EXPECT_EQ(clone->GetSerial(), a.GetSerial());
  EXPECT_EQ(clone->GetPending(), 0);
  EXPECT_EQ(clone->Capacity(), a.Capacity());
  EXPECT_EQ(clone->Children().TargetAt(1), a.Children().TargetAt(1));
  EXPECT_TRUE(clone->IsEqualTo(&a));

  // Holds equal children under the same key, but in reverse order, which is enough to make the
  // composites unequal.
  GAttributeComposite swapped(3);
  swapped.Add(new GValueAttribute(2, 2));
  swapped.Add(new GValueAttribute(1, 1));
  EXPECT_FALSE(swapped.IsEqualTo(&a));
  GAttributeComposite otherKey(4);
  otherKey.Add(new GValueAttribute(1, 1));
  otherKey.Add(new GValueAttribute(2, 2));
  EXPECT_FALSE(otherKey.IsEqualTo(&a));
  GState sameChildrenOtherClass(3);
  EXPECT_FALSE(a.IsEqualTo(&sameChildrenOtherClass));
}

TEST(GAttributeComposite, DeepCopyCopiesTheSubtree) {
  Tree t;
  std::unique_ptr<MPersistentObject> copy(t.Root().DeepCopy());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetKey(), 1u);
  EXPECT_NE(copy->GetSerial(), t.Root().GetSerial());
  // Equality holds although the serials differ, so the serial takes no part in the comparison.
  EXPECT_TRUE(copy->IsEqualTo(&t.Root()));
  EXPECT_EQ(copy->FindByKey(40)->GetReferenceCount(), 0);  // its own, held once
  EXPECT_NE(copy->FindByKey(40), t.node["v2"]);
}

TEST(GAttributeComposite, IteratorKeepsTheChildrenAttributes) {
  GAttributeComposite c(1);
  c.Add(new GValueAttribute(1, 1));
  std::unique_ptr<GCompositeIterator> it(c.CreateIterator());
  ASSERT_TRUE(it->Advance());
  bool destroyed = false;
  // The iterator obeys the same rule as Add: an unheld object that is no attribute is destroyed
  // and the current child stays. The position is kept too, so the next call still replaces that
  // child.
  it->ReplaceCurrent(new Tracked(&destroyed));
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(c.AttributeAt(0)->GetKey(), 1u);
  it->ReplaceCurrent(new GValueAttribute(2, 2));
  EXPECT_EQ(c.AttributeAt(0)->GetKey(), 2u);
}

// ------------------------------------------------ pending flags and ApplyTo

TEST(GAttributeComposite, ApplyToSendsThePendingChildren) {
  RecordingPeripheral p;
  GAttributeComposite c(1);
  auto* a = new GValueAttribute(1, 1);
  auto* b = new GStringAttribute("b", 2);
  auto* skipped = new GValueAttribute(3, 3);
  auto* d = new GRangeAttribute(0, 9, 1, 4, 4);
  for (GAttribute* x : {static_cast<GAttribute*>(a), static_cast<GAttribute*>(b),
                        static_cast<GAttribute*>(skipped), static_cast<GAttribute*>(d)}) {
    c.Add(x);
  }
  skipped->SetPending(0);
  p.AnswerFor(b, 5);
  p.AnswerFor(d, 7);
  // The children are sent in the order of adding, and a later non-zero code overwrites an earlier
  // one: b answers 5, then d answers 7, so the result is 7. The skipped child never reaches the
  // peripheral.
  EXPECT_EQ(c.ApplyTo(&p), 7);  // the last non-zero code
  const std::vector<HandlerCall> expected = {{"HandleValueAttribute", a},
                                             {"HandleStringAttribute", b},
                                             {"HandleRangeAttribute", d}};
  EXPECT_EQ(p.Calls(), expected);
  EXPECT_EQ(c.GetPending(), 0);
  // Leaf settings leave their flags to their owner.
  EXPECT_EQ(a->GetPending(), 1);
  EXPECT_EQ(b->GetPending(), 1);
  EXPECT_EQ(d->GetPending(), 1);

  // Clear drops the recorded calls but keeps the answers, so b still gives 5. With d now answering
  // 0, which does not overwrite, the result is 5. The flag of c is already 0 by now: a direct
  // ApplyTo looks at the flags of the children, not at its own.
  p.Clear();
  p.AnswerFor(d, 0);
  EXPECT_EQ(c.ApplyTo(&p), 5);
}

TEST(GAttributeComposite, ApplyToCodeRules) {
  struct Case {
    const char* name;
    std::function<GAttribute*()> make;
    const char* handler;  // "" when no handler is called
    int32_t pendingAfter;
  };
  const Case cases[] = {
      {"value", [] { return new GValueAttribute(1, 1); }, "HandleValueAttribute", 1},
      {"string", [] { return new GStringAttribute("x", 1); }, "HandleStringAttribute", 1},
      {"range", [] { return new GRangeAttribute(0, 1, 1, 0, 1); }, "HandleRangeAttribute", 1},
      {"enumerated clears its flag", [] { return new GEnumAttribute(1); }, "HandleEnumAttribute", 0},
      {"32-bit value is never sent", [] { return new GValue32Attribute(1, 1); }, "", 1},
      {"display string is never sent", [] { return new GDisplayStringAttribute(1, "x", ""); }, "",
       1},
      {"composite clears its flag", [] { return new GAttributeComposite(1); }, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPeripheral p;
    std::unique_ptr<GAttribute> a(c.make());
    // The answer is set for every kind, also for those that are never sent. A code of 0 then shows
    // that the peripheral was not asked, rather than that it answered 0.
    p.AnswerFor(a.get(), 9);
    const uint16_t code = a->ApplyTo(&p);
    if (*c.handler) {
      ASSERT_EQ(p.Calls().size(), 1u);
      EXPECT_EQ(p.Calls()[0], (HandlerCall{c.handler, a.get()}));
      EXPECT_EQ(code, 9);
    } else {
      EXPECT_TRUE(p.Calls().empty());
      EXPECT_EQ(code, 0);
    }
    EXPECT_EQ(a->GetPending(), c.pendingAfter);
  }
}

TEST(GAttributeComposite, NestedCompositesApplyTheirPendingChildren) {
  RecordingPeripheral p;
  GAttributeComposite outer(1);
  auto* inner = new GAttributeComposite(2);
  auto* leaf = new GValueAttribute(1, 3);
  inner->Add(leaf);
  outer.Add(inner);
  EXPECT_EQ(outer.ApplyTo(&p), 0);
  // Composites have no handler call of their own; only the leaf shows up at the peripheral.
  EXPECT_EQ(p.Objects(), std::vector<const void*>{leaf});
  EXPECT_EQ(inner->GetPending(), 0);
  // Applied composites are skipped the next time.
  p.Clear();
  // The leaf still has its pending flag, but inner has lost its own, and outer does not descend
  // into a child that is not pending. To send a nested setting again, the composites above it have
  // to be marked as well.
  outer.ApplyTo(&p);
  EXPECT_TRUE(p.Calls().empty());
}

TEST(GAttributeComposite, MarkAndClearReachDirectChildrenOnly) {
  GAttributeComposite outer(1);
  auto* inner = new GAttributeComposite(2);
  auto* grandchild = new GValueAttribute(1, 3);
  inner->Add(grandchild);
  outer.Add(inner);
  outer.ClearAllPending();
  EXPECT_EQ(outer.GetPending(), 0);
  EXPECT_EQ(inner->GetPending(), 0);
  EXPECT_EQ(grandchild->GetPending(), 1);
  // Cleared by hand so that the check after MarkAllPending can tell whether the grandchild was
  // reached.
  grandchild->SetPending(0);
  outer.MarkAllPending();
  EXPECT_EQ(outer.GetPending(), 1);
  EXPECT_EQ(inner->GetPending(), 1);
  EXPECT_EQ(grandchild->GetPending(), 0);
}

// ---------------------------------------------------------------- merging

TEST(GAttributeComposite, MergeAddsClones) {
  GAttributeComposite c(1);
  c.Add(new GValueAttribute(1, 1));

  // Its key differs from that of c, so it is merged as a unit: c gets one new child, a clone of
  // the whole composite, and grows from 1 to 2 children.
  GAttributeComposite otherKey(2);
  otherKey.Add(new GValueAttribute(2, 2));
  c.MergeFrom(&otherKey);
  ASSERT_EQ(c.GetChildCount(), 2u);
  EXPECT_EQ(c.Children().TargetAt(1)->ClassId(), GAttributeComposite::kClassId);
  EXPECT_NE(c.Children().TargetAt(1), &otherKey);
  EXPECT_EQ(otherKey.GetReferenceCount(), -1);

  // Has the same key as c, so its two children are cloned and added one by one, without a
  // composite around them: 2 + 2 = 4.
  GAttributeComposite sameRole(1);
  auto* x = new GValueAttribute(3, 3);
  sameRole.Add(x);
  sameRole.Add(new GValueAttribute(4, 4));
  c.MergeFrom(&sameRole);
  ASSERT_EQ(c.GetChildCount(), 4u);
  EXPECT_NE(c.Children().TargetAt(2), x);
  EXPECT_TRUE(c.Children().TargetAt(2)->IsEqualTo(x));

  // Merging into itself adds each present child once and stops.
  c.MergeFrom(&c);
  EXPECT_EQ(c.GetChildCount(), 8u);
  c.MergeFrom(nullptr);
  EXPECT_EQ(c.GetChildCount(), 8u);
}

TEST(GAttribute, MergeFromTakesKeySerialAndFlagOfADifferentAttribute) {
  GValueAttribute a(1, 10);
  GValueAttribute b(2, 20);
  b.SetPending(0);
  // Afterwards a is a mixture: key, serial and flag come from b, while the value is still its own
  // 1.
  a.MergeFrom(&b);
  EXPECT_EQ(a.GetKey(), 20u);
  EXPECT_EQ(a.GetSerial(), b.GetSerial());
  EXPECT_EQ(a.GetPending(), 0);
  EXPECT_EQ(a.GetValue(), 1);  // values of derived classes stay

  // Equal in value and key, though the pending flags differ, so the flag does not count for
  // equality. Merging an equal attribute is a no-op, and c keeps both its serial and its flag.
  GValueAttribute c(1, 30);
  GValueAttribute equal(1, 30);
  equal.SetPending(0);
  const uint32_t serial = c.GetSerial();
  c.MergeFrom(&equal);
  EXPECT_EQ(c.GetSerial(), serial);
  EXPECT_EQ(c.GetPending(), 1);
}

TEST(GKeyedAttribute, EqualByKeyAndKinds) {
  // Adds a value but no comparison of its own, so the inherited equality sees only the key: a and
  // b are equal despite the values 1 and 2.
  struct Keyed : GKeyedAttribute {
    explicit Keyed(uint32_t key, int v) : GKeyedAttribute(key), value(v) {}
    uint16_t ApplyTo(GPeripheral*) override { return 0; }
    int value;
  };
  const Keyed a(5, 1);
  const Keyed b(5, 2);
  const Keyed c(6, 1);
  EXPECT_TRUE(a.IsEqualTo(&b));
  EXPECT_FALSE(a.IsEqualTo(&c));
  for (RWClassID id : {754, 753, 751}) EXPECT_TRUE(a.IsKindOf(id)) << id;
  EXPECT_FALSE(a.IsKindOf(757));
  // The qualified call bypasses the virtual override to get the size of the base part alone; the 4
  // on top matches the 32-bit key.
  EXPECT_EQ(a.ContentsSize(), a.GAttribute::ContentsSize() + 4);
}

}  // namespace attrcomp_test
}  // namespace
