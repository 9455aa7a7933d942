// The form-to-tray database: queries over its associations, the order of
// assignments, and equality.
#include "config/formtray.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "config/valattr.h"

namespace {
namespace formtray_test {

constexpr int16_t kPlain = 11101;
// What the database answers for a media type when it has no association to take one from; an
// association with this and form 0 counts as a default one.
constexpr int16_t kUnspecified = 11913;

TEST(GFormToTrayDatabase, EmptyDatabaseAnswersTheDefaults) {
  const GFormToTrayDatabase db(82);
  // Tray numbers are not range checked by the queries: an unknown or negative one just gets the
  // defaults.
  for (int16_t tray : {1, 2, 7, -1}) {
    EXPECT_EQ(db.GetFormForTray(tray), 0);
    EXPECT_EQ(db.GetMediaTypeForTray(tray), kUnspecified);
    EXPECT_FALSE(db.HasTray(tray));
  }
  EXPECT_FALSE(db.HasNonDefaultAssignments());
  EXPECT_EQ(db.GetFirstNonDefaultForm(), 0);
  EXPECT_EQ(db.GetFirstNonDefaultMediaType(), kUnspecified);
  EXPECT_EQ(db.GetMediaTypeForForm(9), kUnspecified);
  EXPECT_EQ(db.GetFormForMediaType(kPlain), 0);
  // Form 0 is the default answer, yet looking it up finds nothing, as no association holds it.
  EXPECT_EQ(db.FindByForm(0), nullptr);
}

TEST(GFormToTrayDatabase, QueriesAfterAssignments) {
  GFormToTrayDatabase db;
  db.SetAssignment(2, 9, kPlain);
  // Form 9 is now in two trays with different media types, and kPlain will be in trays 2 and 4, so
  // the lookups below depend on the order of assignment: kPlain gives form 9 from tray 2, not form
  // 1 from tray 4.
  db.SetAssignment(3, 9, 11105);
  db.SetAssignment(4, 1, kPlain);
  EXPECT_EQ(db.GetFormForTray(2), 9);
  EXPECT_EQ(db.GetMediaTypeForTray(3), 11105);
  EXPECT_EQ(db.GetMediaTypeForForm(9), kPlain);  // the first association with form 9
  EXPECT_EQ(db.GetFormForMediaType(kPlain), 9);
  EXPECT_TRUE(db.IsFormAssigned(9));
  EXPECT_FALSE(db.IsFormAssigned(5));
  EXPECT_TRUE(db.IsMediaTypeAssigned(11105));
  EXPECT_TRUE(db.HasFormMediaPair(1, kPlain));
  // Both values are assigned, but in different trays; a pair counts only within one association.
  EXPECT_FALSE(db.HasFormMediaPair(1, 11105));
  EXPECT_TRUE(db.HasNonDefaultAssignments());
  EXPECT_EQ(db.GetFirstNonDefaultForm(), 9);
  EXPECT_EQ(db.GetFirstNonDefaultMediaType(), kPlain);
  ASSERT_NE(db.FindByTray(4), nullptr);
  EXPECT_EQ(db.FindByTray(4)->GetForm(), 1);
  EXPECT_EQ(db.FindByMediaType(11105)->GetTray(), 3);

  // Starts non-empty to show that CollectTrays appends and keeps what the caller already had.
  std::vector<int16_t> trays = {42};
  db.CollectTrays(trays);
  EXPECT_EQ(trays, (std::vector<int16_t>{42, 2, 3, 4}));
}

TEST(GFormToTrayDatabase, ReassignedTrayMovesToTheEnd) {
  GFormToTrayDatabase db;
  db.SetAssignment(1, 5, kPlain);
  db.SetAssignment(2, 6, kPlain);
  // The old association of tray 1 goes and a new one is appended, so the order becomes 2, 1 and
  // the count stays 2.
  db.SetAssignment(1, 7, kPlain);
  std::vector<int16_t> trays;
  db.CollectTrays(trays);
  EXPECT_EQ(trays, (std::vector<int16_t>{2, 1}));
  EXPECT_EQ(db.GetFormForTray(1), 7);
  EXPECT_EQ(db.GetAssociations()->GetChildCount(), 2u);
}

TEST(GFormToTrayDatabase, DefaultAssociationsAreNotAssignments) {
  GFormToTrayDatabase db;
  db.ResetTray(3);  // a tray without an association gets one with the defaults
  EXPECT_TRUE(db.HasTray(3));
  EXPECT_EQ(db.GetFormForTray(3), 0);
  EXPECT_EQ(db.GetMediaTypeForTray(3), kUnspecified);
  EXPECT_FALSE(db.HasNonDefaultAssignments());
  EXPECT_EQ(db.GetFirstNonDefaultForm(), 0);

  db.SetAssignment(4, 0, kPlain);  // only the media type differs
  EXPECT_TRUE(db.HasNonDefaultAssignments());
  // Form 0 here does not mean that nothing is assigned: tray 4 differs by its media type alone.
  // Use HasNonDefaultAssignments to tell the two apart.
  EXPECT_EQ(db.GetFirstNonDefaultForm(), 0);
  EXPECT_EQ(db.GetFirstNonDefaultMediaType(), kPlain);
  db.ResetTray(4);
  EXPECT_FALSE(db.HasNonDefaultAssignments());
}

TEST(GFormToTrayDatabase, RemovingTrays) {
  GFormToTrayDatabase db;
  db.SetAssignment(1, 5, kPlain);
  db.SetAssignment(2, 6, kPlain);
  // A result of 0 means no association had that tray, and the others are left as they were.
  EXPECT_EQ(db.RemoveTray(7), 0);
  EXPECT_EQ(db.GetAssociations()->GetChildCount(), 2u);
  EXPECT_NE(db.RemoveTray(1), 0);
  EXPECT_FALSE(db.HasTray(1));
  EXPECT_TRUE(db.HasTray(2));
  db.RemoveAll();
  // RemoveAll empties the list of associations, but the list object itself can still be used.
  EXPECT_EQ(db.GetAssociations()->GetChildCount(), 0u);
}

// A removed association that a clone still shares stays alive in the clone.
TEST(GFormToTrayDatabase, ClonesShareAssociations) {
  GFormToTrayDatabase db(82);
  db.SetAssignment(1, 5, kPlain);
  std::unique_ptr<GFormToTrayDatabase> clone(static_cast<GFormToTrayDatabase*>(db.Clone()));
  // The same object is in both databases, though each has its own list, so the removal below
  // shortens only the list of db.
  EXPECT_EQ(clone->FindByTray(1), db.FindByTray(1));
  EXPECT_NE(db.RemoveTray(1), 0);
  ASSERT_NE(clone->FindByTray(1), nullptr);
  EXPECT_EQ(clone->GetFormForTray(1), 5);
}

TEST(GFormToTrayDatabase, Equality) {
  GFormToTrayDatabase a(82), b(82);
  a.SetAssignment(1, 5, kPlain);
  a.SetAssignment(2, 6, kPlain);
  b.SetAssignment(2, 6, kPlain);
  b.SetAssignment(1, 5, kPlain);
  EXPECT_FALSE(a.IsEqualTo(&b));  // order counts
  // The reassignment moves tray 2 behind tray 1, turning the order 2, 1 into 1, 2, which is the
  // order in a.
  b.SetAssignment(2, 6, kPlain);
  EXPECT_TRUE(a.IsEqualTo(&b));
  // No associations on either side, so the number given to the constructor alone makes them
  // unequal.
  const GFormToTrayDatabase emptyA(82), emptyB(83);
  EXPECT_FALSE(emptyA.IsEqualTo(&emptyB));
  EXPECT_EQ(a.ApplyTo(nullptr), 1);

  // The arguments are tray, form and media type, in that order; x and y differ only in the last,
  // which is enough to make them unequal.
  const GFormToTrayAssociation x(1, 2, 3), y(1, 2, 4), z(1, 2, 3);
  EXPECT_TRUE(x.IsEqualTo(&z));
  EXPECT_FALSE(x.IsEqualTo(&y));
  EXPECT_EQ(x.GetTray(), 1);
  EXPECT_EQ(x.GetForm(), 2);
  EXPECT_EQ(x.GetMediaType(), 3);
}

}  // namespace formtray_test
}  // namespace
