// GHuewiseFilter carries the document's Huewise colour choices (attribute
// 295 of the document state) into the command stream: per object (mode 1)
// every drawing command gets a GHalftone and a GColorMap for its kind of
// object (text, graphics, image) unless its state has them; per page
// (mode 3) every page state gets a GHuewiseEnhancedAttribute. Mode 0 turns
// the filter off at the first document start.
//
// The values are read once a document, and only for a printer whose colour
// class (configuration value 339) is 0 or 1; for any other printer nothing
// is attached.
//
// Stored form: the peripheral part, u32 version 3 and the mode as 16 bits.
#pragma once

#include <array>
#include <cstdint>

#include "config/periph.h"
#include "persist/fields.h"

class GDriverServices;

class GHuewiseFilter : public GPeripheral {
  RW_DECLARE_COLLECTABLE(GHuewiseFilter)

 public:
  static constexpr RWClassID kClassId = 1107;
  static constexpr uint32_t kVersion = 3;
  static constexpr uint32_t kHuewiseKey = 295;
  static constexpr int32_t kOff = 0;
  static constexpr int32_t kPerObject = 1;
  static constexpr int32_t kPerPage = 3;

  // Kinds of object of the drawing commands.
  enum Kind { kText = 0, kGraphics = 1, kImage = 2, kNotDrawing = -1 };

  GHuewiseFilter();
  GHuewiseFilter(const RWCString& name, GState* initialState, GConfiguration* configuration, uint32_t key,
                 const int32_t& mode);
  // The peripheral part, the mode, the values and the context.
  GHuewiseFilter(const GHuewiseFilter& other) = default;
  ~GHuewiseFilter() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  void MergeState(GState*) override {}
  uint16_t ApplyPendingState(uint32_t) override { return 0; }
  uint32_t GetAlteredFeatures() override { return 0; }
  GCommandRef& HandleCommand(GCommandRef& command) override;
  // Band blocks: a replayed page's bands need not be read for the filter.
  bool PassesUnread(RWClassID id) const override;
  uint16_t HandleDocumentStart(GDocumentStart* command) override;
  uint16_t HandleDocumentEnd(GDocumentEnd* command) override;
  uint16_t HandleManualDuplexFirstHalf(GManualDuplexFirstHalf* command) override;
  uint16_t HandleJobAbort(GJobAbort* command) override;

  // Reads the values of the mode from a document state (once a document).
  virtual uint16_t LoadColorSettings(GState* state);
  virtual uint16_t ResetColorSettings();

  static Kind KindOf(RWClassID id);

  int32_t GetMode() const { return mode_; }
  bool IsLoaded() const { return loaded_ != 0; }
  // Whether this document's values were read (the printer's colour class
  // allowed it).
  bool HasValues() const { return read_ != 0; }
  // Halftone (row 1) and colour map (row 0) of a kind.
  int32_t HalftoneOf(Kind kind) const { return objectValues_[kind]; }
  int32_t ColorMapOf(Kind kind) const { return objectValues_[3 + kind]; }

 private:
  void AttachToDrawing(GCommand* command, Kind kind);
  void AttachToPage(GCommand* command);

  GDriverServices* context_ = nullptr;  // not owned
  int32_t mode_ = kOff;
  int32_t loaded_ = 0;
  int32_t read_ = 0;
  // Halftones of text, graphics, image; then their colour maps.
  std::array<int32_t, 6> objectValues_{-1, -1, -1, -1, -1, -1};
  // Row 1 positions 0..2, row 0 positions 0..2, single bytes A and B.
  std::array<int32_t, 8> pageValues_{-1, -1, -1, -1, -1, -1, -1, -1};
};
