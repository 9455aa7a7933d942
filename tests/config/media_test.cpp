// Media and the media pool: derived geometry, equality, the lookups by paper
// code, orientation and resolution, and the dispatch to a peripheral.
#include "config/media.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "config/valattr.h"
#include "support/recperiph.h"

namespace {
namespace media_test {

// Builds a medium with a fixed printable size of 4800 x 6200 and near margins of 150 and 200. The
// tests vary only paper code, orientation, resolution and page size.
GMedia* Medium(int16_t id, int32_t orientation, uint16_t x = 600, uint16_t y = 600,
               GShortPoint page = {5100, 6600}) {
  return new GMedia("Letter", page, {4800, 6200}, {150, 200}, orientation, id, x, y);
}

// The remainder of a negative angle is negative in C++ and needs one more turn: -361 leaves -1,
// giving 359, and INT_MIN leaves -128, giving 232. An exact multiple such as -360 must give 0, not
// 360.
TEST(NormalizeDegrees, BringsAnglesIntoOneTurn) {
  const struct {
    int32_t angle;
    int32_t expected;
  } cases[] = {{0, 0},    {90, 90},    {359, 359}, {360, 0},       {725, 5},      {-90, 270},
               {-360, 0}, {-361, 359}, {-1, 359},  {INT_MAX, 127}, {INT_MIN, 232}};
  for (const auto& c : cases) EXPECT_EQ(NormalizeDegrees(c.angle), c.expected) << c.angle;
}

TEST(GMedia, DefaultsAndGeometry) {
  const GMedia plain;
  EXPECT_EQ(plain.GetKey(), 190u);
  EXPECT_EQ(plain.GetXResolution(), 600);
  EXPECT_EQ(plain.GetYResolution(), 600);
  EXPECT_EQ(plain.GetMediaId(), 0);
  EXPECT_EQ(plain.GetPending(), 1);
  EXPECT_TRUE(plain.IsKindOf(1002) && plain.IsKindOf(753) && plain.IsKindOf(751));
  EXPECT_FALSE(plain.IsKindOf(1006));

  const std::unique_ptr<GMedia> letter(Medium(1, 0));
  // What the page has left after the near margin and the printable size: 5100 - 150 - 4800 = 150
  // and 6600 - 200 - 6200 = 200.
  EXPECT_EQ(letter->GetFarMargins(), GShortPoint(150, 200));
  // Near margin plus printable size: 150 + 4800 = 4950 and 200 + 6200 = 6400.
  EXPECT_EQ(letter->GetPrintableFarCorner(), GShortPoint(4950, 6400));
  GShortRect rect;
  letter->GetPrintableRect(rect);
  EXPECT_EQ(rect, (GShortRect{150, 200, 4950, 6400}));
  EXPECT_TRUE(letter->GetAltName()->IsEmpty());
  EXPECT_TRUE(letter->GetDeviceName()->IsEmpty());
}

TEST(GMedia, EveryFieldTakesPartInEquality) {
  const std::unique_ptr<GMedia> base(new GMedia("A4", {4960, 7015}, {4760, 6815}, {100, 100}, 0, 9,
                                                600, 600, 190, 3, "alt", "dev"));
  // Each variant changes exactly one constructor argument of the base, in argument order. A field
  // added to GMedia and its equality needs a variant here, or leaving it out of the comparison
  // goes unnoticed.
  const std::vector<GMedia> variants = {
      GMedia("A5", {4960, 7015}, {4760, 6815}, {100, 100}, 0, 9, 600, 600, 190, 3, "alt", "dev"),
      GMedia("A4", {4961, 7015}, {4760, 6815}, {100, 100}, 0, 9, 600, 600, 190, 3, "alt", "dev"),
      GMedia("A4", {4960, 7015}, {4760, 6816}, {100, 100}, 0, 9, 600, 600, 190, 3, "alt", "dev"),
      GMedia("A4", {4960, 7015}, {4760, 6815}, {101, 100}, 0, 9, 600, 600, 190, 3, "alt", "dev"),
      GMedia("A4", {4960, 7015}, {4760, 6815}, {100, 100}, 90, 9, 600, 600, 190, 3, "alt", "dev"),
      GMedia("A4", {4960, 7015}, {4760, 6815}, {100, 100}, 0, 8, 600, 600, 190, 3, "alt", "dev"),
      GMedia("A4", {4960, 7015}, {4760, 6815}, {100, 100}, 0, 9, 300, 600, 190, 3, "alt", "dev"),
      GMedia("A4", {4960, 7015}, {4760, 6815}, {100, 100}, 0, 9, 600, 300, 190, 3, "alt", "dev"),
      GMedia("A4", {4960, 7015}, {4760, 6815}, {100, 100}, 0, 9, 600, 600, 191, 3, "alt", "dev"),
      GMedia("A4", {4960, 7015}, {4760, 6815}, {100, 100}, 0, 9, 600, 600, 190, 4, "alt", "dev"),
      GMedia("A4", {4960, 7015}, {4760, 6815}, {100, 100}, 0, 9, 600, 600, 190, 3, "ALT", "dev"),
      GMedia("A4", {4960, 7015}, {4760, 6815}, {100, 100}, 0, 9, 600, 600, 190, 3, "alt", "DEV"),
  };
  for (size_t i = 0; i < variants.size(); ++i) {
    EXPECT_FALSE(base->IsEqualTo(&variants[i])) << "variant " << i;
    // Equality is checked from both sides, as each object runs its own comparison.
    EXPECT_FALSE(variants[i].IsEqualTo(base.get())) << "variant " << i;
  }
  const GMedia copy(*base);
  EXPECT_TRUE(copy.IsEqualTo(base.get()));
  EXPECT_EQ(copy.GetSerial(), base->GetSerial());
}

TEST(GMedia, AppliesItselfThroughHandleMedia) {
  zktest::RecordingPeripheral peripheral;
  GMedia media;
  // An answer other than 0 shows that ApplyTo() passes on what the handler returned.
  peripheral.AnswerFor(&media, 7);
  EXPECT_EQ(media.ApplyTo(&peripheral), 7);
  ASSERT_EQ(peripheral.Calls().size(), 1u);
  EXPECT_EQ(peripheral.Calls()[0], (zktest::HandlerCall{"HandleMedia", &media}));
}

// Each option misses the request in a different way: the first by orientation, the second by both
// resolutions, the third by the y resolution alone.
TEST(GMediaPool, FindMediaOnEmptyOrNonMatchingPools) {
  GMediaPool pool(189);
  EXPECT_EQ(pool.FindMedia(1, 0, 600), nullptr);
  pool.Add(Medium(1, 90));
  pool.Add(Medium(1, 0, 300, 300));
  pool.Add(Medium(1, 0, 600, 300));
  EXPECT_EQ(pool.FindMedia(1, 0, 600, 600), nullptr);
  EXPECT_EQ(pool.FindMedia(2, 90, 600), nullptr);
}

TEST(GMediaPool, FindMediaTakesTheFirstWithOrientationAndResolution) {
  GMediaPool pool(189);
  GMedia* upright = Medium(1, 0);
  GMedia* turned = Medium(1, 90);
  // Matches the same request as the option before it, but has another page size and so is not
  // equal to it. Both stay in the pool, and the order of adding decides which one is found.
  GMedia* turnedAgain = Medium(1, 90, 600, 600, {6600, 5100});
  GMedia* fine = Medium(1, 90, 1200, 1200);
  GMedia* other = Medium(2, 90);
  for (GMedia* m : {upright, turned, turnedAgain, fine, other}) pool.Add(m);
  ASSERT_EQ(pool.GetChildCount(), 5u);

  EXPECT_EQ(pool.FindMedia(1, 90, 600), turned);
  EXPECT_EQ(pool.FindMedia(1, 0, 600, 600), upright);
  EXPECT_EQ(pool.FindMedia(1, 90, 1200), fine);
  EXPECT_EQ(pool.FindMedia(2, 90, 600, 600), other);
}

TEST(GMediaPool, NegativePageSizesAreNeverFound) {
  GMediaPool pool;
  // Code, orientation and resolution all match the request below; the width of -1 alone keeps the
  // option from being found.
  pool.Add(Medium(3, 0, 600, 600, {-1, 6600}));
  EXPECT_EQ(pool.FindMedia(3, 0, 600), nullptr);
}

TEST(GMediaPool, IteratorBoundsAreInclusive) {
  GMediaPool pool;
  GMedia* small = Medium(1, 0, 600, 600, {100, 200});
  GMedia* middle = Medium(2, 0, 600, 600, {300, 400});
  GMedia* large = Medium(3, 0, 600, 600, {500, 600});
  for (GMedia* m : {small, middle, large}) pool.Add(m);

  // The smallest page lies exactly on the lower bound and the middle one exactly on the upper
  // bound, so both are returned; 500 x 600 lies outside.
  std::unique_ptr<GMediaIterator> it(pool.CreateMediaIterator(0, 600, 600, {100, 200}, {300, 400}));
  std::vector<MPersistentObject*> seen;
  while (it->Advance()) seen.push_back(it->Current());
  EXPECT_EQ(seen, (std::vector<MPersistentObject*>{small, middle}));

  // After the end the walk starts again from the first option.
  ASSERT_TRUE(it->Advance());
  EXPECT_EQ(it->Current(), small);
  // Without the reset the next step would go on to the middle page instead of returning to the
  // small one.
  it->Reset();
  ASSERT_TRUE(it->Advance());
  EXPECT_EQ(it->CurrentMedia(), small);

  // The bounds leave the height open and miss the widths 100 and 300 by one each, so the width
  // alone rules out all three options.
  std::unique_ptr<GMediaIterator> none(
      pool.CreateMediaIterator(0, 600, 600, {101, 0}, {299, 32767}));
  EXPECT_FALSE(none->Advance());
}

// A pool restored from data can hold options of another class; lookups pass
// over them.
TEST(GMediaPool, OptionsThatAreNotMediaArePassedOver) {
  GMediaPool pool;
  pool.Add(Medium(1, 0));
  GMedia* second = Medium(1, 0, 600, 600, {5000, 6600});
  pool.Add(second);
  std::unique_ptr<GCompositeIterator> it(pool.CreateIterator());
  ASSERT_TRUE(it->Advance());
  // Puts a plain value in the place of the first medium, under the default key of a medium, so the
  // key does not give it away. Advance() has to come first, as it makes an option current.
  it->ReplaceCurrent(new GValueAttribute(1, 190));
  ASSERT_EQ(pool.GetChildCount(), 2u);
  EXPECT_EQ(pool.FindMedia(1, 0, 600), second);
}

}  // namespace media_test
}  // namespace
