/*
 * Describes paper sizes as attributes and finds them in the pool that holds them. A search goes
 * from the pool to a media iterator, which wraps the pool's general option iterator and passes
 * over options that are not media or do not fit the orientation, resolution and page bounds.
 * FindMedia adds the paper code to that test. The media it hands out still belong to the pool.
 */
#include "config/media.h"

#include "config/periph.h"
#include "rw/bfile.h"
#include "rw/vstream.h"

RW_DEFINE_COLLECTABLE(GMedia, GMedia::kClassId, "GMedia")
RW_DEFINE_COLLECTABLE(GMediaPool, GMediaPool::kClassId, "GMediaPool")

int32_t NormalizeDegrees(int32_t angle) {
  // The sums need 64 bits: the lowest int32_t, -2147483648, gets 5965233 turns, or 2147483880
  // degrees, which an int32_t cannot hold, and comes out as 232.
  int64_t a = angle;
  // For -90 the unsigned difference is 359 + 90 = 449, so one turn is added and the result is 270.
  // Unsigned arithmetic avoids negating the lowest int32_t, which would overflow.
  if (a < 0) {
    // The smallest multiple of 360 that makes the angle non-negative.
    const uint32_t turns = (359u - static_cast<uint32_t>(angle)) / 360u;
    a += static_cast<int64_t>(turns) * 360;
  }
  return static_cast<int32_t>(a % 360);
}

// -------------------------------------------------------------------- GMedia

GMedia::GMedia(const RWCString& name, GShortPoint pageSize, GShortPoint printableExtent,
               GShortPoint printableOrigin, int32_t orientation, int16_t mediaId,
               uint16_t xResolution, uint16_t yResolution, uint32_t key, uint16_t extraCode,
               const char* altName, const char* deviceName)
    : GAttribute(key),
      name_(name),
      pageSize_(pageSize),
      extent_(printableExtent),
      origin_(printableOrigin),
      orientation_(orientation),
      xResolution_(xResolution),
      yResolution_(yResolution),
      extraCode_(extraCode),
      altName_(altName ? altName : ""),
      deviceName_(deviceName ? deviceName : ""),
      mediaId_(mediaId) {}

GMedia::~GMedia() = default;

void GMedia::CopyFrom(const GMedia& other) {
  if (this != &other) *this = other;
}

bool GMedia::IsKindOf(RWClassID id) const { return id == kClassId || GAttribute::IsKindOf(id); }

bool GMedia::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  // The cast gives null for a null or foreign object, and testing m first keeps other from being
  // dereferenced. The class ids are compared as well because the cast also accepts classes derived
  // from GMedia.
  const auto* m = dynamic_cast<const GMedia*>(other);
  return m && ClassId() == other->ClassId() && GAttribute::IsEqualTo(other) && name_ == m->name_ &&
         pageSize_ == m->pageSize_ && extent_ == m->extent_ && origin_ == m->origin_ &&
         orientation_ == m->orientation_ && xResolution_ == m->xResolution_ &&
         yResolution_ == m->yResolution_ && extraCode_ == m->extraCode_ &&
         altName_ == m->altName_ && deviceName_ == m->deviceName_ && mediaId_ == m->mediaId_;
}

uint16_t GMedia::ApplyTo(GPeripheral* peripheral) {
  return peripheral ? peripheral->HandleMedia(this) : 0;
}

// The sums are made in int and cut back to 16 bits. An origin of 100 and an extent of 4760 give a
// right edge of 4860, one past the last printable pixel.
void GMedia::GetPrintableRect(GShortRect& rect) const {
  rect.left = origin_.x;
  rect.top = origin_.y;
  rect.right = static_cast<int16_t>(origin_.x + extent_.x);
  rect.bottom = static_cast<int16_t>(origin_.y + extent_.y);
}

GShortPoint GMedia::GetPrintableFarCorner() const {
  return {static_cast<int16_t>(origin_.x + extent_.x), static_cast<int16_t>(origin_.y + extent_.y)};
}

// What the near margin and the printable area leave of the page, as in 4960 - 4760 - 100 = 100. It
// is negative when the area reaches beyond the page.
GShortPoint GMedia::GetFarMargins() const {
  return {static_cast<int16_t>(pageSize_.x - extent_.x - origin_.x),
          static_cast<int16_t>(pageSize_.y - extent_.y - origin_.y)};
}

ZK_DEFINE_STORED_FIELDS(GMedia, GAttribute)

template <class Ar>
void GMedia::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  // The order of this list is the stored layout, so moving, adding or dropping a field changes how
  // existing data is read.
  ar(name_, pageSize_.x, pageSize_.y, extent_.x, extent_.y, origin_.x, origin_.y, orientation_,
     xResolution_, yResolution_, extraCode_, altName_, deviceName_, mediaId_);
}

// ------------------------------------------------------------ GMediaIterator

GMediaIterator::GMediaIterator(GMediaPool* pool, int32_t orientation, int16_t xResolution,
                               int16_t yResolution, GShortPoint minimumSize,
                               GShortPoint maximumSize)
    : options_(pool->CreateIterator()),
      orientation_(orientation),
      xResolution_(xResolution),
      yResolution_(yResolution),
      minimumSize_(minimumSize),
      maximumSize_(maximumSize) {}

GMediaIterator::~GMediaIterator() { delete options_; }

MPersistentObject* GMediaIterator::Current() { return options_->Current(); }

// Null when the current option is not a medium, which cannot be so right after Advance has
// answered true.
GMedia* GMediaIterator::CurrentMedia() { return dynamic_cast<GMedia*>(options_->Current()); }

void GMediaIterator::ReplaceCurrent(MPersistentObject* child) { options_->ReplaceCurrent(child); }

void GMediaIterator::Reset() { options_->Reset(); }

// Restored pools may hold options of any attribute class: only media match.
bool GMediaIterator::Matches(const MPersistentObject* option) const {
  const auto* media = dynamic_cast<const GMedia*>(option);
  if (!media) return false;
  const GShortPoint page = *media->GetPageSize();
  // Orientation is compared as stored, so -90 does not find a medium stored as 270. The casts
  // matter above 32767: a resolution of 40000 arrives as -25536 and would not equal the stored
  // value without them.
  return media->GetOrientation() == orientation_ &&
         media->GetXResolution() == static_cast<uint16_t>(xResolution_) &&
         media->GetYResolution() == static_cast<uint16_t>(yResolution_) &&
         minimumSize_.x <= page.x && page.x <= maximumSize_.x && minimumSize_.y <= page.y &&
         page.y <= maximumSize_.y;
}

bool GMediaIterator::Advance() {
  while (options_->Advance()) {
    if (Matches(options_->Current())) return true;
  }
  return false;
}

// ---------------------------------------------------------------- GMediaPool

GMediaPool::~GMediaPool() = default;

bool GMediaPool::IsKindOf(RWClassID id) const {
  return id == kClassId || GEnumAttribute::IsKindOf(id);
}

bool GMediaPool::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  return other && ClassId() == other->ClassId() && GEnumAttribute::IsEqualTo(other);
}

GMediaIterator* GMediaPool::CreateMediaIterator(int32_t orientation, int16_t xResolution,
                                                int16_t yResolution, GShortPoint minimumSize,
                                                GShortPoint maximumSize) {
  return new GMediaIterator(this, orientation, xResolution, yResolution, minimumSize, maximumSize);
}

GMedia* GMediaPool::FindMedia(int16_t mediaId, int32_t orientation, int16_t xResolution,
                              int16_t yResolution) {
  // These bounds admit every page size that is not negative, so in practice the size does not
  // narrow the search.
  GMediaIterator it(this, orientation, xResolution, yResolution, GShortPoint(0, 0),
                    GShortPoint(32767, 32767));
  while (it.Advance()) {
    GMedia* media = it.CurrentMedia();
    if (media->GetMediaId() == mediaId) return media;
  }
  return nullptr;
}

ZK_DEFINE_STORED_FIELDS(GMediaPool, GEnumAttribute)

// The version word is read and not compared: nothing of the pool follows it.
template <class Ar>
void GMediaPool::StoredFields(Ar& ar) {
  ar.Version(kVersion);
}
