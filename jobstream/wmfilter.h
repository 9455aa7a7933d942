// GWatermarkFilter: a page filter that puts the job's watermark on its
// pages. At each document start it reads the watermark settings (group 379
// of the document state); at the end of each chosen page (every page, or
// the first only) it asks the job's services for the watermark's font and
// graphics and sends them ahead of the page end. Services that make no
// font or graphic leave every page as it was.
//
// Stored form: the peripheral part and u32 version 1; the watermark's
// fields belong to the job and are not stored.
#pragma once

#include <cstdint>
#include <memory>

#include "config/color.h"
#include "config/media.h"
#include "config/periph.h"
#include "persist/fields.h"
#include "rw/wstring.h"

class GFont;
class GJobSettingsContext;

// What the services need to make the watermark.
struct GWatermarkDescription {
  RWWString text;        // 385
  int32_t textLength = 0;
  RWWString fontName;    // 386
  int32_t fontHeight = 0;  // negative: the character height, set per page
  int16_t value392 = 0;
  int16_t value387 = 0;
  int32_t constant = 4;
  int32_t zero[3] = {0, 0, 0};
  int32_t weight = 400;  // 700 with bit 0 of 388
  int32_t italic = 0;    // bit 1
  int32_t underline = 0;  // bit 2
  int32_t strikeOut = 0;  // bit 3
  int16_t pointSize = 0;  // 390
  GRGBColor colour{0, 0, 0, 255};
  int16_t greyLevel = 0;  // 403
  int16_t value396 = 0;
  int16_t value397 = 0;
  int16_t value393 = 0;
  int16_t value394 = 0;
};

class GWatermarkFilter : public GPeripheral {
  RW_DECLARE_COLLECTABLE(GWatermarkFilter)

 public:
  static constexpr RWClassID kClassId = 1102;
  static constexpr uint32_t kVersion = 1;
  // Modes.
  static constexpr int32_t kOff = 0;
  static constexpr int32_t kFirstPage = 1;
  static constexpr int32_t kEveryPage = 2;
  // Keys.
  static constexpr uint32_t kGroupKey = 379;
  static constexpr uint32_t kMediumKey = 259;

  GWatermarkFilter();
  GWatermarkFilter(const RWCString& name, GState* initialState, GConfiguration* configuration,
                   uint32_t key);
  // The peripheral part only: the watermark starts empty.
  GWatermarkFilter(const GWatermarkFilter& other);
  GWatermarkFilter& operator=(const GWatermarkFilter&) = delete;
  ~GWatermarkFilter() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;

  GCommandRef& HandleCommand(GCommandRef& command) override;
  // The filter keeps no graphics state.
  void MergeState(GState*) override {}
  uint16_t ApplyPendingState(uint32_t) override { return 0; }
  uint32_t GetAlteredFeatures() override { return 0; }
  uint16_t HandleDocumentStart(GDocumentStart* command) override;
  uint16_t HandleDocumentEnd(GDocumentEnd* command) override;
  uint16_t HandleManualDuplexFirstHalf(GManualDuplexFirstHalf*) override { return 0; }
  uint16_t HandleJobAbort(GJobAbort* command) override;

  // (v, v, v) for all-black text and for none or all of the channels,
  // else the chosen channels full and the others at v (232 for 255).
  virtual GRGBColor ComputeWatermarkColor(int16_t grey, bool red, bool green, bool blue);
  // Reads the mode and, when the filter acts, the settings; 0.
  virtual uint16_t LoadSettings(const MPersistentObject* group);
  // Makes the pending graphics of the page ending now.
  virtual void BuildWatermark();
  virtual void DiscardWatermark();
  virtual void EndJob();
  virtual void ReadWatermarkSettings(const MPersistentObject* group);

  int32_t GetMode() const { return mode_; }
  bool IsActive() const { return active_ != 0; }
  uint32_t GetPageCount() const { return pageCount_; }
  const GWatermarkDescription& Description() const { return description_; }

 private:
  bool IsChosenPage() const;
  void PageStart(GCommand* command);
  GCommandRef& PageEnd(GCommandRef& command);
  void ForgetJob();

  GJobSettingsContext* services_ = nullptr;  // the job's, not owned
  uint32_t pageCount_ = 0;
  int32_t mode_ = kOff;
  int32_t active_ = 0;
  GCommand* pending_ = nullptr;  // owned until sent
  std::unique_ptr<GMedia> current_;
  std::unique_ptr<GMedia> next_;
  GWatermarkDescription description_;
  GFont* font_ = nullptr;  // the services'
  int32_t fontValue_ = 0;
};
