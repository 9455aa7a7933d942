#include "config/tray.h"

#include "config/media.h"
#include "config/periph.h"
#include "rw/rwstore.h"

RW_DEFINE_COLLECTABLE(GTray, GTray::kClassId, "GTray")
RW_DEFINE_COLLECTABLE(GBin, GBin::kClassId, "GBin")

namespace {

// The level rule of trays and bins. As a percentage: refused without a
// capacity (-1 or not above 0) and for values outside 0..100, else the
// share of the capacity. In sheets: refused unless below the capacity.
int32_t StoreLevel(int32_t& level, int32_t capacity, int32_t value, int32_t percent) {
  if (percent) {
    if (capacity <= 0 || value < 0 || value > 100) return 0;
    level = value == 0 ? 0 : static_cast<int32_t>(static_cast<int64_t>(capacity) * value / 100);
    return 1;
  }
  if (value >= capacity) return 0;
  level = value;
  return 1;
}

}  // namespace

// ---------------------------------------------------------------------- GTray

GTray::GTray(const RWCString& name, int16_t trayId, uint32_t key)
    : GAttribute(key), name_(name), trayId_(trayId) {}

GTray::GTray(uint16_t displayStringId, const RWCString& name, int16_t trayId, int32_t auxiliary1,
             int32_t auxiliary2, int32_t capacity, int32_t level, GMedia* media,
             const char* displayText, const char* displayModule, uint32_t key)
    : GAttribute(key),
      name_(name),
      trayId_(trayId),
      auxiliary1_(auxiliary1),
      auxiliary2_(auxiliary2),
      capacity_(capacity),
      level_(level),
      display_(displayStringId, displayText, displayModule) {
  SetMedia(media);
}

GTray::GTray(const GTray& other) : GAttribute(other) { CopyFrom(other); }

GTray& GTray::operator=(const GTray& other) {
  CopyFrom(other);
  return *this;
}

GTray::~GTray() = default;

void GTray::CopyFrom(const GTray& other) {
  if (this == &other) return;
  GAttribute::operator=(other);
  name_ = other.name_;
  trayId_ = other.trayId_;
  auxiliary1_ = other.auxiliary1_;
  auxiliary2_ = other.auxiliary2_;
  capacity_ = other.capacity_;
  level_ = other.level_;
  const GMedia* media = other.GetMedia();
  media_.Reset(media ? new GMedia(*media) : nullptr);
  display_.Assign(other.display_);
}

bool GTray::IsKindOf(RWClassID id) const { return id == kClassId || GAttribute::IsKindOf(id); }

bool GTray::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* t = dynamic_cast<const GTray*>(other);
  if (!t || ClassId() != other->ClassId() || !GAttribute::IsEqualTo(other)) return false;
  if (!(name_ == t->name_) || trayId_ != t->trayId_ || auxiliary1_ != t->auxiliary1_ ||
      auxiliary2_ != t->auxiliary2_ || capacity_ != t->capacity_ || level_ != t->level_ ||
      !display_.IsEqualTo(&t->display_)) {
    return false;
  }
  const GMedia* mine = GetMedia();
  const GMedia* theirs = t->GetMedia();
  if (!mine || !theirs) return !mine && !theirs;
  return mine->IsEqualTo(theirs);
}

uint16_t GTray::ApplyTo(GPeripheral* peripheral) {
  return peripheral ? peripheral->HandleTray(this) : 0;
}

int32_t GTray::SetLevel(int32_t value, int32_t percent) {
  return StoreLevel(level_, capacity_, value, percent);
}

GMedia* GTray::GetMedia() const { return static_cast<GMedia*>(media_.Get()); }

// A medium that others hold stays with them: the tray keeps a copy of it, so
// that its own medium is never stored twice in one save.
void GTray::SetMedia(GMedia* media) {
  if (media && media == GetMedia()) return;
  if (media && media->GetReferenceCount() >= 0) {
    media_.Reset(new GMedia(*media));
  } else {
    media_.Reset(media);
  }
}

GMedia* GTray::TakeMedia() { return static_cast<GMedia*>(media_.Exchange(nullptr)); }

// The medium and the display string are stored as whole objects (class id
// and contents).
ZK_DEFINE_STORED_FIELDS(GTray, GAttribute)

// Records of an older version have no display string and keep the present
// one. The medium is restored into a new medium of the tray's own.
template <class Ar>
void GTray::StoredFields(Ar& ar) {
  uint32_t version = 0;
  if (!ar.VersionWord(kVersion, version) || version > kVersion) return;
  if (!ar(name_, trayId_, auxiliary1_, auxiliary2_, capacity_, level_)) return;
  GMedia* media = GetMedia();
  int32_t hasMedia = media ? 1 : 0;
  if constexpr (Ar::kReading) media_.Reset();
  if (!ar(hasMedia)) return;
  if (hasMedia == 1) {
    if constexpr (Ar::kReading) {
      media = new GMedia;
      media_.Reset(media);
    }
    if (!ar.Embedded(*media)) {
      // A failed read fails the whole restore: no half-read medium is kept.
      if constexpr (Ar::kReading) media_.Reset();
      return;
    }
  }
  if (version == kVersion) ar.Embedded(display_);
}

// ----------------------------------------------------------------------- GBin

GBin::GBin(const RWCString& name, int16_t binId, uint32_t key)
    : GAttribute(key), name_(name), binId_(binId) {}

GBin::GBin(const RWCString& name, int16_t binId, int32_t auxiliary1, int32_t auxiliary2,
           int32_t capacity, int32_t level, int32_t auxiliary3, int32_t extraValue, uint32_t key)
    : GAttribute(key),
      name_(name),
      binId_(binId),
      auxiliary1_(auxiliary1),
      auxiliary2_(auxiliary2),
      capacity_(capacity),
      level_(level),
      auxiliary3_(auxiliary3),
      extraValue_(extraValue) {}

GBin::GBin(uint16_t displayStringId, const RWCString& name, int16_t binId, int32_t auxiliary1,
           int32_t auxiliary2, int32_t capacity, int32_t level, int32_t auxiliary3,
           int32_t extraValue, const char* displayText, const char* displayModule, uint32_t key)
    : GAttribute(key),
      name_(name),
      binId_(binId),
      auxiliary1_(auxiliary1),
      auxiliary2_(auxiliary2),
      capacity_(capacity),
      level_(level),
      auxiliary3_(auxiliary3),
      extraValue_(extraValue),
      display_(displayStringId, displayText, displayModule) {}

GBin::~GBin() = default;

bool GBin::IsKindOf(RWClassID id) const { return id == kClassId || GAttribute::IsKindOf(id); }

bool GBin::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* b = dynamic_cast<const GBin*>(other);
  return b && ClassId() == other->ClassId() && GAttribute::IsEqualTo(other) && name_ == b->name_ &&
         binId_ == b->binId_ && auxiliary1_ == b->auxiliary1_ && auxiliary2_ == b->auxiliary2_ &&
         capacity_ == b->capacity_ && level_ == b->level_ && auxiliary3_ == b->auxiliary3_ &&
         extraValue_ == b->extraValue_ && !display_.IsNotEqualTo(&b->display_);
}

uint16_t GBin::ApplyTo(GPeripheral*) { return 1; }

int32_t GBin::SetLevel(int32_t value, int32_t percent) {
  return StoreLevel(level_, capacity_, value, percent);
}

// The display string is stored as a whole object.
ZK_DEFINE_STORED_FIELDS(GBin, GAttribute)

template <class Ar>
void GBin::StoredFields(Ar& ar) {
  uint32_t version = 0;
  if (!ar.VersionWord(kVersion, version) || version > kVersion) return;
  if (!ar(name_, binId_, auxiliary1_, auxiliary2_, capacity_, level_, auxiliary3_, extraValue_)) {
    return;
  }
  if (version == kVersion) ar.Embedded(display_);
}
