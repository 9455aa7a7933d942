// The paper sizes a printer offers. A medium (GMedia) is one paper size as
// the printer model knows it: its page size and printable area in device
// pixels at its own x and y resolution, its orientation and its paper code.
// The media pool (GMediaPool) is the enumerated setting whose options are
// every medium the printer offers; back ends, filters and the user interface
// look media up in it by paper code, orientation and resolution.
#pragma once

#include <cstdint>

#include "config/enumattr.h"
#include "config/gpoint.h"
#include "persist/fields.h"
#include "rw/cstring.h"


// A rectangle in device pixels (left and top inclusive).
struct GShortRect {
  int16_t left = 0;
  int16_t top = 0;
  int16_t right = 0;
  int16_t bottom = 0;
  bool operator==(const GShortRect&) const = default;
};

// An angle in degrees brought into 0..359, so that -90 and 270 compare equal.
int32_t NormalizeDegrees(int32_t angle);

class GMedia : public GAttribute {
  RW_DECLARE_COLLECTABLE(GMedia)

 public:
  static constexpr RWClassID kClassId = 1002;
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kDefaultKey = 190;
  static constexpr uint16_t kDefaultResolution = 600;

  GMedia() : GAttribute(kDefaultKey) {}
  // A null alternative or device name leaves that string empty.
  GMedia(const RWCString& name, GShortPoint pageSize, GShortPoint printableExtent,
         GShortPoint printableOrigin, int32_t orientation, int16_t mediaId, uint16_t xResolution,
         uint16_t yResolution, uint32_t key = kDefaultKey, uint16_t extraCode = 0,
         const char* altName = nullptr, const char* deviceName = nullptr);
  // Key, serial, pending flag and every field.
  GMedia(const GMedia& other) = default;
  GMedia& operator=(const GMedia& other) = default;
  ~GMedia() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  // The peripheral's HandleMedia with this medium.
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  const RWCString* GetName() const { return &name_; }
  const GShortPoint* GetPageSize() const { return &pageSize_; }
  const GShortPoint* GetPrintableExtent() const { return &extent_; }
  const GShortPoint* GetPrintableOrigin() const { return &origin_; }
  const RWCString* GetAltName() const { return &altName_; }
  const RWCString* GetDeviceName() const { return &deviceName_; }
  int32_t GetOrientation() const { return orientation_; }
  uint16_t GetXResolution() const { return xResolution_; }
  uint16_t GetYResolution() const { return yResolution_; }
  uint16_t GetExtraCode() const { return extraCode_; }
  int16_t GetMediaId() const { return mediaId_; }

  // Derived geometry, in 16-bit arithmetic.
  void GetPrintableRect(GShortRect& rect) const;
  GShortPoint GetPrintableFarCorner() const;
  // Right and bottom margins.
  GShortPoint GetFarMargins() const;

  void SetMediaId(int16_t id) { mediaId_ = id; }
  void SetExtraCode(uint16_t code) { extraCode_ = code; }
  void SetAltName(const RWCString& name) { altName_ = name; }
  void SetDeviceName(const RWCString& name) { deviceName_ = name; }
  // Key, serial, pending flag and every field of other.
  void CopyFrom(const GMedia& other);

 private:
  RWCString name_;
  GShortPoint pageSize_;
  GShortPoint extent_;
  GShortPoint origin_;
  int32_t orientation_ = 0;  // degrees: 0, 90, 180 or 270
  uint16_t xResolution_ = kDefaultResolution;
  uint16_t yResolution_ = kDefaultResolution;
  uint16_t extraCode_ = 0;  // carried along; nothing interprets it
  RWCString altName_;
  // The medium's name as the device knows it; back ends compare it between
  // pages to notice a change of medium.
  RWCString deviceName_;
  int16_t mediaId_ = 0;  // the paper code
};

class GMediaPool;

// Walks the media of a pool that have one orientation and resolution and a
// page size within bounds (inclusive). The caller owns it.
class GMediaIterator : public GCompositeIterator {
 public:
  GMediaIterator(GMediaPool* pool, int32_t orientation, int16_t xResolution, int16_t yResolution,
                 GShortPoint minimumSize, GShortPoint maximumSize);
  ~GMediaIterator() override;

  // The medium at the position, borrowed.
  MPersistentObject* Current() override;
  void ReplaceCurrent(MPersistentObject* child) override;
  // Moves to the next matching medium; false (and back before the first)
  // after the last.
  bool Advance() override;
  void Reset() override;

  GMedia* CurrentMedia();

 private:
  bool Matches(const MPersistentObject* option) const;

  GCompositeIterator* options_;  // the pool's own iterator over its options
  int32_t orientation_;
  int16_t xResolution_;
  int16_t yResolution_;
  GShortPoint minimumSize_;
  GShortPoint maximumSize_;
};

class GMediaPool : public GEnumAttribute {
  RW_DECLARE_COLLECTABLE(GMediaPool)

 public:
  static constexpr RWClassID kClassId = 1006;
  static constexpr uint32_t kVersion = 1;

  GMediaPool() = default;
  explicit GMediaPool(uint32_t key) : GEnumAttribute(key) {}
  GMediaPool(const GMediaPool& other) = default;
  GMediaPool& operator=(const GMediaPool& other) = default;
  ~GMediaPool() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  // A new iterator over the media that match; the caller deletes it.
  GMediaIterator* CreateMediaIterator(int32_t orientation, int16_t xResolution, int16_t yResolution,
                                      GShortPoint minimumSize, GShortPoint maximumSize);
  // The first medium in option order with this paper code, orientation and
  // resolution (borrowed), or null.
  GMedia* FindMedia(int16_t mediaId, int32_t orientation, int16_t xResolution, int16_t yResolution);
  GMedia* FindMedia(int16_t mediaId, int32_t orientation, int16_t resolution) {
    return FindMedia(mediaId, orientation, resolution, resolution);
  }
};
