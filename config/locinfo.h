// GLocaleInfo: the user's regional settings, eleven numbers and twelve
// texts named after the keys of the [Intl] settings; and the framework
// version that other parts report.
#pragma once

#include <cstdint>
#include <string>

#include "persist/fields.h"
#include "persist/pobject.h"
#include "rw/cstring.h"

class GLocaleInfo : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GLocaleInfo)

 public:
  static constexpr RWClassID kClassId = 3;
  static constexpr int kNumberCount = 11;
  static constexpr int kTextCount = 12;
  // The [Intl] key of each field, numbers then texts, in stored order.
  static const char* const kNumberKeys[kNumberCount];
  static const char* const kTextKeys[kTextCount];
  // Defaults, also used by the filler when a key is absent.
  static const uint32_t kNumberDefaults[kNumberCount];
  static const char* const kTextDefaults[kTextCount];

  GLocaleInfo();
  explicit GLocaleInfo(uint32_t key);
  GLocaleInfo(const GLocaleInfo& other) = default;
  GLocaleInfo& operator=(const GLocaleInfo& other) = default;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  // Copies key and serial, the numbers and the texts.
  void Assign(const GLocaleInfo& other) { *this = other; }

  uint32_t GetNumber(int index) const { return numbers_[index]; }
  const RWCString& GetText(int index) const { return texts_[index]; }
  void SetNumber(int index, uint32_t value) { numbers_[index] = value; }
  void SetText(int index, const char* text) { texts_[index] = text; }

  void SetCountry(uint32_t v) { numbers_[0] = v; }
  void SetCurrencyDigits(uint32_t v) { numbers_[1] = v; }
  void SetCurrency(uint32_t v) { numbers_[2] = v; }
  void SetDateOrder(uint32_t v) { numbers_[3] = v; }
  void SetDigits(uint32_t v) { numbers_[4] = v; }
  void SetLeadingZero(uint32_t v) { numbers_[5] = v; }
  void SetMeasure(uint32_t v) { numbers_[6] = v; }
  void SetNegativeCurrency(uint32_t v) { numbers_[7] = v; }
  void SetTimeFormat(uint32_t v) { numbers_[8] = v; }
  void SetTimeLeadingZero(uint32_t v) { numbers_[9] = v; }
  void SetLocale(uint32_t v) { numbers_[10] = v; }
  void SetAmText(const char* t) { texts_[0] = t; }
  void SetPmText(const char* t) { texts_[1] = t; }
  void SetCountryText(const char* t) { texts_[2] = t; }
  void SetCurrencyText(const char* t) { texts_[3] = t; }
  void SetDateSeparator(const char* t) { texts_[4] = t; }
  void SetDecimalSeparator(const char* t) { texts_[5] = t; }
  void SetLanguage(const char* t) { texts_[6] = t; }
  void SetListSeparator(const char* t) { texts_[7] = t; }
  void SetLongDate(const char* t) { texts_[8] = t; }
  void SetShortDate(const char* t) { texts_[9] = t; }
  void SetThousandSeparator(const char* t) { texts_[10] = t; }
  void SetTimeSeparator(const char* t) { texts_[11] = t; }

 private:
  uint32_t numbers_[kNumberCount];
  RWCString texts_[kTextCount];
};

// The framework version: 0x00040002 and 0x00010008 (major high, minor low).
void GetFrameworkVersion(uint32_t& first, uint32_t& second);
// "4.2.1.8".
std::string FrameworkVersionText();
