/*
 * Holds back runs of filled rectangles and resolves their overlaps before they go on to be drawn.
 * HandleCommand tests a command with Qualifies, turns it into an Entry with MakeEntry and hands
 * that to Store, which cuts it to its clip and lets Merge walk the list. For an overlapping pair
 * Merge calls Resolve, which asks Compare what the overlap does and SubtractRectangle what remains
 * around it. Flush rebuilds commands through MakeRectangle when another command arrives or a pair
 * cannot be combined. The list store_ and its tally count_ are shared by these steps and must
 * change together.
 */
#include "filters/reducing.h"

#include <algorithm>
#include <utility>

#include "config/gpoint.h"
#include "jobstream/brush.h"
#include "jobstream/bundle.h"
#include "jobstream/clip.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/paint.h"
#include "jobstream/pen.h"
#include "jobstream/ptlist.h"
#include "jobstream/raster.h"
#include "jobstream/rasterop.h"
#include "jobstream/rpaint.h"
#include "jobstream/xform.h"

RW_DEFINE_COLLECTABLE(GReducingFilter, GReducingFilter::kClassId, "GReducingFilter")

namespace {

using Entry = GReducingFilter::Entry;

const GGraphicBundle* BundleOf(const GCommand* command) {
  GState* state = command ? command->GetState() : nullptr;
  return dynamic_cast<const GGraphicBundle*>(state);
}

// A missing bundle, a missing child and a child of the wrong kind all give null, so callers may
// cast the result statically after one null test.
MPersistentObject* ChildOf(const GGraphicBundle* bundle, uint32_t key, RWClassID kind) {
  MPersistentObject* found = bundle ? bundle->FindByKey(key) : nullptr;
  return found && found->IsKindOf(kind) ? found : nullptr;
}

void Order(int32_t& low, int32_t& high) {
  if (low > high) std::swap(low, high);
}

void OrderRectangle(Entry& e) {
  Order(e.left, e.right);
  Order(e.top, e.bottom);
}

void SetRectangle(Entry& e, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  e.left = left;
  e.top = top;
  e.right = right;
  e.bottom = bottom;
}

// Strict comparisons make the high ends exclusive: 0..10 and 10..20 do not overlap, 0..10 and
// 9..20 do.
bool RangesOverlap(int32_t aLow, int32_t aHigh, int32_t bLow, int32_t bHigh) {
  return aLow < bHigh && bLow < aHigh;
}

// The entry's clip rectangle as an entry of its own, ordered.
Entry ClipRectangle(const Entry& e) {
  Entry clip;
  SetRectangle(clip, e.clipLeft, e.clipTop, e.clipRight, e.clipBottom);
  OrderRectangle(clip);
  return clip;
}

// A solid colour as blue << 16 | green << 8 | red; false without one.
bool ColourOf(const GCountedPtr& brush, uint32_t& colour) {
  const auto* b = dynamic_cast<const GBrush*>(brush.Get());
  const GPaint* paint = b ? b->GetPaint() : nullptr;
  if (!paint || !paint->IsKindOf(GColorPaint::kClassId)) return false;
  const GColor* c = static_cast<const GColorPaint*>(paint)->GetColor();
  if (!c) return false;
  // Colours are compared as RGB values, so two separate brush objects match when their colours
  // convert to the same number; black gives 0, which Compare relies on.
  const GRGBColor rgb = c->ToRGBColor();
  colour = uint32_t{rgb.GetBlue()} << 16 | uint32_t{rgb.GetGreen()} << 8 | rgb.GetRed();
  return true;
}

// A rectangle cut to 16 bits (clamped) and ordered.
GRect ShortRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // The swaps matter for clip sides, which Geometry copies in whatever order the clip gives them.
  int16_t l = Clamp16(left), t = Clamp16(top), r = Clamp16(right), b = Clamp16(bottom);
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  return GRect(l, t, r, b);
}

// The piece re-coded as an opaque copy in its own colour.
void Recode(Entry& e) {
  e.rasterClass = GReducingFilter::kCopy;
  // The high byte is kept. The low byte 0xF0 is one that RasterClassOf maps to kCopy, so operation
  // and class stay in step.
  e.rasterOperation = static_cast<uint16_t>((e.rasterOperation & 0xFF00) | 0xF0);
}

}  // namespace

GReducingFilter::GReducingFilter(uint32_t key) : GPeripheral(key) {}

GReducingFilter::~GReducingFilter() = default;

bool GReducingFilter::IsKindOf(RWClassID id) const { return id == kClassId || GPeripheral::IsKindOf(id); }

// For 0xF0 the masks give 0x30 >> 2 = 12 and 0, so the class is 13 (kCopy); for 0x5A they give 4
// and 2, so it is 7 (kXor).
uint16_t GReducingFilter::RasterClassOf(uint16_t operation) {
  return static_cast<uint16_t>(1 + (((operation & 0x30) >> 2) | (operation & 0x03)));
}

bool GReducingFilter::Qualifies(const GCommand* rectangle) {
  if (!rectangle || rectangle->ClassId() != GRectangleGraphic::kClassId) return false;
  const GGraphicBundle* bundle = BundleOf(rectangle);
  if (!bundle) return false;
  const MPersistentObject* pen = bundle->FindByKey(GGraphicBundle::kPenKey);
  // With no outline, the interior is all the rectangle paints, so cutting it into strips cannot
  // add or lose border lines.
  if (!pen || pen->ClassId() != GNoPen::kClassId) return false;
  const auto* brush = dynamic_cast<const GBrush*>(ChildOf(bundle, GGraphicBundle::kBrushKey, GBrush::kClassId));
  const GPaint* paint = brush ? brush->GetPaint() : nullptr;
  // Other paints that are not a plain colour still pass here; Compare finds no colour for them, so
  // they can wait in the store but force a flush once they overlap something.
  if (!paint || paint->IsKindOf(GRasterPaint::kClassId)) return false;
  if (!ChildOf(bundle, GGraphicBundle::kRasterOperationKey, GRasterOperation::kClassId)) return false;
  // Pieces of rectangles placed by different transforms cannot be compared.
  if (bundle->FindByClassId(GTransformAttribute::kClassId)) return false;
  const MPersistentObject* clip = bundle->FindByKey(GGraphicBundle::kClipKey);
  if (!clip || clip->ClassId() == GClipToPage::kClassId) return true;
  if (clip->ClassId() != GClipToSingleRectangle::kClassId) return false;
  // Only a clip that shows the inside, and only a rectangle it shows part
  // of: one it hides entirely must not erase what lies under it.
  const auto* single = static_cast<const GClipToSingleRectangle*>(clip);
  if (single->GetRegion() != GClip::kInside) return false;
  Entry entry;
  Geometry(rectangle, bundle, entry);
  return RectanglesOverlap(entry, ClipRectangle(entry));
}

// Fills only the rectangle and clip fields. Without a single-rectangle clip, clipKind keeps its
// default of 1, the whole page. The clip sides are stored as given; ClipRectangle orders them when
// they are compared.
void GReducingFilter::Geometry(const GCommand* rectangle, const GGraphicBundle* bundle, Entry& e) {
  if (rectangle && rectangle->IsKindOf(GPointListGraphic::kKindId)) {
    const GRect r = static_cast<const GPointListGraphic*>(rectangle)->GetBounds();
    SetRectangle(e, r.left, r.top, r.right, r.bottom);
  }
  OrderRectangle(e);
  const MPersistentObject* clip = bundle ? bundle->FindByKey(GGraphicBundle::kClipKey) : nullptr;
  if (clip && clip->ClassId() == GClipToSingleRectangle::kClassId) {
    const auto* single = static_cast<const GClipToSingleRectangle*>(clip);
    const GRect* c = single->GetRectangle();
    e.clipKind = 0;
    e.clipLeft = c->left;
    e.clipTop = c->top;
    e.clipRight = c->right;
    e.clipBottom = c->bottom;
    e.clipRegion = single->GetRegion();
    e.clipRule = single->GetRule();
  }
}

// Expects a command that Qualifies accepted. The entry takes its own holds on the attributes,
// because HandleCommand replaces the command right afterwards.
GReducingFilter::Entry GReducingFilter::MakeEntry(const GCommand* rectangle) {
  Entry e;
  const GGraphicBundle* bundle = BundleOf(rectangle);
  if (const auto* op = static_cast<const GRasterOperation*>(
          ChildOf(bundle, GGraphicBundle::kRasterOperationKey, GRasterOperation::kClassId))) {
    e.rasterOperation = op->GetOperation();
    e.rasterValue = op->GetValue();
    e.rasterClass = RasterClassOf(e.rasterOperation);
  }
  Geometry(rectangle, bundle, e);
  // The attributes are shared with the command's bundle, which stays whole:
  // a bundle other graphics hold is never changed under them.
  e.brush.Reset(ChildOf(bundle, GGraphicBundle::kBrushKey, GBrush::kClassId));
  e.pen.Reset(ChildOf(bundle, GGraphicBundle::kPenKey, GPen::kClassId));
  e.fillMode.Reset(ChildOf(bundle, GGraphicBundle::kFillModeKey, GFillMode::kClassId));
  e.joint.Reset(bundle ? bundle->FindByKey(GGraphicBundle::kJointKey) : nullptr);
  return e;
}

bool GReducingFilter::RectanglesOverlap(const Entry& a, const Entry& b) {
  return RangesOverlap(a.left, a.right, b.left, b.right) && RangesOverlap(a.top, a.bottom, b.top, b.bottom);
}

// The order of the arguments matters: piece is drawn after stored. An opaque copy hides what it
// meets; the same colour XORed twice restores what was there; XOR onto opaque black (0) leaves the
// piece's own colour. Both brushes must be plain colours, even for a copy.
GReducingFilter::Outcome GReducingFilter::Compare(const Entry& piece, const Entry& stored) {
  uint32_t mine = 0, theirs = 0;
  if (!ColourOf(piece.brush, mine) || !ColourOf(stored.brush, theirs)) return Outcome::kIncompatible;
  if (piece.rasterClass == kCopy) return Outcome::kCovers;
  if (piece.rasterClass == kXor && stored.rasterClass == kXor && mine == theirs) return Outcome::kCancels;
  if (piece.rasterClass == kXor && stored.rasterClass == kCopy && theirs == 0) return Outcome::kRecolours;
  return Outcome::kIncompatible;
}

// The strips do not overlap one another: the top one takes the full width, left and right run from
// inner's top to the bottom, and the last fills the gap below inner. For 0,0,10,10 minus 2,3,6,7
// they are 0,3,2,10; 6,3,10,10; 0,0,10,3 and 2,7,6,10, with areas 14 + 28 + 30 + 12 = 100 - 16. A
// result of 0 means inner covers everything.
int32_t GReducingFilter::SubtractRectangle(const Entry& s, const Entry& i, Entry pieces[4]) {
  int32_t n = 0;
  auto add = [&](int32_t l, int32_t t, int32_t r, int32_t b) {
    if (l >= r || t >= b) return;
    pieces[n] = s;
    SetRectangle(pieces[n], l, t, r, b);
    ++n;
  };
  if (i.left > s.left) add(s.left, i.top, i.left, s.bottom);
  if (s.right > i.right) add(i.right, i.top, s.right, s.bottom);
  if (i.top > s.top) add(s.left, s.top, s.right, i.top);
  if (s.bottom > i.bottom) add(i.left, i.bottom, i.right, s.bottom);
  return n;
}

// Adding to a std::list leaves iterators valid, so Resolve may call this while Merge is walking
// the store.
void GReducingFilter::Append(Entry entry) {
  OrderRectangle(entry);
  store_.push_back(std::move(entry));
  ++count_;
}

bool GReducingFilter::Store(Entry entry) {
  OrderRectangle(entry);
  if (entry.clipKind == 0) {
    const Entry clip = ClipRectangle(entry);
    if (RectanglesOverlap(entry, clip)) {
      // Later overlap tests then see just the visible part: a side 0..100 under a clip 20..50 is
      // stored as 20..50. The clip itself stays in the entry for MakeRectangle.
      SetRectangle(entry, std::max(entry.left, clip.left), std::max(entry.top, clip.top),
                   std::min(entry.right, clip.right), std::min(entry.bottom, clip.bottom));
    }
  }
  if (count_ <= 0) {
    Append(std::move(entry));
    return false;
  }
  return Merge(std::move(entry));
}

bool GReducingFilter::Merge(Entry entry) {
  std::list<Entry> pending;
  pending.push_back(std::move(entry));
  // Entries appended during the walk are visited too. The pending pieces
  // keep their order: what a piece resolves into takes its place.
  for (Iterator s = store_.begin(); s != store_.end();) {
    bool removed = false;
    for (auto p = pending.begin(); p != pending.end();) {
      // The test of removed must come first: once the entry is erased, s already points at the
      // next one or at the end of the list and may not be read here.
      if (removed || !RectanglesOverlap(*p, *s)) {
        ++p;
        continue;
      }
      std::list<Entry> produced;
      // p steps to the next piece before its node moves out, so it stays valid as the place where
      // the results are put back. Those results no longer overlap *s and need no second test
      // against it.
      produced.splice(produced.end(), pending, p++);
      if (!Resolve(s, removed, produced)) {
        // The piece goes back where it was; the store ends with every piece.
        pending.splice(p, produced);
        for (Entry& e : pending) Append(std::move(e));
        return true;
      }
      pending.splice(p, produced);
    }
    if (!removed) ++s;
  }
  for (Entry& e : pending) Append(std::move(e));
  return false;
}

// Example: stored is opaque black 0,0,10,10 and the piece an XOR 5,5,15,15. The overlap 5,5,10,10
// is appended as a copy in the piece's colour, stored shrinks to 0,5,5,10 with 0,0,10,5 appended,
// and 10,5,15,15 and 5,10,10,15 stay pending.
bool GReducingFilter::Resolve(Iterator& stored, bool& removed, std::list<Entry>& pieces) {
  Entry& piece = pieces.front();
  const Outcome outcome = Compare(piece, *stored);
  if (outcome == Outcome::kIncompatible) return false;
  Entry& s = *stored;
  Entry inner;
  SetRectangle(inner, std::max(s.left, piece.left), std::max(s.top, piece.top), std::min(s.right, piece.right),
               std::min(s.bottom, piece.bottom));
  Entry restOfStored[4], restOfPiece[4];
  // Both remainders are taken before anything changes, since the steps below move from the piece,
  // clear the list that owns it and overwrite s.
  const int32_t storedCount = SubtractRectangle(s, inner, restOfStored);
  const int32_t pieceCount = SubtractRectangle(piece, inner, restOfPiece);
  // The piece lies wholly inside the stored entry. Stored entries do not overlap each other, so it
  // can meet no further one and is settled now.
  if (pieceCount == 0) {
    if (outcome == Outcome::kRecolours) Recode(piece);
    if (outcome != Outcome::kCancels) Append(std::move(piece));
    pieces.clear();
  } else if (outcome != Outcome::kCovers) {
    // A cover goes on whole; the rest leaves its overlapped area here.
    if (outcome == Outcome::kRecolours) {
      Entry over = piece;
      SetRectangle(over, inner.left, inner.top, inner.right, inner.bottom);
      Recode(over);
      Append(std::move(over));
    }
    pieces.clear();
    for (int32_t i = 0; i < pieceCount; ++i) pieces.push_back(std::move(restOfPiece[i]));
  }
  if (storedCount > 0) {
    // The first strip reuses the entry's place in the list; the others go to the end, where Merge
    // still reaches them and tests them against the remaining pieces.
    SetRectangle(s, restOfStored[0].left, restOfStored[0].top, restOfStored[0].right, restOfStored[0].bottom);
    for (int32_t i = 1; i < storedCount; ++i) Append(std::move(restOfStored[i]));
  } else {
    stored = store_.erase(stored);
    --count_;
    removed = true;
  }
  return true;
}

GCommand* GReducingFilter::MakeRectangle(const Entry& e) {
  auto* rectangle = new GRectangleGraphic(ShortRect(e.left, e.top, e.right, e.bottom), nullptr, 0);
  auto* bundle = new GGraphicBundle;
  // A rectangle that came without any clip also has clipKind 1, so it leaves with an explicit page
  // clip.
  if (e.clipKind == 1) {
    bundle->SetClip(new GClipToPage(GGraphicBundle::kClipKey));
  } else {
    bundle->SetClip(new GClipToSingleRectangle(ShortRect(e.clipLeft, e.clipTop, e.clipRight, e.clipBottom),
                                               e.clipRegion, e.clipRule, GGraphicBundle::kClipKey));
  }
  if (!e.pen.IsEmpty()) bundle->SetPen(static_cast<GPen*>(e.pen.Get()));
  // Set without a test for empty, unlike its neighbours: Qualifies lets no rectangle in without a
  // brush.
  bundle->SetBrush(static_cast<GBrush*>(e.brush.Get()));
  if (!e.fillMode.IsEmpty()) bundle->SetFillMode(static_cast<GFillMode*>(e.fillMode.Get()));
  if (!e.joint.IsEmpty()) bundle->Add(e.joint.Get());
  bundle->SetRasterOperation(new GRasterOperation(e.rasterOperation, e.rasterValue, 0));
  rectangle->AdoptState(bundle);
  return rectangle;
}

GCommand* GReducingFilter::Flush() {
  if (count_ <= 0 || store_.empty()) {
    store_.clear();
    count_ = 0;
    return nullptr;
  }
  auto* composite = new GCommandComposite(0);
  // List order is drawing order, which matters after an incompatible overlap: the new pieces were
  // appended last and so are drawn on top.
  for (const Entry& e : store_) composite->Add(MakeRectangle(e));
  store_.clear();
  count_ = 0;
  return composite;
}

GCommandRef& GReducingFilter::HandleCommand(GCommandRef& command) {
  GCommand* current = command.Get();
  if (!current) return command;
  if (current->ClassId() == GDocumentStart::kClassId) {
    Enable();
    store_.clear();
    count_ = 0;
    return command;
  }
  // At kLimit entries even a qualifying rectangle takes the path below: the store is flushed and
  // the rectangle follows it unchanged, without being stored.
  if (count_ < kLimit && Qualifies(current)) {
    if (Store(MakeEntry(current))) {
      // The new rectangle's pieces end the store, which draws it.
      command.Reset(Flush());
    } else {
      // The rectangle now lives in the store, so an empty command takes its place until a later
      // flush.
      command.Reset(new GNoCommand(0));
    }
    return command;
  }
  if (GCommand* composite = Flush()) {
    current->OwnData();
    // Added before command is reset, which drops its hold on current, and after the stored
    // rectangles, so that it is drawn over them.
    composite->Add(current);
    command.Reset(composite);
  }
  return command;
}

// While entries wait, the block has to reach HandleCommand, which sends them out ahead of it.
bool GReducingFilter::PassesUnread(RWClassID id) const {
  return store_.empty() && id == GPreScaledRasterGraphic::kClassId;
}

ZK_DEFINE_STORED_FIELDS(GReducingFilter, GPeripheral)

template <class Ar>
void GReducingFilter::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  // The stored form carries no entries, so reading drops those gathered before; writing leaves the
  // store as it is.
  if constexpr (Ar::kReading) {
    store_.clear();
    count_ = 0;
  }
}
