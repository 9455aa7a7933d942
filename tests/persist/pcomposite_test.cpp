/*
 * Runs the find, remove, replace, collect and copy operations of a composite on a nine-node tree,
 * then restores composites from bytes, many of them built by hand. Walks go depth first, and the
 * tables name the expected node instead of its address. A node that was found still belongs to the
 * tree; a node that was removed belongs to the test, with reference count -1 when the tree was its
 * sole holder. Hand-built bytes number the objects from 1 in the order they appear, and a bad
 * member must give a null result and a reference error, not a partial tree.
 */
#include "persist/pcomposite.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/gconfig.h"
#include "persist/passoc.h"
#include "persist/resmap.h"
#include "rw/rwerr.h"
#include "rw/slistcol.h"
#include "support/errors.h"
#include "support/roundtrip.h"

namespace {
namespace pcomposite_test {

using zktest::StoredForm;

// The fixture tree of the tree-operation tables (keys in brackets):
//   root [100] composite
//     a [1] mapping
//     b [2] composite
//       c [5] association
//       d [3] composite
//         e [7] mapping
//     f [5] mapping
//     g [9] configuration
//       h [7] association
struct Tree {
  // The one counted holder of the fixture; the map beside it has bare pointers. Once a node is
  // removed and deleted, its map entry may still be compared but not followed.
  GCountedPtr root;
  std::map<std::string, MPersistentObject*> node;

  // Keys 5 and 7 occur twice on purpose. Key 5 is on c, inside b, and on f, directly below the
  // root, so a search shows by its answer whether it goes depth first.
  Tree() {
    auto* r = new MPersistentComposite(100);
    root.Reset(r);
    auto* b = new MPersistentComposite(2);
    auto* d = new MPersistentComposite(3);
    auto* g = new GConfiguration(9);
    node = {{"root", r},
            {"a", new GResourceMapping(1, 0, 1, 1)},
            {"b", b},
            {"c", new MPersistentAssociation(nullptr, nullptr, 5)},
            {"d", d},
            {"e", new GResourceMapping(2, 0, 2, 7)},
            {"f", new GResourceMapping(3, 0, 3, 5)},
            {"g", g},
            {"h", new MPersistentAssociation(nullptr, nullptr, 7)}};
    r->Add(node["a"]);
    r->Add(b);
    b->Add(node["c"]);
    b->Add(d);
    d->Add(node["e"]);
    r->Add(node["f"]);
    r->Add(g);
    g->Add(node["h"]);
  }
  MPersistentComposite& Root() { return *static_cast<MPersistentComposite*>(root.Get()); }
  // Compares addresses and does not follow the pointer. A copy of a fixture node therefore comes
  // out as "other", even when it is equal to the original.
  std::string Name(const MPersistentObject* object) const {
    if (!object) return "null";
    for (const auto& [name, n] : node) {
      if (n == object) return name;
    }
    return "other";
  }
};

TEST(MPersistentComposite, Finds) {
  Tree t;
  // Has the same four values as e but is another object, so finding e with it proves a comparison
  // by content.
  const GResourceMapping equalToE(2, 0, 2, 7);
  struct Case {
    const char* name;
    std::function<MPersistentObject*(MPersistentComposite&)> find;
    const char* expected;
  };
  // The walk visits a, b, c, d, e, f, g, h. Key 5 therefore meets c before f, and key 7 meets e
  // before h. The root is where the search starts and is not a candidate itself, so key 100 finds
  // nothing.
  const Case cases[] = {
      {"key held twice: the deeper, earlier one", [](auto& r) { return r.FindByKey(5); }, "c"},
      {"key in a grandchild", [](auto& r) { return r.FindByKey(7); }, "e"},
      {"a composite's key", [](auto& r) { return r.FindByKey(3); }, "d"},
      {"the root's own key", [](auto& r) { return r.FindByKey(100); }, "null"},
      {"absent key", [](auto& r) { return r.FindByKey(42); }, "null"},
      {"class id of the first leaf", [](auto& r) { return r.FindByClassId(1004); }, "a"},
      {"class id in a subtree", [](auto& r) { return r.FindByClassId(771); }, "c"},
      {"class id of a composite", [](auto& r) { return r.FindByClassId(752); }, "b"},
      {"class id of a configuration", [](auto& r) { return r.FindByClassId(759); }, "g"},
      {"kind of composites", [](auto& r) { return r.FindByKind(752); }, "b"},
      {"kind of configurations", [](auto& r) { return r.FindByKind(759); }, "g"},
      {"every persistable", [](auto& r) { return r.FindByKind(751); }, "a"},
      {"equal leaf", [&](auto& r) { return r.FindEqual(&equalToE); }, "e"},
      {"equal to nothing", [](auto& r) { return r.FindEqual(nullptr); }, "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.Name(c.find(t.Root())), c.expected) << c.name;
  }
}

TEST(MPersistentComposite, Removes) {
  struct Case {
    const char* name;
    std::function<MPersistentObject*(MPersistentComposite&, Tree&)> remove;
    const char* expected;
    uint32_t nodesLeft;
  };
  // The full tree counts 9 nodes with its root. Taking c or h leaves 8; taking d also takes e, and
  // taking g also takes h, so both leave 7. A miss must leave 9.
  const Case cases[] = {
      {"by key, depth first", [](auto& r, auto&) { return r.RemoveByKey(5); }, "c", 8},
      {"a subtree by key", [](auto& r, auto&) { return r.RemoveByKey(3); }, "d", 7},
      {"by class id", [](auto& r, auto&) { return r.RemoveByClassId(759); }, "g", 7},
      {"by identity", [](auto& r, Tree& t) { return r.Remove(t.node["h"]); }, "h", 8},
      {"not the root itself", [](auto& r, auto&) { return r.RemoveByKey(100); }, "null", 9},
      {"the root by identity", [](auto& r, Tree& t) { return r.Remove(t.node["root"]); }, "null", 9},
      {"absent", [](auto& r, auto&) { return r.RemoveByClassId(4); }, "null", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A removal changes the tree, so each case builds its own.
    Tree t;
    std::unique_ptr<MPersistentObject> removed(c.remove(t.Root(), t));
    EXPECT_EQ(t.Name(removed.get()), c.expected);
    // The composite was the only holder: the caller gets the object itself.
    if (removed) {
      EXPECT_EQ(removed->GetReferenceCount(), -1);
    }
    EXPECT_EQ(t.Root().GetNodeCount(), c.nodesLeft);
  }
}

TEST(MPersistentComposite, RemovingASharedChildHandsOutACopy) {
  Tree t;
  MPersistentComposite other;
  other.Add(t.node["e"]);
  // Both d and the other composite hold e, so it cannot be handed over without a holder. The
  // caller gets an equal copy, the tree lets go of e, and its count falls from 1 to 0.
  std::unique_ptr<MPersistentObject> removed(t.Root().RemoveByKey(7));
  ASSERT_NE(removed, nullptr);
  EXPECT_NE(removed.get(), t.node["e"]);
  EXPECT_TRUE(removed->IsEqualTo(t.node["e"]));
  EXPECT_EQ(other.Children().TargetAt(0), t.node["e"]);
  EXPECT_EQ(t.node["e"]->GetReferenceCount(), 0);
}

TEST(MPersistentComposite, Replaces) {
  // No fixture node has key 50, so a later search for it tells whether a copy was put in.
  const GResourceMapping replacement(77, 0, 77, 50);
  struct Case {
    const char* name;
    std::function<int32_t(MPersistentComposite&, Tree&)> replace;
    int32_t answer;
    const char* gone;  // the node no longer in the tree
  };
  const Case cases[] = {
      {"by key", [&](auto& r, auto&) { return r.ReplaceByKey(5, &replacement); }, 1, "c"},
      {"by class id", [&](auto& r, auto&) { return r.ReplaceByClassId(759, &replacement); }, 1, "g"},
      {"by identity", [&](auto& r, Tree& t) { return r.Replace(t.node["h"], &replacement); }, 1, "h"},
      {"by kind", [&](auto& r, auto&) { return r.ReplaceByKind(752, &replacement); }, 1, "b"},
      {"absent", [&](auto& r, auto&) { return r.ReplaceByKey(42, &replacement); }, 0, nullptr},
      {"without a replacement", [](auto& r, auto&) { return r.ReplaceByKey(5, nullptr); }, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t;
    GCountedPtr keep;
    // Without this extra holder the replaced node would be deleted with its last reference, and
    // the checks below would read freed memory.
    if (c.gone) keep.Reset(t.node[c.gone]);  // to look at it afterwards
    EXPECT_EQ(c.replace(t.Root(), t), c.answer);
    MPersistentObject* put = t.Root().FindByKey(50);
    if (c.answer) {
      ASSERT_NE(put, nullptr);
      EXPECT_NE(put, &replacement);  // a deep copy; the caller keeps its own
      EXPECT_EQ(t.Root().FindEqual(keep.Get()), nullptr);
      // A count of 0 leaves keep as the single holder, which means the tree has released the node.
      EXPECT_EQ(keep->GetReferenceCount(), 0);
    } else {
      EXPECT_EQ(put, nullptr);
      EXPECT_EQ(t.Root().GetNodeCount(), 9u);
    }
  }
}

// Keeps the order of the container, so the expected lists check the order of the walk as well as
// its result.
std::vector<std::string> Names(const Tree& t, const RWContainer& found) {
  std::vector<std::string> names;
  found.ForEachItem([&](RWCollectable* item) { names.push_back(t.Name(AsPersistent(item))); });
  return names;
}

TEST(MPersistentComposite, CollectsAndSelectsLeaves) {
  using Strings = std::vector<std::string>;
  struct Case {
    const char* name;
    std::function<RWContainer*(MPersistentComposite&, RWContainer*)> collect;
    std::function<MPersistentComposite*(MPersistentComposite&)> select;
    Strings expected;
  };
  // Kind 751 yields a, c, e, f and h but not b, d or g: the walk goes through composites and picks
  // up leaves alone. That is why key 2, which belongs to composite b, yields nothing.
  const Case cases[] = {
      {"by key", [](auto& r, auto* c) { return r.CollectByKey(7, c); },
       [](auto& r) { return r.SelectByKey(7); }, {"e", "h"}},
      {"composites never collect themselves", [](auto& r, auto* c) { return r.CollectByKey(2, c); },
       [](auto& r) { return r.SelectByKey(2); }, {}},
      {"by class id", [](auto& r, auto* c) { return r.CollectByClassId(1004, c); },
       [](auto& r) { return r.SelectByClassId(1004); }, {"a", "e", "f"}},
      {"by kind", [](auto& r, auto* c) { return r.CollectByKind(751, c); },
       [](auto& r) { return r.SelectByKind(751); }, {"a", "c", "e", "f", "h"}},
      {"a composite kind", [](auto& r, auto* c) { return r.CollectByKind(752, c); },
       [](auto& r) { return r.SelectByKind(752); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t;
    // This list does not count as a holder. The leaves are expected to have count 1 further down,
    // which the tree and the selection already account for.
    RWSlistCollectables found;
    EXPECT_EQ(c.collect(t.Root(), &found), &found);
    EXPECT_EQ(Names(t, found), c.expected);

    std::unique_ptr<MPersistentComposite> selection(c.select(t.Root()));
    // A selection without matches is null and not an empty composite, so callers have to test for
    // it.
    if (c.expected.empty()) {
      EXPECT_EQ(selection, nullptr);
      continue;
    }
    ASSERT_NE(selection, nullptr);
    Strings selected;
    for (uint32_t i = 0; i < selection->GetChildCount(); ++i) {
      MPersistentObject* leaf = selection->Children().TargetAt(i);
      selected.push_back(t.Name(leaf));
      EXPECT_EQ(leaf->GetReferenceCount(), 1);  // shared with the tree
    }
    EXPECT_EQ(selected, c.expected);
  }
}

TEST(MPersistentComposite, ForEachAndFindFirst) {
  Tree t;
  std::vector<uint32_t> keys;
  // The callback captures nothing; whatever it needs, here the vector, travels through the data
  // pointer.
  t.Root().ForEach([](const GCountedPtr& e, void* data) {
    static_cast<std::vector<uint32_t>*>(data)->push_back(e->GetKey());
  }, &keys);
  EXPECT_EQ(keys, (std::vector<uint32_t>{1, 2, 5, 9}));
  uint32_t wanted = 5;
  // Key 5 gives f here, whereas FindByKey(5) gives c, because this search does not go below the
  // direct children. Key 7 occurs at deeper levels only, so it gives null.
  MPersistentObject* found = t.Root().FindFirst(
      [](const GCountedPtr& e, void* data) -> int32_t {
        return e->GetKey() == *static_cast<uint32_t*>(data);
      },
      &wanted);
  EXPECT_EQ(t.Name(found), "f");  // direct children only
  wanted = 7;
  EXPECT_EQ(t.Root().FindFirst([](const GCountedPtr& e, void* data) -> int32_t {
    return e->GetKey() == *static_cast<uint32_t*>(data);
  }, &wanted), nullptr);
}

TEST(MPersistentComposite, CopiesAreShallow) {
  Tree t;
  std::unique_ptr<RWCollectable> clone(t.Root().Clone());
  auto* copy = static_cast<MPersistentComposite*>(clone.get());
  EXPECT_EQ(copy->GetKey(), 100u);
  EXPECT_EQ(copy->GetSerial(), t.Root().GetSerial());
  // The clone holds the same child objects. Node b now has two holders, hence count 1, and a
  // change to it would show in both trees.
  EXPECT_EQ(copy->Children().TargetAt(1), t.node["b"]);
  EXPECT_EQ(t.node["b"]->GetReferenceCount(), 1);
  EXPECT_TRUE(copy->IsEqualTo(&t.Root()));

  MPersistentComposite assigned(4);
  assigned = t.Root();
  EXPECT_EQ(assigned.GetChildCount(), 4u);
  EXPECT_EQ(assigned.GetKey(), 100u);
}

TEST(MPersistentComposite, EqualityFollowsChildOrder) {
  auto* x = new GResourceMapping(1, 0, 1, 1);
  auto* y = new GResourceMapping(2, 0, 2, 2);
  // All three composites have key 5 and hold the same two mappings, so the order of the children
  // is the one thing that can make them differ.
  MPersistentComposite first(5);
  MPersistentComposite second(5);
  first.Add(x);
  first.Add(y);
  second.Add(y);
  second.Add(x);
  EXPECT_FALSE(first.IsEqualTo(&second));
  MPersistentComposite third(5);
  third.Add(x);
  third.Add(y);
  EXPECT_TRUE(first.IsEqualTo(&third));
  EXPECT_FALSE(first.IsEqualTo(x));
}

TEST(MPersistentComposite, CapacityAndLimits) {
  MPersistentComposite c;
  EXPECT_EQ(c.Capacity(), 10u);
  for (uint32_t i = 0; i < 11; ++i) c.Add(new MPersistentObject(i));
  // A new composite has room for 10. The eleventh child makes it grow by 64, to 74.
  EXPECT_EQ(c.Capacity(), 74u);
  c.Prepend(new MPersistentObject(99));
  EXPECT_EQ(c.Children().TargetAt(0)->GetKey(), 99u);
  c.Add(nullptr);
  c.Prepend(nullptr);
  EXPECT_EQ(c.GetChildCount(), 12u);
  c.RemoveAll();
  // Emptying leaves room for 64, not the 10 of a new composite.
  EXPECT_EQ(c.Capacity(), 64u);
  EXPECT_EQ(c.GetChildCount(), 0u);
}

TEST(MPersistentComposite, NeverContainsItself) {
  auto* outer = new MPersistentComposite(1);
  GCountedPtr holder(outer);
  auto* inner = new MPersistentComposite(2);
  outer->Add(inner);
  // Three additions are refused, each with one message: outer into itself, then outer into its own
  // child by Add and by Prepend. A cycle of holders would never be released, and a tree walk would
  // not end.
  zktest::ScopedErrorCapture errors;
  outer->Add(outer);
  inner->Add(outer);
  inner->Prepend(outer);
  EXPECT_EQ(errors.Messages().size(), 3u);
  EXPECT_EQ(outer->GetChildCount(), 1u);
  EXPECT_EQ(inner->GetChildCount(), 0u);
  // Still the one reference of holder: a refused addition neither keeps a reference nor deletes
  // the object.
  EXPECT_EQ(outer->GetReferenceCount(), 0);
}

TEST(MPersistentComposite, SharedChildCountsTwice) {
  auto* leaf = new GResourceMapping(1, 0, 1, 1);
  MPersistentComposite c;
  c.Add(leaf);
  c.Add(leaf);
  EXPECT_EQ(leaf->GetReferenceCount(), 1);
  EXPECT_EQ(c.GetChildCount(), 2u);
  // Nodes are counted once for each path that leads to them: the composite and twice the leaf make
  // 3, although there are two objects.
  EXPECT_EQ(c.GetNodeCount(), 3u);
}

// ------------------------------------------------------------- restoring

// Bytes of the binary file form, little-endian.
struct Saved {
  std::string bytes;
  Saved& U16(uint16_t v) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    bytes.push_back(static_cast<char>(v >> 8));
    return *this;
  }
  Saved& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  Saved& Magic() { return U32(0x8888); }
  // Class id, base part (version 1, key, serial 0) and own version.
  Saved& Object(RWClassID id, uint32_t key) { return U16(id).U32(1).U32(key).U32(0).U32(1); }
  // Stands where an object would start. Number 1 is the outermost object, and 0 is used below for
  // a null pointer.
  Saved& Ref(uint32_t number) { return U16(0xFFFF).U32(number); }
};

TEST(MPersistentComposite, RestoresSharedChildrenOnce) {
  // A composite holding one mapping twice.
  Saved s;
  // The composite is object 1 and announces two children. The first is the mapping, object 2, with
  // id 9 and its two codes; the second is a reference back to number 2.
  s.Magic().Object(752, 8).U32(2).Object(1004, 3).U32(9).U16(1).U16(2).Ref(2);
  std::unique_ptr<RWCollectable> restored(zktest::Restore(s.bytes, StoredForm::kFile));
  auto* c = dynamic_cast<MPersistentComposite*>(restored.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetChildCount(), 2u);
  EXPECT_EQ(c->GetNodeCount(), 3u);
  EXPECT_EQ(c->Children().TargetAt(0), c->Children().TargetAt(1));
  EXPECT_EQ(c->Children().TargetAt(0)->GetReferenceCount(), 1);
  EXPECT_EQ(c->Capacity(), 64u);
}

TEST(MPersistentComposite, RestoredCapacityGrowsBy64) {
  MPersistentComposite c;
  // 65 children exceed one step of 64, so the restored vector has two steps, 128.
  for (uint32_t i = 0; i < 65; ++i) c.Add(new GResourceMapping(i, 0, 0, i));
  const std::string bytes = zktest::Save(c, StoredForm::kFile);
  std::unique_ptr<RWCollectable> restored(zktest::Restore(bytes, StoredForm::kFile));
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(static_cast<MPersistentComposite*>(restored.get())->Capacity(), 128u);
}

TEST(MPersistentComposite, RefusesMembersItCannotHold) {
  struct Case {
    const char* name;
    Saved saved;
  };
  std::vector<Case> cases;
  cases.push_back({"itself", Saved().Magic().Object(752, 1).U32(1).Ref(1)});
  // The configuration is object 2, and its single child is number 1, the composite that is still
  // being read. Restoring it would close a cycle.
  cases.push_back({"its parent", Saved().Magic().Object(752, 1).U32(1).Object(759, 2).U32(1).Ref(1)});
  // This class id belongs to a collectable that is not a persistent object, so a composite cannot
  // hold it.
  cases.push_back({"a library collectable", Saved().Magic().Object(752, 1).U32(1).U16(0x8007)});
  cases.push_back({"a mapping in an association list",
                   Saved().Magic().Object(772, 1).U32(1).Object(1004, 2).U32(1).U16(0).U16(0)});
  cases.push_back({"an association in a mapping list",
                   Saved().Magic().Object(1005, 1).U32(1).Object(771, 2).Ref(0).Ref(0)});
  // The cycle runs through an association here: its key object is number 1, the list that holds
  // the association. Reference 0 leaves the value empty.
  cases.push_back({"an association holding its list",
                   Saved().Magic().Object(772, 1).U32(1).Object(771, 2).Ref(1).Ref(0)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RWClearInputErrors();
    RWCollectable* restored = nullptr;
    {
      zktest::ScopedErrorCapture errors;
      restored = zktest::Restore(c.saved.bytes, StoredForm::kFile);
    }
    EXPECT_EQ(restored, nullptr);
    // Null when the case passes. If a restore wrongly succeeds, the check above only records it,
    // and the object still has to go.
    delete restored;
    EXPECT_EQ(RWLastInputError(), "[REF] Bad persistence reference");
  }
}

TEST(MPersistentComposite, StreamRestoreRefusesItself) {
  // ':' tag '{' contents '}' in the native binary stream.
  std::string s = ":";
  s += zktest::Save(MPersistentComposite(1), StoredForm::kBinaryStream).substr(1);
  // Replace the child count 0 and closing brace by one child: '@' 1.
  s.resize(s.size() - 5);
  // The five bytes cut off were the four-byte child count and the closing brace. The new tail says
  // one child, and '@' with number 1 makes that child the composite itself.
  s += std::string("\x01\x00\x00\x00", 4) + "@" + std::string("\x01\x00\x00\x00", 4) + "}";
  RWClearInputErrors();
  std::unique_ptr<RWCollectable> restored(zktest::Restore(s, StoredForm::kBinaryStream));
  EXPECT_EQ(restored, nullptr);
  EXPECT_EQ(RWLastInputError(), "[REF] Bad persistence reference");
}

TEST(MPersistentComposite, TruncatedChildListFails) {
  MPersistentComposite c(4);
  c.Add(new GResourceMapping(1, 0, 1, 1));
  c.Add(new GResourceMapping(2, 0, 2, 2));
  for (StoredForm form : zktest::AllForms()) {
    SCOPED_TRACE(zktest::FormName(form));
    std::string bytes = zktest::Save(c, form);
    // In the file form a mapping takes 26 bytes: 18 for class id, base part and version, and 8 for
    // its id and codes. Ten bytes fewer end inside the second child, and a composite with the
    // first child alone must not come back.
    bytes.resize(bytes.size() - 10);
    zktest::ScopedErrorCapture errors;
    std::unique_ptr<RWCollectable> restored(zktest::Restore(bytes, form));
    EXPECT_EQ(restored, nullptr);
  }
}

}  // namespace pcomposite_test
}  // namespace
