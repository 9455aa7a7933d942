// The page preview: its feature, the geometry of the picture and its
// drawing, and the row that puts it on the document pages.
#include "pages/preview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "config/media.h"
#include "pages/basics.h"
#include "pages/pagerows.h"
#include "pages/gdialog.h"
#include "pages/paperpg.h"
#include "platform/ui/uiscript.h"
#include "pages/uisessn.h"
#include "pages/uiutil.h"
#include "pages/watermark.h"

namespace {

constexpr uint32_t kDuplexUnitKey = 308, kManualDuplexKey = 245;
constexpr uint32_t kLayoutGroup = 329, kPagesKey = 266, kBordersKey = 267, kOrderKey = 268;
constexpr uint32_t kColourModeKey = 296, kLighterKey = 252, kInvertKey = 576, kMirrorKey = 575;
constexpr uint32_t kStapleKey = 278, kDeviceNameKey = 316, kDeviceStapleKey = 982, kLongStapleKey = 612;
constexpr uint32_t kPaperKey = 260, kScaleKey = 269, kFirstPageOnlyKey = 382;
constexpr uint32_t kPrintOnKey = 270, kFitKey = 271, kTargetKey = 272, kBindingKey = 279, kBookletPaperKey = 280;
constexpr uint32_t kWatermarkNameKey = 384;
// A watermark whose text equals this resource string counts as no watermark.
constexpr uint16_t kNoneString = 11060;
// Paper id that stands in when the chosen paper has no medium, and from which GetLargestSize is
// worked out.
constexpr int16_t kLetter = 1;

// Keys whose change the picture follows.
constexpr uint32_t kWatchedKeys[] = {382, 266, 268, 296, 252, 278, 612, 269, 279, 280, 267, 270,
                                     272, 249, 323, 324, 575, 248, 576, 271, 378, 383, 384};

// Limits the value to the grids that RowsAndColumns knows. It does not round to a neighbour: a
// stored 3, 0 or 8 gives 1.
int16_t NormalisedPages(int16_t pages) {
  switch (pages) {
    case 2:
    case 4:
    case 6:
    case 9:
    case 16: return pages;
    default: return 1;
  }
}

}  // namespace

// ------------------------------------------------------------ feature

GPagePreviewFeature::GPagePreviewFeature(GUISession* session)
    : GFeature(session),
      duplex_(new GDuplexFeature(session)),
      orientation_(new GOrientationFeature(session)),
      paper_(new GPaperSizeFeature(session)),
      watermark_(new GWatermarkFeature(session)) {
  // Only the constructor allows for a null session; Load and the getters use session_ directly.
  resolution_ = session_ ? session_->GetDeviceResolution() : 0;
  watermark_->ResetEnumeration();
}

// The four adaptors are made in the constructor and belong to this object alone.
GPagePreviewFeature::~GPagePreviewFeature() {
  delete duplex_;
  delete orientation_;
  delete paper_;
  delete watermark_;
}

bool GPagePreviewFeature::HasChangeRecord(uint32_t key) const {
  for (const GUISession::ChangeRecord& record : session_->GetChangeRecords()) {
    if (record.key == key) return true;
  }
  return false;
}

// The adaptors are asked first, then the change records. The paper key 260 is not among
// kWatchedKeys, so a new paper is noticed only if an adaptor reports it. A newly drawn setting
// needs its key in that list or an adaptor that reports it, or the picture will not follow it.
int32_t GPagePreviewFeature::WasChanged() {
  if (orientation_->WasChanged() || duplex_->WasChanged() || paper_->WasChanged() || watermark_->WasChanged())
    return 1;
  for (uint32_t key : kWatchedKeys) {
    if (HasChangeRecord(key)) return 1;
  }
  return 0;
}

// Looks in the given group first; a key missing there is read through GetSettingValue instead.
int16_t GPagePreviewFeature::GroupValue(uint32_t group, uint32_t key) {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  settings.SelectGroup(group);
  int16_t value = 0;
  if (!settings.GetValue(key, value)) value = GetSettingValue(key);
  return value;
}

int16_t GPagePreviewFeature::GetPagesPerSheet() { return NormalisedPages(GroupValue(kLayoutGroup, kPagesKey)); }
// An order outside 0 to 3 becomes 0, which CellOrder lays out row by row from the left.
int16_t GPagePreviewFeature::GetPageOrder() {
  const int16_t order = GroupValue(kLayoutGroup, kOrderKey);
  return order >= 0 && order <= 3 ? order : 0;
}
bool GPagePreviewFeature::HasPageBorders() { return GroupValue(kLayoutGroup, kBordersKey) == 1; }
// Modes 1 and 3 both count as grey; the picture makes no difference between them.
bool GPagePreviewFeature::IsGrayscale() {
  const int16_t mode = GetSettingValue(kColourModeKey);
  return mode == 1 || mode == 3;
}
bool GPagePreviewFeature::HasLighterColors() { return GetSettingValue(kLighterKey) == 1; }
bool GPagePreviewFeature::HasInvertedColors() { return GetSettingValue(kInvertKey) == 1; }
bool GPagePreviewFeature::IsMirrorImage() { return GetSettingValue(kMirrorKey) == 1; }

// Two ways lead to a short staple: the general staple key, or a second key that counts only when
// the device name matches the one here.
bool GPagePreviewFeature::HasShortStaple() {
  if (GetSettingValue(kStapleKey) == 1) return true;
  RWCString device;
  session_->GetSettingsAccessor().GetStringA(kDeviceNameKey, device);
  return device == RWCString("K5213R") && GetSettingValue(kDeviceStapleKey) == 1;
}

bool GPagePreviewFeature::HasLongStaple() { return GetSettingValue(kLongStapleKey) == 1; }

// The paper id is mapped in a local copy, so a custom paper can be judged by its standard id while
// the stored setting stays as it is.
bool GPagePreviewFeature::IsEnvelope() {
  int16_t paper = GetSettingValue(kPaperKey);
  MapCustomPaperToStandardId(paper, *session_);
  return IsEnvelopePaper(paper) != 0;
}

// Anything but the three turned angles is taken as 0, so the layout code has four cases to handle.
int16_t GPagePreviewFeature::GetOrientation() {
  const int16_t value = orientation_->GetValue();
  return value == 90 || value == 180 || value == 270 ? value : 0;
}

int16_t GPagePreviewFeature::GetScale() { return GetSettingValue(kScaleKey); }

// With neither a duplex unit nor manual duplex the answer is 0, whatever the duplex adaptor holds.
// The layout puts the binding on a side edge for 1 and along the top for other non-zero values.
int16_t GPagePreviewFeature::GetTwoSided() {
  if (GetSettingValue(kDuplexUnitKey) == 0 && GetSettingValue(kManualDuplexKey) == 0) return 0;
  return duplex_->GetValue();
}

bool GPagePreviewFeature::IsWatermarkFirstPageOnly() { return GetSettingValue(kFirstPageOnlyKey) == 1; }
bool GPagePreviewFeature::IsPrintDocumentOn() { return GetSettingValue(kPrintOnKey) == 1; }
int16_t GPagePreviewFeature::GetPrintOnPaper() { return GetSettingValue(kTargetKey); }
// Returns the booklet's paper id, which doubles as the on switch: the layout and drawing code test
// it against 0. A binding without a paper therefore shows as no booklet.
int16_t GPagePreviewFeature::GetBooklet() {
  return GetSettingValue(kBindingKey) == 0 ? 0 : GetSettingValue(kBookletPaperKey);
}
bool GPagePreviewFeature::IsScaleToFit() { return GetSettingValue(kFitKey) == 1; }

// Gives the size of the paper's medium, or that of kLetter if it has none. If that is missing too,
// both sides stay 0 and ComputePreviewLayout draws no page. The lookup uses resolution_, so that
// has to be current before the call.
void GPagePreviewFeature::GetPaperSize(int16_t paperId, int32_t& width, int32_t& height) {
  width = height = 0;
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  const int16_t orientation = GetOrientation();
  GMedia* medium = settings.GetMediaForPaper(paperId, orientation, resolution_);
  if (!medium) medium = settings.GetMediaForPaper(kLetter, orientation, resolution_);
  if (!medium) return;
  width = medium->GetPageSize()->x;
  height = medium->GetPageSize()->y;
}

void GPagePreviewFeature::GetPaperSize(int32_t& width, int32_t& height) {
  resolution_ = session_->GetDeviceResolution();
  GetPaperSize(GetSettingValue(kPaperKey), width, height);
}

// The larger of the longer side and twice the shorter side: a page of 5100 by 6600 gives 10200.
// The layout uses it as a lower limit for the picture's scale, so smaller papers also look
// smaller.
int32_t GPagePreviewFeature::GetLargestSize() {
  int32_t width = 0, height = 0;
  GetPaperSize(kLetter, width, height);
  return std::max(std::max(width, height), 2 * std::min(width, height));
}

MPersistentObject* GPagePreviewFeature::WatermarkSource() {
  // A watermark being made or changed in the details dialog shows as it
  // is edited; otherwise the selected member of the list.
  const int16_t mode = watermark_->GetMode();
  if ((mode == GWatermarkFeature::kNew || mode == GWatermarkFeature::kNewTyped ||
       mode == GWatermarkFeature::kChanged) &&
      watermark_->GetWorkingCopy())
    return watermark_->GetWorkingCopy();
  // GetWatermark takes a null result as no watermark.
  return watermark_->FindByName(watermark_->GetSelectedName());
}

// Starts from an empty result and sets shown only after the checks, so each early return leaves a
// watermark that DrawCell skips.
void GPagePreviewFeature::GetWatermark(GPreviewWatermark& out) {
  out = GPreviewWatermark{};
  // A value of 2 in this key turns the watermark off altogether, while 1 limits it to the first
  // page.
  if (GetSettingValue(kFirstPageOnlyKey) == 2) return;
  MPersistentObject* source = WatermarkSource();
  if (!source) return;
  // This accessor reads the watermark object itself, not the session's current settings.
  GSettingsAccessor w(source, session_, true);
  RWCString name, text, face;
  w.GetStringA(kWatermarkNameKey, name);
  w.GetStringA(385, text);
  w.GetStringA(386, face);
  RWWString none;
  LoadResourceString(kNoneString, none);
  out.text = RWWString::FromMultibyte(text.Data()).Data();
  if (name.Length() == 0 || out.text.empty() || out.text == std::u16string(none.View())) return;
  out.shown = true;
  out.face = RWWString::FromMultibyte(face.Data()).Data();
  int16_t value = 0;
  w.GetValue(387, value);
  out.charSet = static_cast<uint8_t>(value);
  w.GetValue(388, value);
  // One number holds both styles: 1 is bold, 2 is italic, 3 is both.
  out.bold = value == 1 || value == 3;
  out.italic = value == 2 || value == 3;
  w.GetValue(390, out.size);
  int16_t mode = 0;
  w.GetValue(393, mode);
  w.GetValue(394, out.angle);
  if (mode == 1) {
    // The page's diagonal, in whole degrees.
    int32_t width = 0, height = 0;
    // Replaces the stored angle. A page 5100 wide and 6600 high gives 52.3 degrees, cut to 52; a
    // page without size gives 0.
    GetPaperSize(width, height);
    out.angle = width > 0 ? static_cast<int16_t>(std::atan2(static_cast<double>(height), width) * 180 /
                                                 std::numbers::pi)
                          : 0;
  }
  // The stored shading and colour by the names the details dialog gives them.
  int16_t shading = 0, red = 0, green = 0, blue = 0;
  w.GetValue(403, shading);
  w.GetValue(398, red);
  w.GetValue(399, green);
  w.GetValue(400, blue);
  static constexpr int16_t kShadings[][2] = {{255, 11089}, {192, 11091}, {160, 11092}, {128, 11093},
                                             {96, 11094},  {64, 11095},  {32, 11096},  {0, 11097}};
  // Kept when no row matches exactly, for instance for a stored 200. WatermarkColour then uses its
  // default level of 224.
  int16_t shadingId = 11090;
  for (const auto& row : kShadings) {
    if (row[0] == shading) shadingId = row[1];
  }
  static constexpr int16_t kColours[][4] = {{255, 0, 0, 11083},   {255, 255, 0, 11084}, {0, 255, 0, 11085},
                                            {0, 255, 255, 11086}, {0, 0, 255, 11087},   {255, 0, 255, 11088}};
  // Also the result for a mixture that is not in the table; WatermarkColour draws it as a plain
  // grey of the chosen level.
  int16_t colourId = 11067;
  for (const auto& row : kColours) {
    if (row[0] == red && row[1] == green && row[2] == blue) colourId = row[3];
  }
  out.colour = WatermarkColour(shadingId, colourId, IsGrayscale());
}

RWWString GPagePreviewFeature::PaperLabel() { return paper_->FormatSize(); }

// Switches between the two pairs and always lands on 90 or 0, so 180 goes to 90 and then to 0, not
// back to 180.
void GPagePreviewFeature::ToggleOrientation() {
  const int16_t now = orientation_->GetValue();
  // The orientation adaptor also moves the two-sided binding edge.
  orientation_->SetValue(now == 0 || now == 180 ? 90 : 0);
}

void GPagePreviewFeature::ToggleUnits() { paper_->ToggleUnit(); }

// Takes one snapshot of what the layout and the drawing need, so that neither of them reads the
// settings. The resolution comes first because the paper sizes below depend on it.
void GPagePreviewFeature::Load(GPreviewValues& v) {
  resolution_ = session_->GetDeviceResolution();
  v.pagesPerSheet = GetPagesPerSheet();
  v.pageOrder = GetPageOrder();
  v.borders = HasPageBorders();
  v.grayscale = IsGrayscale();
  v.lighter = HasLighterColors();
  v.inverted = HasInvertedColors();
  v.mirror = IsMirrorImage();
  v.stapleShort = HasShortStaple();
  v.stapleLong = HasLongStaple();
  v.envelope = IsEnvelope();
  v.orientation = GetOrientation();
  v.scale = GetScale();
  v.twoSided = GetTwoSided();
  v.firstPageOnly = IsWatermarkFirstPageOnly();
  v.printOn = IsPrintDocumentOn();
  v.scaleToFit = IsScaleToFit();
  v.booklet = GetBooklet();
  v.bookletBinding = GetSettingValue(kBindingKey);
  v.resolution = resolution_;
  GetPaperSize(GetSettingValue(kPaperKey), v.paperWidth, v.paperHeight);
  // Loaded even when printing on another paper is off; ComputePreviewLayout checks printOn before
  // it uses the target.
  GetPaperSize(GetPrintOnPaper(), v.targetWidth, v.targetHeight);
  v.bookletWidth = v.bookletHeight = 0;
  if (v.booklet != 0) GetPaperSize(v.booklet, v.bookletWidth, v.bookletHeight);
  v.largest = GetLargestSize();
  GetWatermark(v.watermark);
  v.label = PaperLabel();
}

// ------------------------------------------------------------ geometry

namespace {

struct Size2 {
  int32_t width = 0, height = 0;
};

// In the layout 180 differs from 0 only in AddStaple, which picks another corner for it.
bool IsPortraitPair(int16_t orientation) { return orientation == 0 || orientation == 180; }

// A paper standing with its longer side vertical for portrait and
// horizontal for landscape, turned once more for 2 and 6 pages a sheet.
Size2 Standing(int32_t width, int32_t height, bool portrait, int16_t pages) {
  const int32_t shorter = std::min(width, height), longer = std::max(width, height);
  Size2 s = portrait ? Size2{shorter, longer} : Size2{longer, shorter};
  // Two or six pages need the sheet turned: a portrait paper of 5100 by 6600 becomes 6600 wide and
  // 5100 high. A booklet is laid out as two pages, so it is turned as well.
  if (pages == 2 || pages == 6) std::swap(s.width, s.height);
  return s;
}

RECT Centred(const Size2& size, int32_t extent) {
  const LONG left = (extent - size.width) / 2, top = (extent - size.height) / 2;
  return RECT{left, top, left + size.width, top + size.height};
}

// Has to agree with the turn made in Standing: a portrait sheet with two pages already lies on its
// side, so its pages stand in one row of two columns.
void RowsAndColumns(int16_t pages, bool portrait, int32_t& rows, int32_t& columns) {
  switch (pages) {
    case 2: rows = portrait ? 1 : 2; columns = portrait ? 2 : 1; return;
    case 4: rows = columns = 2; return;
    case 6: rows = portrait ? 2 : 3; columns = portrait ? 3 : 2; return;
    case 9: rows = columns = 3; return;
    case 16: rows = columns = 4; return;
    default: rows = columns = 1; return;
  }
}

// The cells in the page order: row by row or column by column, from the
// left or from the right.
std::vector<std::pair<int32_t, int32_t>> CellOrder(int16_t order, int32_t rows, int32_t columns) {
  std::vector<std::pair<int32_t, int32_t>> cells;
  // For two rows and two columns, order 2 gives (1,2), (1,1), (2,2), (2,1), and order 3 gives
  // (1,2), (2,2), (1,1), (2,1), each as row and column counted from 1.
  const bool byColumn = order == 1 || order == 3, fromRight = order == 2 || order == 3;
  const int32_t outer = byColumn ? columns : rows, inner = byColumn ? rows : columns;
  for (int32_t a = 1; a <= outer; ++a) {
    for (int32_t b = 1; b <= inner; ++b) {
      int32_t row = byColumn ? b : a, column = byColumn ? a : b;
      if (fromRight) column = columns + 1 - column;
      cells.emplace_back(row, column);
    }
  }
  return cells;
}

// Rounds to the nearest control pixel. The divisor is the layout's units per pixel, which is at
// least 1.
LONG ToPixels(LONG logical, int32_t pixel) {
  return static_cast<LONG>(std::lround(static_cast<double>(logical) / pixel));
}

RECT ToPixels(const RECT& r, int32_t pixel) {
  return RECT{ToPixels(r.left, pixel), ToPixels(r.top, pixel), ToPixels(r.right, pixel), ToPixels(r.bottom, pixel)};
}

void AddBindingMarks(GPreviewLayout& L, bool leftOrRight, bool right, int32_t marginPixels) {
  const RECT& s = L.sheetPixels;
  // Ticks in control pixels, three long and one thick, just outside the sheet. DrawMarks tells
  // their direction by the thickness of 1, so the length must stay greater than that. Half a
  // margin is left free at both ends of the edge.
  constexpr LONG kStep = 5, kLength = 3;
  if (leftOrRight) {
    for (LONG y = s.top + marginPixels / 2; y <= s.bottom - marginPixels / 2; y += kStep) {
      const LONG x = right ? s.right + 1 : s.left - 1 - kLength;
      L.marks.push_back({GPreviewMark::kBinding, RECT{x, y, x + kLength, y + 1}, 0, 0});
    }
  } else {
    for (LONG x = s.left + marginPixels / 2; x <= s.right - marginPixels / 2; x += kStep) {
      const LONG y = s.top - 1 - kLength;
      L.marks.push_back({GPreviewMark::kBinding, RECT{x, y, x + 1, y + kLength}, 0, 0});
    }
  }
}

// Places the bitmap in a lower corner of the sheet, in control pixels. A mask of 0 makes DrawMarks
// draw it without masking.
void AddCornerBitmap(GPreviewLayout& L, const SIZE& size, uint16_t bitmap, uint16_t mask, bool left) {
  const RECT& s = L.sheetPixels;
  const LONG x = left ? s.left : s.right - size.cx;
  L.marks.push_back({GPreviewMark::kBitmap, RECT{x, s.bottom - size.cy, x + size.cx, s.bottom}, bitmap, mask});
}

// A staple: length and inset in device units of the printer, from the
// corner the orientation names.
void AddStaple(GPreviewLayout& L, const GPreviewValues& v, int32_t length) {
  int16_t orientation = v.orientation;
  // The sheet has been turned for these page counts, so the staple has to move too: an upright
  // page gets the corner of 90, and 90 or 270 get that of 0. 180 keeps its own.
  if (v.pagesPerSheet == 2 || v.pagesPerSheet == 6) {
    if (orientation == 0)
      orientation = 90;
    else if (orientation == 90 || orientation == 270)
      orientation = 0;
  }
  // The inset is a fifth of the resolution, 120 units at 600. The thickness follows the screen
  // instead, two pixels, so that the staple shows at each scale.
  const LONG inset = v.resolution * 5 / 25, thick = 2 * L.pixel;
  const RECT& s = L.sheet;
  RECT r{};
  switch (orientation) {
    case 180: r = RECT{s.right - inset - length, s.bottom - inset - thick, s.right - inset, s.bottom - inset}; break;
    case 90: r = RECT{s.right - inset - thick, s.top + inset, s.right - inset, s.top + inset + length}; break;
    case 270: r = RECT{s.left + inset, s.bottom - inset - length, s.left + inset + thick, s.bottom - inset}; break;
    default: r = RECT{s.left + inset, s.top + inset, s.left + inset + length, s.top + inset + thick}; break;
  }
  // Stored in sheet units, unlike ticks and corner bitmaps, which hold control pixels. DrawMarks
  // handles the two in separate passes.
  L.marks.push_back({GPreviewMark::kStaple, r, 0, 0});
}

}  // namespace

// Turns the loaded values into rectangles without drawing or reading settings. Layout, sheet and
// cells are in the printer's units with the origin at the picture's corner; sheetPixels holds the
// sheet in control pixels for the marks, the label and the hit test.
GPreviewLayout ComputePreviewLayout(const GPreviewValues& v, int32_t width, int32_t height, SIZE bitmap) {
  GPreviewLayout L;
  const int32_t side = std::min(width, height);
  const bool booklet = v.booklet != 0;
  const int32_t paperWidth = booklet ? v.bookletWidth : v.paperWidth;
  const int32_t paperHeight = booklet ? v.bookletHeight : v.paperHeight;
  // A control too small for a page, or a paper without size, shows only
  // its background.
  if (side <= 15 || paperWidth <= 0 || paperHeight <= 0) return L;
  L.drawn = true;
  // A booklet has two pages on a side whatever the pages-per-sheet setting says.
  const int16_t pages = booklet ? 2 : NormalisedPages(v.pagesPerSheet);
  const bool portrait = IsPortraitPair(v.orientation);
  const int32_t biggest = std::max({paperWidth, paperHeight, v.largest});
  // Units per screen pixel, rounded up so that the largest paper fits with about 15 pixels to
  // spare. With 215 pixels and 10200 units it is 10200 / 200 + 1 = 52, and the extent becomes
  // 11180. The check above keeps the divisor positive.
  L.pixel = biggest / (side - 15) + 1;
  L.extent = side * L.pixel;
  // For these two booklet papers the pages touch: margin and gaps stay 0 and each cell takes half
  // the sheet.
  L.spread = v.booklet == 21 || v.booklet == 22;

  // The area is the paper the document is laid out for, and the sheet is the paper it is printed
  // on. They differ only when another target paper is in use, and both are centred on the same
  // point.
  const Size2 area = Standing(paperWidth, paperHeight, portrait, pages);
  const bool target = v.printOn && !booklet && v.targetWidth > 0 && v.targetHeight > 0;
  const Size2 sheet = target ? Standing(v.targetWidth, v.targetHeight, portrait, pages) : area;
  L.layout = Centred(area, L.extent);
  L.sheet = Centred(sheet, L.extent);
  L.sheetPixels = ToPixels(L.sheet, L.pixel);
  const int32_t W = area.width, H = area.height;
  // About a fourteenth of the average side: (5100 + 6600) / 28 gives 417.
  const int32_t M = L.spread ? 0 : (W + H) / 28;
  L.margin = M;

  // The scale: % of normal size, or the target's share of the paper when
  // scaled to fit it. A missing or zero scale is normal size.
  int32_t S = v.scale > 0 ? v.scale : 100;
  // Printing on another paper sets aside the user's scale. For a fit the smaller of the two shares
  // counts, so the whole page goes on: 5100 by 6600 onto 3300 by 5100 gives 64 and 77, so 64.
  if (v.printOn && !booklet) {
    S = 100;
    if (v.scaleToFit && target && v.paperWidth > 0 && v.paperHeight > 0)
      S = std::min(v.targetWidth * 100 / v.paperWidth, v.targetHeight * 100 / v.paperHeight);
  }
  L.scale = S;
  if (target) {
    // Compared in whole percent, so a target less than one percent larger counts as the same size.
    // The divisors are not 0: a target excludes booklets, and then the paper was checked at the
    // top.
    L.dottedOutlines = v.targetWidth * 100 / v.paperWidth != 100 || v.targetHeight * 100 / v.paperHeight != 100;
  }

  RowsAndColumns(pages, portrait, L.rows, L.columns);
  // A booklet ignores the page order setting and runs from the right only for binding 2.
  L.order = booklet ? (v.bookletBinding == 2 ? 2 : 0) : v.pageOrder;
  const int32_t R = L.rows, C = L.columns;
  int32_t cellWidth = 0, cellHeight = 0, gapH = 0, gapV = 0;
  if (pages == 1) {
    cellWidth = W;
    cellHeight = H;
    // One page fills the area or its scaled size, so at 50 percent 5100 becomes 2550. The product
    // is taken in 64 bits to keep it from overflowing.
    if (S != 100) {
      cellWidth = static_cast<int32_t>(int64_t{W} * S / 100);
      cellHeight = static_cast<int32_t>(int64_t{H} * S / 100);
    }
  } else if (L.spread) {
    cellWidth = portrait ? W / 2 : W;
    cellHeight = portrait ? H : H / 2;
  } else {
    // The cell's shape in percent, height to width. Grids of 4, 9 and 16 keep the sheet's shape,
    // while 2 and 6 hold pages turned against it, so the ratio is reversed: 6600 by 5100 gives
    // 129. The lower limit of 1 protects the division below.
    const int32_t aspect = std::max(1, pages == 4 || pages == 9 || pages == 16 ? H * 100 / W : W * 100 / H);
    cellHeight = (H - (R + 1) * M) / R;
    cellWidth = cellHeight * 100 / aspect;
    // Sized by height first, then by width if the side gaps come out too narrow. For two pages on
    // 6600 by 5100 with margin 417, height 4266 gives width 3306 and no room is left; the second
    // way gives 2674 by 3449, with gaps of 417 across and 825 down.
    if ((W - C * cellWidth) / (C + 1) < M / 2) {
      cellWidth = (W - (C + 1) * M) / C;
      cellHeight = cellWidth * aspect / 100;
    }
    gapV = (H - R * cellHeight) / (R + 1);
    gapH = (W - C * cellWidth) / (C + 1);
  }
  for (const auto& [row, column] : CellOrder(L.order, R, C)) {
    GPreviewCell cell;
    cell.number = static_cast<int32_t>(L.cells.size()) + 1;
    // Rows and columns count from 1, so column 2 has two gaps and one cell to its left. For a
    // single page and a spread the gaps are 0.
    LONG left = L.layout.left + column * gapH + (column - 1) * cellWidth;
    LONG top = L.layout.top + row * gapV + (row - 1) * cellHeight;
    // A scaled page on another paper is centred on it. Without another paper it keeps the top left
    // corner and grows or shrinks from there.
    if (pages == 1 && S != 100 && v.printOn) {
      left = (L.sheet.left + L.sheet.right - cellWidth) / 2;
      top = (L.sheet.top + L.sheet.bottom - cellHeight) / 2;
    }
    cell.rect = RECT{left, top, left + cellWidth, top + cellHeight};
    L.cells.push_back(cell);
  }
  L.cellMargin = cellWidth / 28 + cellHeight / 28;
  // Distance between text lines, at least two screen pixels so that neighbouring lines do not run
  // together.
  L.unit = std::max(2 * L.pixel, std::max(cellWidth, cellHeight) / 24);

  // Marks: two-sided, then staples.
  const bool staple = v.stapleShort || v.stapleLong;
  if (v.twoSided != 0) {
    if (booklet) {
      const RECT& s = L.sheet;
      const LONG mx = (s.left + s.right) / 2, my = (s.top + s.bottom) / 2;
      // The fold is a line stored as a rectangle without width or height; DrawMarks joins its two
      // corners.
      L.marks.push_back({GPreviewMark::kFold, portrait ? RECT{mx, s.top, mx, s.bottom} : RECT{s.left, my, s.right, my},
                         0, 0});
      if (v.bookletBinding == 2)
        AddCornerBitmap(L, bitmap, portrait ? 11262 : 11263, 11264, true);
      else
        AddCornerBitmap(L, bitmap, portrait ? 11260 : 11261, 0, false);
    } else {
      const bool reversed = v.pageOrder == 2 || v.pageOrder == 3;
      // Staples take the place of the binding ticks. Orders 2 and 3 run from the right, so side
      // ticks go on the right edge and the corner bitmap on the left.
      if (!staple) AddBindingMarks(L, v.twoSided == 1, reversed, ToPixels(M, L.pixel));
      if (reversed)
        AddCornerBitmap(L, bitmap, v.twoSided == 1 ? 11262 : 11263, 11264, true);
      else
        AddCornerBitmap(L, bitmap, v.twoSided == 1 ? 11260 : 11261, 0, false);
    }
  }
  // At a resolution of 600 the short staple is 456 units long and the long one 960.
  if (v.stapleShort) AddStaple(L, v, v.resolution * 19 / 25);
  if (v.stapleLong) AddStaple(L, v, v.resolution * 40 / 25);
  return L;
}

// Applies the inverted and lighter settings to one colour. Page contents go through it; the
// watermark, the page numbers and the marks use their colours as they are.
COLORREF PreviewColour(const GPreviewValues& v, COLORREF colour) {
  int32_t c[3] = {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
  for (int32_t& part : c) {
    // Inverting has to come first: black becomes 255 and lightening leaves it there, while the
    // other order would give 128 and then 127.
    if (v.inverted) part = 255 - part;
    // Lighter: the low byte of (c - 255) / 2 - 1, so 0 becomes 128 and 255 stays.
    if (v.lighter) part = ((part - 255) / 2 - 1) & 0xFF;
  }
  return RGB(static_cast<BYTE>(c[0]), static_cast<BYTE>(c[1]), static_cast<BYTE>(c[2]));
}

// The shading is the level of the channels that the colour lacks, so a higher level is paler:
// 11083 with 11093 gives RGB(255, 128, 128). Unknown shadings get 224, and unknown colours a grey
// of the level.
COLORREF WatermarkColour(int16_t shadingId, int16_t colourId, bool grayscale) {
  int32_t level = 224;
  switch (shadingId) {
    case 11089: level = 255; break;
    case 11091: level = 192; break;
    case 11092: level = 160; break;
    case 11093: level = 128; break;
    case 11094: level = 96; break;
    case 11095: level = 64; break;
    case 11096: level = 32; break;
    case 11097: level = 0; break;
    default: break;
  }
  // A grey of 255 would be white and vanish on a white page.
  if (level == 255) level = 232;
  const auto L = static_cast<BYTE>(level);
  if (grayscale) return RGB(L, L, L);
  switch (colourId) {
    case 11083: return RGB(255, L, L);
    case 11084: return RGB(255, 255, L);
    case 11085: return RGB(L, 255, L);
    case 11086: return RGB(L, 255, 255);
    case 11087: return RGB(L, L, 255);
    case 11088: return RGB(255, L, 255);
    default: return RGB(L, L, L);
  }
}

// ------------------------------------------------------------ drawing

namespace {

// An object selected into a context for a scope; deleted after unless stock.
class Selected {
 public:
  Selected(HDC dc, HGDIOBJ object, bool owned = true) : dc_(dc), object_(object), owned_(owned) {
    old_ = SelectObject(dc, object);
  }
  // A copy would restore the context and delete the object a second time.
  Selected(const Selected&) = delete;
  Selected& operator=(const Selected&) = delete;
  ~Selected() {
    // The old object goes back first, because GDI does not delete a pen, brush or font properly
    // while it is selected. Several of these in one scope end in reverse order, so each puts back
    // what it found.
    SelectObject(dc_, old_);
    if (owned_) DeleteObject(object_);
  }

 private:
  HDC dc_;
  HGDIOBJ object_;
  HGDIOBJ old_;
  bool owned_;
};

void Fill(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

void DrawLine(HDC dc, LONG x1, LONG y1, LONG x2, LONG y2) {
  MoveToEx(dc, x1, y1, nullptr);
  LineTo(dc, x2, y2);
}

LOGFONTW Font(const std::u16string& face, LONG height, LONG weight, BYTE charSet) {
  LOGFONTW lf{};
  // A negative height asks GDI for the height of the characters, without the internal leading of
  // the cell.
  lf.lfHeight = -height;
  lf.lfWeight = weight;
  lf.lfCharSet = charSet;
  lf.lfOutPrecision = OUT_TT_PRECIS;
  // Cuts a long face name to leave room for the ending zero, which the cleared structure already
  // holds.
  const size_t n = std::min<size_t>(face.size(), LF_FACESIZE - 1);
  std::copy_n(face.data(), n, lf.lfFaceName);
  return lf;
}

// Draws the parts of one cell in sheet units. It holds references only, so it must not outlive the
// values, layout and cell given to it; DrawCell makes one for each cell and sets the clip area
// beforehand.
struct CellPainter {
  HDC dc;
  const GPreviewValues& v;
  const GPreviewLayout& L;
  const GPreviewCell& cell;
  LONG cw, ch;

  COLORREF Colour(COLORREF c) const { return PreviewColour(v, c); }

  // Grey text lines in paragraphs.
  void Lines(bool twoParagraphs) {
    // The spacing is kept at 1 or more, or the loops below would not move down the page.
    const LONG m = L.cellMargin, M = L.margin, U = std::max<LONG>(L.unit, 1);
    LONG left = cell.rect.left + m, top = cell.rect.top + m, right = cell.rect.right - m;
    const LONG bottom = std::min(L.layout.bottom - M, cell.rect.bottom - m);
    // A shrunk page uses the margin of the full-size layout instead of its own smaller one. On an
    // enlarged page the lines run to the paper's right edge, as if the text went on beyond it.
    if (L.scale < 100) {
      left += M - m;
      top += M - m;
    } else if (L.scale > 100) {
      right = L.layout.right;
    }
    Selected pen(dc, CreatePen(PS_SOLID, 0, Colour(RGB(128, 128, 128))));
    // A quarter of the text height, but at least three lines. For a cell of 5100 by 6600 with
    // margin 417 and spacing 275 it is 1441, which gives one indented line, four full ones and a
    // half line to end the paragraph.
    const LONG paragraph = std::max(3 * U, (ch - 2 * m) / 4);
    LONG y = top;
    for (int32_t count = 0; y <= bottom; ++count) {
      if (twoParagraphs && count == 2) break;
      DrawLine(dc, left + m, y, right, y);
      y += U;
      for (LONG p = paragraph - U; p > U && y <= bottom; p -= U, y += U)
        DrawLine(dc, left, y, right, y);
      if (y > bottom) break;
      DrawLine(dc, left, y, (left + right) / 2, y);
      y += U;
    }
  }

  // A twelve-point star on a white square at the top left.
  void Logo() {
    const LONG side = std::min(cw, ch) / 5, x = cell.rect.left + L.cellMargin, y = cell.rect.top + L.cellMargin;
    Fill(dc, RECT{x, y, x + side, y + side}, Colour(RGB(255, 255, 255)));
    POINT points[12];
    const double cx = x + side / 2.0, cy = y + side / 2.0;
    for (int i = 0; i < 12; ++i) {
      // Far and near points take turns, 30 degrees apart, which makes six spikes. The far ones
      // reach 0.45 of the side, so the star stays inside its square. The sine is subtracted
      // because y grows downwards.
      const double r = (i % 2 == 0 ? 0.45 : 0.2) * side, a = i * std::numbers::pi / 6;
      points[i] = POINT{static_cast<LONG>(cx + r * std::cos(a)), static_cast<LONG>(cy - r * std::sin(a))};
    }
    Selected brush(dc, CreateSolidBrush(Colour(v.grayscale ? RGB(64, 64, 64) : RGB(0, 0, 255))));
    Selected pen(dc, GetStockObject(NULL_PEN), false);
    Polygon(dc, points, 12);
  }

  // Four bars at the bottom left, half the page's smaller side high.
  void Chart() {
    const LONG side = std::min(cw, ch) / 2, x = cell.rect.left + L.cellMargin;
    // An enlarged cell can reach below the paper, so the chart stands on whichever edge comes
    // first.
    const LONG bottom = std::min(cell.rect.bottom, L.layout.bottom) - L.cellMargin, y = bottom - side;
    Fill(dc, RECT{x, y, x + side, bottom}, Colour(RGB(255, 255, 255)));
    const COLORREF colours[4] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 0)};
    const BYTE greys[4] = {117, 204, 64, 243};
    const LONG heights[4] = {60, 90, 45, 75};
    const LONG bar = side / 5;
    for (int i = 0; i < 4; ++i) {
      // Bars a fifth of the side wide with narrow gaps: for a side of 1000 they start at 100, 333,
      // 566 and 799, and the last ends at 999, just inside the white square.
      const LONG left = x + bar / 2 + i * (bar + bar / 6);
      const COLORREF c = v.grayscale ? RGB(greys[i], greys[i], greys[i]) : colours[i];
      Fill(dc, RECT{left, bottom - side * heights[i] / 100, left + bar, bottom}, Colour(c));
    }
  }

  // Return address and address lines of an envelope.
  void Envelope() {
    // Lines stop at the cell's lower margin, so a low envelope may get fewer than the three and
    // four asked for.
    const LONG U = std::max<LONG>(L.unit, 1), limit = cell.rect.bottom - L.cellMargin;
    Selected pen(dc, CreatePen(PS_SOLID, 0, Colour(RGB(128, 128, 128))));
    const LONG left = cell.rect.left + L.cellMargin, top = cell.rect.top + L.cellMargin;
    for (LONG i = 0, y = top; i < 3 && y <= limit; ++i, y += U)
      DrawLine(dc, left, y, left + cw / 5, y);
    const LONG x = cell.rect.left + 2 * cw / 5;
    for (LONG i = 0, y = cell.rect.top + 2 * ch / 5; i < 4 && y <= limit; ++i, y += U)
      DrawLine(dc, x, y, x + 2 * cw / 5, y);
  }

  void Watermark(const RECT& clip) {
    const GPreviewWatermark& w = v.watermark;
    const LONG W = L.layout.right - L.layout.left, H = L.layout.bottom - L.layout.top;
    const int64_t smaller = std::min(cw, ch);
    const int64_t denominator = v.booklet != 0 ? smaller : std::min(W, H);
    if (denominator <= 0) return;
    // Points become printer units and shrink with the cell: 48 points at 600 are 400 units, and on
    // a cell 2674 wide of a sheet 5100 high that leaves 209. In a booklet the two sides cancel out
    // and the size is not reduced.
    const auto height = static_cast<LONG>(int64_t{w.size} * v.resolution / 72 * smaller / denominator);
    if (height <= 0) return;
    LOGFONTW lf = Font(w.face, height, w.bold ? FW_BOLD : FW_NORMAL, w.charSet);
    lf.lfItalic = w.italic ? 1 : 0;
    // GDI counts in tenths of a degree, so 52 becomes 520, and in its default graphics mode it
    // wants both fields equal.
    lf.lfEscapement = lf.lfOrientation = w.angle * 10;
    Selected font(dc, CreateFontIndirectW(&lf));
    SIZE extent{};
    const auto count = static_cast<int>(w.text.size());
    GetTextExtentPoint32W(dc, w.text.c_str(), count, &extent);
    // The start sits half the extent's diagonal from the centre, turned
    // with the text, so that the text is centred on the cell.
    const double pi = std::numbers::pi;
    // Direction from the centre to the text's top left corner. For level text of 400 by 300 it is
    // 180 - 36.9 = 143.1 degrees at a distance of 250, which is 200 to the left and 150 up. Text
    // without width counts as upright.
    double theta = w.angle * pi / 180 + pi - (extent.cx > 0 ? std::atan2(extent.cy, extent.cx) : pi / 2);
    while (theta >= 2 * pi) theta -= 2 * pi;
    const double half = std::hypot(extent.cx, extent.cy) / 2;
    const double cx = (cell.rect.left + cell.rect.right) / 2.0, cy = (cell.rect.top + cell.rect.bottom) / 2.0;
    const auto x = static_cast<int>(std::lround(cx + half * std::cos(theta)));
    const auto y = static_cast<int>(std::lround(cy - half * std::sin(theta)));
    SetBkMode(dc, TRANSPARENT);
    if (GetDeviceCaps(dc, BITSPIXEL) == 8) {
      // A palette screen: the text shows through two inversions by the colour.
      Selected brush(dc, CreateSolidBrush(w.colour));
      const int pw = clip.right - clip.left, ph = clip.bottom - clip.top;
      // Inverting twice with the same brush restores the background. The text is drawn in black
      // between the two, so the second inversion turns its zero bits into the brush's colour. Both
      // calls must cover the same area.
      PatBlt(dc, clip.left, clip.top, pw, ph, PATINVERT);
      SetTextColor(dc, RGB(0, 0, 0));
      ExtTextOutW(dc, x, y, 0, nullptr, w.text.c_str(), static_cast<UINT>(count), nullptr);
      PatBlt(dc, clip.left, clip.top, pw, ph, PATINVERT);
    } else {
      SetTextColor(dc, w.colour);
      ExtTextOutW(dc, x, y, 0, nullptr, w.text.c_str(), static_cast<UINT>(count), nullptr);
    }
  }

  void Number() {
    const LONG W = L.layout.right - L.layout.left, H = L.layout.bottom - L.layout.top;
    const int64_t denominator = std::min(W, H);
    if (denominator <= 0) return;
    // A size of 400 points, reduced like the watermark: 3333 units at a resolution of 600, and
    // 1747 for a cell of 2674 on a sheet of 5100.
    const auto height = static_cast<LONG>(int64_t{v.resolution} * 400 / 72 * std::min(cw, ch) / denominator);
    LOGFONTW lf = Font(u"Arial", height, FW_BOLD, 1);
    Selected font(dc, CreateFontIndirectW(&lf));
    char narrow[16];
    std::snprintf(narrow, sizeof narrow, "%d", cell.number);
    // Digits have the same codes in both character types, so widening them one by one is enough.
    std::u16string text(narrow, narrow + std::char_traits<char>::length(narrow));
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    const LONG x = (cell.rect.left + cell.rect.right) / 2 - extent.cx / 2;
    const LONG y = (cell.rect.top + cell.rect.bottom) / 2 - extent.cy / 2;
    SetBkMode(dc, TRANSPARENT);
    const auto n = static_cast<UINT>(text.size());
    // The white copies, one pixel up left and one down right, go first and leave a light rim round
    // the blue number, so it can be read over text lines.
    SetTextColor(dc, RGB(255, 255, 255));
    ExtTextOutW(dc, x - L.pixel, y - L.pixel, 0, nullptr, text.c_str(), n, nullptr);
    ExtTextOutW(dc, x + L.pixel, y + L.pixel, 0, nullptr, text.c_str(), n, nullptr);
    SetTextColor(dc, RGB(0, 0, 255));
    ExtTextOutW(dc, x, y, 0, nullptr, text.c_str(), n, nullptr);
  }
};

RECT Intersection(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

void DrawCell(HDC dc, const GPreviewValues& v, const GPreviewLayout& L, const GPreviewCell& cell) {
  const bool booklet = v.booklet != 0;
  const int16_t pages = booklet ? 2 : NormalisedPages(v.pagesPerSheet);
  // The clip area can only shrink while it is being intersected, so each cell saves the context
  // and restores it at the end; otherwise the next cell would be cut by this one.
  const int saved = SaveDC(dc);
  // A single page on its own paper is clipped to the paper, which cuts an enlarged page at the
  // edge. Otherwise the cell's part on the sheet counts.
  RECT clip = pages == 1 && !v.printOn ? L.layout : Intersection(cell.rect, L.sheet);
  // One pixel less on each side keeps a full-page cell from painting over the sheet's outline.
  clip = RECT{clip.left + L.pixel, clip.top + L.pixel, clip.right - L.pixel, clip.bottom - L.pixel};
  IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
  CellPainter paint{dc, v, L, cell, cell.rect.right - cell.rect.left, cell.rect.bottom - cell.rect.top};
  const COLORREF white = paint.Colour(RGB(255, 255, 255));
  if (v.borders && pages > 1 && !booklet) {
    Selected pen(dc, CreatePen(PS_SOLID, 0, paint.Colour(RGB(0, 0, 0))));
    Selected brush(dc, CreateSolidBrush(white));
    Rectangle(dc, cell.rect.left, cell.rect.top, cell.rect.right, cell.rect.bottom);
  } else {
    Fill(dc, cell.rect, white);
  }
  // The document's first page: in a booklet the second cell of the sheet.
  const bool first = cell.number == (booklet ? 2 : 1);
  if (v.envelope) {
    paint.Envelope();
  } else {
    // The booklet's first cell is not the first page; it gets two paragraphs and neither logo nor
    // chart.
    paint.Lines(booklet && cell.number == 1);
    if (first) {
      paint.Logo();
      paint.Chart();
    }
  }
  // Drawn after the contents, so the watermark lies over text and pictures; the page number then
  // goes on top of it.
  if (v.watermark.shown && (first || !v.firstPageOnly)) paint.Watermark(clip);
  if (pages > 1 && !booklet) paint.Number();
  RestoreDC(dc, saved);
}

// Draws in layers: the white sheet with its outline, the cells, then the dotted outlines if the
// target paper has another size. The caller must have set the picture mapping.
void DrawPage(HDC dc, const GPreviewValues& v, const GPreviewLayout& L) {
  {
    Selected pen(dc, GetStockObject(BLACK_PEN), false);
    Selected brush(dc, GetStockObject(WHITE_BRUSH), false);
    Rectangle(dc, L.sheet.left, L.sheet.top, L.sheet.right, L.sheet.bottom);
  }
  for (const GPreviewCell& cell : L.cells) DrawCell(dc, v, L, cell);
  if (L.dottedOutlines) {
    Selected brush(dc, GetStockObject(NULL_BRUSH), false);
    {
      Selected pen(dc, CreatePen(PS_DOT, 0, RGB(128, 128, 128)));
      // With an opaque background the gaps between the dots are filled in light grey, so the
      // outline shows on any page colour.
      SetBkColor(dc, RGB(192, 192, 192));
      SetBkMode(dc, OPAQUE);
      for (const GPreviewCell& cell : L.cells) Rectangle(dc, cell.rect.left, cell.rect.top, cell.rect.right, cell.rect.bottom);
    }
    Selected pen(dc, GetStockObject(BLACK_PEN), false);
    // The sheet's outline is drawn again because the dotted lines may have crossed it.
    Rectangle(dc, L.sheet.left, L.sheet.top, L.sheet.right, L.sheet.bottom);
  }
}

// Makes the layout's extent fill the control's smaller side. In the isotropic mode the window
// extent has to be set before the viewport extent, since GDI adjusts the latter to keep both axes
// at the same scale.
void SetPictureMapping(HDC dc, const GPreviewLayout& L, int32_t width, int32_t height, POINT origin) {
  SetMapMode(dc, MM_ISOTROPIC);
  SetWindowExtEx(dc, L.extent, L.extent, nullptr);
  SetViewportExtEx(dc, width, height, nullptr);
  SetViewportOrgEx(dc, origin.x, origin.y, nullptr);
}

// Runs after the page is on the screen, mirrored or not, so the marks themselves are not mirrored.
// Sheet-unit marks go first under the picture mapping; pixel marks follow once the mapping has
// been restored.
void DrawMarks(HDC dc, const GPreviewLayout& L, int32_t width, int32_t height, POINT origin) {
  // Folds and staples stand on the sheet in its own units.
  const int saved = SaveDC(dc);
  SetPictureMapping(dc, L, width, height, origin);
  for (const GPreviewMark& mark : L.marks) {
    if (mark.kind == GPreviewMark::kFold) {
      Selected pen(dc, CreatePen(PS_DOT, 0, RGB(128, 128, 128)));
      SetBkMode(dc, TRANSPARENT);
      DrawLine(dc, mark.rect.left, mark.rect.top, mark.rect.right, mark.rect.bottom);
    } else if (mark.kind == GPreviewMark::kStaple) {
      Fill(dc, mark.rect, RGB(0, 0, 0));
    }
  }
  RestoreDC(dc, saved);
  const COLORREF stitch[3] = {RGB(0, 0, 0), RGB(128, 128, 128), RGB(255, 255, 255)};
  for (const GPreviewMark& mark : L.marks) {
    // Pixel marks are relative to the control, so its place in the context is added by hand.
    const RECT r{mark.rect.left + origin.x, mark.rect.top + origin.y, mark.rect.right + origin.x,
                 mark.rect.bottom + origin.y};
    if (mark.kind == GPreviewMark::kBitmap) {
      DrawBitmapInRect(dc, r, mark.bitmap, mark.mask, kPlaceCentre, mark.mask ? kStyleMasked : 0);
    } else if (mark.kind == GPreviewMark::kBinding) {
      // A stitch of three pens beside each other along the edge.
      const bool across = r.bottom - r.top == 1;
      for (LONG i = 0; i < 3; ++i) {
        const RECT s = across ? RECT{r.left, r.top + i, r.right, r.top + i + 1} : RECT{r.left + i, r.top, r.left + i + 1, r.bottom};
        Fill(dc, s, stitch[i]);
      }
    }
  }
}

}  // namespace

// ------------------------------------------------------------ control

GPagePreview::GPagePreview(const GControlHelpPair* table, GPagePreviewFeature* feature)
    : GControlWrapper(table, feature), preview_(feature) {
  // A cursor loaded this way is shared and is not destroyed here. If it cannot be loaded,
  // OnMessage shows the arrow.
  hand_ = LoadCursorW(GetResourceModule(), MAKEINTRESOURCEW(kHandCursor));
}

GPagePreview::~GPagePreview() { delete preview_; }

// Null before a window is attached or when the dialog lacks the control, so callers check the
// result.
HWND GPagePreview::Control() const { return window_ ? GetDlgItem(window_, GetControlId(0)) : nullptr; }

void GPagePreview::OnAttach() {
  layout_ = GPreviewLayout{};
  labelRect_ = RECT{};
  // Taken once here and put over the loaded value in Update and Draw, so the picture's scale does
  // not jump with later setting changes. If it is 0, the value from Load stays.
  largest_ = preview_->GetLargestSize();
}

// Reloads the values and repaints when forced or when anything drawn changed.
void GPagePreview::Update(int32_t force) {
  if (force != 1 && preview_->WasChanged() == 0) return;
  preview_->Load(values_);
  if (largest_ > 0) values_.largest = largest_;
  // No erasing is asked for, since Draw paints the whole background itself.
  if (HWND control = Control()) InvalidateRect(control, nullptr, FALSE);
}

void GPagePreview::OnCommand() {}

void GPagePreview::RefreshState() { ApplyState(preview_->GetState()); }

// Loads the values again, so a repaint is right even without an Update before it. It leaves
// layout_ and labelRect_ for the hit test of the mouse, so what can be clicked is what was last
// drawn.
void GPagePreview::Draw(HDC dc, const RECT& item, bool focus) {
  preview_->Load(values_);
  if (largest_ > 0) values_.largest = largest_;
  const int32_t width = item.right - item.left, height = item.bottom - item.top;
  const RECT bitmapRect = GetBitmapSize(11260);
  // Without a readable bitmap the marks get a size of 16 by 16.
  const SIZE bitmap{bitmapRect.right > 0 ? bitmapRect.right : 16, bitmapRect.bottom > 0 ? bitmapRect.bottom : 16};
  layout_ = ComputePreviewLayout(values_, width, height, bitmap);
  // Cleared before the early return, so a control without a page has no label to click.
  labelRect_ = RECT{};
  FillButtonFace(dc, item);
  if (!layout_.drawn) return;
  const POINT origin{item.left, item.top};
  if (values_.mirror) {
    // Drawn aside, then the page area copied back mirrored as whole rows.
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP canvas = CreateCompatibleBitmap(dc, width, height);
    HGDIOBJ old = SelectObject(memory, canvas);
    // The memory picture starts with the background already drawn, and its origin is the control's
    // corner instead of the item's.
    BitBlt(memory, 0, 0, width, height, dc, item.left, item.top, SRCCOPY);
    const int saved = SaveDC(memory);
    SetPictureMapping(memory, layout_, width, height, POINT{0, 0});
    DrawPage(memory, values_, layout_);
    RestoreDC(memory, saved);
    const RECT& s = layout_.sheetPixels;
    const int sw = s.right - s.left + 1, sh = s.bottom - s.top + 1;
    // A negative width flips the copy, so it starts at the right edge: with left 20 and width 101
    // it runs from 121 back to 20. Only the sheet is copied, so the rest of the control keeps its
    // place.
    StretchBlt(dc, origin.x + s.left + sw, origin.y + s.top, -sw, sh, memory, s.left, s.top, sw, sh, SRCCOPY);
    // The bitmap must be out of the context before it can be deleted.
    SelectObject(memory, old);
    DeleteObject(canvas);
    DeleteDC(memory);
  } else {
    const int saved = SaveDC(dc);
    SetPictureMapping(dc, layout_, width, height, origin);
    DrawPage(dc, values_, layout_);
    RestoreDC(dc, saved);
  }
  DrawMarks(dc, layout_, width, height, origin);

  // The size label, in the control's pixels, under the page.
  const std::u16string text(values_.label.View());
  Selected font(dc, GetStockObject(DEFAULT_GUI_FONT), false);
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  const LONG boxWidth = extent.cx + 8, boxHeight = extent.cy + 4;
  const RECT& s = layout_.sheetPixels;
  LONG x = (s.left + s.right) / 2 - boxWidth / 2, y = s.bottom + 2;
  // If there is no room below the page, the label moves up and may cover its lower edge.
  if (y + boxHeight > height) y = height - boxHeight;
  // Kept relative to the control, as the mouse position is compared in client coordinates; the box
  // below adds the item's origin for drawing.
  labelRect_ = RECT{x, y, x + boxWidth, y + boxHeight};
  // Named by its text, which a click switches between inches and
  // millimetres.
  if (HWND control = Control()) zkui::script::SetControlParts(control, {{text, labelRect_}});
  const RECT box{x + origin.x, y + origin.y, x + origin.x + boxWidth, y + origin.y + boxHeight};
  FillRect(dc, &box, GetSysColorBrush(COLOR_INFOBK));
  FrameRect(dc, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  ExtTextOutW(dc, box.left + 4, box.top + 2, 0, nullptr, text.c_str(), static_cast<UINT>(text.size()), nullptr);
  if (focus) {
    // The focus frame leaves 15 pixels at the sides and 20 above and below the sheet, but stops at
    // the control's edges.
    RECT f{std::max<LONG>(s.left - 15, 0) + origin.x, std::max<LONG>(s.top - 20, 0) + origin.y,
           std::min<LONG>(s.right + 15, width) + origin.x, std::min<LONG>(s.bottom + 20, height) + origin.y};
    DrawFocusRect(dc, &f);
  }
}

bool GPagePreview::OverPageOrLabel(POINT p, bool* onLabel) const {
  // The label is tested on its own because it may overlap the page, and then it wins. Right and
  // bottom edges count as outside.
  const auto inside = [&p](const RECT& r) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
  };
  *onLabel = inside(labelRect_);
  return *onLabel || (layout_.drawn && inside(layout_.sheetPixels));
}

// Returns 1 for a cursor or click it has dealt with and 0 otherwise; a finished WM_DRAWITEM also
// gives 0.
int32_t GPagePreview::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  HWND control = Control();
  switch (message) {
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      // Only full repaints are served; requests for a mere change of focus or selection are passed
      // over.
      if (!item || item->CtlID != GetControlId(0) || (item->itemAction & ODA_DRAWENTIRE) == 0) return 0;
      Draw(item->hDC, item->rcItem, (item->itemState & ODS_FOCUS) != 0);
      return 0;
    }
    case WM_SETCURSOR: {
      if (!control || reinterpret_cast<HWND>(wparam) != control) return 0;
      // The button class would put its own cursor back over ours.
      SetClassLongPtrW(control, GCLP_HCURSOR, 0);
      POINT p{};
      GetCursorPos(&p);
      ScreenToClient(control, &p);
      bool onLabel = false;
      // Bit 0 of the access flags blocks changes; the same test stops the click below, so the hand
      // appears only where a click has an effect.
      const bool hand = OverPageOrLabel(p, &onLabel) && (preview_->GetAccessFlags() & 1) == 0;
      SetCursor(hand && hand_ ? hand_ : LoadCursorW(nullptr, IDC_ARROW()));
      return 1;
    }
    case WM_COMMAND: {
      if (LOWORD(wparam) != GetControlId(0) || HIWORD(wparam) != BN_CLICKED) return 0;
      if ((preview_->GetAccessFlags() & 1) != 0 || !control) return 0;
      // The click message carries no position, so the pointer is read now.
      POINT p{};
      GetCursorPos(&p);
      ScreenToClient(control, &p);
      bool onLabel = false;
      // The return value is not used: a click beside the page, or one made with the keyboard,
      // turns the page unless the pointer is on the label.
      OverPageOrLabel(p, &onLabel);
      if (onLabel)
        preview_->ToggleUnits();
      else
        preview_->ToggleOrientation();
      return 1;
    }
    default: return 0;
  }
}

// ------------------------------------------------------------ the row

void AddPagePreviewRow(GDialog& page, GUISession* session) {
  // Static, so that the table outlives this call; the wrapper is given no more than its address.
  static constexpr GControlHelpPair kTable[] = {{GPagePreview::kControl, 901}, {0, 0}};
  page.AddWrapper(new GPagePreview(kTable, new GPagePreviewFeature(session)));
}
