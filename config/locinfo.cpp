/*
 * Keeps a set of regional settings as two parallel arrays, numbers and texts, filled with United
 * States defaults on construction and then overwritten by setters or a restore. The array index
 * ties a value to its key name, its default and its place in the stored data, so the tables must
 * keep one common order. A separate pair of functions reports the framework version as numbers and
 * as text.
 */
#include "config/locinfo.h"

#include <cstdio>

RW_DEFINE_COLLECTABLE(GLocaleInfo, GLocaleInfo::kClassId, "GLocaleInfo")

const char* const GLocaleInfo::kNumberKeys[kNumberCount] = {
    "iCountry", "iCurrDigits", "iCurrency", "iDate",  "iDigits", "iLZero",
    "iMeasure", "iNegCurr",    "iTime",     "iTLZero", "Locale"};
const char* const GLocaleInfo::kTextKeys[kTextCount] = {
    "s1159", "s2359", "sCountry", "sCurrency", "sDate",      "sDecimal",
    "sLanguage", "sList", "sLongDate", "sShortDate", "sThousand", "sTime"};
// Matched to kNumberKeys by index: iDigits is index 4, so its default is 2.
const uint32_t GLocaleInfo::kNumberDefaults[kNumberCount] = {1, 2, 0, 0, 2, 1, 1, 1, 0, 0, 409};
const char* const GLocaleInfo::kTextDefaults[kTextCount] = {
    "AM", "PM", "United States", "$", "/", ".", "ENU", ",", "dddd, MMMM dd, yyyy", "M/d/yy", ",",
    ":"};

GLocaleInfo::GLocaleInfo() : GLocaleInfo(0) {}

GLocaleInfo::GLocaleInfo(uint32_t key) : MPersistentObject(key) {
  // The numbers have no initializer in the class, so without this loop they would be
  // indeterminate.
  for (int i = 0; i < kNumberCount; ++i) numbers_[i] = kNumberDefaults[i];
  for (int i = 0; i < kTextCount; ++i) texts_[i] = kTextDefaults[i];
}

bool GLocaleInfo::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool GLocaleInfo::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* l = dynamic_cast<const GLocaleInfo*>(other);
  // Requires the exact class and an equal key before any field is compared.
  if (!l || ClassId() != other->ClassId() || GetKey() != other->GetKey()) return false;
  for (int i = 0; i < kNumberCount; ++i) {
    if (numbers_[i] != l->numbers_[i]) return false;
  }
  for (int i = 0; i < kTextCount; ++i) {
    if (!(texts_[i] == l->texts_[i])) return false;
  }
  return true;
}

ZK_DEFINE_STORED_FIELDS(GLocaleInfo, MPersistentObject)

// Each field is taken as soon as it arrived whole.
template <class Ar>
void GLocaleInfo::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  // Numbers come before texts, without names or counts, so position alone identifies a field. If
  // the third number fails to arrive, the first two are already replaced and the rest keep their
  // earlier values.
  for (uint32_t& n : numbers_) {
    if (!ar(n)) return;
  }
  for (RWCString& t : texts_) {
    if (!ar(t)) return;
  }
}

void GetFrameworkVersion(uint32_t& first, uint32_t& second) {
  first = 0x00040002;
  second = 0x00010008;
}

std::string FrameworkVersionText() {
  uint32_t first = 0, second = 0;
  GetFrameworkVersion(first, second);
  // Four 16-bit halves need at most five digits each, so with three dots and the terminator 24
  // characters suffice.
  char text[48];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", first >> 16, first & 0xFFFF, second >> 16,
                second & 0xFFFF);
  return text;
}
