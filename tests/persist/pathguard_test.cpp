// Saved data that shares one member at every level of a tree: each level
// doubles the paths that tree walks visit. The restore refuses such a tree
// before a find or a deep copy could spend exponential time on it.
#include <gtest/gtest.h>

#include "persist/pcomposite.h"
#include "persist/pvalues.h"
#include "rw/rwerr.h"
#include "rw/rwtable.h"
#include "support/roundtrip.h"

namespace {
namespace pathguard_test {

// A chain of composites, each holding the next one twice.
MPersistentComposite* Doubling(int levels) {
  MPersistentObject* below = new GPersistableLong(7);
  for (int i = 0; i < levels; ++i) {
    auto* c = new MPersistentComposite(static_cast<uint32_t>(i));
    c->Add(below);
    c->Add(below);
    below = c;
  }
  return static_cast<MPersistentComposite*>(below);
}

TEST(RestorePathGuard, SharedMembersWithinTheBoundRestore) {
  GObjectRef tree(Doubling(12));  // 2^13 - 1 paths
  ASSERT_EQ(tree->GetNodeCount(), (1u << 13) - 1);
  for (zktest::StoredForm form : zktest::AllForms()) {
    const std::string bytes = zktest::Save(*tree.Get(), form);
    RWClearInputErrors();
    RWCollectable* back = zktest::Restore(bytes, form);
    ASSERT_NE(back, nullptr) << zktest::FormName(form) << " " << RWLastInputError();
    EXPECT_EQ(static_cast<MPersistentObject*>(back)->GetNodeCount(), (1u << 13) - 1);
    delete back;
  }
}

TEST(RestorePathGuard, ExponentialSharingIsRefused) {
  GObjectRef tree(Doubling(40));  // 2^41 - 1 paths from 81 objects
  for (zktest::StoredForm form : zktest::AllForms()) {
    const std::string bytes = zktest::Save(*tree.Get(), form);
    ASSERT_LT(bytes.size(), 20000u);
    RWClearInputErrors();
    RWCollectable* back = zktest::Restore(bytes, form);
    EXPECT_EQ(back, nullptr) << zktest::FormName(form);
    EXPECT_EQ(RWLastInputError(), "[REF] Bad persistence reference") << zktest::FormName(form);
    delete back;
  }
}

// The bound is a walk of 2^22 nodes: a root over two halves of 2^21 - 1
// paths and `leaves` leaves of its own.
TEST(RestorePathGuard, TheBoundItselfRestoresAndOneNodeMoreDoesNot) {
  for (int leaves : {1, 2}) {
    SCOPED_TRACE(leaves);
    MPersistentObject* half = Doubling(20);
    GObjectRef tree(new MPersistentComposite(99));
    auto* root = static_cast<MPersistentComposite*>(tree.Get());
    root->Add(half);
    root->Add(half);
    for (int i = 0; i < leaves; ++i) root->Add(new GPersistableLong(i));
    const uint32_t nodes = (1u << 22) - 1 + static_cast<uint32_t>(leaves);
    ASSERT_EQ(root->GetNodeCount(), nodes);
    for (zktest::StoredForm form : zktest::AllForms()) {
      const std::string bytes = zktest::Save(*root, form);
      RWClearInputErrors();
      RWCollectable* back = zktest::Restore(bytes, form);
      if (nodes <= RWMaxTreePaths) {
        ASSERT_NE(back, nullptr) << zktest::FormName(form) << " " << RWLastInputError();
        EXPECT_EQ(static_cast<MPersistentObject*>(back)->GetNodeCount(), nodes);
      } else {
        EXPECT_EQ(back, nullptr) << zktest::FormName(form);
        EXPECT_EQ(RWLastInputError(), "[REF] Bad persistence reference") << zktest::FormName(form);
      }
      delete back;
    }
  }
}

}  // namespace pathguard_test
}  // namespace
