// Custom paper sizes: the unit converter, pixel sizes, equality across units
// and the medium made from a custom size for a resolution and orientation.
#include "config/custmed.h"

#include <gtest/gtest.h>

#include <memory>

#include "config/attrcomp.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/margins.h"
#include "config/media.h"
#include "config/valattr.h"

namespace {
namespace custmed_test {

// Checks the arithmetic and layout rules for custom paper: rounded unit conversion, pixel sizes at
// a resolution, equality across units and the medium built from a size. The medium tests first
// build a small configuration holding either a margin pool or a group of margin settings, then
// pass it with an upright sheet size to a creation function and compare page, origin and extent in
// pixels. Configurations are heap objects held by a GCountedPtr, while the returned media are
// owned by the caller and go into a unique_ptr. Orientations 90 and 270 swap the axes of the page.
TEST(RoundedDivide, HalvesGoUp) {
  // 0xFFFFFFFF / 2 is 2147483647.5 and must give 0x80000000, so adding half the divisor in 32 bits
  // would wrap and fail here. A zero divisor answers 0 instead of dividing.
  const struct {
    uint32_t n, d, expected;
  } cases[] = {{3, 2, 2},
               {1, 2, 1},
               {5, 4, 1},
               {6, 4, 2},
               {7, 5, 1},
               {8, 5, 2},
               {12, 5, 2},
               {13, 5, 3},
               {0xFFFFFFFFu, 1, 0xFFFFFFFFu},
               {0xFFFFFFFFu, 2, 0x80000000u},
               {10, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(RoundedDivide(c.n, c.d), c.expected) << c.n << "/" << c.d;
}

// Letter (8.5 x 11 in) and A4 (210 x 297 mm) in every unit, and the halves.
TEST(ConvertUnits, EveryPairOfUnits) {
  // The rows show the scale of the codes: 0 is 0.01 inch, 1 is a millimetre, 2 is 0.0001 inch and
  // 3 is a micrometre. Among the halves, 25 units of 0.0001 inch are 63.5 micrometres and become
  // 64, while 24 units are 60.96 and become 61.
  const struct {
    int32_t from, to;
    GSizePair value, expected;
  } cases[] = {
      {0, 1, {850, 1100}, {216, 279}},
      {0, 2, {850, 1100}, {85000, 110000}},
      {0, 3, {850, 1100}, {215900, 279400}},
      {1, 0, {210, 297}, {827, 1169}},
      {1, 2, {210, 297}, {82677, 116929}},
      {1, 3, {210, 297}, {210000, 297000}},
      {2, 0, {85000, 110000}, {850, 1100}},
      {2, 1, {85000, 110000}, {216, 279}},
      {2, 3, {85000, 110000}, {215900, 279400}},
      {3, 0, {215900, 279400}, {850, 1100}},
      {3, 1, {215900, 279400}, {216, 279}},
      {3, 2, {215900, 279400}, {85000, 110000}},
      // Halves up.
      {2, 0, {150, 149}, {2, 1}},
      {3, 1, {1500, 1499}, {2, 1}},
      {2, 3, {25, 24}, {64, 61}},
      {1, 0, {127, 0}, {500, 0}},
      // Equal or unknown units leave the values.
      {2, 2, {7, 9}, {7, 9}},
      {4, 0, {7, 9}, {7, 9}},
      {0, -1, {7, 9}, {7, 9}},
  };
  for (const auto& c : cases) {
    // Starts from values no row expects in full, so the rows for equal or unknown units also prove
    // that the input is written to the result and the old content is not just left there.
    GSizePair result{1, 1};
    ConvertUnits(result, c.from, c.to, c.value);
    EXPECT_EQ(result, c.expected) << c.from << " -> " << c.to << " of " << c.value.width;
  }
}

TEST(GCustomMediaSize, PixelsAtAResolution) {
  const GCustomMediaSize letter(256, "Letter", kUnitHundredthInch, 850, 1100, 0);
  EXPECT_EQ(letter.ToPixels(600, 600), (GSizePair{5100, 6600}));
  // The x resolution applies to the width and the y resolution to the height: 8.5 x 300 = 2550 and
  // 11 x 1200 = 13200.
  EXPECT_EQ(letter.ToPixels(300, 1200), (GSizePair{2550, 13200}));
  const GCustomMediaSize a4(257, "A4", kUnitMillimetre, 210, 297, 0);
  // 210 mm at 600 is 4960.6 pixels and 297 mm is 7015.7, so the fraction is cut here, unlike in
  // ConvertUnits. Going through hundredths of an inch would be too coarse: 827 x 6 gives 4962.
  EXPECT_EQ(a4.ToPixels(600, 600), (GSizePair{4960, 7015}));
  EXPECT_EQ(a4.GetSizeIn(kUnitHundredthInch), (GSizePair{827, 1169}));
  EXPECT_EQ(a4.GetSize(), (GSizePair{210, 297}));
}

TEST(GCustomMediaSize, FromPixels) {
  const GCustomMediaSize inches(1, "px", 600, 600, kUnitHundredthInch, 5100, 6600, 3);
  EXPECT_EQ(inches.GetUnit(), kUnitHundredthInch);
  EXPECT_EQ(inches.GetSize(), (GSizePair{850, 1100}));
  // The two resolutions are applied separately: 5100 / 600 is 8.5 inches or 215900 micrometres,
  // and 3300 / 300 is 11 inches or 279400.
  const GCustomMediaSize microns(1, "px", 600, 300, kUnitMicrometre, 5100, 3300, 3);
  EXPECT_EQ(microns.GetUnit(), kUnitMicrometre);
  EXPECT_EQ(microns.GetSize(), (GSizePair{215900, 279400}));
  // No division by a zero resolution.
  const GCustomMediaSize broken(1, "px", 0, 600, kUnitHundredthInch, 5100, 6600, 3);
  // Only the side with the zero resolution becomes 0; the height is still worked out as 6600 / 600
  // = 11 inches.
  EXPECT_EQ(broken.GetSize(), (GSizePair{0, 1100}));
}

TEST(GCustomMediaSize, SetUnitConvertsAndSetDoesNot) {
  GCustomMediaSize size(1, "x", kUnitHundredthInch, 850, 1100, 0);
  // The conversion rounds the stored numbers, so it can't be undone exactly: 1100 hundredths
  // become 279 mm, and 279 mm would turn back into 1098.
  size.SetUnit(kUnitMillimetre);
  EXPECT_EQ(size.GetUnit(), kUnitMillimetre);
  EXPECT_EQ(size.GetSize(), (GSizePair{216, 279}));
  size.Set(kUnitTenThousandthInch, 5, 6);
  EXPECT_EQ(size.GetSize(), (GSizePair{5, 6}));
  // Replaces the two numbers only; they are taken in the unit left by the Set call before.
  size.SetSizePair({7, 8});
  EXPECT_EQ(size.GetUnit(), kUnitTenThousandthInch);
  EXPECT_EQ(size.GetSize(), (GSizePair{7, 8}));
}

TEST(GCustomMediaSize, EqualityComparesSizesAcrossUnits) {
  const GCustomMediaSize inches(5, "Mine", kUnitHundredthInch, 850, 1100, 276);
  const GCustomMediaSize microns(5, "Mine", kUnitMicrometre, 215900, 279400, 276);
  // Asked from both sides, so the answer must not depend on which of the two units the left
  // operand holds.
  EXPECT_TRUE(inches.IsEqualTo(&microns));
  EXPECT_TRUE(microns.IsEqualTo(&inches));
  // From here on, one property besides the unit differs from the first size: the name, then the
  // key, then the id, then the width by a single hundredth of an inch. Each alone is enough to
  // make the sizes unequal.
  const GCustomMediaSize renamed(5, "Other", kUnitMicrometre, 215900, 279400, 276);
  EXPECT_FALSE(inches.IsEqualTo(&renamed));
  const GCustomMediaSize otherKey(5, "Mine", kUnitMicrometre, 215900, 279400, 277);
  EXPECT_FALSE(inches.IsEqualTo(&otherKey));
  const GCustomMediaSize otherId(6, "Mine", kUnitHundredthInch, 850, 1100, 276);
  EXPECT_FALSE(inches.IsEqualTo(&otherId));
  const GCustomMediaSize wider(5, "Mine", kUnitHundredthInch, 851, 1100, 276);
  EXPECT_FALSE(inches.IsEqualTo(&wider));
  EXPECT_EQ(GCustomMediaSize(inches).ApplyTo(nullptr), 0);
}

// ------------------------------------------------------------ custom media

MarginRecord Record(uint32_t upright, uint32_t turned) {
  MarginRecord r;
  r.SetGroup(0, upright, upright, upright, upright);
  r.SetGroup(1, turned, turned * 2, turned, turned * 2);
  r.SetGroup(2, 1, 1, 1, 1);
  r.SetGroup(3, 1, 1, 1, 1);
  return r;
}

// A null record leaves the pool in the configuration but empty, which is a different case from a
// configuration without a pool. The caller takes over the returned object.
GConfiguration* WithMarginPool(const MarginRecord* record) {
  auto* config = new GConfiguration(198);
  auto* pool = new GMarginPool;
  if (record) pool->AddRecord(record);
  config->Add(pool);
  return config;
}

// Margins of the upright sheet in 0.0001 inch: left, top, right, bottom.
GConfiguration* WithMarginSettings(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  auto* config = new GConfiguration(198);
  // The lookup goes by these keys: 331 for the group and 332 to 335 for left, top, right and
  // bottom. A test below removes 335 to make the group incomplete.
  auto* group = new GAttributeComposite(331);
  group->Add(new GValueAttribute(left, 332));
  group->Add(new GValueAttribute(top, 333));
  group->Add(new GValueAttribute(right, 334));
  group->Add(new GValueAttribute(bottom, 335));
  config->Add(group);
  return config;
}

// All three are in pixels. Origin plus extent plus the far margin must add up to the page, as in
// 100 + 4900 + 100 = 5100.
struct Expected {
  GShortPoint page, origin, extent;
};

// The assertion keeps a null medium from being dereferenced below. It leaves this helper only, not
// the test that called it.
void ExpectMedium(const GMedia* media, const Expected& e) {
  ASSERT_NE(media, nullptr);
  EXPECT_EQ(*media->GetPageSize(), e.page);
  EXPECT_EQ(*media->GetPrintableOrigin(), e.origin);
  EXPECT_EQ(*media->GetPrintableExtent(), e.extent);
}

const GCustomMediaSize kLetter(0x4000, "Custom", kUnitHundredthInch, 850, 1100, 0);

TEST(CustomMedia, MarginRecordForEachOrientation) {
  const MarginRecord record = Record(4233, 12700);  // 1/6 inch; 1/2 and 1 inch
  const GCountedPtr config(WithMarginPool(&record));

  const std::unique_ptr<GMedia> upright(
      CreateCustomMediaForOrientation(kLetter, config.Get(), 600, 600, 0));
  // 4233 micrometres at 600 are 99.99 pixels and count as 100, so margins are rounded where the
  // page size is cut. The extent loses both sides: 5100 - 200 and 6600 - 200.
  ExpectMedium(upright.get(), {{5100, 6600}, {100, 100}, {4900, 6400}});
  EXPECT_EQ(*upright->GetName(), "Custom");
  EXPECT_EQ(upright->GetMediaId(), 0x4000);
  // The medium gets key 190 of its own; the key of the size, 0 here, is not passed on, unlike its
  // name and id.
  EXPECT_EQ(upright->GetKey(), 190u);
  EXPECT_EQ(upright->GetOrientation(), 0);
  EXPECT_EQ(upright->GetExtraCode(), 0);
  EXPECT_TRUE(upright->GetAltName()->IsEmpty() && upright->GetDeviceName()->IsEmpty());

  // The 90-degree group: left and right 1/2 inch, top and bottom 1 inch.
  const std::unique_ptr<GMedia> turned(
      CreateCustomMediaForOrientation(kLetter, config.Get(), 600, 600, 90));
  // The record's group already describes the turned page, so its margins are not rotated again:
  // 12700 micrometres are 300 pixels at the left, 25400 are 600 at the top, leaving 6600 - 600 and
  // 5100 - 1200.
  ExpectMedium(turned.get(), {{6600, 5100}, {300, 600}, {6000, 3900}});
  EXPECT_EQ(turned->GetOrientation(), 90);

  // No group for 45 degrees: no margins, and the margin settings are not
  // consulted either.
  const std::unique_ptr<GMedia> odd(
      CreateCustomMediaForOrientation(kLetter, config.Get(), 600, 600, 45));
  ExpectMedium(odd.get(), {{5100, 6600}, {0, 0}, {5100, 6600}});
}

TEST(CustomMedia, MarginPoolWithoutRecordsGivesNoMargins) {
  const GCountedPtr config(WithMarginPool(nullptr));
  config->Add(WithMarginSettings(1000, 1000, 1000, 1000));
  const std::unique_ptr<GMedia> media(
      CreateCustomMediaForOrientation(kLetter, config.Get(), 600, 600, 0));
  // An empty pool still counts as a pool. The settings of 1000 would mean 60 pixels, but the
  // expected origin is 0.
  ExpectMedium(media.get(), {{5100, 6600}, {0, 0}, {5100, 6600}});
}

TEST(CustomMedia, MarginSettingsTurnWithThePage) {
  const GCountedPtr config(WithMarginSettings(1000, 2000, 3000, 4000));  // 60, 120, 180, 240 px
  // The settings describe the upright sheet and have to be rotated with it. At 90 degrees the
  // upright top becomes the left margin, right becomes top, bottom becomes right and left becomes
  // bottom: the origin is 120, 180 and the extent 6600 - 120 - 240 = 6240 by 5100 - 180 - 60 =
  // 4860.
  const struct {
    int32_t orientation;
    Expected expected;
  } cases[] = {
      {0, {{5100, 6600}, {60, 120}, {4860, 6240}}},
      {90, {{6600, 5100}, {120, 180}, {6240, 4860}}},
      {180, {{5100, 6600}, {180, 240}, {4860, 6240}}},
      {270, {{6600, 5100}, {240, 60}, {6240, 4860}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    const std::unique_ptr<GMedia> media(
        CreateCustomMediaForOrientation(kLetter, config.Get(), 600, 600, c.orientation));
    ExpectMedium(media.get(), c.expected);
  }
}

TEST(CustomMedia, IncompleteOrMissingMarginsGiveTheWholePage) {
  const GCountedPtr incomplete(WithMarginSettings(1000, 1000, 1000, 1000));
  // RemoveByKey hands the removed attribute back, so it is deleted here. With one of four margins
  // gone the other three are not used either: the origin is 0, not 60.
  delete incomplete->FindByKey(331)->RemoveByKey(335);
  // The cast gives both entries the same pointer type, which a braced list in a range loop needs;
  // a bare nullptr would not compile.
  for (const MPersistentObject* config :
       {incomplete.Get(), static_cast<MPersistentObject*>(nullptr)}) {
    const std::unique_ptr<GMedia> media(
        CreateCustomMediaForOrientation(kLetter, config, 600, 600, 0));
    ExpectMedium(media.get(), {{5100, 6600}, {0, 0}, {5100, 6600}});
  }
}

// Turned pages at a resolution whose x and y differ: the page's x is the
// sheet's height in x pixels.
TEST(CustomMedia, TurnedPageAtUnequalResolution) {
  const MarginRecord record = Record(4233, 12700);
  const GCountedPtr config(WithMarginPool(&record));
  const std::unique_ptr<GMedia> media(
      CreateCustomMediaForOrientation(kLetter, config.Get(), 300, 600, 90));
  // 11 in x 300, 8.5 in x 600; margins 1/2 in at 300 and 1 in at 600.
  ExpectMedium(media.get(), {{3300, 5100}, {150, 600}, {3000, 3900}});
  // The resolutions are reported as they were passed in; turning the page swaps its sides but not
  // these.
  EXPECT_EQ(media->GetXResolution(), 300);
  EXPECT_EQ(media->GetYResolution(), 600);
}

TEST(CustomMedia, FromTheJobState) {
  const MarginRecord record = Record(4233, 12700);
  const GCountedPtr config(WithMarginPool(&record));
  // The job holds a nested state 249 with the x resolution under 323 and the y resolution under
  // 324. The orientation, key 265, belongs directly to the job and is added only after the first
  // two checks.
  GState job(246);
  auto* resolution = new GState(249);
  resolution->Add(new GValueAttribute(300, 323));
  resolution->Add(new GValueAttribute(600, 324));
  job.Add(resolution);

  // Without an orientation there is no medium.
  EXPECT_EQ(CreateCustomMediaForJob(kLetter, &job, config.Get()), nullptr);
  EXPECT_EQ(CreateCustomMediaForResolution(kLetter, &job, config.Get(), 600, 600), nullptr);

  job.Add(new GValueAttribute(90, 265));
  const std::unique_ptr<GMedia> forJob(CreateCustomMediaForJob(kLetter, &job, config.Get()));
  ExpectMedium(forJob.get(), {{3300, 5100}, {150, 600}, {3000, 3900}});
  // The resolution passed in wins over the 300 x 600 of the job, while the orientation of 90 still
  // comes from the job.
  const std::unique_ptr<GMedia> forResolution(
      CreateCustomMediaForResolution(kLetter, &job, config.Get(), 600, 600));
  ExpectMedium(forResolution.get(), {{6600, 5100}, {300, 600}, {6000, 3900}});

  // The opposite gap: an orientation of 0 is present and valid, but without state 249 there is no
  // resolution to size the page with.
  GState noResolution(246);
  noResolution.Add(new GValueAttribute(0, 265));
  EXPECT_EQ(CreateCustomMediaForJob(kLetter, &noResolution, config.Get()), nullptr);
}

}  // namespace custmed_test
}  // namespace
