/*
 * Carries an owned font and a character set through copying, comparing, storing and dispatch. The
 * font's face data is prepared on demand by PrepareFace, which OwnData calls directly and
 * StoredFields calls just before the font is written. The face code, name and value take no part
 * in storage or comparison.
 */
#include "jobstream/dlface.h"

#include <cstring>

#include "config/periph.h"
#include "jobstream/font.h"
#include "persist/fieldmem.h"

RW_DEFINE_COLLECTABLE(GDownloadFace, GDownloadFace::kClassId, "GDownloadFace")

GDownloadFace::GDownloadFace(GFont* font, int32_t characterSet) : font_(font), characterSet_(characterSet) {}

// The font is cloned because each object deletes its own; a shared pointer would be deleted twice.
GDownloadFace::GDownloadFace(const GDownloadFace& other)
    : GCommand(other),
      font_(other.font_ ? static_cast<GFont*>(other.font_->Clone()) : nullptr),
      characterSet_(other.characterSet_) {}

GDownloadFace::~GDownloadFace() { delete font_; }

bool GDownloadFace::IsKindOf(RWClassID id) const { return id == kClassId || GCommand::IsKindOf(id); }

bool GDownloadFace::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != kClassId) return false;
  const auto* theirs = static_cast<const GDownloadFace*>(other);
  if (characterSet_ != theirs->characterSet_) return false;
  // With a font missing on either side, the two are equal only when both are missing.
  if (!font_ || !theirs->font_) return font_ == theirs->font_;
  return font_ == theirs->font_ || font_->IsEqualTo(theirs->font_);
}

int32_t GDownloadFace::SetFont(GFont* font) {
  // Setting the font already held must not delete it.
  if (font != font_) {
    delete font_;
    font_ = font;
  }
  return 1;
}

int32_t GDownloadFace::GetFaceName(char* destination) const {
  if (!destination) return 0;
  std::memcpy(destination, faceName_, sizeof faceName_);
  return 1;
}

int32_t GDownloadFace::SetFaceName(const char* text) {
  std::memset(faceName_, 0, sizeof faceName_);
  // strncpy adds no NUL to a name of 128 characters or more; the last byte, cleared above, ends
  // it.
  if (text) std::strncpy(faceName_, text, kMaxFaceName);
  return 1;
}

void GDownloadFace::PrepareFace() const {
  if (font_) font_->PrepareFaceForSpool(font_->CaptureMode(), characterSet_);
}

void GDownloadFace::OwnData() { PrepareFace(); }

uint16_t GDownloadFace::DispatchTo(GPeripheral* peripheral) { return peripheral->HandleDownloadFace(this); }

ZK_DEFINE_STORED_FIELDS(GDownloadFace, GCommand)

template <class Ar>
void GDownloadFace::StoredFields(Ar& ar) {
  uint32_t version = 0;
  ar.VersionWord(kVersion, version);
  if constexpr (Ar::kReading) {
    // Another version leaves the font and character set as they were.
    if (version != kVersion) return;
    SetFont(nullptr);
    // Kind-checked before it is held as a font.
    font_ = static_cast<GFont*>(GOwnedMember(ar, GFont::kKindId, true).object);
  } else {
    if constexpr (!Ar::kCounting) PrepareFace();
    ar.Object(font_);
  }
  ar(characterSet_);
}
