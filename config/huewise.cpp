/*
 * Implements two colour-adjustment attributes, a basic one with two rows of three bytes and an
 * enhanced one that adds its own two rows and two single bytes, plus the functions that read them.
 * Values and SetValues convert between the rows and one flat interleaved order, which is also the
 * stored order. The enhanced class hides the basic class's non-virtual helpers, so the static type
 * of the pointer decides which version runs. One group of accessors finds the adjustment by key in
 * a holder and returns a marker on failure; another translates setting values through association
 * lists and falls back to 0 or empty text.
 */
#include "config/huewise.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <tuple>

#include "config/colorattr.h"
#include "config/gconfig.h"
#include "config/valattr.h"
#include "persist/countptr.h"
#include "persist/passoc.h"

RW_DEFINE_COLLECTABLE(GHuewiseAttribute, GHuewiseAttribute::kClassId, "GHuewiseAttribute")
RW_DEFINE_COLLECTABLE(GHuewiseEnhancedAttribute, GHuewiseEnhancedAttribute::kClassId,
                      "GHuewiseEnhancedAttribute")

namespace {

// Values are stored as 16-bit words holding a byte each; a short read keeps
// every value as it was.
template <class Ar, size_t N>
bool StoredWords(Ar& ar, uint8_t (&values)[N]) {
  std::array<uint16_t, N> words{};
  std::copy(std::begin(values), std::end(values), words.begin());
  // std::apply unpacks the array so that all N words go through a single archive call. A read
  // lands in the local words, which is why a failure here leaves the caller's values alone.
  if (!std::apply([&ar](auto&... word) { return ar(word...); }, words)) return false;
  if constexpr (Ar::kReading) {
    // Only the low byte of a stored word survives: 0x0119 would be read as 0x19.
    for (size_t i = 0; i < N; ++i) values[i] = static_cast<uint8_t>(words[i]);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------- GHuewiseAttribute

GHuewiseAttribute::GHuewiseAttribute(uint32_t key)
    : GAttribute(key), rows_{{15, 21, 31}, {40, 50, 62}} {
  if (key == 227) {
    // Only row 0 depends on the key; row 1 keeps 40, 50, 62.
    for (uint8_t& v : rows_[0]) ++v;
  }
}

// The arguments alternate between the rows, position by position: 1, 2, 3, 4, 5, 6 gives row 0 =
// 1, 3, 5 and row 1 = 2, 4, 6.
GHuewiseAttribute::GHuewiseAttribute(uint32_t key, uint8_t row0p0, uint8_t row1p0, uint8_t row0p1,
                                     uint8_t row1p1, uint8_t row0p2, uint8_t row1p2)
    : GAttribute(key), rows_{{row0p0, row0p1, row0p2}, {row1p0, row1p1, row1p2}} {}

GHuewiseAttribute::~GHuewiseAttribute() = default;

bool GHuewiseAttribute::IsKindOf(RWClassID id) const {
  return id == kClassId || GAttribute::IsKindOf(id);
}

bool GHuewiseAttribute::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  // An object of an unrelated type becomes null in the cast, and HasSameValues answers false for
  // null, so no separate type check is needed here.
  return other && other->GetKey() == GetKey() && HasSameValues(dynamic_cast<const GHuewiseAttribute*>(other));
}

uint16_t GHuewiseAttribute::ApplyTo(GPeripheral*) { return 0; }

int32_t GHuewiseAttribute::GetValue(int32_t position, int32_t row, uint8_t& value) const {
  // The check must come before the indexing below. Note that callers pass the position first,
  // while the array is indexed by row first.
  if (position < 0 || position > 2 || row < 0 || row > 1) return 0;
  value = rows_[row][position];
  return 1;
}

int32_t GHuewiseAttribute::SetValue(int32_t position, int32_t row, uint8_t value) {
  if (position < 0 || position > 2 || row < 0 || row > 1) return 0;
  rows_[row][position] = value;
  return 1;
}

bool GHuewiseAttribute::HasSameValues(const GHuewiseAttribute* other) const {
  // The cast in IsEqualTo also lets an enhanced attribute through, since it derives from this
  // class; comparing the exact class ids is what keeps a 792 and a 797 from being equal.
  if (!other || other->ClassId() != ClassId()) return false;
  for (int r = 0; r < 2; ++r) {
    for (int p = 0; p < 3; ++p) {
      if (rows_[r][p] != other->rows_[r][p]) return false;
    }
  }
  return true;
}

void GHuewiseAttribute::CopyValues(const GHuewiseAttribute* other) {
  if (!other || other == this) return;
  for (int r = 0; r < 2; ++r) {
    for (int p = 0; p < 3; ++p) rows_[r][p] = other->rows_[r][p];
  }
}

void GHuewiseAttribute::Values(uint8_t out[6]) const {
  // Row 0 goes to the even slots and row 1 to the odd ones: the default rows 15, 21, 31 and 40,
  // 50, 62 come out as 15, 40, 21, 50, 31, 62. SetValues must stay the exact inverse, or stored
  // data would come back with its values exchanged.
  for (int p = 0; p < 3; ++p) {
    out[2 * p] = rows_[0][p];
    out[2 * p + 1] = rows_[1][p];
  }
}

void GHuewiseAttribute::SetValues(const uint8_t in[6]) {
  for (int p = 0; p < 3; ++p) {
    rows_[0][p] = in[2 * p];
    rows_[1][p] = in[2 * p + 1];
  }
}

ZK_DEFINE_STORED_FIELDS(GHuewiseAttribute, GAttribute)

template <class Ar>
void GHuewiseAttribute::StoredFields(Ar& ar) {
  uint8_t values[6];
  Values(values);
  // The version goes first, then the six words. When either fails on a read, SetValues is not
  // reached and the rows stay as they were.
  if (!ar.Version(kVersion) || !StoredWords(ar, values)) return;
  if constexpr (Ar::kReading) SetValues(values);
}

// -------------------------------------------------- GHuewiseEnhancedAttribute

GHuewiseEnhancedAttribute::GHuewiseEnhancedAttribute(uint32_t key, uint8_t row0p0, uint8_t row1p0,
                                                     uint8_t row0p1, uint8_t row1p1,
                                                     uint8_t row0p2, uint8_t row1p2, uint8_t a,
                                                     uint8_t b)
    : GHuewiseAttribute(key) {
  // The base constructor has already given the basic rows their defaults for the key; these
  // arguments fill only the enhanced values. The array follows the order that this class's
  // SetValues expects.
  const uint8_t values[8] = {row0p0, row1p0, row0p1, row1p1, row0p2, row1p2, a, b};
  SetValues(values);
}

GHuewiseEnhancedAttribute::GHuewiseEnhancedAttribute(const GHuewiseEnhancedAttribute& other)
    : GHuewiseAttribute(other) {
  // The base copy above brings the basic rows along; the eight own values have to be carried over
  // here.
  uint8_t values[8];
  other.Values(values);
  SetValues(values);
}

GHuewiseEnhancedAttribute& GHuewiseEnhancedAttribute::operator=(
    const GHuewiseEnhancedAttribute& other) {
  if (this == &other) return *this;
  // Calls GAttribute's assignment directly, past GHuewiseAttribute's, so this object keeps its own
  // basic rows. The copy constructor, by contrast, copies them.
  GAttribute::operator=(other);
  uint8_t values[8];
  other.Values(values);
  SetValues(values);
  return *this;
}

GHuewiseEnhancedAttribute::~GHuewiseEnhancedAttribute() = default;

bool GHuewiseEnhancedAttribute::IsKindOf(RWClassID id) const {
  // Class id 792 is skipped on purpose of the rule that this is no kind of the basic attribute,
  // yet a dynamic_cast to GHuewiseAttribute still succeeds. Code must not treat the two tests as
  // interchangeable.
  return id == kClassId || GAttribute::IsKindOf(id);
}

bool GHuewiseEnhancedAttribute::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  // HasSameValues resolves to this class's version, so the eight own values decide and a
  // difference in the basic rows goes unnoticed.
  return other && other->GetKey() == GetKey() &&
         HasSameValues(dynamic_cast<const GHuewiseAttribute*>(other));
}

void GHuewiseEnhancedAttribute::Values(uint8_t out[8]) const {
  for (int p = 0; p < 3; ++p) {
    out[2 * p] = enhanced_[0][p];
    out[2 * p + 1] = enhanced_[1][p];
  }
  out[6] = a_;
  out[7] = b_;
}

void GHuewiseEnhancedAttribute::SetValues(const uint8_t in[8]) {
  for (int p = 0; p < 3; ++p) {
    enhanced_[0][p] = in[2 * p];
    enhanced_[1][p] = in[2 * p + 1];
  }
  a_ = in[6];
  b_ = in[7];
}

int32_t GHuewiseEnhancedAttribute::GetEnhancedValue(int32_t position, int32_t type,
                                                    uint8_t& value) const {
  // Position 3 passes this first check because types 2 and 3 accept it; the rows refuse it below.
  // So (3, 2) reads a_, (0, 2) reads the same a_, and (3, 0) answers 0.
  if (position < 0 || position > 3) return 0;
  switch (type) {
    case 0:
    case 1:
      if (position == 3) return 0;
      value = enhanced_[type][position];
      return 1;
    case 2:
      value = a_;
      return 1;
    case 3:
      value = b_;
      return 1;
  }
  return 0;
}

int32_t GHuewiseEnhancedAttribute::SetEnhancedValue(int32_t position, int32_t type,
                                                    uint8_t value) {
  // Accepts and refuses the same pairs as GetEnhancedValue; the two must change together, or a
  // value could be set that cannot be read back.
  if (position < 0 || position > 3) return 0;
  switch (type) {
    case 0:
    case 1:
      if (position == 3) return 0;
      enhanced_[type][position] = value;
      return 1;
    case 2:
      a_ = value;
      return 1;
    case 3:
      b_ = value;
      return 1;
  }
  return 0;
}

bool GHuewiseEnhancedAttribute::HasSameValues(const GHuewiseAttribute* other) const {
  // With equal class ids the cast below is expected to succeed; it is needed to reach the eight
  // values, which the basic type does not expose.
  if (!other || other->ClassId() != ClassId()) return false;
  const auto* enhanced = dynamic_cast<const GHuewiseEnhancedAttribute*>(other);
  if (!enhanced) return false;
  uint8_t mine[8], theirs[8];
  Values(mine);
  enhanced->Values(theirs);
  for (int i = 0; i < 8; ++i) {
    if (mine[i] != theirs[i]) return false;
  }
  return true;
}

void GHuewiseEnhancedAttribute::CopyValues(const GHuewiseAttribute* other) {
  const auto* enhanced = dynamic_cast<const GHuewiseEnhancedAttribute*>(other);
  // A null or basic attribute gives null in the cast, so both are ignored and this object stays
  // unchanged.
  if (!enhanced || enhanced == this) return;
  uint8_t values[8];
  enhanced->Values(values);
  SetValues(values);
}

// The inherited rows are neither stored nor restored.
ZK_DEFINE_STORED_FIELDS(GHuewiseEnhancedAttribute, GAttribute)

template <class Ar>
void GHuewiseEnhancedAttribute::StoredFields(Ar& ar) {
  uint8_t values[8];
  Values(values);
  // Eight words are stored here against six in the basic class, so the two layouts cannot be read
  // as each other.
  if (!ar.Version(kVersion) || !StoredWords(ar, values)) return;
  if constexpr (Ar::kReading) SetValues(values);
}

// ------------------------------------------------------------------ accessors

namespace {

// Lies outside the range of a byte, 0 to 255, so it cannot be mistaken for a value that was read.
constexpr uint16_t kNoValue = 0xFFFF;

MPersistentObject* HuewiseChild(const MPersistentObject* holder) {
  return holder ? holder->FindByKey(GHuewiseAttribute::kConfigurationKey) : nullptr;
}

}  // namespace

uint16_t HuewiseSettingOf(const MPersistentObject* holder, int32_t position, int32_t row) {
  // The cast accepts both classes. For an enhanced attribute GetValue reads the inherited basic
  // rows, not the enhanced ones.
  const auto* huewise = dynamic_cast<const GHuewiseAttribute*>(HuewiseChild(holder));
  uint8_t value = 0;
  if (!huewise || !huewise->GetValue(position, row, value)) return kNoValue;
  return value;
}

// Only an enhanced attribute is read as one.
uint16_t HuewiseEnhancedValueOf(const MPersistentObject* holder, int32_t position, int32_t type) {
  const auto* huewise = dynamic_cast<const GHuewiseEnhancedAttribute*>(HuewiseChild(holder));
  uint8_t value = 0;
  if (!huewise || !huewise->GetEnhancedValue(position, type, value)) return kNoValue;
  return value;
}

namespace {

uint16_t Setting(const GConfiguration* c, int32_t position, int32_t row) {
  return HuewiseSettingOf(c, position, row);
}

uint16_t Enhanced(const GConfiguration* c, int32_t position, int32_t type) {
  return HuewiseEnhancedValueOf(c, position, type);
}

// The value object of the list's entry for the setting value, or null.
MPersistentObject* ItemFor(uint32_t listKey, const GCountedPtr& configuration,
                           int16_t settingValue) {
  // Tested first because the pointer is dereferenced below.
  if (configuration.IsEmpty()) return nullptr;
  const auto* list =
      dynamic_cast<const MAssociationList*>(configuration->FindByKey(listKey));
  if (!list) return nullptr;
  // The lookup goes by a value object, so the setting value is wrapped in a temporary one with
  // attribute key 0, the key the list's own entries use.
  const GValueAttribute probe(settingValue, 0);
  return list->FindValue(&probe);
}

}  // namespace

extern "C" {

// The two digits in these names are position, then row: GetHuewiseSetting21 reads position 2 of
// row 1, which is 62 with the default rows.
uint16_t GetHuewiseSetting00(const GConfiguration* c) { return Setting(c, 0, 0); }
uint16_t GetHuewiseSetting10(const GConfiguration* c) { return Setting(c, 1, 0); }
uint16_t GetHuewiseSetting20(const GConfiguration* c) { return Setting(c, 2, 0); }
uint16_t GetHuewiseSetting01(const GConfiguration* c) { return Setting(c, 0, 1); }
uint16_t GetHuewiseSetting11(const GConfiguration* c) { return Setting(c, 1, 1); }
uint16_t GetHuewiseSetting21(const GConfiguration* c) { return Setting(c, 2, 1); }
uint16_t GetHuewiseEnhancedValue00(const GConfiguration* c) { return Enhanced(c, 0, 0); }
uint16_t GetHuewiseEnhancedValue10(const GConfiguration* c) { return Enhanced(c, 1, 0); }
uint16_t GetHuewiseEnhancedValue20(const GConfiguration* c) { return Enhanced(c, 2, 0); }
uint16_t GetHuewiseEnhancedValue01(const GConfiguration* c) { return Enhanced(c, 0, 1); }
uint16_t GetHuewiseEnhancedValue11(const GConfiguration* c) { return Enhanced(c, 1, 1); }
uint16_t GetHuewiseEnhancedValue21(const GConfiguration* c) { return Enhanced(c, 2, 1); }
// Here the second digit is the type: 32 reads a_ and 33 reads b_. The position 3 only has to pass
// the range check.
uint16_t GetHuewiseEnhancedValue32(const GConfiguration* c) { return Enhanced(c, 3, 2); }
uint16_t GetHuewiseEnhancedValue33(const GConfiguration* c) { return Enhanced(c, 3, 3); }

uint16_t GetAttributeItemValue(uint32_t listKey, const GCountedPtr& configuration,
                               int16_t settingValue) {
  const auto* value = dynamic_cast<const GValueAttribute*>(ItemFor(listKey, configuration, settingValue));
  // A missing list, a missing entry and an entry holding text all end as null here. The resulting
  // 0 looks the same as a stored 0, so callers cannot tell them apart.
  return value ? static_cast<uint16_t>(value->GetValue()) : 0;
}

// This and the four functions after it differ only in the list key they pass on.
uint16_t GetColorMapSettingValue(const GCountedPtr& configuration, int16_t settingValue) {
  return GetAttributeItemValue(GColorMap::kListKey, configuration, settingValue);
}
uint16_t GetHalftoneSettingValue(const GCountedPtr& configuration, int16_t settingValue) {
  return GetAttributeItemValue(GHalftone::kListKey, configuration, settingValue);
}
uint16_t GetNeutralGraysSettingValue(const GCountedPtr& configuration, int16_t settingValue) {
  return GetAttributeItemValue(GNeutralGrays::kListKey, configuration, settingValue);
}
uint16_t GetEdgeControlSettingValue(const GCountedPtr& configuration, int16_t settingValue) {
  return GetAttributeItemValue(GEdgeControl::kListKey, configuration, settingValue);
}
uint16_t GetSRGBColorSettingValue(const GCountedPtr& configuration, int16_t settingValue) {
  return GetAttributeItemValue(GSRGBColor::kListKey, configuration, settingValue);
}

}  // extern "C"

RWCString GetAttributeItemString(uint32_t listKey, const GCountedPtr& configuration,
                                 int16_t settingValue) {
  // The counterpart for text: an entry holding a number fails this cast and gives an empty string.
  const auto* text = dynamic_cast<const GStringAttribute*>(ItemFor(listKey, configuration, settingValue));
  return text ? text->GetValue() : RWCString();
}
