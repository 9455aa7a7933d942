// GNupFilter: prints several logical pages on one sheet ("pages per
// sheet"). It keeps no pages: for each logical page it computes a placement
// (rotation, offset, uniform scale) into its cell of the sheet, sends it as
// graphics state after the page start, applies it as the outer transform of
// every later command, lets only the first page start and the last page end
// of a sheet through, and draws an optional frame around each cell. It may
// turn the sheet a quarter so that the cells match the page shape, and then
// swaps the duplex binding edge.
//
// Lengths are in the units of the media's sizes; angles in whole degrees.
// Stored form: the peripheral part, u32 version 3, margins left, right,
// top, bottom (i16 each), row and column gap (i32 each), pages per sheet
// and order (i16 each), configured and page orientation (i16 each),
// borders (i32), then the page medium and the sheet medium as objects.
#pragma once

#include <cstdint>
#include <vector>

#include "config/media.h"
#include "filters/layout.h"
#include "jobstream/geom.h"
#include "jobstream/xform.h"
#include "persist/fields.h"

class GJobSettingsContext;

// A rectangle of the sheet, or a page to fit into one.
class GNupCell {
 public:
  GNupCell() = default;
  GNupCell(int32_t rotation, GShortPoint origin, GShortPoint size, int32_t contentRotation);
  GNupCell(const GNupCell&) = default;
  GNupCell& operator=(const GNupCell&) = default;
  virtual ~GNupCell() = default;

  // Rotation, origin and size; the content rotation is not compared.
  virtual bool IsEqual(const GNupCell& other) const;
  // The placement of page centred in this cell at the largest uniform
  // scale that fits, its printable origin at its scaled place.
  GTransformAttribute FitInto(const GNupCell& page) const;

  int32_t rotation = 0;
  GShortPoint origin;
  GShortPoint size;
  int32_t contentRotation = 0;
};

class GNupFilter : public GLayoutFilter {
  RW_DECLARE_COLLECTABLE(GNupFilter)

 public:
  static constexpr RWClassID kClassId = 1101;
  static constexpr uint32_t kVersion = 3;
  static constexpr uint32_t kGroupKey = 329;
  static constexpr uint32_t kPagesKey = 266;
  static constexpr uint32_t kBordersKey = 267;
  static constexpr uint32_t kOrderKey = 268;
  static constexpr uint32_t kAlteredFeatures = 42;
  // More pages than this on a sheet leave the filter off.
  static constexpr int16_t kMostPages = 1024;

  GNupFilter();
  GNupFilter(const RWCString& name, GState* initialState, GConfiguration* configuration,
             uint32_t key, GJobSettingsContext* context = nullptr);
  GNupFilter(const GNupFilter& other) = default;
  ~GNupFilter() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // The peripheral part and the stored fields.
  bool IsEqualTo(const MPersistentObject* other) const override;

  void Reset() override;
  GCommandRef& HandleCommand(GCommandRef& command) override;
  GPageScale GetPageScale(GState* documentState, GState* pageState, uint32_t pageNumber,
                          int32_t queryKind) override;
  uint32_t GetAlteredFeatures() override;

  // Forgets the document's layout: no cells, not configured, one page a
  // sheet, the counter at 0.
  virtual void ResetLayout();
  virtual void ReadNupSettings(GState* documentState);
  virtual void ReadMedia(GState* documentState);
  // Lays out the sheet for the document, or switches the filter off for it
  // (one page a sheet, also for settings it cannot lay out).
  virtual void Configure(GState* documentState);

  void SetMargins(int16_t left, int16_t right, int16_t top, int16_t bottom);
  void SetLeftMargin(int16_t v) { left_ = v; }
  void SetRightMargin(int16_t v) { right_ = v; }
  void SetTopMargin(int16_t v) { top_ = v; }
  void SetBottomMargin(int16_t v) { bottom_ = v; }
  void SetColumnGap(int32_t gap) { columnGap_ = gap; }
  void SetRowGap(int32_t gap) { rowGap_ = gap; }

  // The largest r with r * r not above n (0 for n below 1).
  static int32_t IntegerSquareRoot(int32_t n);
  // The index of the candidate nearest to aspect; the lower one of equals.
  static int32_t ClosestAspect(const int64_t candidates[4], int64_t aspect);

  bool IsConfigured() const { return configured_ != 0; }
  int16_t PagesPerSheet() const { return pagesPerSheet_; }
  int16_t Order() const { return order_; }
  int16_t Rows() const { return rows_; }
  int16_t Columns() const { return columns_; }
  int32_t SheetOrientation() const { return sheetOrientation_; }
  int32_t ConfiguredOrientation() const { return configuredOrientation_; }
  float Scale() const { return scaleX_; }
  uint16_t SheetCounter() const { return sheetCounter_; }
  const GTransformAttribute& Transform() const { return transform_; }
  const std::vector<GNupCell>& Cells() const { return cells_; }
  const GMedia& SheetMedium() const { return sheetMedium_; }
  const GMedia& PageMedium() const { return pageMedium_; }
  // The frame of a cell: a rectangle with a black pen of width 2 when
  // borders are on, else a null command; either with a neutral graphics
  // state on the sheet. The caller takes it.
  GCommand* MakeBorderCommand(const GNupCell& cell) const;

 protected:
  // The grid: rows, columns, the sheet orientation and the scale; false
  // when the sheet leaves no room for it.
  // A length given in dots at 600 dpi, in the sheet medium's dots across
  // (x) or down (y).
  int64_t SheetDots(int64_t dots600, bool across) const;
  bool ComputeGrid();
  // The cells in the page order; false when none fits.
  bool BuildCells();
  void ReadMargins();

 private:
  void TurnOff();
  void StartDocument(GCommandRef& command);
  void StartPage(GCommandRef& command);
  void EndPage(GCommandRef& command);
  // The state step: the transform placed, a clip to the page made the
  // logical page's printable rectangle, and every rectangle clip kept
  // inside the page's cell.
  void PlaceState(GCommand* command);
  // The page's cell in the drawing space of what is drawn under placement
  // (the page's own transform inside the cell's).
  GRect CellUnder(const GTransformAttribute& placement) const;
  // The clip of the command's state (a clip to the page, one rectangle or
  // a list of them) cut to the page's cell, so that a page drawn larger
  // than its cell does not reach into the next.
  void ClipToCell(GCommand* command, const GTransformAttribute& placement) const;
  static void FlipDuplex(GState* state);

  int32_t configured_ = 0;
  int16_t left_ = 120;
  int16_t right_ = 120;
  int16_t top_ = 120;
  int16_t bottom_ = 120;
  int32_t rowGap_ = 30;
  int32_t columnGap_ = 30;
  int16_t pagesPerSheet_ = 2;
  int16_t order_ = 0;
  float scaleX_ = 0;
  float scaleY_ = 0;
  uint16_t sheetCounter_ = 0;
  int16_t rows_ = 0;
  int16_t columns_ = 0;
  int32_t sheetOrientation_ = 0;
  GTransformAttribute transform_{0, 0, 0, 1.0f, 1.0f, kTransformKey};
  int32_t configuredOrientation_ = 0;
  int32_t pageOrientation_ = 0;
  int32_t borders_ = 0;
  GMedia pageMedium_;
  GMedia sheetMedium_;
  GMedia jobMedium_;
  std::vector<GNupCell> cells_;
  // The current page's cell and placement (not stored).
  GNupCell cell_;
  GTransformAttribute placement_{0, 0, 0, 1.0f, 1.0f, kTransformKey};
  GJobSettingsContext* context_ = nullptr;  // not owned
  // The state of the last page end that did not end its sheet (not
  // stored): a sheet ended for the document's end ends as that page did.
  GCountedPtr lastEndState_;
};
