// GScalePageFilter scales every page by the job's "% of normal size";
// GFitToSizeFilter prints a document made for one paper on another,
// centring each page there at its own size or scaled to fit. Neither holds
// pages: each decides at every document start whether it acts, and applies
// its transform as the outer one of every transform that passes.
//
// Stored forms: the peripheral part and u32 version 1; the fit filter adds
// its target medium as an object.
#pragma once

#include <cstdint>

#include "config/media.h"
#include "filters/layout.h"
#include "jobstream/xform.h"
#include "persist/fields.h"

class GJobSettingsContext;

class GScalePageFilter : public GLayoutFilter {
  RW_DECLARE_COLLECTABLE(GScalePageFilter)

 public:
  static constexpr RWClassID kClassId = 1104;
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kPercentKey = 269;
  static constexpr uint32_t kAlteredFeatures = 10;

  GScalePageFilter() = default;
  GScalePageFilter(const RWCString& name, GState* initialState, GConfiguration* configuration,
                   uint32_t key)
      : GLayoutFilter(name, initialState, configuration, key) {}
  GScalePageFilter(const GScalePageFilter& other) = default;
  ~GScalePageFilter() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  GCommandRef& HandleCommand(GCommandRef& command) override;
  GPageScale GetPageScale(GState* documentState, GState* pageState, uint32_t pageNumber,
                          int32_t queryKind) override;
  uint32_t GetAlteredFeatures() override { return active_ ? kAlteredFeatures : 0; }

  // The document's scale: "% of normal size" of the document state, 1.0
  // when it is missing; 0 or less counts as 100.
  static float ScaleOf(const MPersistentObject* documentState);
  // The page transform of a scale: the page's printable area grows or
  // shrinks from its own corner (the sheet's corner without a page).
  static GTransformAttribute AboutPrintableOrigin(float scale, const GMedia* page);
  float GetScale() const { return scale_; }
  const GTransformAttribute& Transform() const { return transform_; }

 private:
  void StartDocument(GCommand* start);

  GTransformAttribute transform_{0, 0, 0, 1.0f, 1.0f, kTransformKey};
  float scale_ = 1.0f;
  int32_t active_ = 0;
};

class GFitToSizeFilter : public GLayoutFilter {
  RW_DECLARE_COLLECTABLE(GFitToSizeFilter)

 public:
  static constexpr RWClassID kClassId = 1103;
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kFitKey = 270;
  static constexpr uint32_t kScaleToFitKey = 271;
  static constexpr uint32_t kTargetKey = 273;
  static constexpr uint32_t kAlteredFeatures = 10;

  GFitToSizeFilter() = default;
  GFitToSizeFilter(const RWCString& name, GState* initialState, GConfiguration* configuration,
                   uint32_t key)
      : GLayoutFilter(name, initialState, configuration, key) {}
  GFitToSizeFilter(const GFitToSizeFilter& other) = default;
  ~GFitToSizeFilter() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // The peripheral part and the target medium.
  bool IsEqualTo(const MPersistentObject* other) const override;
  GCommandRef& HandleCommand(GCommandRef& command) override;
  GPageScale GetPageScale(GState* documentState, GState* pageState, uint32_t pageNumber,
                          int32_t queryKind) override;
  uint32_t GetAlteredFeatures() override { return scaleToFit_ ? kAlteredFeatures : 0; }

  // Where a page goes on the target paper: centred at its own size, or
  // (scale to fit) its printable area shrunk into the target's.
  GTransformAttribute ComputeFit(const GMedia& target, const GMedia& page) const;
  static GTransformAttribute Fit(const GMedia& target, const GMedia& page, bool scaleToFit);

  void SetTargetMedium(const GMedia& target) { target_ = target; }
  void SetScaleToFit(int32_t on) { scaleToFit_ = on; }
  const GMedia& TargetMedium() const { return target_; }
  const GTransformAttribute& Transform() const { return transform_; }

 private:
  void StartDocument(GCommand* start);
  void StartPage(GCommand* start);

  GTransformAttribute transform_{0, 0, 0, 1.0f, 1.0f, kTransformKey};
  GMedia pageMedium_;
  GMedia target_;
  int32_t scaleToFit_ = 0;
  GJobSettingsContext* context_ = nullptr;  // not owned
};
