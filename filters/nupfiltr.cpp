/*
 * Lays several pages of a document on one sheet by rewriting the command stream. The document
 * start fixes the grid, the sheet orientation and the list of cells. A page start then picks the
 * next cell and the transform that fits the page into it, and the commands after it are placed and
 * clipped with that. Page ends within a sheet become null commands, so the printer sees one page
 * start and one page end a sheet. A sheet counter shared by page start, page end and document end
 * ties this together and relies on the commands arriving in stream order.
 */
#include "filters/nupfiltr.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "config/gpoint.h"
#include "config/gstate.h"
#include "config/valattr.h"
#include "filters/jobkeys.h"
#include "jobstream/brush.h"
#include "jobstream/bundle.h"
#include "jobstream/clip.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/jobctx.h"
#include "jobstream/pagecmd.h"
#include "jobstream/paint.h"
#include "jobstream/pen.h"
#include "jobstream/ptlist.h"
#include "jobstream/rasterop.h"
#include "jobstream/raster.h"
#include "rw/kmreal.h"

RW_DEFINE_COLLECTABLE(GNupFilter, GNupFilter::kClassId, "GNupFilter")

using zkfilter::kDuplexKey;
using zkfilter::kMediumKey;
using zkfilter::kOrientationKey;

namespace {

// Clips made here share this key. ClipToCell sets it on its copies too, which would otherwise keep
// the key of the clip they came from.
constexpr uint32_t kClipKey = 177;

}  // namespace

// ------------------------------------------------------------------ cells

GNupCell::GNupCell(int32_t r, GShortPoint o, GShortPoint s, int32_t content)
    : rotation(NormalizeDegrees(r)), origin(o), size(s), contentRotation(NormalizeDegrees(content)) {}

// The content rotation is left out of the comparison: two cells that differ only in it count as
// equal.
bool GNupCell::IsEqual(const GNupCell& other) const {
  return rotation == other.rotation && origin == other.origin && size == other.size;
}

// Scales the page by the smaller of the two ratios, so it fits whole, and centres it in the cell.
// Cell 1000 x 800 at (100, 50), page 2000 x 1000 with origin (0, 0), no rotation: the ratios are
// 0.5 and 0.8, so s is 0.5, dx is 0, dy is (800 - 500) / 2 = 150, and the offset becomes (100,
// 200).
GTransformAttribute GNupCell::FitInto(const GNupCell& page) const {
  const int32_t a = NormalizeDegrees(contentRotation + page.contentRotation);
  // A quarter turn lays the page's height across the cell, so width and height trade places before
  // the ratios are taken.
  const bool quarter = a == 90 || a == 270;
  // Integer-computed doubles (kmdouble.h): the same cells in both libraries.
  const KMDouble pw = quarter ? page.size.y : page.size.x;
  const KMDouble ph = quarter ? page.size.x : page.size.y;
  const KMDouble w = size.x, h = size.y;
  // A page without a positive size keeps scale 0, which also avoids the division by zero.
  KMDouble s = 0;
  if (pw > 0 && ph > 0) {
    // As std::max(0.0, std::min(w / pw, h / ph)).
    const KMDouble across = w / pw, down = h / ph;
    const KMDouble least = down < across ? down : across;
    s = KMDouble(0) < least ? least : KMDouble(0);
  }
  const KMDouble dx = (w - s * pw) / 2, dy = (h - s * ph) / 2;
  const KMDouble ox = page.origin.x, oy = page.origin.y;
  const auto t = [](KMDouble v) { return int64_t{GLayoutFilter::Truncate(v)}; };
  const int64_t x0 = origin.x, y0 = origin.y;
  int64_t x = x0, y = y0;
  // The offset is where the page's own corner lands, so it moves to another corner of the cell
  // with each turn. The 1000 x 800 cell at (100, 50) with the 2000 x 1000 page at 90 degrees: s is
  // min(1, 0.4) = 0.4, dx is 300, dy is 0, and the offset is (400, 850), measured up from the
  // bottom edge.
  switch (a) {
    case 0:
      x = x0 + t(dx + ox * s);
      y = y0 + t(dy + oy * s);
      break;
    case 90:
      x = x0 + t(dx + oy * s);
      y = y0 + size.y - t(dy + ox * s);
      break;
    case 180:
      x = x0 + size.x - t(dx + ox * s);
      y = y0 + size.y - t(dy + oy * s);
      break;
    case 270:
      x = x0 + size.x - t(dx + oy * s);
      y = y0 + t(dy + ox * s);
      break;
    default:
      break;
  }
  const float scale = RealOfExact(s);
  return GTransformAttribute(static_cast<int16_t>(a), Clamp16(x),
                             Clamp16(y), scale, scale, GLayoutFilter::kTransformKey);
}

// ------------------------------------------------------------------ filter

GNupFilter::GNupFilter() = default;

GNupFilter::GNupFilter(const RWCString& name, GState* initialState, GConfiguration* configuration,
                       uint32_t key, GJobSettingsContext* context)
    : GLayoutFilter(name, initialState, configuration, key), context_(context) {}

GNupFilter::~GNupFilter() = default;

bool GNupFilter::IsKindOf(RWClassID id) const { return id == kClassId || GLayoutFilter::IsKindOf(id); }

// Compares the same fields that StoredFields keeps. Cells, counter and transforms are working
// state of a running document and do not make two filters different.
bool GNupFilter::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != kClassId || !GPeripheral::IsEqualTo(other)) return false;
  const auto* n = static_cast<const GNupFilter*>(other);
  return left_ == n->left_ && right_ == n->right_ && top_ == n->top_ && bottom_ == n->bottom_ &&
         rowGap_ == n->rowGap_ && columnGap_ == n->columnGap_ &&
         pagesPerSheet_ == n->pagesPerSheet_ && order_ == n->order_ &&
         configuredOrientation_ == n->configuredOrientation_ &&
         pageOrientation_ == n->pageOrientation_ && borders_ == n->borders_ &&
         pageMedium_.IsEqualTo(&n->pageMedium_) && sheetMedium_.IsEqualTo(&n->sheetMedium_);
}

void GNupFilter::SetMargins(int16_t left, int16_t right, int16_t top, int16_t bottom) {
  left_ = left;
  right_ = right;
  top_ = top;
  bottom_ = bottom;
}

void GNupFilter::Reset() {
  GLayoutFilter::Reset();
  ResetLayout();
}

// Clearing configured_ makes the next GetPageScale configure again, and clearing the counter makes
// the next page begin a sheet. Margins, order, borders and media keep their values until Configure
// reads new ones.
void GNupFilter::ResetLayout() {
  cells_.clear();
  cell_ = GNupCell();
  configured_ = 0;
  sheetCounter_ = 0;
  pagesPerSheet_ = 1;
  lastEndState_ = GCountedPtr();
}

// Reports nothing until a configuration has run, and nothing for one page a sheet, which is also
// the state TurnOff leaves.
uint32_t GNupFilter::GetAlteredFeatures() {
  return configured_ && pagesPerSheet_ != 1 ? kAlteredFeatures : 0;
}

// Rounds down: 8 gives 2 and 9 gives 3, while zero and negative numbers give 0, which ComputeGrid
// refuses. The product is taken in 64 bits so that it cannot overflow.
int32_t GNupFilter::IntegerSquareRoot(int32_t n) {
  int32_t r = 0;
  while (n > 0 && int64_t{r + 1} * (r + 1) <= n) ++r;
  return r;
}

// The comparison is strict, so on a tie the lower index wins. ComputeGrid lists the unturned sheet
// first, which therefore is preferred.
int32_t GNupFilter::ClosestAspect(const int64_t candidates[4], int64_t aspect) {
  int32_t best = 0;
  for (int32_t i = 1; i < 4; ++i) {
    if (std::llabs(candidates[i] - aspect) < std::llabs(candidates[best] - aspect)) best = i;
  }
  return best;
}

// ------------------------------------------------------------------ configure

void GNupFilter::ReadNupSettings(GState* documentState) {
  MPersistentObject* group = documentState ? documentState->FindByKey(kGroupKey) : nullptr;
  // With the job's PostScript option set, the n-up group is ignored even if present, and the
  // document goes one page a sheet.
  if (!group || (context_ && context_->GetPostScriptOption())) {
    pagesPerSheet_ = 1;
    order_ = 0;
    borders_ = 0;
    return;
  }
  pagesPerSheet_ = ValueOf(group, kPagesKey, 1);
  order_ = ValueOf(group, kOrderKey, 0);
  borders_ = ValueOf(group, kBordersKey, 0);
}

// Must run again whenever sheetMedium_ is turned, since the four margins are taken from the medium
// as it lies at that moment.
void GNupFilter::ReadMargins() {
  const GShortPoint origin = *sheetMedium_.GetPrintableOrigin();
  const GShortPoint far = sheetMedium_.GetFarMargins();
  SetMargins(origin.x, far.x, origin.y, far.y);
}

// Two copies are kept for different uses: sheetMedium_ is turned for computing the layout,
// jobMedium_ is what StartPage turns and sends with the first page of a sheet.
void GNupFilter::ReadMedia(GState* documentState) {
  GMedia* medium = MediumOf(documentState, kMediumKey);
  if (!medium) return;
  jobMedium_ = *medium;
  sheetMedium_ = *medium;
  configuredOrientation_ = NormalizeDegrees(ValueOf(documentState, kOrientationKey, 0));
  ReadMargins();
}

// Sets configured_ although nothing is laid out: the settings have been read, and GetPageScale
// need not read them again. The empty cell list keeps HandleCommand from counting page ends.
void GNupFilter::TurnOff() {
  pagesPerSheet_ = 1;
  cells_.clear();
  Disable();
  configured_ = 1;
}

// The order matters. ComputeGrid needs the medium and margins and decides the sheet orientation;
// only then can the medium be turned, its margins read again, and the cells built from the turned
// size. A step that fails ends in TurnOff, so no half-built grid stays in use.
void GNupFilter::Configure(GState* documentState) {
  ReadNupSettings(documentState);
  // Settings it cannot lay out print one page a sheet.
  if (pagesPerSheet_ <= 1 || pagesPerSheet_ > kMostPages || order_ < 0 || order_ > 3) {
    TurnOff();
    return;
  }
  Enable();
  if (!MediumOf(documentState, kMediumKey)) {
    TurnOff();
    return;
  }
  ReadMedia(documentState);
  if (!ComputeGrid()) {
    TurnOff();
    return;
  }
  if (NormalizeDegrees(sheetMedium_.GetOrientation()) != sheetOrientation_) {
    TurnMedium(context_, sheetMedium_, sheetOrientation_);
    ReadMargins();
  }
  if (!BuildCells()) {
    TurnOff();
    return;
  }
  configured_ = 1;
}

// At 600 dpi the length passes unchanged; 2 dots become 4 at 1200 dpi and 1 at 300. The division
// drops fractions, so 1 dot at 300 dpi gives 0. An unset resolution is taken as the default.
int64_t GNupFilter::SheetDots(int64_t dots600, bool across) const {
  // Gaps and insets are lengths on paper, given in dots at 600 dpi: the
  // sheet medium's own resolution sets how many of its dots they take.
  const int64_t resolution = across ? sheetMedium_.GetXResolution() : sheetMedium_.GetYResolution();
  if (resolution <= 0 || resolution == GMedia::kDefaultResolution) return dots600;
  return dots600 * resolution / GMedia::kDefaultResolution;
}

// Tries the grid both ways on the sheet as it lies and on the sheet turned, and takes the one
// whose cells come closest in shape to the page. Sheet 5000 x 7000 without margins or gaps, two
// pages: the aspect is 714, the candidates are 1428, 357, 2800 and 700, so the last wins: a turned
// sheet with one row and two columns.
bool GNupFilter::ComputeGrid() {
  const int64_t n = pagesPerSheet_;
  int64_t r = IntegerSquareRoot(pagesPerSheet_);
  if (r < 1) return false;
  int64_t c = n / r;
  // One more column is enough for the remainder: 5 pages give r = 2 and c = 2, which is 4 places,
  // so c becomes 3 and one of the 6 cells stays empty.
  if (r * c < n) ++c;
  const int64_t pw = sheetMedium_.GetPageSize()->x, ph = sheetMedium_.GetPageSize()->y;
  if (pw <= 0 || ph <= 0) return false;
  int64_t w = pw - left_ - right_, h = ph - top_ - bottom_;
  const int64_t gr = SheetDots(rowGap_, false), gc = SheetDots(columnGap_, true);
  const int64_t aspect = 1000 * pw / ph;
  // Each candidate is cell width over cell height times 1000, multiplied out so that only one
  // integer division rounds. Indexes 0 and 2 have c rows and r columns, 1 and 3 have r rows and c
  // columns; 2 and 3 swap the sheet's width and height. The switch below must keep to this
  // numbering.
  const int64_t numerators[4] = {1000 * c * (w - (r - 1) * gc), 1000 * r * (w - (c - 1) * gc),
                                 1000 * c * (h - (r - 1) * gc), 1000 * r * (h - (c - 1) * gc)};
  const int64_t denominators[4] = {r * (h - (c - 1) * gr), c * (h - (r - 1) * gr),
                                   r * (w - (c - 1) * gr), c * (w - (r - 1) * gr)};
  int64_t k[4];
  for (int i = 0; i < 4; ++i) {
    // No room for the cells one way: nothing to compare.
    if (denominators[i] <= 0) return false;
    k[i] = numerators[i] / denominators[i];
  }
  const int32_t d = ClosestAspect(k, aspect);
  const int32_t kept = configuredOrientation_ % 180;
  // A turned sheet is the configured one a quarter round.
  const int32_t turned = (kept + 90) % 180;
  switch (d) {
    case 0:
      sheetOrientation_ = kept;
      std::swap(r, c);
      break;
    case 1:
      sheetOrientation_ = kept;
      break;
    case 2:
      sheetOrientation_ = turned;
      std::swap(w, h);
      std::swap(r, c);
      break;
    default:
      sheetOrientation_ = turned;
      std::swap(w, h);
      break;
  }
  rows_ = static_cast<int16_t>(r);
  columns_ = static_cast<int16_t>(c);
  const KMDouble across = KMDouble(w - (c - 1) * gc), down = KMDouble(h - (r - 1) * gr);
  // A cell wider in shape than the page is limited by its height, otherwise by its width. In the
  // example above 700 is not greater than 714, so the scale is 7000 / 2 / 5000 = 0.7; the height
  // would have allowed 0.714.
  KMDouble s = k[d] > aspect ? down / KMDouble(r) / KMDouble(ph) : across / KMDouble(c) / KMDouble(pw);
  if (s < 0) s = 0;
  scaleX_ = scaleY_ = RealOfExact(s);
  // This transform has the scale but no offset. It serves the document start, before StartPage
  // replaces it with the one for a cell.
  transform_ = GTransformAttribute(0, 0, 0, scaleX_, scaleY_, kTransformKey);
  return true;
}

// Works from the sheet medium as Configure has turned it, so rows_ and columns_ must come from the
// same ComputeGrid run. A sheet 7000 wide with margins of 100, two columns, no gap and an inset of
// 2 gives cells of (7000 - 200) / 2 - 4 = 3396 dots.
bool GNupFilter::BuildCells() {
  cells_.clear();
  const int64_t pw = sheetMedium_.GetPageSize()->x, ph = sheetMedium_.GetPageSize()->y;
  const int64_t r = rows_, c = columns_;
  if (r < 1 || c < 1) return false;
  const int64_t gc = SheetDots(columnGap_, true), gr = SheetDots(rowGap_, false);
  // Each cell is kept 2 dots (at 600 dpi) inside its share of the sheet.
  const int64_t insetX = SheetDots(2, true), insetY = SheetDots(2, false);
  const int64_t w = (pw + gc * (1 - c) - left_ - right_) / c - 2 * insetX;
  const int64_t h = (ph + gr * (1 - r) - top_ - bottom_) / r - 2 * insetY;
  // Cell sizes are stored in 16 bits, so a larger cell is refused here instead of being cut by the
  // casts below.
  if (w <= 0 || h <= 0 || w > 0x7FFF || h > 0x7FFF) return false;
  const auto add = [&](int64_t i, int64_t j) {
    cells_.emplace_back(0, GShortPoint(Clamp16(left_ + j * (w + gc) + insetX),
                                       Clamp16(top_ + i * (h + gr) + insetY)),
                        GShortPoint(static_cast<int16_t>(w), static_cast<int16_t>(h)), 0);
  };
  // The position in cells_ is the page's place on the sheet, so the loop order is the reading
  // order. For two rows and two columns, as (row, column): order 0 starts (0,0), (0,1); order 1
  // (0,0), (1,0); order 2 (0,1), (0,0); order 3 (0,1), (1,1).
  switch (order_) {
    case 0:
      for (int64_t i = 0; i < r; ++i) for (int64_t j = 0; j < c; ++j) add(i, j);
      break;
    case 1:
      for (int64_t j = 0; j < c; ++j) for (int64_t i = 0; i < r; ++i) add(i, j);
      break;
    case 2:
      for (int64_t i = 0; i < r; ++i) for (int64_t j = c - 1; j >= 0; --j) add(i, j);
      break;
    case 3:
      for (int64_t j = c - 1; j >= 0; --j) for (int64_t i = 0; i < r; ++i) add(i, j);
      break;
    default:
      return false;
  }
  // A grid with fewer cells than pages would leave pages without a place.
  return int64_t(cells_.size()) >= pagesPerSheet_;
}

// ------------------------------------------------------------------ commands

void GNupFilter::FlipDuplex(GState* state) {
  if (!state) return;
  bool present = false;
  const int16_t duplex = ValueOf(state, kDuplexKey, 0, &present);
  if (!present || duplex == 0) return;
  MPersistentObject::DeleteIfUnheld(state->RemoveByKey(kDuplexKey));
  state->Add(new GValueAttribute(duplex == 1 ? 2 : 1, kDuplexKey));
}

// Commands without a state pass untouched. The page transform goes in first, because the clip must
// then be cut under the transform the command really ends up with.
void GNupFilter::PlaceState(GCommand* command) {
  GState* present = command ? command->GetState() : nullptr;
  if (!present) return;
  const GShortPoint origin = *pageMedium_.GetPrintableOrigin();
  ConcatenateInState(command, transform_, origin);
  // What carries no transform of its own is drawn under the page's.
  const GTransformAttribute* own = TransformOf(command->GetState());
  GTransformAttribute placement = own ? *own : placement_;
  // The raster modes' bands hold the placement's scale in their pixels,
  // and their clips with them.
  if (command->IsKindOf(GRasterGraphic::kClassId) && static_cast<GRasterGraphic*>(command)->IsPreScaled()) {
    placement.SetScale(1.0f, 1.0f);
  }
  ClipToCell(command, placement);
}

// The cell is in sheet dots, but clips are in the coordinates drawn under the placement, so the
// cell is taken back through it. Cell origin (100, 50) under offset (100, 200) hands UnplacedBox
// the corner (0, -150), together with the rotation and scales to undo.
GRect GNupFilter::CellUnder(const GTransformAttribute& placement) const {
  // Before the first page no cell limits anything.
  if (cell_.size.x <= 0 || cell_.size.y <= 0) return GRect(INT16_MIN, INT16_MIN, INT16_MAX, INT16_MAX);
  const GShortPoint at = placement.GetOffset();
  return UnplacedBox(KMDouble(cell_.origin.x) - at.x, KMDouble(cell_.origin.y) - at.y, cell_.size.x, cell_.size.y,
                     placement.GetRotation(), RealExact(placement.GetXScale()), RealExact(placement.GetYScale()));
}

// Cuts the command's own clip to the cell so that a page cannot draw into its neighbour. Without a
// clip of these three kinds the state is left alone. A clip that already lies inside the cell also
// returns early, which spares the command a change.
void GNupFilter::ClipToCell(GCommand* command, const GTransformAttribute& placement) const {
  const GState* present = command->GetState();
  const MPersistentObject* page = present->FindByClassId(GClipToPage::kClassId);
  const MPersistentObject* one = present->FindByClassId(GClipToSingleRectangle::kClassId);
  const MPersistentObject* list = present->FindByClassId(GClipToRectangle::kClassId);
  if (!page && !one && !list) return;
  const GRect cell = CellUnder(placement);
  GClip* cut = nullptr;
  // A clip to the page would mean the whole sheet here, so it is replaced by a rectangle of the
  // page's printable extent, cut to the cell.
  if (page) {
    const GShortPoint extent = *pageMedium_.GetPrintableExtent();
    cut = new GClipToSingleRectangle(IntersectRect(GRect(0, 0, extent.x, extent.y), cell), 0, 0, kClipKey);
  } else if (one) {
    const auto* clip = static_cast<const GClipToSingleRectangle*>(one);
    // A clip that keeps what lies outside its rectangle cannot be cut so.
    const GRect inside = IntersectRect(*clip->GetRectangle(), cell);
    if (clip->GetRegion() == GClip::kOutside || inside == *clip->GetRectangle()) return;
    cut = new GClipToSingleRectangle(*clip);
    static_cast<GClipToSingleRectangle*>(cut)->SetRectangle(inside);
  } else {
    const auto* clip = static_cast<const GClipToRectangle*>(list);
    if (clip->GetRegion() == GClip::kOutside) return;
    GRectList kept;
    for (uint32_t i = 0; i < clip->GetCount(); ++i) {
      const GRect inside = IntersectRect(clip->GetRectangle(i), cell);
      if (!inside.IsEmpty()) kept.Append(inside);
    }
    if (kept == clip->GetRectangles()) return;
    // Nothing of it in the cell: an empty rectangle lets nothing through.
    if (kept.Count() == 0) kept.Append(GRect());
    cut = new GClipToRectangle(kept, clip->GetRegion(), clip->GetRule(), clip->GetKey());
  }
  GState* state = WritableState(command);
  // Nothing has taken over the new clip yet, so it has to be deleted here.
  if (!state) {
    delete cut;
    return;
  }
  // All three kinds are removed, so the new clip is the only one of them left in the state.
  for (const RWClassID id : {GClipToPage::kClassId, GClipToSingleRectangle::kClassId, GClipToRectangle::kClassId}) {
    MPersistentObject::DeleteIfUnheld(state->Remove(state->FindByClassId(id)));
  }
  cut->SetKey(kClipKey);
  state->Add(cut);
  command->SetChanged();
}

void GNupFilter::StartDocument(GCommandRef& command) {
  auto* start = static_cast<GDocumentStart*>(command.Get());
  context_ = JobContext(start->GetServices());
  // The document's own settings hold, not those a page-scale query read
  // earlier: a booklet before this filter takes its n-up settings out.
  ResetLayout();
  Configure(start->GetState());
  // The document's duplex value is swapped here; a page start that opens a sheet carries its own
  // and is handled in StartPage.
  if (IsEnabled() && sheetOrientation_ != configuredOrientation_ &&
      (pagesPerSheet_ == 2 || pagesPerSheet_ == 6)) {
    FlipDuplex(WritableState(start));
  }
  if (IsEnabled()) PlaceState(start);
}

// Takes the page's orientation and medium out of the state, computes its placement in the next
// cell, and puts the sheet's values in only if the page opens a sheet. Values are read and copied
// before their attributes are removed, since removal may delete them.
void GNupFilter::StartPage(GCommandRef& command) {
  GCommand* start = command.Get();
  GState* present = start->GetState();
  bool hasOrientation = false;
  ValueOf(present, kOrientationKey, 0, &hasOrientation);
  // A page the job gave no orientation or medium is not laid out.
  if (!hasOrientation || !MediumOf(present, kMediumKey) || cells_.empty()) return;
  GState* state = WritableState(start);
  if (!state) return;
  const int16_t value = ValueOf(state, kOrientationKey, 0);
  MPersistentObject::DeleteIfUnheld(state->RemoveByKey(kOrientationKey));
  pageOrientation_ = NormalizeDegrees(value);
  pageMedium_ = *MediumOf(state, kMediumKey);
  MPersistentObject::DeleteIfUnheld(state->RemoveByKey(kMediumKey));
  TurnMedium(context_, pageMedium_, pageOrientation_);

  const uint32_t k = sheetCounter_ % uint32_t(pagesPerSheet_);
  // The page's rotation counts relative to the configured orientation; 360 is added so the
  // remainder is not negative. A page at 0 in a document configured at 90 gives 270.
  const GNupCell page(0, *pageMedium_.GetPrintableOrigin(), *pageMedium_.GetPageSize(),
                      (pageOrientation_ - configuredOrientation_ + 360) % 360);
  cell_ = cells_[std::min<size_t>(k, cells_.size() - 1)];
  transform_ = cell_.FitInto(page);
  // A transform the page already had is drawn inside the placement.
  GTransformAttribute placement = transform_;
  if (GTransformAttribute* inner = TransformOf(state)) {
    placement = PlaceInner(transform_, *inner, *pageMedium_.GetPrintableOrigin());
  }
  placement_ = placement;

  GCommandRef sheet(start);
  // Only the first page of a sheet keeps the real page start, now describing the sheet. With four
  // pages a sheet, counters 1 to 3 take the other branch.
  if (k == 0) {
    // A page turned upside down turns its sheet over too: 0 becomes 180 and 90 becomes 270. The
    // axes stay the same, so the cells still fit.
    const bool turnedOver = value == 180 || value == 270;
    if (sheetOrientation_ == 90 && turnedOver) {
      sheetOrientation_ = 270;
    } else if (sheetOrientation_ == 0 && turnedOver) {
      sheetOrientation_ = 180;
    }
    state->Add(new GValueAttribute(static_cast<int16_t>(sheetOrientation_), kOrientationKey));
    if (NormalizeDegrees(jobMedium_.GetOrientation()) != sheetOrientation_) {
      TurnMedium(context_, jobMedium_, sheetOrientation_);
    }
    if (!(*pageMedium_.GetDeviceName() == *jobMedium_.GetDeviceName())) {
      jobMedium_.SetDeviceName(*pageMedium_.GetDeviceName());
    }
    // The state gets its own copy, because jobMedium_ is needed again for the next sheet.
    auto* medium = new GMedia(jobMedium_);
    medium->SetKey(kMediumKey);
    state->Add(medium);
    if (configuredOrientation_ != sheetOrientation_) FlipDuplex(state);
  } else {
    // The sheet has started already: the page's state rides on a null
    // command.
    auto* null = new GNullCommand(0);
    null->AdoptState(state);
    sheet.Reset(null);
  }
  // The page's own transform is already part of the placement; left in the state, it would be
  // applied a second time.
  MPersistentObject::DeleteIfUnheld(state->Remove(TransformOf(state)));
  // The page starts clipped to its cell: what it draws before its first
  // clip of its own stays there too.
  const GShortPoint extent = *pageMedium_.GetPrintableExtent();
  const GClipToSingleRectangle clip(IntersectRect(GRect(0, 0, extent.x, extent.y), CellUnder(placement)), 0, 0,
                                    kClipKey);
  command.Reset(WithPlacement(sheet.Get(), placement, &clip));
}

// Ends a page in its cell and the sheet after its last page. With four pages a sheet, the first
// three ends become null commands carrying the end's state and the fourth passes as the real page
// end. The border command comes first, as nothing can be drawn on the sheet after its page end.
void GNupFilter::EndPage(GCommandRef& command) {
  GCommand* end = command.Get();
  const uint32_t n = uint32_t(std::max<int16_t>(pagesPerSheet_, 1));
  const uint32_t k = sheetCounter_ % n;
  auto* composite = new GCommandComposite;
  GCommandRef result(composite);
  if (!cells_.empty()) composite->Add(MakeBorderCommand(cells_[std::min<size_t>(k, cells_.size() - 1)]));
  sheetCounter_ = static_cast<uint16_t>(sheetCounter_ + 1);
  if (sheetCounter_ >= n) {
    sheetCounter_ = 0;
    composite->Add(end);
  } else {
    auto* null = new GNullCommand(0);
    null->SetState(end->GetStateRef());
    // Kept for a sheet that stays partly empty: HandleCommand builds its page end from this state.
    lastEndState_ = end->GetStateRef();
    composite->Add(null);
  }
  command.Reset(result.Release());
}

GCommandRef& GNupFilter::HandleCommand(GCommandRef& command) {
  GCommand* current = command.Get();
  if (!current) return command;
  switch (current->ClassId()) {
    case GDocumentStart::kClassId:
      StartDocument(command);
      break;
    case GPageStart::kClassId:
      if (IsEnabled()) StartPage(command);
      break;
    case GPageEnd::kClassId:
      // Sheets are counted only in a document the filter laid out.
      if (configured_ && !cells_.empty()) EndPage(command);
      break;
    case GDocumentEnd::kClassId:
    case GManualDuplexFirstHalf::kClassId:
      // A counter other than 0 means a sheet is still open. With four pages a sheet and six pages,
      // it stands at 2 here. The sheet must also be closed at the first half of a manual duplex
      // job, so that the next page opens a new sheet.
      if (sheetCounter_ != 0) {
        // The last sheet is not full: it ends before the document, with
        // what its last page ended with (the page's copies, which a copy
        // filter takes out of the page end).
        sheetCounter_ = 0;
        auto* composite = new GCommandComposite;
        GState* last = StateCopy(lastEndState_.Get());
        composite->Add(last ? new GPageEnd(last, 0) : new GPageEnd(0));
        composite->Add(current);
        command.Reset(composite);
      } else {
        PlaceState(current);
      }
      break;
    default:
      PlaceState(current);
      break;
  }
  return command;
}

// The transform moves the zero point to the sheet's printable origin at scale 1, so that origin is
// subtracted from every coordinate. The clip opens to the whole sheet, since the frame lies
// outside the cell. Without borders a null command carries the same state with no pen.
GCommand* GNupFilter::MakeBorderCommand(const GNupCell& cell) const {
  const GShortPoint origin = *sheetMedium_.GetPrintableOrigin();
  const GShortPoint page = *sheetMedium_.GetPageSize();
  const int32_t ox = origin.x, oy = origin.y;
  auto* bundle = new GGraphicBundle;
  bundle->Add(new GTransformAttribute(0, origin, {1.0f, 1.0f}, kTransformKey));
  bundle->SetClip(new GClipToSingleRectangle(
      GRect(Clamp16(-ox), Clamp16(-oy), Clamp16(page.x - ox), Clamp16(page.y - oy)), 0, 0, kClipKey));
  bundle->SetFillMode(new GFillMode(0));
  bundle->SetRasterOperation(new GRasterOperation(240, 0));
  bundle->SetBrush(new GNoBrush);
  if (borders_ != 0) {
    // A frame 2 dots wide (at 600 dpi) around the cell, its middle 1 dot out.
    const int32_t pen = static_cast<int32_t>(std::max<int64_t>(1, SheetDots(2, true)));
    const int32_t outX = static_cast<int32_t>(SheetDots(1, true)), outY = static_cast<int32_t>(SheetDots(1, false));
    bundle->SetPen(new GPen(pen, new GColorPaint(new GRGBColor(0, 0, 0, 255))));
    const int32_t x = cell.origin.x, y = cell.origin.y;
    // Cell at (100, 50), 1000 x 800, origin (100, 50), at 600 dpi: the frame runs from (-1, -1) to
    // (1001, 801).
    return new GRectangleGraphic(GRect(Clamp16(x - outX - ox), Clamp16(y - outY - oy),
                                       Clamp16(x + cell.size.x + outX - ox),
                                       Clamp16(y + cell.size.y + outY - oy)),
                                 bundle);
  }
  bundle->SetPen(new GNoPen);
  auto* null = new GNullCommand(0);
  null->AdoptState(bundle);
  return null;
}

// Answers with the scale StartPage would compute, leaving out a transform of the page's own. It
// may be asked before the document start and then configures from the given state; StartDocument
// discards that result. The cells have equal size, so the page number does not change the scale.
GPageScale GNupFilter::GetPageScale(GState* documentState, GState* pageState, uint32_t pageNumber,
                                    int32_t queryKind) {
  if (queryKind == 3) return {0.0f, 0.0f};
  if (!configured_) Configure(documentState);
  if (pagesPerSheet_ == 1 || cells_.empty()) return {1.0f, 1.0f};
  const GMedia* medium = MediumOf(pageState, kMediumKey);
  if (!medium) return {1.0f, 1.0f};
  const int32_t d = NormalizeDegrees(ValueOf(pageState, kOrientationKey, 0));
  // Turned as a copy, so that a query leaves the page's state unchanged.
  GMedia turned(*medium);
  TurnMedium(context_, turned, d);
  const GNupCell page(0, *turned.GetPrintableOrigin(), *turned.GetPageSize(),
                      (d - configuredOrientation_ + 360) % 360);
  const GTransformAttribute fit = cells_[std::min<size_t>(pageNumber % uint32_t(pagesPerSheet_), cells_.size() - 1)].FitInto(page);
  return {fit.GetXScale(), fit.GetYScale()};
}

// ------------------------------------------------------------------ stored form

ZK_DEFINE_STORED_FIELDS(GNupFilter, GPeripheral)

template <class Ar>
void GNupFilter::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  auto configured = static_cast<int16_t>(configuredOrientation_);
  auto page = static_cast<int16_t>(pageOrientation_);
  // The order of this list is the stored format, for reading and writing alike. The two
  // orientations go through 16-bit locals and are normalized when read back.
  if (!ar(left_, right_, top_, bottom_, rowGap_, columnGap_, pagesPerSheet_, order_, configured,
          page, borders_)) {
    return;
  }
  ar.Embedded(pageMedium_);
  ar.Embedded(sheetMedium_);
  if constexpr (Ar::kReading) {
    configuredOrientation_ = NormalizeDegrees(configured);
    pageOrientation_ = NormalizeDegrees(page);
    // The layout is not stored. These values are neutral, with a transform that moves and scales
    // nothing, until Configure computes them for the next document.
    scaleX_ = scaleY_ = 0;
    sheetCounter_ = 0;
    rows_ = columns_ = 0;
    sheetOrientation_ = 0;
    transform_ = GTransformAttribute(0, 0, 0, 1.0f, 1.0f, kTransformKey);
  }
}
