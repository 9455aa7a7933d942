/*
 * Builds, copies, compares and streams one run of text that owns its font, its text and its steps.
 * Construction makes the text first and then hands freshly made advances to the escapements. The
 * point-based constructors take the steps from differences between points; the character-set
 * constructor takes them from given advances or the font's widths, adds extra space and sums them.
 * Before the codes are made owned or the run is written out, the font captures the glyphs of the
 * text.
 */
#include "jobstream/textgfx.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "config/periph.h"
#include "jobstream/font.h"
#include "jobstream/textesc.h"
#include "jobstream/textstr.h"
#include "persist/fieldmem.h"

RW_DEFINE_COLLECTABLE(GTextStringGraphic, GTextStringGraphic::kClassId, "GTextStringGraphic")

namespace {

template <class T>
T* CloneOf(const T* object) {
  return object ? static_cast<T*>(object->Clone()) : nullptr;
}

template <class T>
bool SameOrEqual(const T* a, const T* b) {
  // Two absent members are equal, one absent member is not; only when both are there is IsEqualTo
  // asked.
  if (!a || !b) return a == b;
  return a == b || a->IsEqualTo(b);
}

// Steps between successive points along one axis; none when all agree.
GAdvanceArray* StepsBetween(const GShortPoint* points, uint32_t pointCount, uint32_t count,
                            int16_t GShortPoint::*axis) {
  bool differ = false;
  // Stops at the first differing neighbours. With fewer than two points nothing differs, so the
  // result is null, which the escapements read as steps of 0.
  for (uint32_t i = 1; i < pointCount && !differ; ++i) differ = points[i].*axis != points[i - 1].*axis;
  if (!differ) return nullptr;
  GAdvanceArray* steps = GAdvanceArray::NewZeroed(count);
  int16_t* values = steps ? steps->MutableData() : nullptr;
  if (!values) return steps;
  // The last character has no successor, so its step stays 0: points 10, 25, 45 with count 3 give
  // 15, 20, 0. Both bounds are needed because a point array may hold more or fewer points than
  // there are characters.
  for (uint32_t i = 0; i + 1 < pointCount && i + 1 < count; ++i) {
    // Subtracted in 32 bits, since 30000 - (-30000) = 60000 does not fit an advance; it is then
    // held at 32767.
    values[i] = SaturateAdvance(int32_t(points[i + 1].*axis) - points[i].*axis);
  }
  return steps;
}

bool IsLeadByte(int32_t characterSet, uint8_t b) {
  switch (characterSet) {
    case 17:
      // Bytes 0xA0 to 0xDF lie between the two ranges and stand alone: in set 17, 0xB1 is a
      // character by itself while 0x83 starts a pair.
      return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 18:
    case 20:
      return b >= 0xA1 && b <= 0xFE;
    case 19:
    case 21:
    case 23:
      return b >= 0x81 && b <= 0xFE;
    case 22:
      return b >= 0x84 && b <= 0xF9;
    default:
      return false;
  }
}

// 1: 16-bit codes; 2: a double-byte character set; 0: single bytes.
int CodeClass(int32_t characterSet) {
  if (characterSet == 1 || characterSet == 16) return 1;
  if (characterSet >= 17 && characterSet <= 23) return 2;
  return 0;
}

bool InRange(uint16_t code, uint16_t low, uint16_t high) { return code >= low && code <= high; }

}  // namespace

// The sets tested as whole intervals do not look at the low byte by itself. Sets without a case
// here, 20 and 22 among them, have no private-use codes.
bool IsPrivateUseCode(int32_t encoding, uint16_t code) {
  const uint8_t high = static_cast<uint8_t>(code >> 8);
  const uint8_t low = static_cast<uint8_t>(code);
  switch (encoding) {
    case 16:
      return InRange(code, 0xE000, 0xEDE7);
    case 17:
      return InRange(code, 0xF040, 0xF9FC);
    case 18:
      return InRange(code, 0x9A41, 0xA0FE) || InRange(code, 0xAA41, 0xAFFE) ||
             InRange(code, 0xF8A1, 0xFEFE);
    case 19:
      // High and low byte are tested apart because the low bytes have gaps: 0xA240 qualifies,
      // 0xA27F and 0xA2A1 do not.
      if (high >= 0xA1 && high <= 0xA7) return InRange(low, 0x40, 0x7E) || InRange(low, 0x80, 0xA0);
      if ((high >= 0xAA && high <= 0xAF) || (high >= 0xF8 && high <= 0xFE)) return InRange(low, 0xA1, 0xFE);
      return false;
    case 21:
      return InRange(code, 0xC9A1, 0xC9FE) || InRange(code, 0xFEA1, 0xFEFE);
    case 23:
      return InRange(code, 0x8140, 0x8DFE) || InRange(code, 0x8E40, 0xA0FE) ||
             InRange(code, 0xC6A1, 0xC8FE) || InRange(code, 0xFA40, 0xFEFE);
    default:
      return false;
  }
}

// ------------------------------------------------------------ construction

GTextStringGraphic::GTextStringGraphic(GFont* font, const uint16_t* codes, int32_t codesOwned,
                                       int32_t codeKind, const GPointArray& points,
                                       int32_t defaultPlacement, uint32_t count,
                                       GGraphicBundle* bundle)
    : GGraphic(bundle), font_(font), defaultPlacement_(defaultPlacement) {
  // A null point list counts as zero points whatever its count says, so no point is read and
  // neither axis gets steps.
  InitFromPoints(codes, codesOwned, codeKind, points.points, points.points ? points.count : 0, count);
}

GTextStringGraphic::GTextStringGraphic(GFont* font, const uint16_t* codes, int32_t codesOwned,
                                       int32_t codeKind, const GShortPoint* points,
                                       int32_t defaultPlacement, uint32_t count,
                                       GGraphicBundle* bundle)
    : GGraphic(bundle), font_(font), defaultPlacement_(defaultPlacement) {
  InitFromPoints(codes, codesOwned, codeKind, points, points ? count : 0, count);
}

void GTextStringGraphic::InitFromPoints(const uint16_t* codes, int32_t codesOwned,
                                        int32_t codeKind, const GShortPoint* points,
                                        uint32_t pointCount, uint32_t count) {
  // Must come before the 16-bit casts below: a count of 65536 would turn into 0 there.
  count = std::min(count, kMaxLength);
  GCodeBuffer buffer(codes, count);
  // The buffer starts out borrowing. Setting owned and storage passes the block to the text, whose
  // destructor releases it with FreeBlock, so it must have come from NewBlock. GCodeBuffer has no
  // destructor, so the local copy frees nothing.
  if (codesOwned && codes) {
    buffer.owned = 1;
    buffer.storage = const_cast<uint16_t*>(codes);
  }
  text_ = new GTextString(buffer, static_cast<uint16_t>(count), GTextString::kUnits16, codeKind);
  if (pointCount > 0) origin_ = points[0];
  escapements_ = new GTextEscapements(StepsBetween(points, pointCount, count, &GShortPoint::x),
                                      StepsBetween(points, pointCount, count, &GShortPoint::y), count);
}

GTextStringGraphic::GTextStringGraphic(GFont* font, int32_t characterSet, const void* codes,
                                       const int16_t* advances, int32_t defaultPlacement,
                                       uint32_t length, GShortPoint origin,
                                       const GTextExtraSpacing* extra, GGraphicBundle* bundle)
    : GGraphic(bundle), font_(font), defaultPlacement_(defaultPlacement), origin_(origin) {
  // Null codes make an empty run, so neither view of the pointer below is read.
  if (!codes) length = 0;
  length = std::min(length, kMaxLength);
  const auto* bytes = static_cast<const uint8_t*>(codes);
  const auto* units = static_cast<const uint16_t*>(codes);
  // Advances are kept in an owned array: the run outlives the caller's.
  std::vector<int16_t> given;
  switch (CodeClass(characterSet)) {
    case 1: {
      if (advances) given.assign(advances, advances + length);
      // 16-bit codes that all fit a byte are stored as bytes in a new block: 0x41, 0x42 is
      // narrowed, while 0x41, 0x3042 stays 16-bit and borrowed. An empty run passes the test too
      // and gets the byte form.
      if (std::all_of(units, units + length, [](uint16_t u) { return u <= 0xFF; })) {
        GCodeBuffer narrowed = GCodeBuffer::Owned(length, 1);
        // Without a block the run becomes empty, which also keeps the loop from writing through a
        // null storage pointer.
        if (!narrowed.owned) length = 0;
        for (uint32_t i = 0; i < length; ++i) static_cast<uint8_t*>(narrowed.storage)[i] = static_cast<uint8_t>(units[i]);
        text_ = new GTextString(narrowed, static_cast<uint16_t>(length), GTextString::kBytes, characterSet);
      } else {
        text_ = new GTextString(GCodeBuffer(units, length), static_cast<uint16_t>(length),
                                GTextString::kUnits16, characterSet);
      }
      break;
    }
    case 2: {
      std::vector<uint16_t> characters;
      bool paired = false;
      // Joins each lead byte with its successor and adds up their advances. In set 17 the bytes 83
      // 41 42 with advances 10, 0, 6 become the codes 0x8341, 0x42 with advances 10, 6.
      for (uint32_t i = 0; i < length; ++i) {
        int32_t advance = advances ? advances[i] : 0;
        // A lead byte at the very end has no partner and is kept as a single code; testing i + 1
        // also keeps the read inside the run.
        if (IsLeadByte(characterSet, bytes[i]) && i + 1 < length) {
          characters.push_back(static_cast<uint16_t>(bytes[i] << 8 | bytes[i + 1]));
          if (advances) advance += advances[i + 1];
          paired = true;
          ++i;
        } else {
          characters.push_back(bytes[i]);
        }
        if (advances) given.push_back(SaturateAdvance(advance));
      }
      // When nothing was joined, codes and bytes match one to one, so the caller's bytes can be
      // borrowed instead of copied.
      if (!paired) {
        text_ = new GTextString(GCodeBuffer(bytes, length), static_cast<uint16_t>(length),
                                GTextString::kBytes, characterSet);
        break;
      }
      const auto n = static_cast<uint32_t>(characters.size());
      GCodeBuffer joined = GCodeBuffer::Owned(n, 2);
      // If the block cannot be had, nothing is copied and the text is empty.
      const uint32_t kept = joined.owned ? n : 0;
      std::copy(characters.begin(), characters.begin() + kept, static_cast<uint16_t*>(joined.storage));
      text_ = new GTextString(joined, static_cast<uint16_t>(kept), GTextString::kUnits16, characterSet);
      break;
    }
    default:
      if (advances) given.assign(advances, advances + length);
      text_ = new GTextString(GCodeBuffer(bytes, length), static_cast<uint16_t>(length),
                              GTextString::kBytes, characterSet);
      break;
  }
  // Counted from the text and not from length: pairs make it shorter, and a failed allocation
  // leaves it 0.
  const uint32_t characters = text_->GetLength();
  std::unique_ptr<GAdvanceArray> steps(GAdvanceArray::NewZeroed(characters));
  int16_t* values = steps ? steps->MutableData() : nullptr;
  if (values) {
    if (advances) {
      // The smaller size counts, because given may still hold advances for a text that ended up
      // empty.
      std::copy(given.begin(), given.begin() + std::min<size_t>(given.size(), characters), values);
    } else if (font_) {
      font_->GetTextWidths(*text_, *steps);
      // The font was handed the array itself, so the pointer is fetched again rather than assumed
      // unchanged.
      values = steps->MutableData();
    }
  }
  // The sum is kept in 32 bits and held at the 16-bit limits, never wrapped.
  int64_t total = 0;
  const bool spaced = extra && extra->active;
  const uint16_t breakChar = spaced && font_ ? font_->GetBreakChar() : 0;
  for (uint32_t i = 0; values && i < characters; ++i) {
    if (spaced) {
      // Without a font breakChar is only a filler 0; testing font_ keeps a code of 0 from being
      // taken for a break.
      const bool isBreak = font_ && text_->GetCharAt(i) == breakChar;
      // Widths 8, 4, 8 with a break in the middle, charExtra 1 and breakExtra 3 become 9, 7, 9,
      // for a total of 25.
      values[i] = SaturateAdvance(int32_t(values[i]) + (isBreak ? extra->breakExtra : extra->charExtra));
    }
    total += values[i];
  }
  totalAdvance_ = SaturateAdvance(total);
  // The total is taken before this line because the escapements take the array over and turn the
  // steps for the angle; it is thus the length along the baseline.
  escapements_ = new GTextEscapements(font_ ? font_->GetEscapement() : GAngle(), steps.release());
}

GTextStringGraphic::GTextStringGraphic(const GTextStringGraphic& other)
    : GGraphic(other),
      font_(CloneOf(other.font_)),
      text_(CloneOf(other.text_)),
      escapements_(CloneOf(other.escapements_)),
      totalAdvance_(other.totalAdvance_),
      defaultPlacement_(other.defaultPlacement_),
      origin_(other.origin_) {}

GTextStringGraphic::~GTextStringGraphic() {
  delete font_;
  delete text_;
  delete escapements_;
}

void GTextStringGraphic::SetFont(GFont* font) {
  // Setting the font already held must do nothing, or it would be deleted and then kept.
  if (font == font_) return;
  delete font_;
  font_ = font;
}

// ------------------------------------------------------------------ queries

bool GTextStringGraphic::IsKindOf(RWClassID id) const { return id == kClassId || GGraphic::IsKindOf(id); }

bool GTextStringGraphic::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  // The exact class is required before the cast. defaultPlacement_ takes no part in the
  // comparison.
  if (!other || other->ClassId() != kClassId || !GCommand::IsEqualTo(other)) return false;
  const auto* theirs = static_cast<const GTextStringGraphic*>(other);
  return totalAdvance_ == theirs->totalAdvance_ && origin_ == theirs->origin_ &&
         SameOrEqual(font_, theirs->font_) && SameOrEqual(text_, theirs->text_) &&
         SameOrEqual(escapements_, theirs->escapements_);
}

bool GTextStringGraphic::HasPrivateUseCodes() const {
  // Byte codes are turned away at once, which includes 16-bit input that the constructor narrowed.
  if (!text_ || text_->GetStorageForm() != GTextString::kUnits16) return false;
  for (uint32_t i = 0; i < text_->GetLength(); ++i) {
    if (IsPrivateUseCode(text_->GetEncoding(), text_->GetCharAt(i))) return true;
  }
  return false;
}

bool GTextStringGraphic::ContainsAnyOf(const uint16_t* list) const {
  if (!text_ || !list) return false;
  const uint16_t count = list[0];
  for (uint32_t i = 0; i < text_->GetLength(); ++i) {
    const uint16_t code = text_->GetCharAt(i);
    // The ascending order allows stopping early: with the list 3, 0x20, 0x41, 0x60 the code 0x30
    // is given up at 0x41. In an unsorted list matches would be missed.
    for (uint32_t j = 1; j <= count && list[j] <= code; ++j) {
      if (list[j] == code) return true;
    }
  }
  return false;
}

// --------------------------------------------------------------- job stream

void GTextStringGraphic::CaptureGlyphs() const {
  if (font_ && text_) font_->PrepareTextForSpool(*text_, font_->CaptureMode());
}

void GTextStringGraphic::OwnData() {
  // Comes first because the text drops its codes when they cannot be copied, and then there would
  // be nothing left to capture.
  CaptureGlyphs();
  if (text_) text_->OwnData();
}

uint16_t GTextStringGraphic::DispatchTo(GPeripheral* peripheral) {
  return peripheral->HandleTextString(this);
}

ZK_DEFINE_STORED_FIELDS(GTextStringGraphic, GGraphic)

template <class Ar>
void GTextStringGraphic::StoredFields(Ar& ar) {
  if constexpr (Ar::kReading) {
    // The stored members, or none: the present ones go first. Each is
    // kind-checked before it is held as what it claims to be.
    SetFont(nullptr);
    // Each pointer is cleared after its delete, so that a return on the version check leaves
    // nothing for the destructor to delete twice.
    delete text_;
    text_ = nullptr;
    delete escapements_;
    escapements_ = nullptr;
    if (!ar.Version(kVersion)) return;
    font_ = static_cast<GFont*>(GOwnedMember(ar, GFont::kKindId, true).object);
    text_ = static_cast<GTextString*>(GOwnedMember(ar, GTextString::kClassId, true).object);
    escapements_ = static_cast<GTextEscapements*>(GOwnedMember(ar, GTextEscapements::kClassId, true).object);
  } else {
    ar.Version(kVersion);
    // The capture works on the font, so it has to run before the font is written. A counting pass
    // leaves the font untouched.
    if constexpr (!Ar::kCounting) CaptureGlyphs();
    ar.Object(font_);
    ar.Object(text_);
    ar.Object(escapements_);
  }
  // Shared by reading and writing, which keeps the order of these values the same in both
  // directions.
  ar(totalAdvance_, defaultPlacement_, origin_.x, origin_.y);
}
