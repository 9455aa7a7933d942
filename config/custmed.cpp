#include "config/custmed.h"

#include "config/margins.h"
#include "config/media.h"
#include "config/valattr.h"

RW_DEFINE_COLLECTABLE(GCustomMediaSize, GCustomMediaSize::kClassId, "GCustomMediaSize")

namespace {

// Configuration and job-state keys.
constexpr uint32_t kMarginPoolKey = 959;
constexpr uint32_t kMarginGroupKey = 331;
constexpr uint32_t kLeftMarginKey = 332;
constexpr uint32_t kTopMarginKey = 333;
constexpr uint32_t kRightMarginKey = 334;
constexpr uint32_t kBottomMarginKey = 335;
constexpr uint32_t kResolutionGroupKey = 249;
constexpr uint32_t kXResolutionKey = 323;
constexpr uint32_t kYResolutionKey = 324;
constexpr uint32_t kOrientationKey = 265;

bool ValidUnit(int32_t unit) { return unit >= 0 && unit <= 3; }

// Factor and divisor from one unit to another, by [from][to]: every unit
// is a whole number of 1/50000 mm (0.01 inch 12700, millimetre 50000,
// 0.0001 inch 127, 0.001 mm 50). Products are formed in 32 bits, wrapping,
// then divided to the nearest.
constexpr uint32_t kScale[4][4][2] = {
    {{1, 1}, {12700, 50000}, {100, 1}, {12700, 50}},
    {{50000, 12700}, {1, 1}, {50000, 127}, {1000, 1}},
    {{1, 100}, {127, 50000}, {1, 1}, {127, 50}},
    {{50, 12700}, {1, 1000}, {50, 127}, {1, 1}},
};

uint32_t Convert(uint32_t v, int32_t from, int32_t to) {
  const uint32_t* scale = kScale[from][to];
  return RoundedDivide(v * scale[0], scale[1]);
}

// A length in 0.0001 inch as pixels at a resolution, truncating.
uint32_t Pixels(uint32_t tenThousandths, uint16_t resolution) {
  return tenThousandths * resolution / 10000u;
}

// The four margins of a page, each in the unit given.
struct Margins {
  uint32_t left = 0;
  uint32_t top = 0;
  uint32_t right = 0;
  uint32_t bottom = 0;
  int32_t unit = kUnitHundredthInch;
};

int16_t ValueOf(const MPersistentObject* group, uint32_t key, bool& found) {
  const auto* value = group ? dynamic_cast<const GValueAttribute*>(group->FindByKey(key)) : nullptr;
  if (!value) {
    found = false;
    return 0;
  }
  return value->GetValue();
}

// The page's margins for the orientation: from record 0 of the margin pool,
// whose groups are already given per orientation; else from the margin
// settings of group 331, which describe the upright sheet and are turned
// with it (an orientation of 90 degrees is the upright sheet turned
// counter-clockwise).
Margins FindMargins(const MPersistentObject* configuration, int32_t orientation) {
  Margins m;
  if (!configuration) return m;
  if (const MPersistentObject* found = configuration->FindByKey(kMarginPoolKey)) {
    const auto* pool = dynamic_cast<const GMarginPool*>(found);
    const MarginRecord* record = pool ? pool->GetRecord(0) : nullptr;
    if (!record || orientation < 0 || orientation > 270 || orientation % 90 != 0) return m;
    const uint32_t group = static_cast<uint32_t>(orientation / 90);
    m = {record->Left(group), record->Top(group), record->Right(group), record->Bottom(group),
         kUnitMicrometre};
    return m;
  }
  const MPersistentObject* group = configuration->FindByKey(kMarginGroupKey);
  if (!group) return m;
  bool complete = true;
  // The settings hold signed 16-bit values: sign-extended.
  const auto margin = [&](uint32_t key) {
    return static_cast<uint32_t>(static_cast<int32_t>(ValueOf(group, key, complete)));
  };
  const uint32_t left = margin(kLeftMarginKey);
  const uint32_t top = margin(kTopMarginKey);
  const uint32_t right = margin(kRightMarginKey);
  const uint32_t bottom = margin(kBottomMarginKey);
  if (!complete) return m;
  switch (orientation) {
    case 90:
      m = {top, right, bottom, left, kUnitTenThousandthInch};
      break;
    case 180:
      m = {right, bottom, left, top, kUnitTenThousandthInch};
      break;
    case 270:
      m = {bottom, left, top, right, kUnitTenThousandthInch};
      break;
    default:
      m = {left, top, right, bottom, kUnitTenThousandthInch};
      break;
  }
  return m;
}

// A 16-bit setting found anywhere below the job state.
bool FindSetting(const MPersistentObject* state, uint32_t key, int16_t& value) {
  const auto* setting =
      state ? dynamic_cast<const GValueAttribute*>(state->FindByKey(key)) : nullptr;
  if (!setting) return false;
  value = setting->GetValue();
  return true;
}

}  // namespace

uint32_t RoundedDivide(uint32_t numerator, uint32_t divisor) {
  if (divisor == 0) return 0;
  uint32_t quotient = numerator / divisor;
  const uint32_t remainder = numerator % divisor;
  const uint32_t half = (divisor % 2 != 0) ? (divisor - 1) / 2 : divisor / 2 - 1;
  if (remainder > half) ++quotient;
  return quotient;
}

void ConvertUnits(GSizePair& result, int32_t fromUnit, int32_t toUnit, const GSizePair& value) {
  if (!ValidUnit(fromUnit) || !ValidUnit(toUnit) || fromUnit == toUnit) {
    result = value;
    return;
  }
  result = {Convert(value.width, fromUnit, toUnit), Convert(value.height, fromUnit, toUnit)};
}

// ------------------------------------------------------------ GCustomMediaSize

GCustomMediaSize::GCustomMediaSize(int16_t id, const RWCString& name, int32_t unit, uint32_t width,
                                   uint32_t height, uint32_t key)
    : GAttribute(key), id_(id), name_(name), unit_(unit), width_(width), height_(height) {}

// A zero resolution gives a zero length rather than a division by zero.
GCustomMediaSize::GCustomMediaSize(int16_t id, const RWCString& name, uint16_t xResolution,
                                   uint16_t yResolution, int32_t unit, uint32_t widthPixels,
                                   uint32_t heightPixels, uint32_t key)
    : GAttribute(key), id_(id), name_(name) {
  width_ = xResolution ? widthPixels * 100u / xResolution : 0;
  height_ = yResolution ? heightPixels * 100u / yResolution : 0;
  unit_ = kUnitHundredthInch;
  SetUnit(unit);
}

GCustomMediaSize::~GCustomMediaSize() = default;

bool GCustomMediaSize::IsKindOf(RWClassID id) const {
  return id == kClassId || GAttribute::IsKindOf(id);
}

uint16_t GCustomMediaSize::ApplyTo(GPeripheral*) { return 0; }

GSizePair GCustomMediaSize::GetSizeIn(int32_t unit) const {
  if (unit == unit_) return GetSize();
  GSizePair converted;
  ConvertUnits(converted, unit_, unit, GetSize());
  return converted;
}

GSizePair GCustomMediaSize::ToPixels(uint32_t xResolution, uint32_t yResolution) const {
  const GSizePair size = GetSizeIn(kUnitTenThousandthInch);
  return {size.width * xResolution / 10000u, size.height * yResolution / 10000u};
}

void GCustomMediaSize::SetUnit(int32_t unit) {
  const GSizePair size = GetSizeIn(unit);
  unit_ = unit;
  SetSizePair(size);
}

bool GCustomMediaSize::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* c = dynamic_cast<const GCustomMediaSize*>(other);
  if (!c || ClassId() != other->ClassId() || !GAttribute::IsEqualTo(other) || id_ != c->id_ ||
      !(name_ == c->name_)) {
    return false;
  }
  if (unit_ == c->unit_) return GetSize() == c->GetSize();
  return GetSizeIn(kUnitMicrometre) == c->GetSizeIn(kUnitMicrometre);
}

ZK_DEFINE_STORED_FIELDS(GCustomMediaSize, GAttribute)

// The fields change only when the whole record was read.
template <class Ar>
void GCustomMediaSize::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  ar(id_, name_, unit_, width_, height_);
}

// ------------------------------------------------------------- custom media

// Everything is worked out in the frame of the turned page at the medium's
// own resolution: for 90 and 270 degrees the page's x is the sheet's height
// in x pixels and its y the sheet's width in y pixels, so that a resolution
// whose x and y differ still gives the right page.
GMedia* CreateCustomMediaForOrientation(const GCustomMediaSize& size,
                                        const MPersistentObject* configuration, int16_t xResolution,
                                        int16_t yResolution, int32_t orientation) {
  const auto x = static_cast<uint16_t>(xResolution);
  const auto y = static_cast<uint16_t>(yResolution);
  GSizePair sheet = size.GetSizeIn(kUnitTenThousandthInch);
  if (orientation == 90 || orientation == 270) sheet = {sheet.height, sheet.width};
  const GShortPoint page(static_cast<int16_t>(Pixels(sheet.width, x)),
                         static_cast<int16_t>(Pixels(sheet.height, y)));

  const Margins m = FindMargins(configuration, orientation);
  GSizePair nearMargins, farMargins;
  ConvertUnits(nearMargins, m.unit, kUnitTenThousandthInch, {m.left, m.top});
  ConvertUnits(farMargins, m.unit, kUnitTenThousandthInch, {m.right, m.bottom});
  const GShortPoint origin(static_cast<int16_t>(Pixels(nearMargins.width, x)),
                           static_cast<int16_t>(Pixels(nearMargins.height, y)));
  const GShortPoint far(static_cast<int16_t>(Pixels(farMargins.width, x)),
                        static_cast<int16_t>(Pixels(farMargins.height, y)));
  const GShortPoint extent(static_cast<int16_t>(page.x - origin.x - far.x),
                           static_cast<int16_t>(page.y - origin.y - far.y));

  return new GMedia(*size.GetName(), page, extent, origin, orientation, size.GetId(), x, y,
                    GMedia::kDefaultKey);
}

GMedia* CreateCustomMediaForJob(const GCustomMediaSize& size, const MPersistentObject* jobState,
                                const MPersistentObject* configuration) {
  const MPersistentObject* group = jobState ? jobState->FindByKey(kResolutionGroupKey) : nullptr;
  int16_t x = 0, y = 0, orientation = 0;
  if (!FindSetting(group, kXResolutionKey, x) || !FindSetting(group, kYResolutionKey, y) ||
      !FindSetting(jobState, kOrientationKey, orientation)) {
    return nullptr;
  }
  return CreateCustomMediaForOrientation(size, configuration, x, y, orientation);
}

GMedia* CreateCustomMediaForResolution(const GCustomMediaSize& size,
                                       const MPersistentObject* jobState,
                                       const MPersistentObject* configuration, int16_t xResolution,
                                       int16_t yResolution) {
  int16_t orientation = 0;
  if (!FindSetting(jobState, kOrientationKey, orientation)) return nullptr;
  return CreateCustomMediaForOrientation(size, configuration, xResolution, yResolution,
                                         orientation);
}
