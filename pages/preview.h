// The page preview: a schematic picture of the sheet as it will print, in
// owner-drawn button 1070 of every document page. GPagePreviewFeature
// collects what the picture shows from the settings and from four other
// adaptors; GPreviewLayout computes where everything goes (in the
// isotropic logical units of the picture and in control pixels), so the
// geometry can be checked as numbers; GPagePreview draws it and answers
// clicks: the page turns the orientation, the size label switches units.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pages/ctlwrap.h"
#include "pages/feature.h"
#include "platform/ui/wingdi.h"
#include "rw/wstring.h"

class GOrientationFeature;
class GPaperSizeFeature;
class GWatermarkFeature;

// The watermark as the preview draws it.
struct GPreviewWatermark {
  bool shown = false;
  std::u16string text;
  std::u16string face;
  uint8_t charSet = 0;
  int16_t size = 0;        // points
  bool bold = false;
  bool italic = false;
  int16_t angle = 0;       // degrees
  COLORREF colour = RGB(224, 224, 224);
};

// Everything the picture depends on, loaded at each refresh.
struct GPreviewValues {
  int16_t pagesPerSheet = 1;  // 1, 2, 4, 6, 9 or 16
  int16_t pageOrder = 0;      // 0 to 3
  bool borders = false;
  bool grayscale = false;
  bool lighter = false;
  bool inverted = false;
  bool mirror = false;
  bool stapleShort = false;
  bool stapleLong = false;
  bool envelope = false;
  int16_t orientation = 0;    // 0, 90, 180, 270
  int16_t scale = 100;        // % of normal size
  int16_t twoSided = 0;       // 0, or 1 / 2 as seen on the page
  bool firstPageOnly = false;
  bool printOn = false;
  bool scaleToFit = false;
  int16_t booklet = 0;        // 0, or the booklet paper (21 and 22 are spreads)
  int16_t bookletBinding = 0; // 279: 1 left, 2 right
  int16_t resolution = 0;     // the device's
  // Papers in device units at the orientation: the document's, the one
  // printed on (print document on) and the booklet's.
  int32_t paperWidth = 0, paperHeight = 0;
  int32_t targetWidth = 0, targetHeight = 0;
  int32_t bookletWidth = 0, bookletHeight = 0;
  // The largest size, which every preview is scaled to alike.
  int32_t largest = 0;
  GPreviewWatermark watermark;
  RWWString label;
};

class GPagePreviewFeature : public GFeature {
 public:
  explicit GPagePreviewFeature(GUISession* session);
  ~GPagePreviewFeature() override;

  int16_t GetState() override { return 0; }
  int32_t WasChanged();
  // Portrait (0, 180) becomes 90, anything else 0; two-sided binding follows.
  void ToggleOrientation();
  // Inches and millimetres of the size label.
  void ToggleUnits();

  int16_t GetPagesPerSheet();
  int16_t GetPageOrder();
  bool HasPageBorders();
  bool IsGrayscale();
  bool HasLighterColors();
  bool HasInvertedColors();
  bool IsMirrorImage();
  bool HasShortStaple();
  bool HasLongStaple();
  bool IsEnvelope();
  int16_t GetOrientation();
  int16_t GetScale();
  int16_t GetTwoSided();
  bool IsWatermarkFirstPageOnly();
  bool IsPrintDocumentOn();
  int16_t GetPrintOnPaper();
  int16_t GetBooklet();
  bool IsScaleToFit();
  // The document's paper (260) at the orientation (265) and the device
  // resolution, in device units; Letter's when the paper has no medium,
  // 0 x 0 when neither has one.
  void GetPaperSize(int32_t& width, int32_t& height);
  // Any paper at the current orientation and device resolution.
  void GetPaperSize(int16_t paperId, int32_t& width, int32_t& height);
  // The larger of Letter's longer side and twice its shorter side.
  int32_t GetLargestSize();
  int16_t GetDeviceResolution() const { return resolution_; }
  void GetWatermark(GPreviewWatermark& out);
  RWWString PaperLabel();
  // Reloads every value (and the device resolution).
  void Load(GPreviewValues& values);

  GDuplexFeature* GetDuplexFeature() const { return duplex_; }
  GOrientationFeature* GetOrientationFeature() const { return orientation_; }
  GPaperSizeFeature* GetPaperSizeFeature() const { return paper_; }
  GWatermarkFeature* GetWatermarkFeature() const { return watermark_; }

 private:
  int16_t GroupValue(uint32_t group, uint32_t key);
  bool HasChangeRecord(uint32_t key) const;

  GDuplexFeature* duplex_;
  GOrientationFeature* orientation_;
  GPaperSizeFeature* paper_;
  GWatermarkFeature* watermark_;
  int16_t resolution_ = 0;
};

// Where the picture's parts go. Logical units are device units of the
// printer scaled into the control (one control pixel is `pixel` of them);
// marks and the label are in control pixels.
struct GPreviewCell {
  RECT rect{};       // logical
  int32_t number = 0;  // in the page order, from 1
};

struct GPreviewMark {
  enum Kind : int32_t { kBinding, kBitmap, kFold, kStaple };
  Kind kind = kBinding;
  RECT rect{};       // control pixels (staples and folds: logical)
  uint16_t bitmap = 0;
  uint16_t mask = 0;
};

struct GPreviewLayout {
  bool drawn = false;          // false: only the background (bad size)
  int32_t extent = 0;          // logical extent of the control's smaller side
  int32_t pixel = 1;           // logical units of one control pixel
  RECT layout{};               // the document's paper (logical)
  RECT sheet{};                // the paper printed on (logical)
  int32_t margin = 0;          // M
  int32_t rows = 1, columns = 1;
  int32_t cellMargin = 0;      // m
  int32_t unit = 0;            // U
  int32_t scale = 100;         // S
  int16_t order = 0;           // the page order used
  bool spread = false;         // a booklet spread (21 or 22)
  bool dottedOutlines = false; // print document on at another size
  std::vector<GPreviewCell> cells;  // in numbering order
  std::vector<GPreviewMark> marks;
  RECT sheetPixels{};          // the sheet in control pixels
};

// Computes the picture for a control of width x height pixels; bitmap is
// the size of the corner bitmaps of the two-sided marks.
GPreviewLayout ComputePreviewLayout(const GPreviewValues& values, int32_t width, int32_t height,
                                    SIZE bitmap = SIZE{16, 16});
// Colour of the cell contents after inverting and lightening.
COLORREF PreviewColour(const GPreviewValues& values, COLORREF colour);
// The watermark's drawn colour from its shading and colour string ids.
COLORREF WatermarkColour(int16_t shadingId, int16_t colourId, bool grayscale);

class GPagePreview : public GControlWrapper {
 public:
  static constexpr uint16_t kControl = 1070;
  static constexpr uint16_t kHandCursor = 11270;

  // Takes the feature over.
  GPagePreview(const GControlHelpPair* table, GPagePreviewFeature* feature);
  ~GPagePreview() override;

  void Refresh(int32_t force) override;
  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnAttach() override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

  // Draws the picture into the control's rectangle of the context.
  void Draw(HDC dc, const RECT& item, bool focus);

  const GPreviewValues& GetValues() const { return values_; }
  const GPreviewLayout& GetLastLayout() const { return layout_; }
  const RECT& GetLabelRect() const { return labelRect_; }
  GPagePreviewFeature* GetPreviewFeature() const { return preview_; }

 private:
  HWND Control() const;
  bool OverPageOrLabel(POINT client, bool* onLabel) const;

  GPagePreviewFeature* preview_;
  GPreviewValues values_;
  GPreviewLayout layout_;
  RECT labelRect_{};
  HCURSOR hand_ = nullptr;
  int32_t largest_ = 0;
};
