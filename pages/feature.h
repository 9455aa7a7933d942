// Feature adaptors: an adaptor knows one setting (or a few) and how its
// value, state and choices are read and written through the session.
// GFeature and GKeyedFeature are the bases; the value adaptors here turn
// the resolution settings into the print-quality choices, the booklet
// settings into the print-mode choices and the stored two-sided setting
// into the one seen relative to the page.
#pragma once

#include <cstdint>
#include <vector>

#include "rw/wstring.h"

class GSettingsAccessor;
class GUISession;
class MPersistentObject;

class GFeature {
 public:
  explicit GFeature(GUISession* session) : session_(session) {}
  GFeature(const GFeature&) = delete;
  GFeature& operator=(const GFeature&) = delete;
  virtual ~GFeature();

  // 0 enabled, 1 disabled, 2 hidden.
  virtual int16_t GetState();
  // The session's access flags (bit 0: read-only).
  virtual uint32_t GetAccessFlags();

  // The value with the key anywhere in the document settings; 0 when missing.
  int16_t GetSettingValue(uint32_t key) const;
  GUISession* GetSession() const { return session_; }

 protected:
  GUISession* session_;
};

class GKeyedFeature : public GFeature {
 public:
  GKeyedFeature(GUISession* session, uint32_t key) : GFeature(session), key_(key) {}

  virtual int32_t SetValue(int16_t value);
  virtual int32_t WasChanged();
  virtual int16_t GetValue();

  uint32_t GetKey() const { return key_; }

 protected:
  uint32_t key_;
};

// The string ids naming a print-quality or print-mode choice; 0xFFFF for
// a value outside the table.
uint16_t PrintQualityStringId(int32_t value);
uint16_t PrintModeStringId(int32_t value);
// The same for the memory options, the page orders and the colour page's
// choices 7 to 12.
uint16_t MemoryStringId(int32_t value);
uint16_t PageOrderStringId(int32_t value);
uint16_t ColorChoiceStringId(int32_t value);
// The string id of the session's resource mapping for a source code (a
// tray's name); 0xFFFF when the mapping has none.
uint16_t LookupResourceString(int16_t code, GUISession& session);

// A setting whose allowed values and their names come from a choice list
// of the configuration: an association list of (value, string id) pairs,
// each a GValueAttribute.
class GChoiceFeature : public GFeature {
 public:
  // The section that means the document settings themselves.
  static constexpr uint32_t kDocumentSection = 364;

  GChoiceFeature(GUISession* session, uint32_t listKey, uint32_t sectionKey, uint32_t valueKey)
      : GFeature(session), listKey_(listKey), sectionKey_(sectionKey), valueKey_(valueKey) {}

  virtual int32_t SetValue(int16_t value);
  virtual int16_t GetValue();
  virtual int32_t WasChanged();
  // Starts over at the first choice.
  void BeginChoices();
  // The next choice's name and value; 0 when the choices are exhausted or
  // the name cannot be loaded.
  int32_t NextChoice(RWWString& text, int16_t& value);

  uint32_t GetValueKey() const { return valueKey_; }

 protected:
  // The document settings narrowed to the section; 0 when it is missing.
  int32_t Section(GSettingsAccessor& accessor) const;

  uint32_t listKey_;
  uint32_t sectionKey_;
  uint32_t valueKey_;
  MPersistentObject* choices_ = nullptr;
  uint32_t next_ = 0;
};

// One cell (row, column) of a Huewise attribute (class 792) in the section.
class GHuewiseCellFeature : public GChoiceFeature {
 public:
  GHuewiseCellFeature(GUISession* session, uint32_t listKey, uint32_t sectionKey, uint32_t valueKey, int32_t row,
                      int32_t column)
      : GChoiceFeature(session, listKey, sectionKey, valueKey), row_(row), column_(column) {}

  int32_t SetValue(int16_t value) override;
  int16_t GetValue() override;

 private:
  int32_t row_;
  int32_t column_;
};

// A keyed setting bounded by a range of the configuration.
class GNumericRangeFeature : public GKeyedFeature {
 public:
  GNumericRangeFeature(GUISession* session, uint32_t key, uint32_t rangeKey)
      : GKeyedFeature(session, key), rangeKey_(rangeKey) {}

  // 0x7FFF, 0, 0 and 0 when the range is missing.
  int16_t GetMaximum();
  int16_t GetMinimum();
  int16_t GetStep();
  int16_t GetRangeValue();
  uint32_t GetRangeKey() const { return rangeKey_; }

 private:
  uint32_t rangeKey_;
};

// The print-quality choices over the resolution group (249): 323 x, 324 y,
// 325 type and, in the extended table, 911 kind.
class GPrintQualityFeature : public GFeature {
 public:
  // The extended table serves settings that carry key 910.
  explicit GPrintQualityFeature(GUISession* session);

  int32_t GetIndex();
  void SetIndex(int32_t index);
  void SetIndexExtended(int32_t index);
  // 1 when every part exists.
  int32_t GetResolution(int16_t& x, int16_t& y, int16_t& type);
  int32_t GetResolutionExtended(int16_t& x, int16_t& y, int16_t& type, int16_t& kind);
  int32_t WasChanged();
  int32_t Is1200Available();
  // One index per device resolution of the configuration (206), in order.
  void ListAvailable(std::vector<int32_t>& indexes);
  uint16_t GetChoiceString(int32_t index) const { return PrintQualityStringId(index); }
  int16_t GetState() override { return 0; }

  bool IsExtended() const { return extended_; }
  // The index of a resolution entry by the table in use.
  int32_t IndexOf(int16_t x, int16_t y, int16_t type, int16_t kind) const;

 private:
  void Write(int16_t x, int16_t y, int16_t type, const int16_t* kind, int16_t enhance);

  bool extended_;
};

// The print-mode (booklet) choices 0 to 14 over 279 (binding) and 280
// (booklet paper).
class GPrintModeFeature : public GKeyedFeature {
 public:
  static constexpr uint32_t kBindingKey = 279;
  static constexpr uint32_t kPaperKey = 280;
  static constexpr uint32_t kStateKey = 0x4000002E;

  explicit GPrintModeFeature(GUISession* session) : GKeyedFeature(session, kBindingKey) {}

  int16_t GetValue() override;
  int32_t SetValue(int16_t index) override;
  int32_t WasChanged() override;
  int16_t GetState() override;
  // The choices offered for the paper size (260) of the settings.
  void ListAvailable(std::vector<int32_t>& indexes);
  uint16_t GetChoiceString(int32_t index) const { return PrintModeStringId(index); }
};

// Two-sided printing (253) as seen relative to the page: on a turned page
// the short and long edges swap.
class GDuplexFeature : public GKeyedFeature {
 public:
  static constexpr uint32_t kDuplexKey = 253;
  static constexpr uint32_t kStateKey = 0x4000001C;

  explicit GDuplexFeature(GUISession* session) : GKeyedFeature(session, kDuplexKey), printMode_(session) {}

  int16_t GetValue() override;
  int32_t SetValue(int16_t value) override;
  int32_t WasChanged() override;
  int16_t GetState() override;

 private:
  bool IsRotated() const;

  GPrintModeFeature printMode_;
};
