// Paper sources and output bins of the printer's paper path. A tray knows
// its paper-source code, capacity and level and the medium loaded in it; a
// bin its output-bin code, capacity and level. Both carry a display string
// (a string-table id, the text shown without one, and the module holding
// the string). Capacities and levels of -1 mean "not reported".
#pragma once

#include <cstdint>

#include "config/attrib.h"
#include "config/valattr.h"
#include "persist/countptr.h"
#include "persist/fields.h"
#include "rw/cstring.h"

class GMedia;

class GTray : public GAttribute {
  RW_DECLARE_COLLECTABLE(GTray)

 public:
  static constexpr RWClassID kClassId = 1001;
  static constexpr uint32_t kVersion = 2;

  // String-table ids of the tray names.
  static constexpr uint16_t kTray1Text = 10501;
  static constexpr uint16_t kTray2Text = 10502;
  static constexpr uint16_t kManualFeedText = 10504;
  static constexpr uint16_t kAutoSelectText = 10507;
  static constexpr uint16_t kTray3Text = 10511;

  GTray() = default;
  GTray(const RWCString& name, int16_t trayId, uint32_t key);
  // The loaded medium (may be null) passes to the tray.
  GTray(uint16_t displayStringId, const RWCString& name, int16_t trayId, int32_t auxiliary1,
        int32_t auxiliary2, int32_t capacity, int32_t level, GMedia* media, const char* displayText,
        const char* displayModule, uint32_t key);
  // Key, serial, pending flag and every field; the medium is copied.
  GTray(const GTray& other);
  GTray& operator=(const GTray& other);
  ~GTray() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  // The peripheral's HandleTray with this tray.
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  const RWCString* GetName() const { return &name_; }
  const GDisplayString* GetDisplayString() const { return &display_; }
  void CopyDisplayString(GDisplayString& out) const { out.Assign(display_); }
  int16_t GetTrayId() const { return trayId_; }
  int32_t GetAuxiliary1() const { return auxiliary1_; }
  int32_t GetAuxiliary2() const { return auxiliary2_; }
  int32_t GetCapacity() const { return capacity_; }
  int32_t GetLevel() const { return level_; }

  void SetAuxiliary1(int32_t value) { auxiliary1_ = value; }
  void SetAuxiliary2(int32_t value) { auxiliary2_ = value; }
  void SetCapacity(int32_t value) { capacity_ = value; }
  // Sets the level in sheets, or as a percentage of the capacity; 1 when
  // stored, 0 when refused (see the level rule in tray.cpp).
  int32_t SetLevel(int32_t value, int32_t percent);

  // The loaded medium, borrowed, or null.
  GMedia* GetMedia() const;
  // Drops the loaded medium and takes the new one (may be null).
  void SetMedia(GMedia* media);
  // Hands the loaded medium to the caller, who then owns it; the tray holds
  // none.
  GMedia* TakeMedia();
  void CopyFrom(const GTray& other);

 private:
  RWCString name_;
  int16_t trayId_ = 0;  // the paper-source code
  int32_t auxiliary1_ = 0;
  int32_t auxiliary2_ = 0;
  int32_t capacity_ = -1;
  int32_t level_ = -1;
  // Counted, so that a medium handed in that others also hold is never
  // deleted under them.
  GCountedPtr media_;
  GDisplayString display_;
};

class GBin : public GAttribute {
  RW_DECLARE_COLLECTABLE(GBin)

 public:
  static constexpr RWClassID kClassId = 1009;
  static constexpr uint32_t kVersion = 2;

  GBin() = default;
  GBin(const RWCString& name, int16_t binId, uint32_t key);
  GBin(const RWCString& name, int16_t binId, int32_t auxiliary1, int32_t auxiliary2,
       int32_t capacity, int32_t level, int32_t auxiliary3, int32_t extraValue, uint32_t key);
  GBin(uint16_t displayStringId, const RWCString& name, int16_t binId, int32_t auxiliary1,
       int32_t auxiliary2, int32_t capacity, int32_t level, int32_t auxiliary3, int32_t extraValue,
       const char* displayText, const char* displayModule, uint32_t key);
  GBin(const GBin& other) = default;
  GBin& operator=(const GBin& other) = default;
  ~GBin() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  // Bins are not sent: answers 1 and calls nothing.
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  const RWCString* GetName() const { return &name_; }
  const GDisplayString* GetDisplayString() const { return &display_; }
  void CopyDisplayString(GDisplayString& out) const { out.Assign(display_); }
  int16_t GetBinId() const { return binId_; }
  int32_t GetAuxiliary1() const { return auxiliary1_; }
  int32_t GetAuxiliary2() const { return auxiliary2_; }
  int32_t GetAuxiliary3() const { return auxiliary3_; }
  int32_t GetCapacity() const { return capacity_; }
  int32_t GetLevel() const { return level_; }
  // The page filters treat a bin whose extra value is 1 apart.
  int32_t GetExtraValue() const { return extraValue_; }

  void SetName(const RWCString& name) { name_ = name; }
  void SetAuxiliary1(int32_t value) { auxiliary1_ = value; }
  void SetAuxiliary2(int32_t value) { auxiliary2_ = value; }
  void SetAuxiliary3(int32_t value) { auxiliary3_ = value; }
  void SetCapacity(int32_t value) { capacity_ = value; }
  void SetExtraValue(int32_t value) { extraValue_ = value; }
  // The tray's level rule.
  int32_t SetLevel(int32_t value, int32_t percent);

 private:
  RWCString name_;
  int16_t binId_ = 0;  // the output-bin code
  int32_t auxiliary1_ = 0;
  int32_t auxiliary2_ = 0;
  int32_t capacity_ = -1;
  int32_t level_ = -1;
  int32_t auxiliary3_ = 0;
  int32_t extraValue_ = 0;
  GDisplayString display_;
};
