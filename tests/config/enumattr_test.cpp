/*
 * Exercises an enumerated setting: a composite whose children are its options and which tracks one
 * of them as selected. The tests watch that selection through adding, removing, replacing,
 * stepping, comparing, copying and storing. Options supplies a setting with three known options,
 * whose raw pointers let a test check which object is selected and not merely an equal one.
 * ForgedEnum writes stored data under the setting's class id, so that restoring can be tried with
 * a selection that is no option.
 */
#include "config/enumattr.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "config/gstate.h"
#include "config/valattr.h"
#include "rw/bfile.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "rw/vstream.h"
#include "support/roundtrip.h"
#include "support/tempdir.h"

namespace {
namespace enumattr_test {

using zktest::StoredForm;

// An enumerated setting with the options a [1] = 10, b [2] = 20, c [3] = 30.
struct Options {
  // The setting holds the options once they are added, and Options has no destructor to free them.
  // A test that takes one out with a Remove call deletes the returned object itself, after which
  // the matching pointer here dangles.
  GEnumAttribute e{5};
  GValueAttribute* a = new GValueAttribute(10, 1);
  GValueAttribute* b = new GValueAttribute(20, 2);
  GValueAttribute* c = new GValueAttribute(30, 3);
  Options() {
    e.Add(a);
    e.Add(b);
    e.Add(c);
  }
};

TEST(GEnumAttribute, FirstOptionFixesTheClassAndIsSelected) {
  GEnumAttribute e(5);
  EXPECT_EQ(e.GetSelected(), nullptr);
  EXPECT_EQ(e.GetOptionClass(), 0);
  auto* v = new GValueAttribute(1, 1);
  e.Add(v);
  EXPECT_EQ(e.GetOptionClass(), GValueAttribute::kClassId);
  EXPECT_EQ(e.GetSelected(), v);

  e.Add(new GStringAttribute("other class", 2));  // deleted
  e.Add(new GValueAttribute(1, 1));               // equal to v: deleted
  EXPECT_EQ(e.GetChildCount(), 1u);
  // Differs from v in value, so it is accepted as a second option. The selection stays on v: a
  // later addition does not move it.
  auto* w = new GValueAttribute(2, 2);
  e.Add(w);
  EXPECT_EQ(e.GetChildCount(), 2u);
  EXPECT_EQ(e.GetSelected(), v);
}

TEST(GEnumAttribute, RefusedFirstObjectLeavesNoTrace) {
  GEnumAttribute e(5);
  // The class must still be 0 after the refusal, as on a new setting, since the first accepted
  // option is what fixes it.
  e.Add(new GDisplayString(1, "not an attribute", ""));
  EXPECT_EQ(e.GetOptionClass(), 0);
  EXPECT_EQ(e.GetSelected(), nullptr);
  EXPECT_EQ(e.GetChildCount(), 0u);
}

TEST(GEnumAttribute, SelectionFollowsRemovesAndReplaces) {
  struct Case {
    const char* name;
    // A pointer to member, because the table is built before any Options exists; the loop applies
    // it to the fresh object of each case.
    GValueAttribute* Options::*selectFirst;
    std::function<void(Options&)> change;
    // Compared as text because a replacement may be an object whose address the table cannot know.
    const char* selected;  // by value: "10", "20", "30", "99" or "none"
  };
  const Case cases[] = {
      {"removing the selected selects the first remaining", &Options::b,
       [](Options& o) { delete o.e.Remove(o.b); }, "10"},
      {"removing the first selected selects the next first", &Options::a,
       [](Options& o) { delete o.e.RemoveByKey(1); }, "20"},
      {"removing an earlier option keeps the selected one", &Options::c,
       [](Options& o) { delete o.e.RemoveByClassId(763); }, "30"},
      {"removing a later option keeps the selected one", &Options::a,
       [](Options& o) { delete o.e.Remove(o.c); }, "10"},
      {"removing every option leaves none", &Options::b,
       [](Options& o) {
         // Selection passes along the way: removing a keeps b, removing b moves to c as the first
         // remaining, and removing c leaves null, reported as "none".
         delete o.e.Remove(o.a);
         delete o.e.Remove(o.b);
         delete o.e.Remove(o.c);
       },
       "none"},
      {"remove all leaves none", &Options::c, [](Options& o) { o.e.RemoveAll(); }, "none"},
      {"replacing the selected selects the replacement", &Options::b,
       [](Options& o) {
         // A local that dies when the lambda returns, while the value 99 is read afterwards, so
         // the setting has to hold a copy of its own.
         const GValueAttribute n(99, 2);
         o.e.ReplaceByKey(2, &n);
       },
       "99"},
      {"replacing through the iterator", &Options::a,
       [](Options& o) {
         // The iterator starts before the first child, so one Advance puts it on a, the selected
         // option. Had it landed on b, the selected value would still be 10.
         std::unique_ptr<GCompositeIterator> it(o.e.CreateIterator());
         it->Advance();
         it->ReplaceCurrent(new GValueAttribute(99, 1));
       },
       "99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o;
    GValueAttribute* first = o.*c.selectFirst;
    // Stops the test if the starting selection is not the intended one, as the outcome of the
    // change would then mean nothing.
    ASSERT_EQ(o.e.Select(first), first);
    c.change(o);
    const auto* s = static_cast<const GValueAttribute*>(o.e.GetSelected());
    EXPECT_EQ(s ? std::to_string(s->GetValue()) : "none", c.selected);
  }
}

TEST(GEnumAttribute, SelectMovesAndStopsAtTheEnds) {
  Options o;
  EXPECT_EQ(o.e.GetSelected(), o.a);
  o.e.SelectPrevious();
  EXPECT_EQ(o.e.GetSelected(), o.a);
  o.e.SelectNext();
  EXPECT_EQ(o.e.GetSelected(), o.b);
  // From b the first call reaches c and the second finds no further option and stays there;
  // stepping does not wrap round to a.
  o.e.SelectNext();
  o.e.SelectNext();
  EXPECT_EQ(o.e.GetSelected(), o.c);
  o.e.SelectPrevious();
  EXPECT_EQ(o.e.GetSelected(), o.b);

  // Select looks its argument up by equality and returns the setting's own option, so a temporary
  // object will do as the search value. Without a match it returns null and leaves the selection
  // alone.
  const GValueAttribute equalToC(30, 3);
  EXPECT_EQ(o.e.Select(&equalToC), o.c);
  const GValueAttribute absent(40, 4);
  EXPECT_EQ(o.e.Select(&absent), nullptr);
  EXPECT_EQ(o.e.GetSelected(), o.c);

  GEnumAttribute empty(1);
  empty.SelectNext();
  empty.SelectPrevious();
  EXPECT_EQ(empty.GetSelected(), nullptr);
}

TEST(GEnumAttribute, Equality) {
  Options x;
  Options y;  // equal options, first selected
  EXPECT_TRUE(x.e.IsEqualTo(&y.e));
  y.e.SelectNext();
  EXPECT_FALSE(x.e.IsEqualTo(&y.e));
  x.e.SelectNext();
  EXPECT_TRUE(x.e.IsEqualTo(&y.e));

  GEnumAttribute none1(5);
  GEnumAttribute none2(5);
  EXPECT_TRUE(none1.IsEqualTo(&none2));
  // Adding and then removing an option gives an empty setting whose option class stays fixed,
  // because removal does not set it back to 0.
  none1.Add(new GValueAttribute(1, 1));
  delete none1.Remove(none1.GetSelected());
  // No options and no selection either side, but the option class differs.
  EXPECT_FALSE(none1.IsEqualTo(&none2));

  // Built with the same number and just as empty, so only the kind of object can make the two
  // unequal.
  GAttributeComposite sameChildren(5);
  EXPECT_FALSE(none2.IsEqualTo(&sameChildren));
}

TEST(GEnumAttribute, CopiesAndMerges) {
  Options o;
  // Moves off the first option so that the two copies can be told apart: the clone keeps b, while
  // the deep copy starts again at its first option, value 10.
  o.e.SelectNext();
  std::unique_ptr<GEnumAttribute> clone(static_cast<GEnumAttribute*>(o.e.Clone()));
  EXPECT_EQ(clone->GetSelected(), o.b);  // same option object
  EXPECT_EQ(clone->GetOptionClass(), GValueAttribute::kClassId);

  std::unique_ptr<MPersistentObject> deep(o.e.DeepCopy());
  auto* copy = static_cast<GEnumAttribute*>(deep.get());
  ASSERT_EQ(copy->GetChildCount(), 3u);
  EXPECT_EQ(static_cast<GValueAttribute*>(copy->GetSelected())->GetValue(), 10);

  GEnumAttribute other(5);
  other.Add(new GValueAttribute(50, 50));
  o.e.MergeFrom(&other);  // does nothing
  EXPECT_EQ(o.e.GetChildCount(), 3u);

  struct Derived : GEnumAttribute {
    // The override must not show through GetTypeId, which still answers the base setting's id.
    RWClassID ClassId() const override { return 0x7302; }
  };
  EXPECT_EQ(Derived().GetTypeId(), GEnumAttribute::kClassId);
}

TEST(GEnumAttribute, RoundTripKeepsTheSelection) {
  Options o;
  // Selects the second option, since a restore that simply chose the first would otherwise pass.
  // The check below compares addresses: the restored selection must be the restored child at index
  // 1, not a separate equal object.
  o.e.SelectNext();
  for (StoredForm form : zktest::AllForms()) {
    SCOPED_TRACE(zktest::FormName(form));
    std::unique_ptr<RWCollectable> back(zktest::Restore(zktest::Save(o.e, form), form));
    auto* e = dynamic_cast<GEnumAttribute*>(back.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetSelected(), e->Children().TargetAt(1));
  }
}

// New options read over the old ones drop the old selection, also when the
// setting's own part does not follow them: it named an option that is gone.
TEST(GEnumAttribute, ReadingNewOptionsDropsTheSelection) {
  // A plain composite stores its children without any selection after them, which is the case
  // described above.
  GAttributeComposite stored(5);
  for (int16_t v : {40, 50, 60}) stored.Add(new GValueAttribute(v, static_cast<uint32_t>(v)));
  zktest::TempDir dir;
  const std::string path = dir.File("options");
  {
    // The block ends this file object's life before the same path is opened for reading.
    RWBinaryFile file(path.c_str(), "wb+");
    stored.WriteObjectToFile(file);
  }
  Options o;
  o.e.SelectNext();
  o.e.SelectNext();
  ASSERT_EQ(o.e.GetSelected(), o.c);
  RWBinaryFile file(path.c_str(), "rb");
  // Replaces the children of an object already in use, so o.a, o.b and o.c must not be followed
  // from here on.
  ReadIntoObjectFromFile(file, &o.e);
  ASSERT_EQ(o.e.GetChildCount(), 3u);
  EXPECT_EQ(o.e.Children().TargetAt(2)->GetKey(), 60u);
  EXPECT_EQ(o.e.GetSelected(), nullptr);
}

// Saves under the enumerated setting's class id with a selection of the
// test's choice: an object that is not one of the options.
struct ForgedEnum : GAttributeComposite {
  const RWCollectable* selection = nullptr;
  RWClassID ClassId() const override { return GEnumAttribute::kClassId; }
  // The order and widths written here have to match what the enumerated setting reads after its
  // composite part, and the stream version below must stay in step. Otherwise the restore would
  // fail for another reason than the selection.
  void WriteContentsToFile(RWBinaryFile& file) const override {
    GAttributeComposite::WriteContentsToFile(file);
    file.WriteULong(1);
    WriteObjectPointerToFile(file, selection);
    file.WriteUShort(GValueAttribute::kClassId);
  }
  void WriteContentsToStream(RWOutStream& stream) const override {
    GAttributeComposite::WriteContentsToStream(stream);
    stream.WriteULong(1);
    WriteObjectPointerToStream(stream, selection);
    stream.WriteUShort(GValueAttribute::kClassId);
  }
};

TEST(GEnumAttribute, RestoredSelectionMustBeAnOption) {
  ForgedEnum forged;
  forged.Add(new GValueAttribute(1, 1));
  // Equal to the stored option but a different object, so a check by equality would let it
  // through. The second choice, the forged setting itself, is an object already being restored
  // when the reference to it is met.
  const GValueAttribute stranger(1, 1);
  for (const RWCollectable* selection :
       {static_cast<const RWCollectable*>(&stranger), static_cast<const RWCollectable*>(&forged)}) {
    forged.selection = selection;
    for (StoredForm form : zktest::AllForms()) {
      SCOPED_TRACE(zktest::FormName(form));
      // The error count carries over between rounds, so it is cleared to let each one expect
      // exactly 1.
      RWClearInputErrors();
      bool clean = true;
      std::unique_ptr<RWCollectable> back(
          zktest::Restore(zktest::Save(forged, form), form, &clean));
      EXPECT_EQ(back, nullptr);
      EXPECT_FALSE(clean);
      EXPECT_EQ(RWInputErrorCount(), 1u);
    }
  }
}

}  // namespace enumattr_test
}  // namespace
