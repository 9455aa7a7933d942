/*
 * Implements the four forms of clip on a base that holds the fill rule and region. Each form tests
 * class and base fields through SameClassAndClip before any geometry of its own, reports a
 * bounding box if it has one, and passes itself to its own peripheral handler. The path form owns
 * its path and clones it when copied, while rectangles are held by value. GRectList, the list
 * behind GClipToRectangle, is implemented here too.
 */
#include "jobstream/clip.h"

#include <algorithm>

#include "persist/fieldmem.h"
#include "jobstream/graphic.h"
#include "config/periph.h"

RW_DEFINE_COLLECTABLE(GClipToPage, GClipToPage::kClassId, "GClipToPage")
RW_DEFINE_COLLECTABLE(GClipToPath, GClipToPath::kClassId, "GClipToPath")
RW_DEFINE_COLLECTABLE(GClipToSingleRectangle, GClipToSingleRectangle::kClassId,
                      "GClipToSingleRectangle")
RW_DEFINE_COLLECTABLE(GClipToRectangle, GClipToRectangle::kClassId, "GClipToRectangle")

// ---------------------------------------------------------------------- GClip

GClip::~GClip() = default;

bool GClip::IsKindOf(RWClassID id) const { return id == kKindId || GKeyedAttribute::IsKindOf(id); }

// The cast gives null both for a null other and for an object that is no clip. Two different forms
// with the same key, rule and region count as equal here, which is why the forms call
// SameClassAndClip instead.
bool GClip::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* clip = dynamic_cast<const GClip*>(other);
  return clip && GKeyedAttribute::IsEqualTo(other) && rule_ == clip->rule_ &&
         region_ == clip->region_;
}

bool GClip::SameClassAndClip(const MPersistentObject* other) const {
  // The GClip:: qualifier is needed: a plain IsEqualTo call would dispatch to the form's override,
  // which calls back here without end.
  return other && other->ClassId() == ClassId() && GClip::IsEqualTo(other);
}

ZK_DEFINE_STORED_FIELDS(GClip, GKeyedAttribute)

template <class Ar>
void GClip::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  ar(rule_, region_);
}

// ---------------------------------------------------------------- GClipToPage

GClipToPage::~GClipToPage() = default;

bool GClipToPage::IsKindOf(RWClassID id) const { return id == kClassId || GClip::IsKindOf(id); }

bool GClipToPage::IsEqualTo(const MPersistentObject* other) const {
  return other == this || SameClassAndClip(other);
}

uint16_t GClipToPage::ApplyTo(GPeripheral* peripheral) { return peripheral->HandleClipToPage(this); }

// The page's size is not known to the clip, so bounds is left untouched and callers must test the
// result.
bool GClipToPage::GetBounds(GRect&) const { return false; }

ZK_DEFINE_STORED_FIELDS(GClipToPage, GClip)

// The version is read and not compared: nothing of this class follows it.
template <class Ar>
void GClipToPage::StoredFields(Ar& ar) {
  uint32_t version = 0;
  ar.VersionWord(kVersion, version);
}

// ---------------------------------------------------------------- GClipToPath

namespace {
GPathGraphic* CloneOf(const GPathGraphic* path) {
  return path ? static_cast<GPathGraphic*>(path->Clone()) : nullptr;
}
}  // namespace

GClipToPath::GClipToPath(GPathGraphic* path, int32_t region, int32_t rule, uint32_t key)
    : GClip(region, rule, key), path_(path) {}

// Each clip deletes its path in the destructor, so a copy needs a clone; sharing the pointer would
// delete it twice.
GClipToPath::GClipToPath(const GClipToPath& other) : GClip(other), path_(CloneOf(other.path_)) {}

GClipToPath& GClipToPath::operator=(const GClipToPath& other) {
  // Returning early keeps the present path, so pointers obtained from GetPath stay valid.
  if (this == &other) return *this;
  GClip::operator=(other);
  SetPath(CloneOf(other.path_));
  return *this;
}

GClipToPath::~GClipToPath() { delete path_; }

// Takes ownership of path and deletes the former one. Without the first test, setting the path
// already held would delete it and keep a dangling pointer.
void GClipToPath::SetPath(GPathGraphic* path) {
  if (path == path_) return;
  delete path_;
  path_ = path;
}

bool GClipToPath::IsKindOf(RWClassID id) const { return id == kClassId || GClip::IsKindOf(id); }

bool GClipToPath::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!SameClassAndClip(other)) return false;
  const GPathGraphic* theirs = static_cast<const GClipToPath*>(other)->path_;
  if (!path_ || !theirs) return path_ == theirs;
  return path_->IsEqualTo(theirs);
}

uint16_t GClipToPath::ApplyTo(GPeripheral* peripheral) { return peripheral->HandleClipToPath(this); }

bool GClipToPath::GetBounds(GRect& bounds) const {
  if (!path_) return false;
  bounds = path_->GetBounds();
  return true;
}

ZK_DEFINE_STORED_FIELDS(GClipToPath, GClip)

template <class Ar>
void GClipToPath::StoredFields(Ar& ar) {
  if constexpr (Ar::kReading) {
    // The stored path, or none: the present one goes first.
    SetPath(nullptr);
    // On a refused version the clip ends up without a path, since the old one is already gone.
    if (!ar.Version(kVersion)) return;
    const GRestoredMember member = GOwnedMember(ar, GPathGraphic::kClassId, true);
    SetPath(static_cast<GPathGraphic*>(member.object));
  } else {
    // The version goes out ahead of the object, the order in which the reading branch takes them.
    ar.Version(kVersion);
    ar.Object(path_);
  }
}

// ----------------------------------------------------- GClipToSingleRectangle

GClipToSingleRectangle::~GClipToSingleRectangle() = default;

bool GClipToSingleRectangle::IsKindOf(RWClassID id) const {
  return id == kClassId || GClip::IsKindOf(id);
}

bool GClipToSingleRectangle::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  return SameClassAndClip(other) &&
         rectangle_ == static_cast<const GClipToSingleRectangle*>(other)->rectangle_;
}

uint16_t GClipToSingleRectangle::ApplyTo(GPeripheral* peripheral) {
  return peripheral->HandleClipToSingleRectangle(this);
}

bool GClipToSingleRectangle::GetBounds(GRect& bounds) const {
  // Answers true even for a default-built clip, whose rectangle is all zeros.
  bounds = rectangle_;
  return true;
}

ZK_DEFINE_STORED_FIELDS(GClipToSingleRectangle, GClip)

template <class Ar>
void GClipToSingleRectangle::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  // This order is the stored format for reading and writing alike, and GClipToRectangle uses the
  // same one for its entries.
  ar(rectangle_.left, rectangle_.top, rectangle_.right, rectangle_.bottom);
}

// ------------------------------------------------------------------ GRectList

void GRectList::Append(const GRect& rectangle) {
  // capacity_ is a count kept apart from the vector's own. Starting at 1, the first append leaves
  // it alone, the second raises it to 1 + 64 = 65, and the 66th to 129. Removing rectangles does
  // not lower it.
  if (Count() >= capacity_) capacity_ = Count() + kGrowth;
  rects_.push_back(rectangle);
}

int32_t GRectList::IndexOf(const GRect& rectangle) const {
  const auto it = std::find(rects_.begin(), rects_.end(), rectangle);
  return it == rects_.end() ? -1 : static_cast<int32_t>(it - rects_.begin());
}

uint32_t GRectList::Occurrences(const GRect& rectangle) const {
  return static_cast<uint32_t>(std::count(rects_.begin(), rects_.end(), rectangle));
}

int32_t GRectList::RemoveFirst(const GRect& rectangle) {
  const auto it = std::find(rects_.begin(), rects_.end(), rectangle);
  if (it == rects_.end()) return 0;
  // Later rectangles move down one place, so their order holds but their indexes change.
  rects_.erase(it);
  return 1;
}

uint32_t GRectList::RemoveAll(const GRect& rectangle) {
  // std::remove moves the kept rectangles to the front in order and returns their end. Removing A
  // from A B A C keeps B C and gives 4 - 2 = 2, which must be worked out before erase shortens the
  // list.
  const auto end = std::remove(rects_.begin(), rects_.end(), rectangle);
  const auto removed = static_cast<uint32_t>(rects_.end() - end);
  rects_.erase(end, rects_.end());
  return removed;
}

// ----------------------------------------------------------- GClipToRectangle

GClipToRectangle::GClipToRectangle(const GRect& rectangle, int32_t region, int32_t rule,
                                   uint32_t key)
    : GClip(region, rule, key) {
  rects_.Append(rectangle);
}

GClipToRectangle::~GClipToRectangle() = default;

bool GClipToRectangle::IsKindOf(RWClassID id) const { return id == kClassId || GClip::IsKindOf(id); }

bool GClipToRectangle::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  // Lists are equal only with the same rectangles in the same order; their capacities are not
  // compared.
  return SameClassAndClip(other) && rects_ == static_cast<const GClipToRectangle*>(other)->rects_;
}

uint16_t GClipToRectangle::ApplyTo(GPeripheral* peripheral) {
  return peripheral->HandleClipToRectangle(this);
}

bool GClipToRectangle::GetBounds(GRect& bounds) const {
  if (rects_.Count() == 0) return false;
  // The union starts from the first rectangle, because an all-zero box would pull the origin into
  // it. With left, top, right, bottom of 10, 10, 20, 20 and 30, 5, 40, 15 the result is 10, 5, 40,
  // 20.
  GRect box = rects_.At(0);
  for (uint32_t i = 1; i < rects_.Count(); ++i) {
    const GRect r = rects_.At(i);
    box = GRect(std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right),
                std::max(box.bottom, r.bottom));
  }
  bounds = box;
  return true;
}

ZK_DEFINE_STORED_FIELDS(GClipToRectangle, GClip)

template <class Ar>
void GClipToRectangle::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  uint32_t count = rects_.Count();
  if (!ar(count)) return;
  // Room is made from the count only when the bytes left can hold that many,
  // and only so much: a source may not know what it holds.
  if constexpr (Ar::kReading) {
    // Each rectangle takes 16 bytes. The product is widened to 64 bits because a count of
    // 268435456 times 16 would wrap to 0 in 32 bits and seem to fit. A count of 5000 that fits
    // reserves 1024, and the vector grows for the rest.
    if (ar.Fits(uint64_t{count} * 16)) rects_.Reserve(std::min<uint32_t>(count, 1024));
  }
  for (uint32_t i = 0; i < count; ++i) {
    // Read one at a time while data lasts.
    GRect r = rects_.At(i);
    // The first failed read ends the loop, however large the count. Rectangles completed before it
    // stay in the list, and the partly read one is dropped.
    if (!ar(r.left, r.top, r.right, r.bottom)) return;
    if constexpr (Ar::kReading) rects_.Append(r);
  }
}
