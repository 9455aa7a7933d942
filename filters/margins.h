// Two filters that move where the printable area of each page falls.
// GEmulateMarginsFilter prints pages with the margins of the printer's pool
// medium of the same paper: emulating them shrinks and centres the page
// into that medium's printable area (its margins made equal on opposite
// sides), symmetrical margins only give the page that medium.
// GSymetricalDuplexFilter (the name is the system's) makes the margins of
// duplexed pages equal on both sides of the sheet by shrinking each page
// uniformly and centring it.
//
// Stored forms: the peripheral part and u32 version 1 each.
#pragma once

#include <cstdint>

#include "config/media.h"
#include "filters/layout.h"
#include "jobstream/xform.h"
#include "persist/fields.h"

class GJobSettingsContext;
class GMediaPool;

class GEmulateMarginsFilter : public GLayoutFilter {
  RW_DECLARE_COLLECTABLE(GEmulateMarginsFilter)

 public:
  static constexpr RWClassID kClassId = 1108;
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kEmulateKey = 711;
  static constexpr uint32_t kSymmetricKey = 713;
  // The pool entry whose margins a custom paper size takes.
  static constexpr int16_t kCustomEntry = 17384;
  static constexpr uint32_t kIdleFeatures = 0x8000;
  static constexpr uint32_t kActiveFeatures = 42;

  GEmulateMarginsFilter() = default;
  GEmulateMarginsFilter(const RWCString& name, GState* initialState, GConfiguration* configuration,
                        uint32_t key)
      : GLayoutFilter(name, initialState, configuration, key) {}
  GEmulateMarginsFilter(const GEmulateMarginsFilter& other) = default;
  ~GEmulateMarginsFilter() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  GCommandRef& HandleCommand(GCommandRef& command) override;
  // Computed on copies: the filter's own media and transform stay.
  GPageScale GetPageScale(GState* documentState, GState* pageState, uint32_t pageNumber,
                          int32_t queryKind) override;
  uint32_t GetAlteredFeatures() override { return altered_; }

  // The medium a page gets and the transform that shrinks it there.
  struct Emulation {
    GMedia medium;
    GTransformAttribute transform{0, 0, 0, 1.0f, 1.0f, kTransformKey};
  };
  // For page medium m from pool (none: m itself, unmoved); mode 0
  // emulates, 1 only takes the medium.
  static Emulation Emulate(const GMedia& m, GMediaPool* pool, int32_t mode, bool symmetric);
  // The filter's step for a page medium: recomputed only when it changed.
  void ComputeEmulation(const GMedia& m);

  int32_t Mode() const { return mode_; }
  const GMedia& EmulatedMedium() const { return emulated_; }
  const GTransformAttribute& Transform() const { return transform_; }
  void SetMediaPool(GMediaPool* pool) { pool_ = pool; }

 private:
  void StartDocument(GCommand* start);
  void StartPage(GCommand* start);
  GMediaPool* Pool() const;

  uint32_t altered_ = kIdleFeatures;
  int32_t mode_ = 0;
  GTransformAttribute transform_{0, 0, 0, 1.0f, 1.0f, kTransformKey};
  GMedia pageMedium_;
  GMedia emulated_;
  int32_t symmetric_ = 0;
  GJobSettingsContext* context_ = nullptr;  // not owned
  GMediaPool* pool_ = nullptr;              // not owned; else the job's
};

class GSymetricalDuplexFilter : public GLayoutFilter {
  RW_DECLARE_COLLECTABLE(GSymetricalDuplexFilter)

 public:
  static constexpr RWClassID kClassId = 1117;
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kModeKey = 983;
  static constexpr uint32_t kDuplexUnitKey = 204;
  static constexpr uint32_t kAlteredFeatures = 10;

  GSymetricalDuplexFilter() = default;
  GSymetricalDuplexFilter(const RWCString& name, GState* initialState,
                          GConfiguration* configuration, uint32_t key)
      : GLayoutFilter(name, initialState, configuration, key) {}
  GSymetricalDuplexFilter(const GSymetricalDuplexFilter& other) = default;
  ~GSymetricalDuplexFilter() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  GCommandRef& HandleCommand(GCommandRef& command) override;
  GPageScale GetPageScale(GState* documentState, GState* pageState, uint32_t pageNumber,
                          int32_t queryKind) override;
  uint32_t GetAlteredFeatures() override { return mode_ == 0 ? kAlteredFeatures : 0; }

  // The shrink that makes a page's far and near margins equal, centred
  // (the identity for a page without a printable area).
  static GTransformAttribute Shrink(const GMedia& page);

  int16_t Duplex() const { return duplex_; }
  int16_t Mode() const { return mode_; }
  bool OnBackSide() const { return back_ != 0; }
  const GTransformAttribute& Transform() const { return transform_; }

 private:
  void StartDocument(GCommand* start);
  // False when the page start goes on as any other command.
  bool StartPage(GCommandRef& command);
  bool IsIdentity() const;

  GTransformAttribute transform_{0, 0, 0, 1.0f, 1.0f, kTransformKey};
  int16_t duplex_ = 0;
  int16_t mode_ = 0;
  int32_t back_ = 0;
};
